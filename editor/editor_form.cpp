/*
 * Builds and drives the record editor. The window has a toolbar of actions, a header and a
 * scrolling stage. The header holds the label-kind pages, the audit strip and four fields;
 * TEditorController lays out the rest of the record's fields on the stage. setXRec is the hub: it
 * hands the record to the controller, fills the header from the record and from TEditorLogic,
 * creates the picture folder and tells the attachment panel. Saving runs commitTyped, then
 * TEditorLogic::save, then a reload through the owner. The controller's Changed flag drives
 * updateUI, and an application-wide event filter catches F4, wheel scrolls and resizes.
 */
#include "editor/editor_form.h"

#include "core/app_common.h"
#include "editor/attach_panel.h"
#include "editor/editor_attach.h"
#include "editor/editor_host.h"
#include "editor/editor_logic.h"
#include "form/base_component.h"
#include "form/comp_dic.h"
#include "form/editor_controller.h"
#include "form/te_field.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/mem_table.h"
#include "foundation/zorv_util.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_rec.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"
#include "ui/wait_panels.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace zorv {

namespace {

const QString kCaption = QStringLiteral("ZORV Field App");
const QString kSingleCom = QStringLiteral("single_com");
const QString kSingleSem = QStringLiteral("single_sem");
const QString kMultiCom = QStringLiteral("multi_com");
const QString kMultiSem = QStringLiteral("multi_sem");

// The header's base height. An audit adds the audit strip, and placeHeaderFields only ever grows
// the header beyond it.
constexpr int kHeaderHeight = 115;
// The x where the record number and the header fields start, to the right of the 190 px labels
// group placed at x 2.
constexpr int kFieldsLeft = 200;
// Equal to TAttachPanel::kWidth, so the panel fills the slot exactly.
constexpr int kAttachWidth = 143;
const QColor kStageColour(45, 51, 54);
const QColor kAuditedColour(200, 255, 200);
const QColor kNotAuditedColour(255, 200, 200);
const QColor kChangedTab(255, 255, 50);
// Caption colour for the two multi kinds; the single kinds use blue.
const QColor kMultiColour(190, 11, 190);

QToolButton *barButton(QAction *action, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    // A button with a default action takes its text and enabled state from the action. NoFocus
    // means clicking it leaves keyboard focus where it was.
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(false);
    return button;
}

// Whole numbers, centred, in bold green monospaced type.
QDoubleSpinBox *numberBox(QWidget *parent, bool readOnly)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setDecimals(0);
    // No decimals and a floor of 0: label numbers and copy counts are whole and never negative.
    box->setRange(0, 999999999999.0);
    box->setGroupSeparatorShown(true);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setAlignment(Qt::AlignCenter);
    box->setReadOnly(readOnly);
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setBold(true);
    box->setFont(font);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, QColor(0, 128, 0));
    box->setPalette(palette);
    return box;
}

// A caption that names its input (screen readers announce the input by it).
QLabel *buddyLabel(const QString &text, QWidget *input, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setBuddy(input);
    return label;
}

QLabel *boldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

