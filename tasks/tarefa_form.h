#pragma once

#include "editor/editor_host.h"

#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QShortcut;
class QSortFilterProxyModel;
class QTabWidget;
class QToolButton;

namespace zorv {

class TAppCommon;
class TRecGrid;
class TRecListModel;
class TRecordEditor;
class TTarefaSyncForm;
class TTarefaWorkspace;

// The workspace of one open task, shown inside the main window: task
// actions, record creation and damaged labels on the left; the record list
// with its search and the record editor on the right. The work itself is
// done by TTarefaWorkspace; this widget shows it.
class TTarefaForm : public QWidget, public TEditorHost
{
    Q_OBJECT
public:
    explicit TTarefaForm(TAppCommon &app, QWidget *parent = nullptr);
    ~TTarefaForm() override;
    const char *className() const { return "TTarefaForm"; }

    // Opens the task; raises when one is open already or opening fails.
    void setTarefa_id(qint64 id);
    qint64 Tarefa_id() const;
    TTarefaWorkspace &logic() { return *m_logic; }
    TRecordEditor *Editor() const { return m_editor.get(); }

    // Told the header text while the task opens.
    std::function<void(const QString &)> onTarefaName;
    // Run once the task was terminated (the main window ends the program).
    std::function<void()> onTerminated;
    // Told the synchronisation window before it is shown modally (tests and screenshots).
    std::function<void(TTarefaSyncForm &)> beforeSyncShown;
    // Shows the status confirmation; true with the comment when confirmed.
    std::function<bool(QString &comment)> confirmStatus;

    // Handlers; failures raise with the text the user is shown.
    void doSearchBens() override;
    void loadSingle(const QString &id) override;
    void nextPrev(int direction) override;
    void loadTemplates() override;
    void loadEtiquetasAnul();
    bool CloseQuery();
    void newRecord(const QString &tipoEtiq);
    void openRow(int viewRow);
    void deleteTemplate();
    void addEtiqueta();
    void removeEtiqueta();
    void copyDefaults();
    void showDefaultsHelp();
    int sendToServer();
    void terminateTarefa();
    QString selectedTemplate() const;
    // Shows the record list's model row of a grid row.
    int currentGridRow() const;

    // TEditorHost
    TDataStore &taskDB() override;
    TDicMan *taskDics() override;
    QString taskFolder() const override;
    bool isAuditTask() const override;
    bool canCreateRecords() const override;
    QTabWidget *editorTabs() override { return rightTabs; }
    QWidget *editorTab() override { return editTab; }

    // Left
    QTabWidget *leftTabs;
    QWidget *tarefaTab;
    QWidget *criarTab;
    QWidget *etiqTab;
    QPushButton *sendButton;
    QCheckBox *resendAllCheck;
    QPushButton *cancelTaskButton;
    QPushButton *terminateButton;
    QPushButton *newButtons[4];
    QPushButton *copyDefaultsButton;
    QPushButton *defaultsHelpButton;
    QLabel *locLabel;
    QLabel *propLabel;
    QListWidget *templateList;
    QToolButton *deleteTemplateButton;
    QLineEdit *etiqEdit;
    QPushButton *addEtiqButton;
    QPushButton *removeEtiqButton;
    QListWidget *etiqList;
    // Right
    QTabWidget *rightTabs;
    QWidget *recordsTab;
    QWidget *editTab;
    QLineEdit *searchEdit;
    QPushButton *searchButton;
    TRecGrid *grid;
    TRecListModel *model;
    QSortFilterProxyModel *sorted;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildLeft();
    void buildRight();
    void prepareForKind();
    void showEditor();
    void refreshGrid();
    // Makes the record's row the grid's current one; false when it is not listed.
    bool selectRecordRow(const QString &id);
    void setDefaultLabel(QLabel *label, const QString &text);

    TAppCommon &m_app;
    std::unique_ptr<TTarefaWorkspace> m_logic;
    std::unique_ptr<TRecordEditor> m_editor;
    QShortcut *m_keys[3];
};

} // namespace zorv
