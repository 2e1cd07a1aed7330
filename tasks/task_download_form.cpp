/*
 * Shows the tasks on offer for download in a modal dialog and downloads the chosen one. setList
 * keeps the server's list and adds one row for each item that TTaskDownload::items yields. The
 * "Descarregar" button runs doDownload, which rebuilds the item from the selected row's texts,
 * asks for confirmation and downloads it under a wait panel. The dialog is accepted only once the
 * download has returned.
 */
#include "tasks/task_download_form.h"

#include "core/app_common.h"
#include "tasks/task_select.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"
#include "ui/ui_tools.h"
#include "ui/wait_panels.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zorv {

namespace {

// The order must match the texts setList gives each row and the ones doDownload reads back, since
// a row holds an item only as these four texts.
enum Column
{
    ColId,
    ColName,
    ColBens,
    ColKind
};

} // namespace

TTaskDownloadForm::TTaskDownloadForm(TAppCommon &app, TExt_tarefa &sv, QWidget *parent)
    : QDialog(parent),
      infoLabel(new QLabel(QStringLiteral("Seleccione a tarefa e clique em \"Descarregar\". Esta operação pode ser "
                                          "demorada, já que todos os bens a auditar serão descarregados para este PC."),
                           this)),
      list(new QTreeWidget(this)), downloadButton(new QPushButton(QStringLiteral("Descarregar"), this)),
      cancelButton(new QPushButton(QStringLiteral("Cancelar"), this)), m_app(app), m_sv(sv)
{
    setObjectName(QStringLiteral("TTaskDownloadForm"));
    setWindowTitle(QStringLiteral("Novas tarefas disponíveis"));
    setModal(true);

    infoLabel->setWordWrap(true);
    list->setObjectName(QStringLiteral("list"));
    list->setColumnCount(4);
    list->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("Tarefa"), QStringLiteral("Bens"), QString()});
    // Hidden, but it must stay a column: doDownload takes the task kind from this text when it
    // rebuilds the item.
    list->setColumnHidden(ColKind, true);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    list->setColumnWidth(ColId, 70);
    list->setColumnWidth(ColBens, 60);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(downloadButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(infoLabel);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    resize(520, 340);
    SetVistaFonts(this);

    connectHandler(downloadButton, &QPushButton::clicked, this, &TTaskDownloadForm::doDownload);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TTaskDownloadForm::setList(const Json &tasks)
{
    m_list = tasks;
    list->clear();
    for (const TTaskDownload::Item &item : TTaskDownload::items(tasks))
        list->addTopLevelItem(new QTreeWidgetItem({item.id, item.name, item.bens, item.tipoTarefa}));
}

void TTaskDownloadForm::doDownload()
{
    QTreeWidgetItem *row = list->currentItem();
    // A current item can exist without being selected, so both checks are needed before anything
    // is downloaded.
    if (!row || !row->isSelected())
        return;
    const TTaskDownload::Item item{row->text(ColId), row->text(ColName), row->text(ColBens), row->text(ColKind)};
    if (!prompts().question(QStringLiteral("ZORV Field App"), QStringLiteral("Confirma descarregar a tarefa \"") +
                                                                  item.name + QStringLiteral("\" para este PC?")))
        return;
    {
        WaitPanelGuard wait(QStringLiteral("A descarregar informação, excepto imagens..."));
        TTaskDownload(m_app, m_sv).download(item);
    }
    accept();
}

} // namespace zorv