TEditorForm::TEditorForm(TAppCommon &app, TEditorHost &owner)
    : m_app(app), m_owner(owner), m_audit(owner.isAuditTask()), m_canCreate(owner.canCreateRecords())
{
    setObjectName(QStringLiteral("TEditorForm"));
    // TEditorLogic holds the label list, the isNew flag and the picture folder. The form hands
    // loading labels, saving, deleting and attachment scanning to it.
    m_logic = std::make_unique<TEditorLogic>(app, owner.taskDB(), m_audit);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    buildBar();
    buildHeader();

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(2);
    scrollBox = new QScrollArea(this);
    scrollBox->setObjectName(QStringLiteral("scrollBox"));
    scrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not widget-resizable, so stageHolder keeps the size set by resizeStage and onScrollRange,
    // and its height sets the scroll range.
    scrollBox->setWidgetResizable(false);
    scrollBox->verticalScrollBar()->setTracking(true);
    QPalette dark = scrollBox->palette();
    dark.setColor(QPalette::Window, kStageColour);
    scrollBox->setPalette(dark);
    scrollBox->setBackgroundRole(QPalette::Window);
    stageHolder = new QWidget;
    stageHolder->setObjectName(QStringLiteral("stageHolder"));
    stageHolder->setAutoFillBackground(true);
    stageHolder->setPalette(dark);
    stage = new QWidget(stageHolder);
    stage->setObjectName(QStringLiteral("stage"));
    stage->setAutoFillBackground(true);
    stage->setPalette(dark);
    stage->resize(800, 400);
    stageHolder->resize(800, 400);
    scrollBox->setWidget(stageHolder);
    // Watching the viewport's resizes lets eventFilter refit the stage width and lay the fields
    // out again.
    scrollBox->viewport()->installEventFilter(this);
    attachSlot = new QWidget(this);
    attachSlot->setObjectName(QStringLiteral("attachSlot"));
    attachSlot->setFixedWidth(kAttachWidth);
    // Stays disabled until setXRec shows a record.
    attachSlot->setEnabled(false);
    auto *slotLayout = new QVBoxLayout(attachSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    body->addWidget(scrollBox, 1);
    body->addWidget(attachSlot);
    layout->addLayout(body, 1);

    // Both session tables are dereferenced when the controller is built below.
    if (!app.GrupoCampos || !app.CustomField)
        throw Exception(QStringLiteral("The form needs a started session"));
    C = std::make_unique<TEditorController>(stage, owner.taskDics(), &owner.taskDB(), *app.GrupoCampos,
                                            *app.CustomField);
    // The scroll range runs past the stage by the layout's margin.
    C->onScrollRange = [this](int range) { stageHolder->resize(stageHolder->width(), range); };
    // resizeStage runs first, so the first doLayout sees the scroll area's width. The header
    // fields must exist in the controller before initHeaderFields moves them.
    resizeStage();
    C->prepareLayout();
    C->doLayout();
    initHeaderFields();
    // plugEditorDialogs needs attachSlot to exist. It fills the dialog hooks, onPicFolder and
    // onAttachmentsScanned.
    attachPanel = plugEditorDialogs(*this, app);
    // An application-wide filter lets saveKey and the wheel handling see events aimed at any child
    // of the form; the destructor removes it.
    qApp->installEventFilter(this);
    updateUI();
}

TEditorForm::~TEditorForm()
{
    qApp->removeEventFilter(this);
    // The controller's components live on the stage and in the header.
    C.reset();
}

void TEditorForm::buildBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 2, 2, 0);
    acSave = new QAction(QStringLiteral("Gravar (F4)"), this);
    acSave->setShortcut(QKeySequence(Qt::Key_F4));
    acSave->setShortcutContext(Qt::WindowShortcut);
    acCancela = new QAction(QStringLiteral("Cancelar"), this);
    acCancela->setToolTip(QStringLiteral("Cancela as alterações e fecha o registo"));
    acDelete = new QAction(QStringLiteral("Apagar"), this);
    acTemplateNew = new QAction(QStringLiteral("Criar a partir deste registo"), this);
    acPrev = new QAction(QStringLiteral("<"), this);
    acPrev->setToolTip(QStringLiteral("Registo anterior, na lista actual"));
    acNext = new QAction(QStringLiteral(">"), this);
    acNext->setToolTip(QStringLiteral("Registo seguinte na lista actual"));
    for (QAction *a : {acSave, acCancela, acDelete, acTemplateNew, acPrev, acNext})
        addAction(a);
    // Save and Cancel start off; updateUI enables them from the controller's Changed flag.
    acSave->setEnabled(false);
    acCancela->setEnabled(false);

    row->addWidget(barButton(acSave, bar));
    row->addWidget(barButton(acCancela, bar));
    row->addWidget(barButton(acDelete, bar));
    row->addSpacing(20);
    templateCaption = new QLabel(QStringLiteral("Templates"), bar);
    templateButton = barButton(acTemplateNew, bar);
    row->addWidget(templateCaption);
    row->addWidget(templateButton);
    row->addStretch(1);
    row->addWidget(barButton(acPrev, bar));
    row->addWidget(barButton(acNext, bar));
    layout()->addWidget(bar);

    connectHandler(acSave, &QAction::triggered, this, &TEditorForm::saveRecord);
    connectHandler(acCancela, &QAction::triggered, this, &TEditorForm::cancelRecord);
    connectHandler(acDelete, &QAction::triggered, this, &TEditorForm::deleteRecord);
    connectHandler(acTemplateNew, &QAction::triggered, this, &TEditorForm::templateFromRecord);
    // Moving between records is left to the owner; updateUI disables both arrows while edits are
    // pending.
    connectHandler(acPrev, &QAction::triggered, this, [this] { m_owner.nextPrev(-1); });
    connectHandler(acNext, &QAction::triggered, this, [this] { m_owner.nextPrev(1); });
}

