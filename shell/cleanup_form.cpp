/*
 * Finds and frees the disk space held by finished tasks in the application data folder: the
 * pictures in each task folder, and the database copies that taskCopyFiles lists there.
 * TDiskCleanup::measure walks the entity folders and reads each one's TXTarefa table. Every
 * finished task that still holds such files becomes a TCleanupRow carrying a folder mask, and
 * clean later takes the masks of the rows the user ticked. TCleanupForm measures once on its first
 * show, lists the rows, and only then enables its clean button. That button deletes the ticked
 * rows' files, reports the bytes freed and closes the dialog.
 */
#include "shell/cleanup_form.h"

#include "foundation/utils.h"
#include "store/data_store.h"
#include "store/task_copies.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"
#include "ui/ui_tools.h"
#include "ui/wait_panels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zorv {

namespace {

const QString kCaption = QStringLiteral("Limpeza de disco");
// The role under which each row's mask is kept in column 0. It sits one past Qt::UserRole, so it
// shares the item with the text and the check state without clashing.
constexpr int kMaskRole = Qt::UserRole + 1;

// A column of a task row read without regard to the column's case.
QString column(const Json &row, const char *name)
{
    // Keys are matched ignoring case, so "Status" and "status" both answer, and the first match
    // wins. A string value comes back as its text and any other value as its JSON text, so a
    // numeric id 42 gives "42". A missing column gives an empty string.
    for (auto it = row.begin(); it != row.end(); ++it)
        if (QString::fromStdString(it.key()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return it->is_string() ? QString::fromStdString(it->get<std::string>())
                                   : QString::fromStdString(it->dump());
    return {};
}

} // namespace

bool TDiskCleanup::isPicture(const QString &path)
{
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive);
}

qint64 TDiskCleanup::pictureBytes(const QString &mask)
{
    qint64 sum = 0;
    // A size below zero is counted as zero, so the sum never shrinks.
    for (const QString &file : ListFilesRecursive(mask, true))
        if (isPicture(file))
            sum += std::max<qint64>(FileSizeOf(file), 0);
    return sum;
}

namespace {

QStringList copyFiles(const QString &mask)
{
    return taskCopyFiles(QFileInfo(mask).absolutePath());
}

} // namespace

qint64 TDiskCleanup::copyBytes(const QString &mask)
{
    qint64 sum = 0;
    for (const QString &file : copyFiles(mask))
        sum += std::max<qint64>(FileSizeOf(file), 0);
    return sum;
}

QList<TCleanupRow> TDiskCleanup::measure(const QString &appFolder)
{
    QList<TCleanupRow> rows;
    const QString base = FixFolderPath(QDir::toNativeSeparators(appFolder));
    // Every folder whose name begins with "e" ("e*.*" where a name without a dot matches too).
    for (const QString &entity : ListFolders(base + QStringLiteral("e*"), false)) {
        const QString entityFolder = base + entity + QDir::separator();
        const QString dbFile = entityFolder + QStringLiteral("ent.zorvdb");
        // An entity folder without ent.zorvdb, or whose database has no TXTarefa table, has no
        // tasks to measure and is passed over.
        if (!QFileInfo(dbFile).isFile())
            continue;
        TDataStore db(dbFile);
        if (!db.tableExists(QStringLiteral("TXTarefa")))
            continue;
        const Json answer = db.query(QStringLiteral("SELECT * FROM TXTarefa"));
        for (const Json &task : answer.value("data", Json::array())) {
            // The status column is read as text and turned into a number, and only statuses that
            // isFinished accepts go further.
            if (!isFinished(StrToInt64Val(column(task, "status"))))
                continue;
            const QString mask =
                entityFolder + QLatin1Char('t') + column(task, "id") + QDir::separator() + QStringLiteral("*.*");
            const qint64 bytes = pictureBytes(mask);
            const qint64 copies = copyBytes(mask);
            // A finished task with nothing left to free gives no row.
            if (bytes > 0 || copies > 0)
                rows.append({entity, column(task, "tipoTarefa"), column(task, "name"), bytes, copies, mask});
        }
    }
    return rows;
}

qint64 TDiskCleanup::clean(const QStringList &masks)
{
    qint64 freed = 0;
    for (const QString &mask : masks) {
        // The database copies go first, then the pictures. Each size is read before removal, since
        // a removed file can no longer be measured.
        for (const QString &file : copyFiles(mask)) {
            const qint64 size = std::max<qint64>(FileSizeOf(file), 0);
            if (QFile::remove(file))
                freed += size;
        }
        // Only ".jpg" files are deleted; anything else in the task folder stays.
        for (const QString &file : ListFilesRecursive(mask, true)) {
            if (!isPicture(file))
                continue;
            const qint64 size = std::max<qint64>(FileSizeOf(file), 0);
            // A file that cannot be deleted is skipped and not counted.
            if (QFile::remove(file))
                freed += size;
        }
    }
    return freed;
}

QString TDiskCleanup::megabytes(qint64 bytes)
{
    return FormatNumberOrZero(2, DivPow1024(2, bytes)) + QStringLiteral(" MB");
}

TCleanupForm::TCleanupForm(const QString &appFolder, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), LV(new QTreeWidget(this)),
      cleanButton(new QPushButton(QStringLiteral("Limpar seleccionados"), this)),
      cancelButton(new QPushButton(QStringLiteral("Cancelar"), this)), m_appFolder(appFolder)
{
    setObjectName(QStringLiteral("TCleanupForm"));
    setWindowTitle(kCaption);
    setFixedSize(647, 576);

    LV->setObjectName(QStringLiteral("LV"));
    LV->setRootIsDecorated(false);
    LV->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV->setHeaderLabels({QStringLiteral("Entidade"), QStringLiteral("Tipo Tarefa"), QStringLiteral("Tarefa"),
                         QStringLiteral("Imagens"), QStringLiteral("Cópias")});
    LV->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    LV->headerItem()->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    const int widths[] = {60, 40, 320, 80, 80};
    for (int i = 0; i < 5; ++i)
        LV->setColumnWidth(i, widths[i]);

    // The button stays disabled until measure has filled the list, so no clean can start on rows
    // that are not there yet.
    cleanButton->setEnabled(false);
    connectHandler(cleanButton, &QPushButton::clicked, this, &TCleanupForm::cleanSelected);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cleanButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(LV, 1);
    layout->addLayout(buttons);
    SetVistaFonts(this);
}

void TCleanupForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // m_shown keeps a dialog that is hidden and shown again from measuring a second time.
    if (m_shown)
        return;
    m_shown = true;
    // Measuring starts once the dialog is on the screen.
    QTimer::singleShot(0, this, [this] { runHandler([this] { measure(); }); });
}

