/*
 * Builds the window of an open task. The left side holds tabs for task actions, record creation
 * and damaged labels. The right side holds a sortable grid of loaded records and an editor tab.
 * Task state, database access and most decisions live in a TTarefaWorkspace owned by the form,
 * whose in-memory table feeds the grid through TRecListModel and a sort proxy. setTarefa_id()
 * opens the task, creates the editor and loads the lists, so it comes before records are opened or
 * created. Grid rows are proxy rows and are mapped to source rows before an id is read.
 */
#include "tasks/tarefa_form.h"

#include "core/app_common.h"
#include "editor/editor_form.h"
#include "editor/record_editor.h"
#include "foundation/exception.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/mem_table.h"
#include "store/data_store.h"
#include "store/x_rec.h"
#include "store/x_tarefa.h"
#include "tasks/rec_list_model.h"
#include "tasks/tarefa_dialogs.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_sync_form.h"
#include "tasks/tarefa_workspace.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"
#include "ui/ui_tools.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorv {

namespace {

// Title of the information boxes this form shows.
const QString kCaption = QStringLiteral("ZORV Field App");

QGroupBox *group(const QString &title, QWidget *parent)
{
    auto *g = new QGroupBox(title, parent);
    return g;
}

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

TTarefaForm::TTarefaForm(TAppCommon &app, QWidget *parent)
    : QWidget(parent), m_app(app), m_logic(std::make_unique<TTarefaWorkspace>(app))
{
    setObjectName(QStringLiteral("TTarefaForm"));
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    leftTabs = new QTabWidget(splitter);
    rightTabs = new QTabWidget(splitter);
    splitter->addWidget(leftTabs);
    splitter->addWidget(rightTabs);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    // Starts at 250 px for the action tabs and 900 px for the grid. Only the grid side grows on
    // resize (stretch 0 against 1), and neither side can collapse.
    splitter->setSizes({250, 900});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(splitter);

    // buildRight() reads m_logic->mt for the model, so the workspace is created in the initializer
    // list before any tab is built. buildLeft() runs first because the shortcuts below use the
    // newButtons it creates.
    buildLeft();
    buildRight();
    leftTabs->setCurrentWidget(criarTab);
    rightTabs->setCurrentWidget(recordsTab);

    // F1 to F3 click the first three creation buttons; the fourth kind has no key. WindowShortcut
    // makes the keys work anywhere in the window, not only while the Criar tab has focus.
    const char *keys[3] = {"F1", "F2", "F3"};
    for (int i = 0; i < 3; ++i) {
        m_keys[i] = new QShortcut(QKeySequence(QString::fromLatin1(keys[i])), this);
        m_keys[i]->setContext(Qt::WindowShortcut);
        connect(m_keys[i], &QShortcut::activated, newButtons[i], &QPushButton::click);
    }
    SetVistaFonts(this);
}

TTarefaForm::~TTarefaForm()
{
    // The copy turns the event loop while it runs: it is made while this window is still whole.
    try {
        if (m_logic)
            m_logic->copyIfSaved();
    } catch (const std::exception &e) {
        // Errors are logged, not rethrown, because an exception leaving a destructor would end the
        // program.
        LogError(QStringLiteral("TTarefaForm: copying the task database"), e);
    }
    // The editor's panel lives in the "Edição" tab; the editor goes first.
    if (m_editor && m_editor->contentPanel())
        m_editor->contentPanel()->setParent(nullptr);
    // Reset in the destructor body, so the editor is gone before any member, the workspace
    // included, is destroyed.
    m_editor.reset();
}

void TTarefaForm::buildLeft()
{
    tarefaTab = new QWidget(leftTabs);
    auto *syncGroup = group(QStringLiteral("Sincronização com Sistema Central"), tarefaTab);
    sendButton = new QPushButton(QStringLiteral("Enviar para o Servidor"), syncGroup);
    resendAllCheck = new QCheckBox(QStringLiteral("Re-envia todos os registos"), syncGroup);
    auto *syncLayout = new QVBoxLayout(syncGroup);
    syncLayout->addWidget(sendButton);
    syncLayout->addWidget(resendAllCheck);
    auto *stateGroup = group(QStringLiteral("Estado da Tarefa"), tarefaTab);
    cancelTaskButton = new QPushButton(QStringLiteral("Apagar/Cancelar Tarefa"), stateGroup);
    cancelTaskButton->setEnabled(false);
    terminateButton = new QPushButton(QStringLiteral("Terminar Tarefa"), stateGroup);
    auto *stateLayout = new QVBoxLayout(stateGroup);
    stateLayout->addWidget(cancelTaskButton);
    stateLayout->addWidget(note(QStringLiteral("Atenção: todos os dados serão eliminados."), stateGroup));
    stateLayout->addSpacing(8);
    stateLayout->addWidget(terminateButton);
    stateLayout->addWidget(note(QStringLiteral("Utilize esta opção quando a tarefa estiver terminada. A tarefa será "
                                               "depois eliminada deste PC."),
                                stateGroup));
    auto *tarefaLayout = new QVBoxLayout(tarefaTab);
    tarefaLayout->addWidget(syncGroup);
    tarefaLayout->addWidget(stateGroup);
    tarefaLayout->addStretch(1);
    leftTabs->addTab(tarefaTab, QStringLiteral("Tarefa"));

    criarTab = new QWidget(leftTabs);
    auto *newGroup = group(QStringLiteral("Novo Registo"), criarTab);
    auto *newLayout = new QVBoxLayout(newGroup);
    const QString captions[4] = {QStringLiteral("Etiquetável (F1)"), QStringLiteral("Não etiquetável (F2)"),
                                 QStringLiteral("Múlti, Etiquetáveis (F3)"), QStringLiteral("Multi, não etiquetáveis")};
    const QString kinds[4] = {QStringLiteral("single_com"), QStringLiteral("single_sem"), QStringLiteral("multi_com"),
                              QStringLiteral("multi_sem")};
    for (int i = 0; i < 4; ++i) {
        newButtons[i] = new QPushButton(captions[i], newGroup);
        newLayout->addWidget(newButtons[i]);
        // Copied into a local so each lambda captures its own kind string by value.
        const QString kind = kinds[i];
        connectHandler(newButtons[i], &QPushButton::clicked, this, [this, kind] { newRecord(kind); });
    }
    auto *defaultsGroup = group(QStringLiteral("Localização e Prop. para Criar"), criarTab);
    copyDefaultsButton = new QPushButton(QStringLiteral("Copiar do actual <"), defaultsGroup);
    defaultsHelpButton = new QPushButton(QStringLiteral("ajuda"), defaultsGroup);
    locLabel = new QLabel(QStringLiteral("Loc"), defaultsGroup);
    propLabel = new QLabel(QStringLiteral("Prop."), defaultsGroup);
    // The Ignored horizontal policy lets these labels shrink below their text, so a long default
    // cannot widen the left panel. setDefaultLabel elides the text to the label's width instead.
    for (QLabel *label : {locLabel, propLabel}) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        label->setMinimumWidth(40);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    auto *defaultsButtons = new QHBoxLayout;
    defaultsButtons->addWidget(copyDefaultsButton);
    defaultsButtons->addWidget(defaultsHelpButton);
    auto *defaultsLayout = new QVBoxLayout(defaultsGroup);
    defaultsLayout->addLayout(defaultsButtons);
    defaultsLayout->addWidget(locLabel);
    defaultsLayout->addWidget(propLabel);
    auto *templateGroup = group(QStringLiteral("\"Template\" para Criar Registo"), criarTab);
    templateList = new QListWidget(templateGroup);
    templateList->setAccessibleName(templateGroup->title());
    deleteTemplateButton = new QToolButton(templateGroup);
    deleteTemplateButton->setText(QStringLiteral("Apagar"));
    deleteTemplateButton->setToolTip(QStringLiteral("Apaga o template seleccionado"));
    auto *templateLayout = new QVBoxLayout(templateGroup);
    templateLayout->addWidget(templateList, 1);
    templateLayout->addWidget(deleteTemplateButton, 0, Qt::AlignRight);
    auto *criarLayout = new QVBoxLayout(criarTab);
    criarLayout->addWidget(newGroup);
    criarLayout->addWidget(defaultsGroup);
    criarLayout->addWidget(templateGroup, 1);
    leftTabs->addTab(criarTab, QStringLiteral("Criar"));

    etiqTab = new QWidget(leftTabs);
    auto *etiqGroup = group(QStringLiteral("Etiquetas danificadas"), etiqTab);
    etiqEdit = new QLineEdit(etiqGroup);
    // Only digits can be typed. The empty string also passes this validator.
    etiqEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), etiqEdit));
    addEtiqButton = new QPushButton(QStringLiteral("Adiciona"), etiqGroup);
    removeEtiqButton = new QPushButton(QStringLiteral("Remover seleccionada"), etiqGroup);
    removeEtiqButton->setToolTip(QStringLiteral("Remove a lista seleccionada da lista de etiquetas danificadas"));
    etiqList = new QListWidget(etiqGroup);
    etiqList->setAccessibleName(etiqGroup->title());
    // The list is sorted and uses a fixed-width font, so numbers of equal length line up. Sorting
    // compares text, so "100" comes before "99".
    etiqList->setSortingEnabled(true);
    QFont fixed(QStringLiteral("Monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    etiqList->setFont(fixed);
    auto *etiqRow = new QHBoxLayout;
    auto *etiqCaption = new QLabel(QStringLiteral("Nº de Etiqueta"), etiqGroup);
    etiqCaption->setBuddy(etiqEdit);
    etiqRow->addWidget(etiqCaption);
    etiqRow->addWidget(etiqEdit, 1);
    auto *etiqLayout = new QVBoxLayout(etiqGroup);
    etiqLayout->addLayout(etiqRow);
    etiqLayout->addWidget(addEtiqButton);
    etiqLayout->addWidget(removeEtiqButton);
    etiqLayout->addWidget(etiqList, 1);
    auto *etiqTabLayout = new QVBoxLayout(etiqTab);
    etiqTabLayout->addWidget(etiqGroup);
    leftTabs->addTab(etiqTab, QStringLiteral("Etiq."));

    connectHandler(sendButton, &QPushButton::clicked, this, [this] { sendToServer(); });
    connectHandler(terminateButton, &QPushButton::clicked, this, &TTarefaForm::terminateTarefa);
    connectHandler(copyDefaultsButton, &QPushButton::clicked, this, &TTarefaForm::copyDefaults);
    connectHandler(defaultsHelpButton, &QPushButton::clicked, this, &TTarefaForm::showDefaultsHelp);
    connectHandler(deleteTemplateButton, &QToolButton::clicked, this, &TTarefaForm::deleteTemplate);
    connectHandler(addEtiqButton, &QPushButton::clicked, this, &TTarefaForm::addEtiqueta);
    // Enter in the number field adds the number just as the button does.
    connectHandler(etiqEdit, &QLineEdit::returnPressed, this, &TTarefaForm::addEtiqueta);
    connectHandler(removeEtiqButton, &QPushButton::clicked, this, &TTarefaForm::removeEtiqueta);
}

void TTarefaForm::buildRight()
{
    recordsTab = new QWidget(rightTabs);
    searchEdit = new QLineEdit(recordsTab);
    searchButton = new QPushButton(QStringLiteral("Procurar"), recordsTab);
    searchButton->setAutoDefault(false);
    grid = new TRecGrid(recordsTab);
    grid->setAccessibleName(QStringLiteral("Registos carregados"));
    // The model reads the workspace's table directly. The proxy between it and the grid lets the
    // grid sort without reordering the table.
    model = new TRecListModel(*m_logic->mt, this);
    sorted = new QSortFilterProxyModel(this);
    sorted->setSourceModel(model);
    grid->setModel(sorted);
    grid->setSortingEnabled(true);
    // The default order shows the newest records first.
    grid->sortByColumn(TRecListModel::CriadoEm, Qt::DescendingOrder);
    // These three columns start hidden; prepareForKind() shows them for audit tasks.
    grid->setColumnHidden(TRecListModel::NovaEtiq, true);
    grid->setColumnHidden(TRecListModel::Aud, true);
    grid->setColumnHidden(TRecListModel::Obs, true);
    // One width per Column value, in enum order.
    const int widths[TRecListModel::ColumnCount] = {60, 170, 110, 90, 80, 260, 260, 130, 45, 200};
    for (int c = 0; c < TRecListModel::ColumnCount; ++c)
        grid->setColumnWidth(c, widths[c]);

    auto *searchRow = new QHBoxLayout;
    auto *searchCaption = new QLabel(QStringLiteral("Procurar"), recordsTab);
    searchCaption->setBuddy(searchEdit);
    searchRow->addWidget(searchCaption);
    searchRow->addWidget(searchEdit, 1);
    searchRow->addWidget(searchButton);
    auto *recordsLayout = new QVBoxLayout(recordsTab);
    recordsLayout->addLayout(searchRow);
    recordsLayout->addWidget(grid, 1);
    rightTabs->addTab(recordsTab, QStringLiteral("Registos carregados"));

    editTab = new QWidget(rightTabs);
    auto *editLayout = new QVBoxLayout(editTab);
    editLayout->setContentsMargins(0, 0, 0, 0);
    rightTabs->addTab(editTab, QStringLiteral("Edição"));
    // The editor tab stays hidden until a record is opened or created, through showEditor().
    rightTabs->setTabVisible(rightTabs->indexOf(editTab), false);

    connectHandler(searchButton, &QPushButton::clicked, this, &TTarefaForm::doSearchBens);
    connectHandler(searchEdit, &QLineEdit::returnPressed, this, &TTarefaForm::doSearchBens);
    // index belongs to the proxy, so its row is a view row; openRow() maps it to the source.
    connectHandler(grid, &QAbstractItemView::doubleClicked, this,
                   [this](const QModelIndex &index) { openRow(index.row()); });
    // Leaving the "Edição" tab stores what was typed there (the record stays changed until saved).
    connectHandler(rightTabs, &QTabWidget::currentChanged, this, [this] {
        if (m_editor && rightTabs->currentWidget() != editTab)
            m_editor->commitEdits();
    });
}

qint64 TTarefaForm::Tarefa_id() const
{
    return m_logic->Tarefa_id();
}

void TTarefaForm::setTarefa_id(qint64 id)
{
    // The name callback is handed to the workspace before setTarefa_id(), so it is in place while
    // the task is opened.
    m_logic->onTarefaName = onTarefaName;
    m_logic->setTarefa_id(id);
    // The layout for the task's kind, the label and template lists, and the editor are all set up
    // after the workspace has opened the task.
    prepareForKind();
    loadEtiquetasAnul();
    loadTemplates();
    // The editor is created here, and its panel is put into the Edição tab's layout.
    m_editor = std::make_unique<TEditorForm>(m_app, *this);
    editTab->layout()->addWidget(m_editor->contentPanel());
    refreshGrid();
    // A zero timer defers the question about pending data until this call has returned and the
    // event loop runs again. askPendingAfterOpen gets a callback that may start sendToServer().
    QTimer::singleShot(0, this, [this] { m_logic->askPendingAfterOpen([this] { sendToServer(); }); });
}

void TTarefaForm::prepareForKind()
{
    // Audit tasks cannot create records: the F-keys are turned off, the Criar tab is hidden, and
    // the grid swaps the count and date columns for the audit ones. Other tasks keep the layout
    // the constructor built.
    const bool audit = m_logic->isAudit();
    for (QShortcut *key : m_keys)
        key->setEnabled(!audit);
    if (!audit)
        return;
    leftTabs->setTabVisible(leftTabs->indexOf(criarTab), false);
    leftTabs->setCurrentWidget(tarefaTab);
    grid->setColumnHidden(TRecListModel::NumBens, true);
    grid->setColumnHidden(TRecListModel::CriadoEm, true);
    grid->setColumnHidden(TRecListModel::Aud, false);
    grid->setColumnHidden(TRecListModel::Obs, false);
    grid->setColumnHidden(TRecListModel::NovaEtiq, false);
    model->setCaption(TRecListModel::Etiq, QStringLiteral("Etiqueta Orig."));
}

void TTarefaForm::refreshGrid()
{
    // The reset clears the current index, which the steps below restore.
    model->refresh();
    // The cursor stays on the record being edited, so that "<" and ">" go on from there.
    const TXRec *shown = m_editor ? m_editor->record() : nullptr;
    if (shown && selectRecordRow(shown->id()))
        return;
    // Otherwise the cursor goes to the first row in view order, which under the default sort is
    // the newest record.
    if (sorted->rowCount() > 0)
        grid->setCurrentIndex(sorted->index(0, 0));
}

bool TTarefaForm::selectRecordRow(const QString &id)
{
    // A linear scan over the view rows, mapping each one to its source row to compare ids. The
    // first match wins.
    for (int row = 0; row < sorted->rowCount(); ++row)
        if (model->idAt(sorted->mapToSource(sorted->index(row, 0)).row()) == id) {
            grid->setCurrentIndex(sorted->index(row, 0));
            return true;
        }
    return false;
}

void TTarefaForm::doSearchBens()
{
    // The workspace reloads its table for the search text, and refreshGrid() then resets the model
    // over it.
    m_logic->doSearchBens(searchEdit->text());
    refreshGrid();
}

void TTarefaForm::loadSingle(const QString &id)
{
    // Reloads one record into the table and selects it. Unlike refreshGrid(), it does not fall
    // back to row 0 when the id is not in the list.
    m_logic->loadSingle(id);
    model->refresh();
    selectRecordRow(id);
}

TDataStore &TTarefaForm::taskDB()
{
    return *m_logic->tdb;
}

TDicMan *TTarefaForm::taskDics()
{
    return m_logic->dics.get();
}

QString TTarefaForm::taskFolder() const
{
    return m_logic->folder;
}

bool TTarefaForm::isAuditTask() const
{
    return m_logic->isAudit();
}

bool TTarefaForm::canCreateRecords() const
{
    return m_logic->canCreate;
}

int TTarefaForm::currentGridRow() const
{
    const QModelIndex current = grid->currentIndex();
    // Returns a view (proxy) row, or -1 when there is no current index.
    return current.isValid() ? current.row() : -1;
}

void TTarefaForm::openRow(int viewRow)
{
    if (sorted->rowCount() == 0 || viewRow < 0)
        return;
    // If the editor's CloseQuery() returns false, the record already shown stays open and nothing
    // moves.
    if (!m_editor->CloseQuery())
        return;
    const QString id = model->idAt(sorted->mapToSource(sorted->index(viewRow, 0)).row());
    // The record is fetched fresh from the task database by id. An id that no longer loads leaves
    // the grid and the editor unchanged.
    std::unique_ptr<TXRec> rec = m_logic->tdb->getObject<TXRec>(id);
    if (!rec)
        return;
    // The grid cursor moves only after the record has loaded, which keeps the grid and the editor
    // in step.
    grid->setCurrentIndex(sorted->index(viewRow, 0));
    // false marks an existing record; newRecord() passes true.
    m_editor->showRecord(std::move(rec), false);
    showEditor();
}

void TTarefaForm::nextPrev(int direction)
{
    const QString oldId = m_editor && m_editor->record() ? m_editor->record()->id() : QString();
    const int rows = sorted->rowCount();
    if (rows == 0)
        return;
    LogObj(this, direction > 0 ? QStringLiteral("NextRecord...") : QStringLiteral("PriorRecord..."));
    // Moves one view row from the cursor and clamps to the list. With 5 rows and the cursor on row
    // 4, +1 gives row 4 again. With no current row (-1), both +1 and -1 give row 0.
    const int row = std::clamp(currentGridRow() + direction, 0, rows - 1);
    const QString newId = model->idAt(sorted->mapToSource(sorted->index(row, 0)).row());
    // Landing on the record already shown, as at either end of the list, beeps instead of
    // reopening it.
    if (newId == oldId) {
        prompts().beep();
        LogObj(this,
               QStringLiteral("Not moving in direction (%1) oldid=%2, newid=%3").arg(direction).arg(oldId, newId));
        return;
    }
    openRow(row);
}

void TTarefaForm::showEditor()
{
    rightTabs->setTabVisible(rightTabs->indexOf(editTab), true);
    rightTabs->setCurrentWidget(editTab);
}

QString TTarefaForm::selectedTemplate() const
{
    const QListWidgetItem *item = templateList->currentItem();
    // The template's value is kept in UserRole; the caption is only for display.
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void TTarefaForm::loadTemplates()
{
    // Remembered by value, so the same template stays selected after the reload. If it is gone,
    // the first item is chosen, or nothing in an empty list.
    const QString remembered = selectedTemplate();
    templateList->clear();
    QListWidgetItem *select = nullptr;
    for (const TTarefaWorkspace::TemplateItem &t : m_logic->loadTemplates()) {
        auto *item = new QListWidgetItem(t.caption, templateList);
        item->setData(Qt::UserRole, t.value);
        if (!select && t.value == remembered)
            select = item;
    }
    templateList->setCurrentItem(select ? select : templateList->item(0));
}

void TTarefaForm::deleteTemplate()
{
    // The list is reloaded only when the workspace reports that it deleted something.
    if (m_logic->deleteTemplate(selectedTemplate()))
        loadTemplates();
}

void TTarefaForm::loadEtiquetasAnul()
{
    etiqList->clear();
    etiqList->addItems(m_logic->loadEtiquetasAnul());
}

void TTarefaForm::addEtiqueta()
{
    // When the workspace refuses the number, the text stays in the field.
    if (!m_logic->addEtiquetaAnul(etiqEdit->text()))
        return;
    loadEtiquetasAnul();
    etiqEdit->clear();
}

void TTarefaForm::removeEtiqueta()
{
    const QListWidgetItem *item = etiqList->currentItem();
    // A current item can remain after the selection has been cleared, so the item must also be
    // selected before it is removed.
    if (!item || !item->isSelected())
        return;
    m_logic->removeEtiquetaAnul(item->text());
    loadEtiquetasAnul();
}

bool TTarefaForm::CloseQuery()
{
    // The workspace decides whether the task may close. It gets the editor's own check (true when
    // there is no editor) and a way to start an upload.
    return m_logic->CloseQuery([this] { return !m_editor || m_editor->CloseQuery(); }, [this] { sendToServer(); });
}

void TTarefaForm::newRecord(const QString &tipoEtiq)
{
    // Nothing happens when the workspace forbids creation or no task has created the editor yet.
    if (!m_logic->canCreate || !m_editor)
        return;
    if (!m_editor->CloseQuery())
        return;
    const QString tpl = selectedTemplate();
    const bool editing = rightTabs->isTabVisible(rightTabs->indexOf(editTab));
    // The copy template takes its fields from the record open in a visible editor tab. Without
    // one, an exception is raised with the message.
    if (tpl == TTarefaWorkspace::kCopy && (!editing || !m_editor->record()))
        throw Exception(QStringLiteral("Não tem nenhum registo aberto. Tem de abrir um registo antes de criar um "
                                       "duplicado"));
    // The workspace gets a callback that fills a target record from the editor's copiable fields.
    std::unique_ptr<TXRec> rec =
        m_logic->newRecord(tipoEtiq, tpl, [this](TXRec &target) { m_editor->copyCopiableFields(target); });
    m_editor->showRecord(std::move(rec), true);
    showEditor();
}

void TTarefaForm::setDefaultLabel(QLabel *label, const QString &text)
{
    // The full text is kept as a property so resizeEvent() can elide it again for a new width. The
    // tooltip always shows it whole.
    label->setProperty("fullText", text);
    label->setToolTip(text);
    // ElideMiddle keeps both ends of the text. The 40-pixel minimum applies even before the label
    // has been laid out.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(40, label->width())));
}

void TTarefaForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (QLabel *label : {locLabel, propLabel})
        if (label->property("fullText").isValid())
            setDefaultLabel(label, label->property("fullText").toString());
}

void TTarefaForm::copyDefaults()
{
    // A hidden editor tab means no record has been opened or created yet.
    if (!rightTabs->isTabVisible(rightTabs->indexOf(editTab))) {
        prompts().information(kCaption, QStringLiteral("Não tem nenhum registo aberto."));
        return;
    }
    const TXRec *rec = m_editor ? m_editor->record() : nullptr;
    if (!rec) {
        prompts().beep();
        return;
    }
    // The defaults are read from the JSON of the record the editor holds and are stored in the
    // workspace, not in the form.
    m_logic->defaultLocation = jsonMemberText(rec->json, "localizacao");
    m_logic->defaultOwner = jsonMemberText(rec->json, "ProprietBem");
    setDefaultLabel(locLabel, m_logic->defaultLocation);
    setDefaultLabel(propLabel, m_logic->defaultOwner);
}

void TTarefaForm::showDefaultsHelp()
{
    prompts().information(
        kCaption,
        QStringLiteral("Esta localização e proprietário serão utilizados ao criar um novo registo.\r\rPara definir "
                       "outro, abra um registo (ou crie um novo), defina a localização e proprietário (se ainda não "
                       "estiverem definidos) e clique em \"Copiar do actual\" - os registos seguintes que criar "
                       "ficarão com esta localização e proprietário"));
}

int TTarefaForm::sendToServer()
{
    m_app.onlineRequired();
    const bool sendAll = resendAllCheck->isChecked();
    // The resend-all choice is used once and cleared right away, so the next upload sends normally
    // unless the box is ticked again.
    resendAllCheck->setChecked(false);
    TTarefaSyncForm form(m_app, *m_logic, this);
    form.setSendAll(sendAll);
    // The sync engine can rebuild the grid through the form's search, which keeps the current
    // search text.
    form.engine().rebuildGrid = [this] { doSearchBens(); };
    // An optional hook that receives the dialog after it is built and before it is shown.
    if (beforeSyncShown)
        beforeSyncShown(form);
    form.exec();
    // The editor is told about the sync after the dialog closes, whatever its outcome.
    if (m_editor)
        m_editor->recordSynchronised();
    // Returns the dialog's XErr() value as an int.
    return static_cast<int>(form.XErr());
}

void TTarefaForm::terminateTarefa()
{
    // The workspace checks first. It gets the form's CloseQuery(), so open edits are dealt with
    // before confirmation is asked.
    if (!m_logic->checkTerminate([this] { return CloseQuery(); }))
        return;
    QString comment;
    // When confirmStatus is set, it replaces the dialog and fills the comment itself. Otherwise
    // the status-300 dialog runs, and only a tag of 1 counts as confirmed.
    const bool confirmed = confirmStatus ? confirmStatus(comment) : [this, &comment] {
        TTarefaStatusForm form(this);
        form.setNewStatus(300);
        form.exec();
        comment = form.comment();
        return form.tag == 1;
    }();
    if (!confirmed)
        return;
    // Termination happens only after confirmation. onTerminated, when set, runs after it.
    m_logic->terminate(comment);
    if (onTerminated)
        onTerminated();
}

} // namespace zorv