void TEditorForm::buildHeader()
{
    headerPanel = new QWidget(this);
    headerPanel->setObjectName(QStringLiteral("headerPanel"));
    headerPanel->setFixedHeight(kHeaderHeight);
    headerPanel->installEventFilter(this);

    labelsGroup = new QGroupBox(QStringLiteral("Etiquetas"), headerPanel);
    labelsGroup->setGeometry(2, 2, 190, 110);
    kindCaption = boldLabel(QString(), labelsGroup);
    kindCaption->setGeometry(8, 18, 176, 16);
    // The pages are added in the order singleCom, singleSem, multiSem, multiCom. showLabelKind
    // picks a page by the index of its rows table, so the two orders must stay the same.
    kindPages = new QStackedWidget(labelsGroup);
    kindPages->setGeometry(4, 36, 182, 44);

    auto *singleCom = new QWidget(kindPages);
    singleNumber = numberBox(singleCom, false);
    auto *singleComRow = new QVBoxLayout(singleCom);
    singleComRow->setContentsMargins(2, 0, 2, 0);
    singleComRow->setSpacing(1);
    singleComRow->addWidget(buddyLabel(QStringLiteral("Nº Etiqueta"), singleNumber, singleCom));
    singleComRow->addWidget(singleNumber);

    auto *singleSem = new QWidget(kindPages);
    auto *singleSemRow = new QVBoxLayout(singleSem);
    singleSemRow->addWidget(new QLabel(QStringLiteral("Não etiquetável"), singleSem));

    auto *multiSem = new QWidget(kindPages);
    copiesNumber = numberBox(multiSem, false);
    auto *multiSemRow = new QVBoxLayout(multiSem);
    multiSemRow->setContentsMargins(2, 0, 2, 0);
    multiSemRow->setSpacing(1);
    multiSemRow->addWidget(buddyLabel(QStringLiteral("Nº de items (cópias)"), copiesNumber, multiSem));
    multiSemRow->addWidget(copiesNumber);

    auto *multiCom = new QWidget(kindPages);
    // The multi range boxes are read-only. showLabelKind fills them from the label list, and they
    // change only through the edit button.
    firstNumber = numberBox(multiCom, true);
    lastNumber = numberBox(multiCom, true);
    countNumber = numberBox(multiCom, true);
    editLabelsButton = new QToolButton(multiCom);
    editLabelsButton->setText(QStringLiteral("edit"));
    editLabelsButton->setToolTip(QStringLiteral("Edita as etiquetas deste registo"));
    editLabelsButton->setFocusPolicy(Qt::NoFocus);
    auto *multiComGrid = new QGridLayout(multiCom);
    multiComGrid->setContentsMargins(2, 0, 2, 0);
    multiComGrid->setHorizontalSpacing(2);
    multiComGrid->setVerticalSpacing(1);
    multiComGrid->addWidget(buddyLabel(QStringLiteral("Primeira"), firstNumber, multiCom), 0, 0);
    multiComGrid->addWidget(buddyLabel(QStringLiteral("Última"), lastNumber, multiCom), 0, 1);
    multiComGrid->addWidget(buddyLabel(QStringLiteral("Bens"), countNumber, multiCom), 0, 2);
    multiComGrid->addWidget(firstNumber, 1, 0);
    multiComGrid->addWidget(lastNumber, 1, 1);
    multiComGrid->addWidget(countNumber, 1, 2);
    multiComGrid->addWidget(editLabelsButton, 1, 3);
    editLabelsButton->setFixedWidth(30);
    multiComGrid->setColumnStretch(0, 1);
    multiComGrid->setColumnStretch(1, 1);
    multiComGrid->setColumnStretch(2, 1);

    for (QWidget *page : {singleCom, singleSem, multiSem, multiCom})
        kindPages->addWidget(page);

    auditLabelStrip = new QWidget(labelsGroup);
    auditLabelStrip->setGeometry(4, 82, 182, 24);
    auditLabelButton = new QToolButton(auditLabelStrip);
    auditLabelButton->setText(QStringLiteral("Alt."));
    auditLabelButton->setToolTip(QStringLiteral("Altera ou retira a etiqueta deste bem"));
    auditLabelButton->setFocusPolicy(Qt::NoFocus);
    newLabelText = boldLabel(QString(), auditLabelStrip);
    newLabelText->setStyleSheet(QStringLiteral("color: rgb(0,128,0); font-family: monospace;"));
    // The caption sits where the hidden label-kind caption was; the strip is too narrow for all three.
    auto *newLabelCaption = new QLabel(QStringLiteral("Nova etiqueta"), auditLabelStrip);
    auto *stripGrid = new QGridLayout(auditLabelStrip);
    stripGrid->setContentsMargins(0, 0, 0, 0);
    stripGrid->setVerticalSpacing(0);
    stripGrid->addWidget(newLabelCaption, 0, 1);
    stripGrid->addWidget(auditLabelButton, 1, 0);
    stripGrid->addWidget(newLabelText, 1, 1);
    stripGrid->setColumnStretch(1, 1);
    // Hidden unless the task is an audit; initHeaderFields shows it.
    auditLabelStrip->setVisible(false);

    recordCaption = new QLabel(QStringLiteral("Nº de Registo"), headerPanel);
    recordNumber = new QLineEdit(headerPanel);
    recordNumber->setReadOnly(true);
    recordNumber->setFocusPolicy(Qt::ClickFocus);
    recordCaption->setBuddy(recordNumber);
    recordNote = new QLabel(QStringLiteral("* número sequencial nesta Tarefa"), headerPanel);
    recordCaption->setGeometry(kFieldsLeft, 6, 90, 20);
    recordNumber->setGeometry(kFieldsLeft + 92, 4, 90, 22);
    recordNote->setGeometry(kFieldsLeft + 190, 6, 260, 20);

    auditStrip = new QWidget(headerPanel);
    auditStrip->setObjectName(QStringLiteral("auditStrip"));
    auditStrip->setAutoFillBackground(true);
    auditedCheck = new QCheckBox(QStringLiteral("Auditado?"), auditStrip);
    obsEdit = new QLineEdit(auditStrip);
    obsEdit->setMaxLength(200);
    // Observations can be typed only while the record is marked audited.
    obsEdit->setEnabled(false);
    auto *auditRow = new QHBoxLayout(auditStrip);
    auditRow->setContentsMargins(4, 2, 4, 2);
    auditRow->addWidget(auditedCheck);
    auditRow->addSpacing(12);
    auditRow->addWidget(buddyLabel(QStringLiteral("Obs."), obsEdit, auditStrip));
    auditRow->addWidget(obsEdit, 1);
    auditStrip->setVisible(false);
    // The check starts unchecked, so the strip is painted in the not-audited colour.
    colourAuditStrip();

    layout()->addWidget(headerPanel);

    // Only these two boxes mark the record changed. numberEdited ignores the setValue calls the
    // form makes itself while m_etiqGuiUpdating is set.
    for (QDoubleSpinBox *box : {singleNumber, copiesNumber})
        connectHandler(box, &QDoubleSpinBox::valueChanged, this, &TEditorForm::numberEdited);
    connectHandler(editLabelsButton, &QToolButton::clicked, this, &TEditorForm::editLabels);
    connectHandler(auditLabelButton, &QToolButton::clicked, this, &TEditorForm::editAuditLabel);
    connectHandler(auditedCheck, &QCheckBox::toggled, this, [this](bool checked) { auditedToggled(checked); });
    // Typing an observation marks the record changed, but only while a record is loaded.
    connectHandler(obsEdit, &QLineEdit::textEdited, this, [this] {
        if (record())
            C->setChanged(true);
    });
}