void TCleanupForm::measure()
{
    QList<TCleanupRow> rows;
    {
        // The wait panel lasts only as long as this block, so it is gone before the list is
        // filled.
        const WaitPanelGuard wait(QStringLiteral("A calcular espaço..."), 0);
        rows = TDiskCleanup::measure(m_appFolder);
    }
    // Clearing first lets a second call replace the rows instead of adding to them.
    LV->clear();
    for (const TCleanupRow &row : rows) {
        auto *item = new QTreeWidgetItem(LV, {row.entity, row.tipoTarefa, row.name, TDiskCleanup::megabytes(row.bytes),
                                              TDiskCleanup::megabytes(row.copyBytes)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
        // The mask travels with the row, so cleanSelected needs no second look at the disk or the
        // database.
        item->setData(0, kMaskRole, row.mask);
    }
    cleanButton->setEnabled(true);
}

void TCleanupForm::cleanSelected()
{
    QStringList masks;
    // Only ticked top-level rows count, and their masks go to clean in list order.
    for (int i = 0; i < LV->topLevelItemCount(); ++i)
        if (LV->topLevelItem(i)->checkState(0) == Qt::Checked)
            masks << LV->topLevelItem(i)->data(0, kMaskRole).toString();
    qint64 freed = 0;
    {
        const WaitPanelGuard wait(QStringLiteral("A limpar imagens..."), 0);
        freed = TDiskCleanup::clean(masks);
    }
    // With nothing ticked, clean was handed an empty list and freed nothing. The user is asked to
    // tick rows, and the dialog stays open.
    if (masks.isEmpty()) {
        prompts().information(kCaption, QStringLiteral("Seleccione uma ou mais tarefas para limpar."));
        return;
    }
    prompts().information(kCaption, QStringLiteral("Foram libertados ") + TDiskCleanup::megabytes(freed) +
                                        QStringLiteral(" de espaço em disco."));
    // accept closes the dialog after the report, so another clean needs a new dialog and a new
    // measuring.
    accept();
}

} // namespace zorv
