/*
 * Adds, lists and deletes the files attached to a record in its picture folder, and shows them in
 * a side panel. copyIntoFile writes through a QSaveFile, so each copy lands in place only after it
 * was written whole. TRecordAttachments holds the folder, names each copy with nextAttachName,
 * shrinks pictures through fitPicture, then calls its rescan and save hooks. TAttachPanel connects
 * its buttons to these calls and points logic.rescan at its own list refresh. It fills the list
 * with system icons, which thumbnails from TThumbnailLoader replace, matched to items by the path
 * kept under Qt::UserRole.
 */
#include "editor/attach_panel.h"

#include "capture/picture_size.h"
#include "editor/thumbnail_loader.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "platform/shell.h"
#include "store/record_files.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"
#include "ui/wait_panels.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace zorv {

namespace {

const QString kWorkflow = QStringLiteral("workflow");
// Copies go in pieces of 1 MiB (1 << 20 bytes).
constexpr qint64 kCopyChunk = 1 << 20;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

void copyIntoFile(QIODevice &source, const QString &what, const QString &dest)
{
    // Every failure message names the source given as `what`, not the destination.
    const auto failed = [&](const QString &reason) {
        return Exception(QStringLiteral("Não foi possível copiar o ficheiro \"") + shown(what) +
                         QStringLiteral("\": ") + reason);
    };
    QSaveFile out(dest);
    if (!out.open(QIODevice::WriteOnly))
        throw failed(out.errorString());
    QByteArray chunk;
    while (true) {
        // Each round reads at most one chunk; only the n bytes actually read are written.
        chunk.resize(kCopyChunk);
        const qint64 n = source.read(chunk.data(), chunk.size());
        if (n < 0) {
            // Cancelling before the throw means the commit never runs, so the destination is left
            // untouched.
            out.cancelWriting();
            throw failed(source.errorString());
        }
        // A zero read that is not at the end is retried. The loop ends only when the source
        // reports its end.
        if (n == 0 && source.atEnd())
            break;
        if (n == 0)
            continue;
        if (out.write(chunk.constData(), n) != n) {
            // The reason is taken before cancelWriting, so the message keeps the write error.
            const QString reason = out.errorString();
            out.cancelWriting();
            throw failed(reason);
        }
    }
    // Renames the finished copy into place; on failure the temporary goes.
    if (!out.commit())
        throw failed(out.errorString());
}

// ---- TRecordAttachments

void TRecordAttachments::setPicFolder(const QString &folder)
{
    m_folder = folder;
    // mkpath also creates missing parents and succeeds when the folder exists. An empty folder
    // only clears the setting.
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        throw Exception(QStringLiteral("Não foi possível criar a pasta \"") + shown(folder) + QLatin1Char('"'));
}

QString TRecordAttachments::copyAttachFile(QChar tipo, const QString &fn)
{
    if (m_folder.isEmpty())
        throw Exception(QStringLiteral("The record has no picture folder"));
    const QDir folder(m_folder);
    // The name comes from the folder's current entries, the type letter and the source's plain
    // file name.
    const QString name = nextAttachName(listAttachFolder(m_folder), tipo, QFileInfo(fn).fileName());
    const QString dest = folder.filePath(name);
    // The built name is a plain file name; nothing the source's name holds
    // may take the copy anywhere else.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        QFileInfo(dest).absolutePath() != folder.absolutePath())
        throw Exception(QStringLiteral("Nome de ficheiro inválido: ") + name);
    QFile source(fn);
    // A folder is refused even if it could be opened, with "é uma pasta" as the reason.
    if (QFileInfo(fn).isDir() || !source.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Não foi possível ler o ficheiro \"") + shown(fn) + QStringLiteral("\": ") +
                        (QFileInfo(fn).isDir() ? QStringLiteral("é uma pasta") : source.errorString()));
    // A picture larger than the chosen size goes in smaller; anything else as it is.
    if (const std::optional<QByteArray> fitted = fitPicture(fn, TPictureSize::stored())) {
        QBuffer smaller;
        smaller.setData(*fitted);
        // The shrunk bytes are read from memory through the same copy routine, so they also land
        // only when whole.
        smaller.open(QIODevice::ReadOnly);
        copyIntoFile(smaller, fn, dest);
        LogCat(kWorkflow, QStringLiteral("ATTACHED: ") + fn + QStringLiteral(" as ") + dest +
                              QStringLiteral(" (made smaller: %1 of %2 bytes)").arg(fitted->size()).arg(source.size()));
        return dest;
    }
    copyIntoFile(source, fn, dest);
    LogCat(kWorkflow, QStringLiteral("ATTACHED: ") + fn + QStringLiteral(" as ") + dest);
    return dest;
}

