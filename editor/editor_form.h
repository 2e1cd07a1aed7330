#pragma once

#include "editor/record_editor.h"

#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace zorv {

class TAppCommon;
class TAttachPanel;
class TEditorController;
class TEditorLogic;
class TEditorHost;
class TXRec;

// The labels of a multiple labelled record as the label sequence dialog edits them.
struct TLabelSequence
{
    QStringList labels;
    QString etiquetasAntigas;
    QString etiquetasNumSerie;
};

// The record editor of an open task, shown in the workspace's "Edição" tab:
// the action bar, the header with the label kind, record number, audit strip
// and the four header fields, and the server-defined form in a scroll box
// with room for the attachment panel on its right. Saving and deleting are
// done by TEditorLogic; this window shows the record and triggers them.
class TEditorForm : public QWidget, public TRecordEditor
{
    Q_OBJECT
public:
    TEditorForm(TAppCommon &app, TEditorHost &owner);
    ~TEditorForm() override;
    const char *className() const { return "TEditorForm"; }

    // TRecordEditor
    bool CloseQuery() override;
    TXRec *record() const override;
    void showRecord(std::unique_ptr<TXRec> rec, bool isNew) override;
    void copyCopiableFields(TXRec &target) const override;
    QWidget *contentPanel() override { return this; }
    void commitEdits() override;
    void recordSynchronised() override;

    // Loads a record (or none); the window owns it from now on.
    void setXRec(std::unique_ptr<TXRec> rec);
    bool isNew() const;
    void setIsNew(bool value);
    bool changed() const;
    bool isSingle() const { return m_isSingle; }
    bool hasEtiq() const { return m_hasEtiq; }
    bool isAudit() const { return m_audit; }
    const QString &picFolder() const { return m_picFolder; }

    TEditorController &controller() const { return *C; }
    TEditorLogic &logic() const { return *m_logic; }

    // Actions; failures raise with the text the user is shown.
    void saveRecord();
    void deleteRecord();
    void cancelRecord();
    void templateFromRecord();
    void editLabels();
    void editAuditLabel();
    void updateUI();
    void showLabelKind();
    void showAuditLabel();
    // Recomputes the attachment summary; with checkChanges a difference marks the record changed.
    void scanAttachments(bool checkChanges);
    // Copies a file into the record's picture folder as an asset ('B') or
    // room ('S') file and saves the record (the webcam windows use it too).
    void addFileAttach(QChar tipo, const QString &fn);

    // The dialogs the editor opens, replaceable (tests script them). Each
    // answers whether the user confirmed.
    std::function<bool(TLabelSequence &)> labelSequenceDialog;
    std::function<bool(TXRec &)> auditLabelDialog;
    std::function<QString()> templateNameDialog;

    // Told the picture folder whenever a record (or none) is loaded, and after every scan.
    std::function<void(const QString &folder)> onPicFolder;
    std::function<void()> onAttachmentsScanned;

    // Bar
    QAction *acSave;
    QAction *acCancela;
    QAction *acDelete;
    QAction *acTemplateNew;
    QAction *acPrev;
    QAction *acNext;
    QLabel *templateCaption;
    QToolButton *templateButton;
    // Header
    QWidget *headerPanel = nullptr;
    QGroupBox *labelsGroup;
    QLabel *kindCaption;
    QStackedWidget *kindPages;
    QDoubleSpinBox *singleNumber;
    QDoubleSpinBox *copiesNumber;
    QDoubleSpinBox *firstNumber;
    QDoubleSpinBox *lastNumber;
    QDoubleSpinBox *countNumber;
    QToolButton *editLabelsButton;
    QWidget *auditLabelStrip;
    QToolButton *auditLabelButton;
    QLabel *newLabelText;
    QLabel *recordCaption;
    QLineEdit *recordNumber;
    QLabel *recordNote;
    QWidget *auditStrip;
    QCheckBox *auditedCheck;
    QLineEdit *obsEdit;
    // Body
    QScrollArea *scrollBox = nullptr;
    // The scroll box's content: the stage with the margin below it.
    QWidget *stageHolder;
    QWidget *stage;
    // The attachment panel's place, 143 wide on the right of the form.
    QWidget *attachSlot;
    TAttachPanel *attachPanel = nullptr;

    // Whether the hosting tab shows the colour of unsaved changes.
    bool tabMarked() const { return m_tabMarked; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Commits the typed edits; with forSave a typed text that cannot be
    // stored is refused with its message and gets the focus.
    void commitTyped(bool forSave);
    void chainHeaderTabOrder();
    bool saveKey(QObject *watched, QEvent *event);
    void buildBar();
    void buildHeader();
    void initHeaderFields();
    void placeHeaderFields();
    void setNumber(QDoubleSpinBox *box, double value);
    void numberEdited();
    void auditedToggled(bool checked);
    void colourAuditStrip();
    void markTab(bool marked);
    void showTab(bool shown);
    bool wheelOverScrollBox(QEvent *event);
    void resizeStage();

    TAppCommon &m_app;
    TEditorHost &m_owner;
    std::unique_ptr<TEditorLogic> m_logic;
    std::unique_ptr<TEditorController> C;
    bool m_audit;
    bool m_canCreate;
    bool m_isSingle = true;
    bool m_hasEtiq = true;
    bool m_etiqGuiUpdating = false;
    bool m_tabMarked = false;
    int m_headerFieldsTop = 0;
    QString m_picFolder;
};

} // namespace zorv
