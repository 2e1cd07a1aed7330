/*
 * Builds the modal "Tarefas" dialog on top of TTaskSelect. It has a list of the open tasks on this
 * PC, a group for creating a survey task, and a button that fetches audit tasks and opens the
 * download window. Button handlers go through connectHandler and raise with the text the user
 * sees. Select and create set Tarefa_id and accept; cancel rejects and leaves it 0. The logic
 * object is made after the layout and before reloadList, which reads it. Offline, creating and
 * fetching are disabled.
 */
#include "tasks/task_select_form.h"

#include "core/app_common.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "remote/ext_channel.h"
#include "tasks/task_download_form.h"
#include "tasks/task_select.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"
#include "ui/ui_tools.h"
#include "ui/wait_panels.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zorv {

namespace {

// Kept as a constant because the offline title is built from it.
const QString kNewGroup = QStringLiteral("Nova Tarefa");
const QString kPromptCaption = QStringLiteral("ZORV Field App");

} // namespace

TTaskSelectForm::TTaskSelectForm(TAppCommon &app, QWidget *parent)
    : QDialog(parent), currentGroup(new QGroupBox(QStringLiteral("Tarefas Actuais (este PC)"), this)),
      list(new QTreeWidget(currentGroup)),
      fetchButton(new QPushButton(QStringLiteral("Obter auditorias"), currentGroup)),
      selectButton(new QPushButton(QStringLiteral("Seleccionar"), currentGroup)),
      newGroup(new QGroupBox(kNewGroup, this)), tipoCombo(new QComboBox(newGroup)), obsEdit(new QLineEdit(newGroup)),
      createButton(new QPushButton(QStringLiteral("Criar Tarefa"), newGroup)),
      cancelButton(new QPushButton(QStringLiteral("Cancelar"), this)), m_app(app)
{
    setObjectName(QStringLiteral("TTaskSelectForm"));
    setWindowTitle(QStringLiteral("Tarefas"));
    setModal(true);
    buildLayout();
    SetVistaFonts(this);

    connectHandler(selectButton, &QPushButton::clicked, this, &TTaskSelectForm::doSelect);
    // A double-click takes the same path as the Seleccionar button, with the same checks.
    connectHandler(list, &QTreeWidget::itemDoubleClicked, this, [this] { doSelect(); });
    connectHandler(createButton, &QPushButton::clicked, this, &TTaskSelectForm::doCreate);
    connectHandler(fetchButton, &QPushButton::clicked, this, &TTaskSelectForm::doFetch);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // The global channel may be null. TTaskSelect raises on that only when online.
    m_logic = std::make_unique<TTaskSelect>(app, TExtChannel::getGlobalInstance());
    if (m_logic->offline()) {
        obsEdit->setEnabled(false);
        createButton->setEnabled(false);
        fetchButton->setEnabled(false);
        newGroup->setTitle(kNewGroup + QStringLiteral(" (offline: não é possível criar)"));
    }
    reloadList();
}

TTaskSelectForm::~TTaskSelectForm() = default;

void TTaskSelectForm::buildLayout()
{
    list->setObjectName(QStringLiteral("list"));
    list->setColumnCount(2);
    list->setHeaderLabels({QStringLiteral("Designação"), QStringLiteral("id")});
    // The hidden column holds the task id that doSelect reads back.
    list->setColumnHidden(1, true);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // No button answers Enter: Enter in "Observações" must not fetch or choose a task.
    for (QPushButton *button : {fetchButton, selectButton, createButton, cancelButton})
        button->setAutoDefault(false);
    fetchButton->setToolTip(QStringLiteral("Lê as suas tarefas de auditoria disponíveis no servidor"));

    auto *currentButtons = new QHBoxLayout;
    currentButtons->addWidget(fetchButton);
    currentButtons->addStretch(1);
    currentButtons->addWidget(selectButton);
    auto *currentLayout = new QVBoxLayout(currentGroup);
    currentLayout->addWidget(list, 1);
    currentLayout->addLayout(currentButtons);

    tipoCombo->addItem(QStringLiteral("Levantamento"));
    // A single fixed, disabled choice; createTask always sends the same kind, whatever is shown
    // here.
    tipoCombo->setEnabled(false);
    obsEdit->setObjectName(QStringLiteral("obsEdit"));
    // Observações is capped at 200 characters before it reaches the server.
    obsEdit->setMaxLength(200);
    auto *newLayout = new QFormLayout(newGroup);
    newLayout->addRow(QStringLiteral("Tipo"), tipoCombo);
    newLayout->addRow(QStringLiteral("Observações"), obsEdit);
    auto *createRow = new QHBoxLayout;
    createRow->addStretch(1);
    createRow->addWidget(createButton);
    newLayout->addRow(createRow);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(currentGroup, 1);
    layout->addWidget(newGroup);
    layout->addLayout(bottom);
    resize(480, 440);
}

void TTaskSelectForm::reloadList()
{
    // clear deletes the old items, so a list rebuilt after a download holds no stale pointers.
    list->clear();
    for (const TTaskSelect::Entry &e : m_logic->loadList())
        list->addTopLevelItem(new QTreeWidgetItem({e.name, QString::number(e.id)}));
}

void TTaskSelectForm::doSelect()
{
    QTreeWidgetItem *item = list->currentItem();
    // A current item can exist without being selected; both are required.
    if (!item || !item->isSelected())
        throw Exception(QStringLiteral("Seleccione uma tarefa na lista."));
    // Text that does not parse gives 0, which is passed to checkIn as it stands.
    const qint64 id = item->text(1).toLongLong();
    {
        // The busy cursor ends with this block. If checkIn raises, Tarefa_id is not set and the
        // dialog stays open.
        BusyCursor busy;
        m_logic->checkIn(id);
    }
    Tarefa_id = id;
    accept();
}

void TTaskSelectForm::doCreate()
{
    qint64 id = 0;
    {
        BusyCursor busy;
        // createTask raises when offline or when Observações is blank, so no id is set and the
        // dialog stays open.
        id = m_logic->createTask(obsEdit->text());
    }
    Tarefa_id = id;
    prompts().information(kPromptCaption, QStringLiteral("A nova tarefa foi criada."));
    accept();
}

void TTaskSelectForm::doFetch()
{
    Json tasks;
    {
        WaitPanelGuard wait(QStringLiteral("A obter novas tarefas do servidor..."));
        tasks = m_logic->fetchAuditTasks();
    }
    // fetchAuditTasks already raises for a non-list, so in practice only an empty list reaches
    // this message.
    if (!tasks.is_array() || tasks.empty()) {
        prompts().information(kPromptCaption, QStringLiteral("Não há novas tarefas para si no servidor."));
        return;
    }
    {
        // Reached only after fetchAuditTasks succeeded online, so sv() points at the proxy made in
        // the constructor.
        TTaskDownloadForm form(m_app, *m_logic->sv(), this);
        form.setList(tasks);
        form.exec();
    }
    // Runs after the download window closes, so freshly downloaded tasks (status 0) show up in the
    // list.
    reloadList();
}

} // namespace zorv
