#pragma once

#include <QDialog>
#include <memory>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace zorv {

class TAppCommon;
class TTaskSelect;

// "Tarefas": the tasks on this PC, a new survey task, and the audit tasks the
// server offers. Its one result is Tarefa_id, 0 when no task was chosen.
class TTaskSelectForm : public QDialog
{
    Q_OBJECT
public:
    explicit TTaskSelectForm(TAppCommon &app, QWidget *parent = nullptr);
    ~TTaskSelectForm() override;

    const char *className() const { return "TTaskSelectForm"; }

    qint64 Tarefa_id = 0;

    // The button handlers; failures raise with the text the user is shown.
    void reloadList();
    void doSelect();
    void doCreate();
    void doFetch();

    TTaskSelect &logic() { return *m_logic; }

    QGroupBox *currentGroup;
    QTreeWidget *list;
    QPushButton *fetchButton;
    QPushButton *selectButton;
    QGroupBox *newGroup;
    QComboBox *tipoCombo;
    QLineEdit *obsEdit;
    QPushButton *createButton;
    QPushButton *cancelButton;

private:
    void buildLayout();

    TAppCommon &m_app;
    std::unique_ptr<TTaskSelect> m_logic;
};

} // namespace zorv