void TEditorForm::initHeaderFields()
{
    // The header fields start 5 px below the record number box. That box sits at y 4 with height
    // 22, so bottom() is 25 and y is 31.
    int y = recordNumber->geometry().bottom() + 1 + 5;
    templateCaption->setVisible(m_canCreate);
    templateButton->setVisible(m_canCreate);
    if (m_audit) {
        recordCaption->setText(QStringLiteral("NºInventário"));
        recordNote->setText(QStringLiteral("* nº único do bem"));
        auditStrip->setGeometry(kFieldsLeft, y, 500, 26);
        auditStrip->setVisible(true);
        y += auditStrip->height();
        // In an audit the header grows by the strip's 26 px plus 2, to 143.
        headerPanel->setFixedHeight(kHeaderHeight + auditStrip->height() + 2);
        // An audited asset's label number changes only through the "Alt." dialog, so the box is
        // read-only.
        singleNumber->setReadOnly(true);
        kindCaption->setVisible(false);
        auditLabelStrip->setVisible(true);
        // The number box moves up into the caption's room, the strip takes the rest.
        kindPages->setGeometry(4, 16, 182, 44);
        auditLabelStrip->setGeometry(4, 62, 182, 44);
    }
    m_headerFieldsTop = y;
    // Each of these four fields is taken out of the controller's layout and reparented into the
    // header. A missing field raises, because placeHeaderFields and chainHeaderTabOrder look the
    // fields up by these same names without a check.
    for (const char *name : {"localizacao", "ProprietBem", "departamento", "Tipo_id"}) {
        TBaseComponent *ctl = C->getField(QString::fromLatin1(name)).ctl();
        if (!ctl)
            throw Exception(QStringLiteral("Item not found"));
        ctl->setParent(headerPanel);
        ctl->controlLabel->setAutoFillBackground(false);
        ctl->show();
    }
    placeHeaderFields();
    // From here on, each change of the controller's Changed flag refreshes the actions and the tab
    // mark.
    C->onChangedChanged = [this] { updateUI(); };
}