void TRecordAttachments::addFileAttach(QChar tipo, const QString &fn)
{
    copyAttachFile(tipo, fn);
    // The list is rescanned after each copy. save runs only when the hooks report unsaved changes.
    if (rescan)
        rescan(true);
    if (hasUnsavedChanges && hasUnsavedChanges() && save)
        save();
}

void TRecordAttachments::deleteFile(const QString &path)
{
    if (path.isEmpty())
        throw Exception(QStringLiteral("Tem de seleccionar um ficheiro antes de apagar"));
    // Declining the question leaves the file and the list as they are.
    if (!prompts().warningQuestion(QStringLiteral("ZORV Field App"), QStringLiteral("Confirma apagar o ficheiro \"") +
                                                                         shown(path) + QStringLiteral("\" deste bem?")))
        return;
    LogCat(kWorkflow, QStringLiteral("DELETING: ") + path);
    QFileInfo info(path);
    // A selected folder goes with everything inside it.
    if (info.isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
    if (rescan)
        rescan(true);
}

// ---- TAttachPanel

namespace {

// Thumbnails and icons share this 112 × 84 box.
constexpr QSize kThumbBox(112, 84);

QPushButton *panelButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    return b;
}

// The preview centred on a fixed canvas, so that every item lines up.
QIcon thumbnailIcon(const QImage &image)
{
    QPixmap canvas(kThumbBox);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    // Centring example: a 112 × 60 preview is drawn at x 0, y (84 − 60) / 2 = 12.
    p.drawImage((kThumbBox.width() - image.width()) / 2, (kThumbBox.height() - image.height()) / 2, image);
    return QIcon(canvas);
}

} // namespace

