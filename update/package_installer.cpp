/*
 * Installs a ZIP update package over a program folder in a way that a stop at any point can be
 * undone. installPackage reads the archive from an open device through readDevice, checks every
 * entry, unpacks all files into the staging folder's "new" subfolder and writes a journal marking
 * each file as replaced or added. Only then does it move old files to "old" and new files into
 * place, rolling back in reverse order on failure. A stopped process leaves the staging folder,
 * which recoverInterruptedInstall replays on the next install, or renames aside when it does not
 * look like this updater's own.
 */
#include "update/package_installer.h"

#include "foundation/log.h"
#include "foundation/text_limit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <memory>
#include <zip.h>

namespace zorv {

namespace {

// Unix file types in the upper half of a ZIP entry's external attributes.
constexpr quint32 kTypeMask = 0170000;
// Octal file-type values of the POSIX st_mode field, compared after masking with kTypeMask.
constexpr quint32 kTypeLink = 0120000;
constexpr quint32 kTypeDir = 0040000;
// Size of the extraction buffer; readDevice serves up to 16 of these (1 MiB) per read.
constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kMaxJournalBytes = 64LL * 1024 * 1024;

struct ArchiveCloser
{
    // zip_discard frees the archive without writing anything back.
    void operator()(zip_t *za) const { zip_discard(za); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser
{
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

QString archiveError(zip_t *za)
{
    return QString::fromUtf8(zip_strerror(za));
}

// Lets libzip read the first `size` bytes of an open device, and nothing else.
struct DeviceSource
{
    // Passed to libzip as the source's user data, so it must outlive the archive; error keeps the
    // last failure for ZIP_SOURCE_ERROR.
    DeviceSource(QIODevice &device, qint64 size) : device(&device), size(size) { zip_error_init(&error); }
    ~DeviceSource() { zip_error_fini(&error); }
    DeviceSource(const DeviceSource &) = delete;
    DeviceSource &operator=(const DeviceSource &) = delete;

    QIODevice *device;
    qint64 size;
    qint64 pos = 0;
    zip_error_t error;
};

zip_int64_t readDevice(void *userdata, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *src = static_cast<DeviceSource *>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        src->pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Each read is at most 1 MiB and never past size, so bytes beyond the package size on the
        // device are never seen. Example: size 100, pos 90, len 4096 gives n = 10.
        const qint64 n = std::min(static_cast<qint64>(std::min<zip_uint64_t>(len, kChunk * 16)), src->size - src->pos);
        if (n <= 0)
            return 0;
        // pos is the only cursor: the device is sought to it before every read rather than
        // trusting the device's own position.
        const qint64 got = src->device->seek(src->pos) ? src->device->read(static_cast<char *>(data), n) : -1;
        // size says more bytes are due, so a read of 0 counts as a failure here.
        if (got <= 0) {
            zip_error_set(&src->error, ZIP_ER_READ, 0);
            return -1;
        }
        src->pos += got;
        return got;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        // Only the size is reported; libzip finds everything else in the archive itself.
        st->size = static_cast<zip_uint64_t>(src->size);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_SEEK: {
        // Applies libzip's seek request in data against pos and size; a target outside 0..size
        // fails with the error set.
        const zip_int64_t at = zip_source_seek_compute_offset(
            static_cast<zip_uint64_t>(src->pos), static_cast<zip_uint64_t>(src->size), data, len, &src->error);
        if (at < 0)
            return -1;
        src->pos = at;
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return src->pos;
    case ZIP_SOURCE_SUPPORTS:
        // Advertises exactly the commands handled above; any other command reaches default.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// One checked archive entry; index is its libzip index and size the uncompressed size the archive
// states.
struct Entry
{
    zip_uint64_t index = 0;
    QString path; // relative, "/" separators
    bool isFolder = false;
    bool hasMode = false;
    quint32 mode = 0;
    zip_uint64_t size = 0;
};

QString staging(const QString &folder)
{
    return QDir(folder).filePath(packageStagingName());
}

QString journalFile(const QString &stagingFolder)
{
    return QDir(stagingFolder).filePath(QStringLiteral("journal"));
}

// Reads and checks every entry of the archive before anything is written.
std::vector<Entry> listEntries(zip_t *za, const TPackageInstallOptions &options)
{
    const zip_int64_t count = zip_get_num_entries(za, 0);
    // A negative count is a libzip failure and is refused as well.
    if (count < 0 || count > options.maxEntries)
        throw EPackageError(QStringLiteral("Update package has too many entries (%1).").arg(count));
    std::vector<Entry> entries;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            throw EPackageError(
                QStringLiteral("Update package entry %1 cannot be read: %2").arg(i).arg(archiveError(za)));
        const QString name = QString::fromUtf8(st.name);
        Entry e;
        e.index = static_cast<zip_uint64_t>(i);
        // packageEntryPath raises on a bad name, so one such entry stops the whole install before
        // anything is written.
        e.path = packageEntryPath(name);
        e.isFolder = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        // The stated size is the archive's own word; extractEntry holds each entry to it.
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // Only entries made on Unix carry a mode; all others keep hasMode false.
        if (zip_file_get_external_attributes(za, e.index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
            const quint32 unixMode = attributes >> 16;
            if ((unixMode & kTypeMask) == kTypeLink)
                throw EPackageError(QStringLiteral("Update package entry \"%1\" is a link.").arg(name));
            if ((unixMode & kTypeMask) == kTypeDir)
                e.isFolder = true;
            // Example: attributes with 0100755 in the upper 16 bits give a regular file with mode
            // 0755 and hasMode true; permission bits of 0 leave hasMode false.
            e.hasMode = (unixMode & 0777) != 0;
            e.mode = unixMode & 0777;
        }
        // The staging folder's name is reserved, so no entry can write into the install's own
        // working area.
        if (e.path == packageStagingName() || e.path.startsWith(packageStagingName() + QLatin1Char('/')))
            throw EPackageError(QStringLiteral("Update package entry \"%1\" is not allowed.").arg(name));
        total += static_cast<qint64>(e.size);
        // Stated sizes add up over every entry, folders and empty paths included.
        if (total > options.maxTotalBytes)
            throw EPackageError(
                QStringLiteral("Update package unpacks to more than %1 bytes.").arg(options.maxTotalBytes));
        // A name that reduces to nothing, such as "./", gives an empty path and is dropped.
        if (!e.path.isEmpty())
            entries.push_back(e);
    }
    return entries;
}

QFileDevice::Permissions permissionsOf(quint32 mode)
{
    QFileDevice::Permissions p;
    // Owner bits set both the Owner and the User permissions, since Qt keeps these separately.
    const std::pair<quint32, QFileDevice::Permissions> bits[] = {
        {0400, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {0200, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {0100, QFileDevice::ExeOwner | QFileDevice::ExeUser},
        {0040, QFileDevice::ReadGroup},
        {0020, QFileDevice::WriteGroup},
        {0010, QFileDevice::ExeGroup},
        {0004, QFileDevice::ReadOther},
        {0002, QFileDevice::WriteOther},
        {0001, QFileDevice::ExeOther},
    };
    for (const auto &[bit, perm] : bits)
        if (mode & bit)
            p |= perm;
    return p;
}

void extractEntry(zip_t *za, const Entry &e, const QString &target, qint64 &total, qint64 maxTotal)
{
    // The parent folders inside "new" are made first.
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        throw EPackageError(QStringLiteral("Cannot create the folder of \"%1\".").arg(e.path));
    EntryPtr in(zip_fopen_index(za, e.index, 0));
    if (!in)
        throw EPackageError(
            QStringLiteral("Cannot open \"%1\" in the update package: %2").arg(e.path, archiveError(za)));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EPackageError(QStringLiteral("Cannot write \"%1\": %2").arg(target, out.errorString()));
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer.data(), static_cast<zip_uint64_t>(buffer.size()));
        if (n < 0)
            throw EPackageError(
                QStringLiteral("Cannot unpack \"%1\": %2").arg(e.path, QString::fromUtf8(zip_file_strerror(in.get()))));
        if (n == 0)
            break;
        written += n;
        total += n;
        // The sizes in the archive are the sender's word; what actually comes out counts.
        if (written > static_cast<qint64>(e.size) || total > maxTotal)
            throw EPackageError(QStringLiteral("\"%1\" unpacks to more than its stated size.").arg(e.path));
        if (out.write(buffer.constData(), n) != n)
            throw EPackageError(QStringLiteral("Cannot write \"%1\": %2").arg(target, out.errorString()));
    }
    // Fewer bytes than stated fails too.
    if (written != static_cast<qint64>(e.size))
        throw EPackageError(QStringLiteral("\"%1\" is incomplete in the update package.").arg(e.path));
    if (!out.flush())
        throw EPackageError(QStringLiteral("Cannot write \"%1\": %2").arg(target, out.errorString()));
    out.close();
    // The archive's mode is applied after the file is closed.
    if (e.hasMode)
        QFile::setPermissions(target, permissionsOf(e.mode));
}

// One file's move into place, as the journal and the roll-back see it.
struct Move
{
    // movedAside and placed record how far the move went, which is what rollBack undoes.
    QString path;
    bool existed = false;
    bool movedAside = false;
    bool placed = false;
};

void writeJournal(const QString &stagingFolder, const std::vector<Move> &moves)
{
    // Through QSaveFile the journal appears complete or not at all, one "R path" or "A path" line
    // per file, so recovery never reads half of one.
    QSaveFile journal(journalFile(stagingFolder));
    if (!journal.open(QIODevice::WriteOnly))
        throw EPackageError(QStringLiteral("Cannot write \"%1\": %2").arg(journal.fileName(), journal.errorString()));
    for (const Move &m : moves)
        journal.write((m.existed ? "R " : "A ") + m.path.toUtf8() + '\n');
    if (!journal.commit())
        throw EPackageError(QStringLiteral("Cannot write \"%1\": %2").arg(journal.fileName(), journal.errorString()));
}

bool renamePath(const QString &from, const QString &to)
{
    // A failed mkpath shows up as the rename failing.
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::rename(from, to);
}

void rollBack(const QString &folder, const QString &stagingFolder, std::vector<Move> &moves)
{
    const QDir dir(folder);
    const QDir old(stagingFolder + QStringLiteral("/old"));
    // Latest moves are undone first: a placed file is removed, then its old copy renamed back. A
    // copy that cannot be put back is only logged, so the other files are still restored.
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
        if (it->placed)
            QFile::remove(dir.filePath(it->path));
        if (it->movedAside && !renamePath(old.filePath(it->path), dir.filePath(it->path)))
            LogText(QStringLiteral("Update roll-back: cannot put back ") + it->path);
    }
}

void moveIntoPlace(const QString &folder, const QString &stagingFolder, std::vector<Move> &moves,
                   const TPackageInstallOptions &options)
{
    const QDir dir(folder);
    const QDir fresh(stagingFolder + QStringLiteral("/new"));
    const QDir old(stagingFolder + QStringLiteral("/old"));
    int moved = 0;
    // Each Move is marked as soon as its step succeeds, so after a throw rollBack knows exactly
    // which renames happened.
    for (Move &m : moves) {
        const QString target = dir.filePath(m.path);
        if (m.existed) {
            // Moved aside rather than overwritten: a program file in use can still be renamed.
            if (!renamePath(target, old.filePath(m.path)))
                throw EPackageError(
                    QStringLiteral("Cannot replace \"%1\": the file is in use or protected.").arg(target));
            m.movedAside = true;
        }
        // The staging folder lies inside the program folder, which keeps both renames within one
        // file system.
        if (!renamePath(fresh.filePath(m.path), target))
            throw EPackageError(QStringLiteral("Cannot write \"%1\".").arg(target));
        m.placed = true;
        ++moved;
        // afterEachMove gets the count of files moved so far; an exception it throws rolls the
        // install back like any other.
        if (options.afterEachMove)
            options.afterEachMove(moved);
    }
}

} // namespace

QString packageStagingName()
{
    return QStringLiteral(".refrex-install");
}

QString packageEntryPath(const QString &entryName)
{
    QString name = entryName;
    // Backslashes count as separators, so names written with either pass the same checks.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const auto refuse = [&] {
        return EPackageError(
            QStringLiteral("Update package entry \"%1\" is outside the program folder.").arg(entryName));
    };
    // Refuses absolute names and names starting with a drive letter such as "C:".
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) ||
        QRegularExpression(QStringLiteral("^[A-Za-z]:")).match(name).hasMatch())
        throw refuse();
    QStringList parts;
    // SkipEmptyParts and the "." rule normalise: "./a//./b" gives "a/b", while any ".." part, as
    // in "a/../b", raises.
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            throw refuse();
        if (part == QLatin1String("."))
            continue;
        // Control characters and ":" are refused in every part.
        for (const QChar c : part)
            if (c.unicode() < 32 || c == QLatin1Char(':'))
                throw EPackageError(
                    QStringLiteral("Update package entry \"%1\" has a name not allowed.").arg(entryName));
        parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

void installPackage(QIODevice &package, qint64 size, const QString &folder, const TPackageInstallOptions &options)
{
    // source is declared before za, so it is destroyed after the archive that calls back into it.
    DeviceSource source(package, size);
    // Reads the error text before freeing the error, then builds the exception.
    const auto cannotOpen = [](zip_error_t *error) {
        const QString text = QString::fromUtf8(zip_error_strerror(error));
        zip_error_fini(error);
        return EPackageError(QStringLiteral("Cannot open the update package: ") + text);
    };
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *src = zip_source_function_create(readDevice, &source, &error);
    if (!src)
        throw cannotOpen(&error);
    // The archive owns the source from here; `source` outlives both.
    ArchivePtr za(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!za) {
        // The archive did not take the source, so it is still this function's to free.
        zip_source_free(src);
        throw cannotOpen(&error);
    }
    zip_error_fini(&error);
    // The default password applies to every encrypted entry; an empty password sets none.
    if (!options.password.isEmpty())
        zip_set_default_password(za.get(), options.password.toUtf8().constData());

    // All entries are checked before the folder is touched.
    const std::vector<Entry> entries = listEntries(za.get(), options);

    // An earlier interrupted install is rolled back or set aside first; if the staging folder is
    // still there afterward, nothing is installed.
    recoverInterruptedInstall(folder);
    const QString stagingFolder = staging(folder);
    if (QFileInfo(stagingFolder).exists() || QFileInfo(stagingFolder).isSymLink())
        throw EPackageError(
            QStringLiteral("\"%1\" is left from an earlier update and cannot be set aside.").arg(stagingFolder));
    const QDir fresh(stagingFolder + QStringLiteral("/new"));
    std::vector<Move> moves;
    try {
        if (!QDir().mkpath(fresh.path()))
            throw EPackageError(QStringLiteral("Cannot create \"%1\".").arg(fresh.path()));
        qint64 total = 0;
        for (const Entry &e : entries) {
            if (e.isFolder) {
                // Folder entries only create folders under "new" and get no Move.
                QDir().mkpath(fresh.filePath(e.path));
                continue;
            }
            extractEntry(za.get(), e, fresh.filePath(e.path), total, options.maxTotalBytes);
            const QString target = QDir(folder).filePath(e.path);
            const QFileInfo existing(target);
            // A real folder where a file should go raises; a link to a folder is replaced as a
            // file.
            if (existing.isDir() && !existing.isSymLink())
                throw EPackageError(QStringLiteral("Cannot replace the folder \"%1\" with a file.").arg(target));
            // With no mode in the archive, a new file takes the permissions of the file it
            // replaces.
            if (!e.hasMode && existing.exists())
                QFile::setPermissions(fresh.filePath(e.path), QFile::permissions(target));
            // A dangling link counts as existing, since exists follows links and isSymLink does
            // not.
            moves.push_back({e.path, existing.exists() || existing.isSymLink(), false, false});
        }
        // The journal is written before the first move, so a stop at any later point finds every
        // file that may have moved.
        writeJournal(stagingFolder, moves);
        moveIntoPlace(folder, stagingFolder, moves, options);
    } catch (...) {
        // Removing the staging folder afterward also removes the journal, so recovery has nothing
        // left to replay.
        rollBack(folder, stagingFolder, moves);
        QDir(stagingFolder).removeRecursively();
        throw;
    }
    // Every file is in place: the journal goes first, so that a stop from here on keeps the update.
    QFile::remove(journalFile(stagingFolder));
    QDir(stagingFolder).removeRecursively();
}

namespace {

struct JournalLine
{
    bool replaced = false; // "R": the file existed and was moved aside; "A": it was added
    QString path;
};

// Whether a folder on the way to `path` below `root` is a link, so that acting on
// the path would act somewhere else.
bool throughLink(const QString &root, const QString &path)
{
    // Example: "a/b/c.dll" checks "a" and then "a/b"; the last part itself is not checked.
    const QStringList parts = path.split(QLatin1Char('/'));
    QString prefix;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        prefix += (i ? QStringLiteral("/") : QString()) + parts[i];
        if (QFileInfo(QDir(root).filePath(prefix)).isSymLink())
            return true;
    }
    return false;
}

// The journal's lines when every one names a plain path inside the folder; otherwise
// `problem` says which line does not.
std::vector<JournalLine> readJournal(const QString &folder, const QString &stagingFolder, QString &problem)
{
    std::vector<JournalLine> lines;
    const QString file = journalFile(stagingFolder);
    QFile journal(file);
    // A journal that is a link, cannot be opened or is over 64 MiB is refused as a whole.
    if (QFileInfo(file).isSymLink() || !journal.open(QIODevice::ReadOnly) || journal.size() > kMaxJournalBytes) {
        problem = QStringLiteral("the journal cannot be read or is not a plain file");
        return {};
    }
    // Recovery acts on the path below the program folder and below both "old" and "new", so each
    // of the three is checked.
    const QStringList roots = {folder, stagingFolder + QStringLiteral("/old"), stagingFolder + QStringLiteral("/new")};
    int number = 0;
    while (!journal.atEnd()) {
        const QByteArray line = journal.readLine(kMaxJournalBytes);
        ++number;
        if (line.trimmed().isEmpty())
            continue;
        JournalLine entry;
        entry.replaced = line.startsWith("R ");
        // mid(2) drops the "R " or "A " marker and a final newline is cut. A "\r" left at the end
        // makes packageEntryPath refuse the line, so the whole journal is refused.
        entry.path = QString::fromUtf8(line.mid(2).chopped(line.endsWith('\n') ? 1 : 0));
        const auto bad = [&](const QString &why) {
            // Control characters in the message become "?", so a journal line cannot break the
            // log's lines.
            problem = QStringLiteral("journal line %1 (\"%2\") %3").arg(number).arg(CutText(entry.path, 200), why);
            for (QChar &c : problem)
                if (c.unicode() < 32)
                    c = QLatin1Char('?');
        };
        if (!entry.replaced && !line.startsWith("A ")) {
            bad(QStringLiteral("is neither a replaced nor an added file"));
            return {};
        }
        QString checked;
        try {
            checked = packageEntryPath(entry.path);
        } catch (const EPackageError &) {
        }
        // The path must already be in the form writeJournal writes: "a/./b" normalises to "a/b",
        // differs and is refused. One refused line refuses the whole journal and nothing is put
        // back.
        if (checked.isEmpty() || checked != entry.path) {
            bad(QStringLiteral("is not a plain path inside the program folder"));
            return {};
        }
        if (checked == packageStagingName() || checked.startsWith(packageStagingName() + QLatin1Char('/'))) {
            bad(QStringLiteral("names the staging folder"));
            return {};
        }
        for (const QString &root : roots)
            if (throughLink(root, checked)) {
                bad(QStringLiteral("leads through a link"));
                return {};
            }
        lines.push_back(entry);
    }
    return lines;
}

// A staging folder that is not followed stays for a person to look at, under another name.
void setAside(const QString &stagingFolder, const QString &problem)
{
    const QString base = stagingFolder + QStringLiteral(".rejected-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = base;
    // A name already taken gets "-2", "-3" and so on until a free one is found.
    for (int n = 2; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++n)
        target = base + QStringLiteral("-%1").arg(n);
    // A rename moves a link itself, never what it points to.
    const bool moved = QDir().rename(stagingFolder, target);
    LogText(QStringLiteral("Update recovery refused: ") + problem +
            (moved ? QStringLiteral("; nothing was put back, the staging folder is kept as ") + target
                   : QStringLiteral("; nothing was put back, and ") + stagingFolder +
                         QStringLiteral(" cannot be set aside")));
}

} // namespace

// Returns true only when a journal was replayed; a missing, refused or journal-less staging folder
// gives false.
bool recoverInterruptedInstall(const QString &folder)
{
    const QString stagingFolder = staging(folder);
    const QFileInfo stagingInfo(stagingFolder);
    if (!stagingInfo.exists() && !stagingInfo.isSymLink())
        return false;
    // A link or a plain file under the staging name is never followed, only renamed aside.
    if (stagingInfo.isSymLink() || !stagingInfo.isDir()) {
        setAside(stagingFolder, stagingFolder + QStringLiteral(" is not a folder of this updater"));
        return false;
    }
    const QFileInfo journalInfo(journalFile(stagingFolder));
    if (!journalInfo.exists() && !journalInfo.isSymLink()) {
        // Stopped before any file was moved: only the unpacked copies are there.
        QDir(stagingFolder).removeRecursively();
        return false;
    }
    QString problem;
    const std::vector<JournalLine> lines = readJournal(folder, stagingFolder, problem);
    if (!problem.isEmpty()) {
        setAside(stagingFolder, problem);
        return false;
    }
    const QDir dir(folder);
    const QDir fresh(stagingFolder + QStringLiteral("/new"));
    const QDir old(stagingFolder + QStringLiteral("/old"));
    for (const JournalLine &line : lines) {
        const QString target = dir.filePath(line.path);
        // Only when the old copy is still in "old" is the target replaced by it; otherwise the
        // file was never moved aside and still sits in place.
        if (line.replaced) {
            const QFileInfo kept(old.filePath(line.path));
            if (kept.exists() || kept.isSymLink()) {
                QFile::remove(target);
                renamePath(old.filePath(line.path), target);
            }
        } else if (!QFileInfo::exists(fresh.filePath(line.path))) {
            // An added file that had already been moved in.
            QFile::remove(target);
        }
    }
    // Removing the staging folder drops the journal as well, so the same journal is never replayed
    // twice.
    QDir(stagingFolder).removeRecursively();
    LogText(QStringLiteral("An interrupted update was rolled back in ") + folder);
    return true;
}

} // namespace zorv