// The header fields follow the panel's width: location and type fill their
// rows, owner and department share one.
void TEditorForm::placeHeaderFields()
{
    // The header's resize filter is installed in buildHeader, so resize events can arrive before
    // the controller exists.
    if (!C)
        return;
    const int w = headerPanel->width();
    int y = m_headerFieldsTop;
    auto place = [&](const char *name, int left, int width) {
        TBaseComponent *ctl = C->getField(QString::fromLatin1(name)).ctl();
        // Each field keeps its own height and is given at least 40 px of width.
        ctl->setGeometry(left, y, std::max(40, width), ctl->height());
        return ctl->height();
    };
    y += place("localizacao", kFieldsLeft, w - kFieldsLeft - 10) + 5;
    // With a 700 px wide header, half is (700-200)/2-10 = 240. Owner then spans 200 to 440 and
    // department 450 to 690, the same right edge as the full-width rows.
    const int half = (w - kFieldsLeft) / 2 - 10;
    // Owner and department share a row, so only the department's height moves y down.
    place("ProprietBem", kFieldsLeft, half);
    y += place("departamento", kFieldsLeft + half + 10, half) + 5;
    y += place("Tipo_id", kFieldsLeft, w - kFieldsLeft - 10) + 5;
    // The header is as tall as its fields need, but never shorter than the labels group (bottom
    // 111, plus 3) or the base height.
    const int needed = std::max(y, labelsGroup->geometry().bottom() + 3);
    const int base = m_audit ? kHeaderHeight + auditStrip->height() + 2 : kHeaderHeight;
    headerPanel->setFixedHeight(std::max(base, needed));
}

TXRec *TEditorForm::record() const
{
    return C ? C->XRec() : nullptr;
}

bool TEditorForm::isNew() const
{
    return m_logic->isNew;
}

void TEditorForm::setIsNew(bool value)
{
    m_logic->isNew = value;
    updateUI();
}

bool TEditorForm::changed() const
{
    return C && C->Changed();
}

void TEditorForm::showRecord(std::unique_ptr<TXRec> rec, bool isNew)
{
    // isNew is set before the record goes in, because setXRec reads it to decide on focus and on
    // the label sequence prompt.
    setIsNew(isNew);
    setXRec(std::move(rec));
    // A new record counts as changed at once, so Save is offered before any edit. Through
    // onChangedChanged this also refreshes the actions.
    if (isNew && record())
        C->setChanged(true);
}

void TEditorForm::copyCopiableFields(TXRec &target) const
{
    C->copyCopiable(target);
}

void TEditorForm::setXRec(std::unique_ptr<TXRec> rec)
{
    C->setXRec(nullptr);
    C->setXRec(std::move(rec));
    TXRec *r = record();
    bool askLabels = false;
    if (r) {
        // The labels are loaded before showLabelKind, which reads the list to fill the multi
        // range.
        m_logic->loadLabels(*r);
        showLabelKind();
        // While the flag is set, these setValue calls do not reach numberEdited, so a freshly
        // loaded record is not marked changed.
        m_etiqGuiUpdating = true;
        if (r->tipoEtiq() == kSingleCom)
            setNumber(singleNumber, m_logic->etiquetas.isEmpty() ? 0 : m_logic->etiquetas.first().toDouble());
        else if (r->tipoEtiq() == kMultiSem)
            setNumber(copiesNumber, double(r->numBens_manual()));
        m_etiqGuiUpdating = false;
        if (m_audit) {
            showAuditLabel();
            // The blocker stops auditedToggled from marking the record changed while it loads, so
            // the observation state and strip colour are set here by hand.
            const QSignalBlocker block(auditedCheck);
            // Only an audit status of 1 counts as audited.
            auditedCheck->setChecked(r->auditStatus() == 1);
            obsEdit->setEnabled(auditedCheck->isChecked());
            obsEdit->setText(r->auditObs());
            colourAuditStrip();
        }
        recordNumber->setText(QString::number(r->numeroInventario()));
        // The folder is built from the task folder and the inventory number. It is created with
        // its parents before the panel and the scan look at it.
        m_picFolder = pictureFolder(m_owner.taskFolder(), r->numeroInventario());
        QDir().mkpath(m_picFolder);
        m_logic->picFolder = m_picFolder;
        attachSlot->setEnabled(true);
        showTab(true);
        // A new single labelled asset gets its number focused and selected once control returns to
        // the event loop, after the layout below has run.
        if (isNew() && r->tipoEtiq() == kSingleCom)
            QTimer::singleShot(0, singleNumber, [this] {
                singleNumber->setFocus();
                singleNumber->selectAll();
            });
        askLabels = isNew() && r->tipoEtiq() == kMultiCom;
        if (onPicFolder)
            onPicFolder(m_picFolder);
        // When the logic's scan reports a difference, the record is marked changed, and then the
        // panel is told to refresh.
        scanAttachments(true);
    } else {
        // With no record: the folder is cleared, the panel is disabled, the editor tab is hidden
        // and the panel gets an empty folder.
        m_picFolder.clear();
        m_logic->picFolder.clear();
        attachSlot->setEnabled(false);
        showTab(false);
        if (onPicFolder)
            onPicFolder(QString());
    }
    // The stage is refitted and laid out for the new record's fields. The tab chain is rebuilt
    // because the header page may have changed.
    resizeStage();
    C->prepareLayout();
    C->doLayout();
    chainHeaderTabOrder();
    updateUI();
    // The label sequence opens once the window has settled.
    if (askLabels)
        QTimer::singleShot(0, this, [this] { runHandler([this] { editLabels(); }); });
}