TAttachPanel::TAttachPanel(QWidget *parent)
    : QWidget(parent), addGroup(new QGroupBox(QStringLiteral("Adicionar foto ou doc."), this)),
      bemButton(panelButton(QStringLiteral("Bem"), addGroup)),
      salaButton(panelButton(QStringLiteral("Sala"), addGroup)),
      webcamButton(panelButton(QStringLiteral("de Webcam"), addGroup)),
      v1Button(panelButton(QStringLiteral("v1"), addGroup)),
      deleteButton(panelButton(QStringLiteral("Apagar seleccionada"), this)), mview(new QListWidget(this)),
      thumbs(new TThumbnailLoader(kThumbBox, this))
{
    setObjectName(QStringLiteral("attachPanel"));
    setFixedWidth(kWidth);
    QFont bold = webcamButton->font();
    bold.setBold(true);
    webcamButton->setFont(bold);
    v1Button->setFixedWidth(28);

    auto *group = new QGridLayout(addGroup);
    group->setContentsMargins(4, 4, 4, 4);
    group->setSpacing(2);
    group->addWidget(bemButton, 0, 0);
    // Row 0 has Bem in column 0 and Sala across columns 1–2. Row 1 has the webcam button across
    // columns 0–1 and v1 in column 2.
    group->addWidget(salaButton, 0, 1, 1, 2);
    group->addWidget(webcamButton, 1, 0, 1, 2);
    group->addWidget(v1Button, 1, 2);

    mview->setViewMode(QListView::IconMode);
    mview->setIconSize(kThumbBox);
    // Each grid cell leaves 6 px of width and 24 px of height beyond the thumbnail for the border
    // and the caption.
    mview->setGridSize(QSize(kThumbBox.width() + 6, kThumbBox.height() + 24));
    mview->setResizeMode(QListView::Adjust);
    mview->setMovement(QListView::Static);
    mview->setWrapping(true);
    mview->setWordWrap(false);
    mview->setTextElideMode(Qt::ElideMiddle);
    mview->setUniformItemSizes(true);
    mview->setSelectionMode(QAbstractItemView::SingleSelection);
    mview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mview->setFocusPolicy(Qt::ClickFocus);
    mview->setAccessibleName(QStringLiteral("Ficheiros do registo"));
    mview->setStyleSheet(QStringLiteral("QListWidget::item { border: 1px solid rgb(220,220,220); }"
                                        "QListWidget::item:selected { background: rgb(0,120,215); color: white; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(3);
    layout->addWidget(addGroup);
    layout->addWidget(deleteButton);
    layout->addWidget(mview, 1);

    // Without an editor behind it the panel only shows the folder again.
    logic.rescan = [this](bool) { refreshPicList(); };
    // Thumbnails that arrive later go to the item still showing their path.
    thumbs->ready = [this](const QString &path, const QImage &image) { thumbnailReady(path, image); };

    connectHandler(bemButton, &QPushButton::clicked, this, [this] { addFiles(QLatin1Char('B')); });
    connectHandler(salaButton, &QPushButton::clicked, this, [this] { addFiles(QLatin1Char('S')); });
    connectHandler(webcamButton, &QPushButton::clicked, this, [this] {
        if (onWebcam)
            onWebcam();
    });
    connectHandler(v1Button, &QPushButton::clicked, this, [this] {
        if (onWebcamV1)
            onWebcamV1();
    });
    connectHandler(deleteButton, &QPushButton::clicked, this, &TAttachPanel::deleteSelected);
    // Double-clicking opens the path kept under Qt::UserRole with the system's program for it.
    connectHandler(mview, &QListWidget::itemDoubleClicked, this,
                   [](QListWidgetItem *item) { platform::ShellOpen(item->data(Qt::UserRole).toString()); });
    // The panel starts hidden and disabled until a non-empty folder is set.
    setPicFolder(QString());
}

TAttachPanel::~TAttachPanel() = default;

void TAttachPanel::setPicFolder(const QString &folder)
{
    // The logic is updated first, so a folder that cannot be created raises before the view
    // changes.
    logic.setPicFolder(folder);
    const bool has = !folder.isEmpty();
    mview->setVisible(has);
    setEnabled(has);
    if (has)
        refreshPicList();
    else
        mview->clear();
}

void TAttachPanel::addFiles(QChar tipo)
{
    if (picFolder().isEmpty())
        return;
    const QString caption =
        tipo == QLatin1Char('S') ? QStringLiteral("Adicionar Foto Sala") : QStringLiteral("Adicionar Ficheiros a Bem");
    const QStringList files = prompts().openFileNames(caption, QString(), QStringLiteral("Todos os ficheiros (*)"));
    if (files.isEmpty())
        return;
    // The panel's range is the file count. done++ passes the number finished before the current
    // file.
    WaitPanelGuard wait(QStringLiteral("A adicionar ficheiros..."), static_cast<int>(files.size()));
    int done = 0;
    for (const QString &fn : files) {
        HVWaitProgress(wait.handle(), QFileInfo(fn).fileName(), done++);
        // A failing file raises out of the loop. The files copied before it stay, and the rest are
        // not added.
        logic.addFileAttach(tipo, fn);
    }
}

QString TAttachPanel::selectedPath() const
{
    const QList<QListWidgetItem *> selected = mview->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
}

void TAttachPanel::deleteSelected()
{
    if (picFolder().isEmpty())
        return;
    // An empty selection reaches deleteFile, which raises with a message asking for one.
    logic.deleteFile(selectedPath());
}

void TAttachPanel::refreshPicList()
{
    // The list is cleared first, so an empty folder leaves it empty.
    mview->clear();
    if (picFolder().isEmpty())
        return;
    const QDir folder(picFolder());
    QFileIconProvider icons;
    for (const TAttachEntry &e : listAttachFolder(picFolder())) {
        const QString path = folder.filePath(e.name);
        auto *item = new QListWidgetItem(e.name, mview);
        item->setData(Qt::UserRole, path);
        item->setToolTip(e.name + QStringLiteral(" (") + QString::number(e.size) + QStringLiteral(" bytes)"));
        const QFileInfo info(path);
        // The system icon shows first. Only picture files that are not folders ask for a
        // thumbnail.
        item->setIcon(icons.icon(info));
        if (info.isDir() || !TThumbnailLoader::isPictureName(e.name))
            continue;
        // A non-null image is used at once. Otherwise the system icon stays until thumbnailReady
        // finds the item.
        const QImage ready = thumbs->request(path);
        if (!ready.isNull())
            item->setIcon(thumbnailIcon(ready));
    }
}

QListWidgetItem *TAttachPanel::itemFor(const QString &path) const
{
    // Items are matched by the full path under Qt::UserRole, not by the shown name.
    for (int i = 0; i < mview->count(); ++i)
        if (mview->item(i)->data(Qt::UserRole).toString() == path)
            return mview->item(i);
    return nullptr;
}

void TAttachPanel::thumbnailReady(const QString &path, const QImage &image)
{
    // The view may show another record by now, or the picture could not be read.
    QListWidgetItem *item = itemFor(path);
    if (item && !image.isNull())
        item->setIcon(thumbnailIcon(image));
}

} // namespace zorv