void TEditorForm::setNumber(QDoubleSpinBox *box, double value)
{
    box->setValue(value);
}

void TEditorForm::showLabelKind()
{
    const TXRec *r = record();
    if (!r)
        return;
    // The flag is cleared on the throwing path too, so that later edits still mark the record
    // changed.
    m_etiqGuiUpdating = true;
    const QString kind = r->tipoEtiq();
    struct Row
    {
        const QString &kind;
        const char *caption;
        bool single;
        bool etiq;
    };
    const Row rows[] = {{kSingleCom, "Único, etiquetável", true, true},
                        {kSingleSem, "Único, não etiquetável", true, false},
                        {kMultiSem, "Múltiplos, não etiquetáveis", false, false},
                        {kMultiCom, "Múltiplos, etiquetáveis", false, true}};
    // The last matching row wins. An unknown kind raises with the kind in brackets, for example
    // "[xyz] is invalid".
    int page = -1;
    for (int i = 0; i < 4; ++i)
        if (rows[i].kind == kind)
            page = i;
    if (page < 0) {
        m_etiqGuiUpdating = false;
        throw Exception(QLatin1Char('[') + kind + QStringLiteral("] is invalid"));
    }
    m_isSingle = rows[page].single;
    m_hasEtiq = rows[page].etiq;
    kindPages->setCurrentIndex(page);
    kindCaption->setText(QString::fromUtf8(rows[page].caption));
    kindCaption->setStyleSheet(m_isSingle ? QStringLiteral("color: blue;")
                                          : QStringLiteral("color: rgb(%1,%2,%3);")
                                                .arg(kMultiColour.red())
                                                .arg(kMultiColour.green())
                                                .arg(kMultiColour.blue()));
    if (kind == kMultiCom) {
        // For multi_com, the range boxes show the lowest and highest label and the count taken
        // from the current list.
        const TLabelRange range = TEditorLogic::labelRange(m_logic->etiquetas);
        setNumber(firstNumber, double(range.lowest));
        setNumber(lastNumber, double(range.highest));
        setNumber(countNumber, range.count);
    }
    m_etiqGuiUpdating = false;
}

void TEditorForm::showAuditLabel()
{
    if (const TXRec *r = record())
        newLabelText->setText(TEditorLogic::auditLabelText(*r));
}

void TEditorForm::numberEdited()
{
    // Ignored while the form fills the boxes itself.
    if (!m_etiqGuiUpdating && record())
        C->setChanged(true);
}

void TEditorForm::auditedToggled(bool checked)
{
    // The strip turns green when audited and red when not, and observations follow the check.
    obsEdit->setEnabled(checked);
    colourAuditStrip();
    if (record())
        C->setChanged(true);
}

void TEditorForm::colourAuditStrip()
{
    QPalette palette = auditStrip->palette();
    palette.setColor(QPalette::Window, auditedCheck->isChecked() ? kAuditedColour : kNotAuditedColour);
    auditStrip->setPalette(palette);
}

void TEditorForm::scanAttachments(bool checkChanges)
{
    TXRec *r = record();
    if (!r)
        return;
    if (m_logic->scanAttachments(*r) && checkChanges)
        C->setChanged(true);
    if (onAttachmentsScanned)
        onAttachmentsScanned();
}

void TEditorForm::addFileAttach(QChar tipo, const QString &fn)
{
    attachPanel->addFileAttach(tipo, fn);
}

void TEditorForm::saveRecord()
{
    TXRec *r = record();
    if (!r)
        return;
    // commitTyped(true) raises on refused typed text before anything is written.
    commitTyped(true);
    TSaveInput in;
    // Only one box is read: the label number for single_com, and for every other kind the copy
    // count box.
    in.number = r->tipoEtiq() == kSingleCom ? singleNumber->value() : copiesNumber->value();
    in.audited = auditedCheck->isChecked();
    in.obs = obsEdit->text();
    // The controller's values go into the record through this callback, when the logic calls it
    // during the save.
    in.putAllToXRec = [this] { C->putAllToXRec(); };
    m_logic->save(*r, in);
    if (onAttachmentsScanned)
        onAttachmentsScanned();
    // The Changed flag is cleared first. Then the owner reloads the record by id, the controller
    // creates the dictionary values and reads the record back into the fields.
    C->setChanged(false);
    m_owner.loadSingle(r->id());
    C->autoCreateDicValues();
    C->readAllFromXRec();
    updateUI();
}

void TEditorForm::deleteRecord()
{
    TXRec *r = record();
    if (!r || isNew())
        return;
    if (!prompts().warningQuestion(kCaption, QStringLiteral("Confirma apagar o registo actual?")))
        return;
    {
        // The inner block ends BusyCursor's scope before the message box appears. The owner's
        // search is rerun before the form lets go of the deleted record.
        const BusyCursor busy;
        m_logic->deleteRecord(*r);
        m_owner.doSearchBens();
        setXRec(nullptr);
    }
    prompts().information(kCaption, QStringLiteral("O registo foi eliminado."));
}

void TEditorForm::cancelRecord()
{
    // Cancel goes through the same question as closing; when the user may go on, the record is let
    // go.
    if (CloseQuery())
        setXRec(nullptr);
}

void TEditorForm::commitEdits()
{
    commitTyped(false);
}

void TEditorForm::commitTyped(bool forSave)
{
    if (!C || !record())
        return;
    // The header's number boxes keep typed text until they read it.
    for (QDoubleSpinBox *box : {singleNumber, copiesNumber})
        box->interpretText();
    // Returns a component that refused its typed text, or null when everything was accepted.
    TBaseComponent *refused = C->commitEdits();
    // Outside a save a refusal is ignored. During a save, focus goes to the refusing control and
    // the save stops with that component's message.
    if (!refused || !forSave)
        return;
    if (QWidget *control = refused->pendingControl())
        control->setFocus(Qt::OtherFocusReason);
    throw Exception(refused->refusedTextMessage());
}

void TEditorForm::recordSynchronised()
{
    TXRec *r = record();
    if (!r || isNew())
        return;
    // Reads the stored copy by id; if none is stored, the open record is left alone.
    std::unique_ptr<TXRec> stored = m_logic->tdb().getObject<TXRec>(r->id());
    if (!stored)
        return;
    // Only what the synchronisation writes; the user's edits stay as they are.
    r->setDbID(stored->dbID());
    r->setSyncErrors(stored->syncErrors());
    r->setSyncWarnings(stored->syncWarnings());
}

bool TEditorForm::CloseQuery()
{
    // Committing typed text first means text still in a control counts toward Changed.
    commitTyped(false);
    if (!C || !C->Changed())
        return true;
    if (!prompts().warningQuestion(kCaption, QStringLiteral("Tem dados por gravar.\nDeseja continuar sem gravar?\n\n"
                                                            "(SE CLICAR EM \"SIM\" VAI PERDER DADOS)")))
        return false;
    // The edits are lost: the record is let go without being stored.
    setXRec(nullptr);
    return true;
}

void TEditorForm::templateFromRecord()
{
    if (!record())
        return;
    // A template is a fresh record of type Template. Its id comes from the name through
    // getDupCheckName, and it gets the fields that copySelected chooses.
    TXRec tpl;
    tpl.setTipoRec(QStringLiteral("Template"));
    const QString name = templateNameDialog ? templateNameDialog() : QString();
    // An empty name, or a missing dialog hook, cancels the template.
    if (name.isEmpty())
        return;
    tpl.setId(zorvUtil::getDupCheckName(name));
    tpl.setName(name);
    C->copySelected(tpl);
    m_app.EntDB->putObject(tpl, QStringLiteral("Template"));
    m_owner.loadTemplates();
}

void TEditorForm::editLabels()
{
    TXRec *r = record();
    if (!r || !labelSequenceDialog)
        return;
    // The dialog works on a copy of the labels and the two parallel lists; the record changes only
    // if the dialog returns true.
    TLabelSequence seq{m_logic->etiquetas, r->etiquetasAntigas(), r->etiquetasNumSerie()};
    if (!labelSequenceDialog(seq))
        return;
    // The edited labels pass through fixEtiquetas before they replace the form's list.
    TAppCommon::fixEtiquetas(seq.labels);
    m_logic->etiquetas = seq.labels;
    r->setEtiquetasAntigas(seq.etiquetasAntigas);
    r->setEtiquetasNumSerie(seq.etiquetasNumSerie);
    // Refreshes the first, last and count boxes from the new list.
    showLabelKind();
    C->setChanged(true);
}

void TEditorForm::editAuditLabel()
{
    TXRec *r = record();
    if (!r || !auditLabelDialog)
        return;
    if (!auditLabelDialog(*r))
        return;
    showAuditLabel();
    C->setChanged(true);
}

void TEditorForm::updateUI()
{
    const bool dirty = changed();
    const bool loaded = record() != nullptr;
    acSave->setEnabled(dirty);
    acCancela->setEnabled(dirty);
    // Delete needs a stored record with no pending edits; Prev and Next are off while edits are
    // pending.
    acDelete->setEnabled(!dirty && loaded && !isNew());
    acPrev->setEnabled(!dirty);
    acNext->setEnabled(!dirty);
    acTemplateNew->setEnabled(loaded);
    markTab(dirty);
}

void TEditorForm::markTab(bool marked)
{
    m_tabMarked = marked;
    QTabBar *bar = m_owner.editorTabs()->tabBar();
    const int index = m_owner.editorTabs()->indexOf(m_owner.editorTab());
    // The editor tab may be missing from the tab widget; then nothing is marked.
    if (index < 0)
        return;
    // The mark is also kept as the tab's data.
    bar->setTabData(index, marked);
    // The "Edição" tab is the last one.
    bar->setStyleSheet(marked ? QStringLiteral("QTabBar::tab:last { background: rgb(%1,%2,%3); }")
                                    .arg(kChangedTab.red())
                                    .arg(kChangedTab.green())
                                    .arg(kChangedTab.blue())
                              : QString());
}

void TEditorForm::showTab(bool shown)
{
    QTabWidget *tabs = m_owner.editorTabs();
    tabs->setTabVisible(tabs->indexOf(m_owner.editorTab()), shown);
    // Hiding the editor tab moves the view to the first tab.
    tabs->setCurrentIndex(shown ? tabs->indexOf(m_owner.editorTab()) : 0);
}

void TEditorForm::resizeStage()
{
    // The stage is 25 px narrower than the scroll area: 625 gives 600. Nothing changes when the
    // width is 0 or less or has not changed.
    const int width = scrollBox->width() - 25;
    if (width > 0 && width != stage->width()) {
        stage->resize(width, stage->height());
        stageHolder->resize(width, stageHolder->height());
    }
}

bool TEditorForm::wheelOverScrollBox(QEvent *event)
{
    // Only wheel events reach here, so the cast holds.
    auto *wheel = static_cast<QWheelEvent *>(event);
    if (!isVisible())
        return false;
    const QPoint local = scrollBox->mapFromGlobal(wheel->globalPosition().toPoint());
    // Wheels outside the scroll box return false and go on to their widget.
    if (!scrollBox->rect().contains(local))
        return false;
    const int delta = wheel->angleDelta().y();
    if (delta == 0)
        return false;
    QScrollBar *bar = scrollBox->verticalScrollBar();
    // One notch scrolls wheelScrollLines times the bar's single step. With 3 lines and a step of
    // 20 that is 60 px, upward for a positive delta. Only the delta's sign is used.
    const int steps = QApplication::wheelScrollLines() * bar->singleStep();
    bar->setValue(bar->value() + (delta > 0 ? -steps : steps));
    // Returning true ends the event here, so the control under the pointer never receives it.
    return true;
}

// Tab goes through the header (label number, audit strip, the four header
// fields) and then into the form.
void TEditorForm::chainHeaderTabOrder()
{
    if (!C)
        return;
    std::vector<QWidget *> chain;
    // Only the number box on the visible page joins the chain: the single label number or the copy
    // count.
    if (kindPages->currentWidget() == singleNumber->parentWidget())
        chain.push_back(singleNumber);
    else if (kindPages->currentWidget() == copiesNumber->parentWidget())
        chain.push_back(copiesNumber);
    if (m_audit) {
        chain.push_back(auditedCheck);
        chain.push_back(obsEdit);
    }
    for (const char *name : {"localizacao", "ProprietBem", "departamento", "Tipo_id"}) {
        auto *list = qobject_cast<TCompDic *>(C->getField(QString::fromLatin1(name)).ctl());
        // Header fields that are not list components are left out of the chain.
        if (!list)
            continue;
        chain.push_back(list->xfield);
        // A type field adds its new button right after its input.
        if (auto *tipo = qobject_cast<TCompTipo *>(list))
            chain.push_back(tipo->newButton);
    }
    // The chain ends at the first stop of the form on the stage.
    if (QWidget *first = C->firstTabStop())
        chain.push_back(first);
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// F4 saves wherever the keyboard is in the editor; a list would otherwise
// take it to open its drop-down.
bool TEditorForm::saveKey(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // F4 with Shift, Ctrl or another modifier is not taken.
    if (key->key() != Qt::Key_F4 || key->modifiers() != Qt::NoModifier)
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    // Only keys for this form or its children count, and only while the form is shown.
    if (!isVisible() || !(widget == this || isAncestorOf(widget)))
        return false;
    if (acSave->isEnabled())
        acSave->trigger();
    // F4 is consumed even when Save is off, so a list never opens its drop-down on it.
    return true;
}

bool TEditorForm::eventFilter(QObject *watched, QEvent *event)
{
    if (saveKey(watched, event))
        return true;
    if (event->type() == QEvent::Wheel && scrollBox && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // A wheel anywhere in the form scrolls the stage when the pointer is over the scroll box,
        // before a child can use it.
        if ((widget == this || isAncestorOf(widget)) && wheelOverScrollBox(event))
            return true;
    }
    // A viewport resize refits the stage, lays the fields out again and rebuilds the tab chain.
    if (scrollBox && watched == scrollBox->viewport() && event->type() == QEvent::Resize) {
        resizeStage();
        if (C) {
            C->doLayout();
            chainHeaderTabOrder();
        }
    }
    // A header resize re-places the four header fields for the new width.
    if (watched == headerPanel && event->type() == QEvent::Resize)
        placeHeaderFields();
    return QWidget::eventFilter(watched, event);
}

} // namespace zorv
