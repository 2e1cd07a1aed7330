/*
 * Keeps received files under one root folder: record attachments in files/tN/bM, thumbnails in
 * thumbs, and uploads made without a login in their own folders. Content is always written first
 * to a hidden file named from the .part- prefix, this process's random mark and a random suffix.
 * It then gets its final name by rename (writeFile, placeAttachment) or by hard link (storeNew).
 * Uploads made without a login are kept within a byte bound per folder by removing the oldest
 * files, and the database row for the folder is updated inside the callback that storeNew passes
 * to updateRow. holdTemporaryNames should run at start-up: it locks this process's mark and sweeps
 * up the temporary files left by processes that have ended.
 */
#include "server/storage/upload_store.h"

#include "foundation/utf8_text.h"
#include "server/server_error.h"
#include "server/storage/server_db.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sodium.h>
#include <stdexcept>
#include <sys/file.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace zorv {

namespace fs = std::filesystem;

namespace {

// At most 16 random bytes are drawn; larger requests are cut to 16. The answer has two hex
// characters per byte, e.g. 6 bytes give 12 characters.
std::string randomHex(size_t bytes)
{
    unsigned char rnd[16];
    bytes = std::min(bytes, sizeof rnd);
    randombytes_buf(rnd, bytes);
    char hex[2 * sizeof rnd + 1];
    sodium_bin2hex(hex, sizeof hex, rnd, bytes);
    return hex;
}

const char *const kTemporaryPrefix = ".part-";
const char *const kLockSuffix = ".lock";

// This process's mark in the names of the temporary files it writes.
const std::string &processMark()
{
    // Drawn once per process, so every temporary file and the lock file of this process carry the
    // same 12-character mark.
    static const std::string mark = randomHex(6);
    return mark;
}

} // namespace

UploadStore::UploadStore(const fs::path &root, qint64 maxBytes, qint64 anonymousFolderBytes, ServerDb *db)
    : m_root(root), m_maxBytes(maxBytes), m_anonymousFolderBytes(anonymousFolderBytes), m_db(db)
{
}

bool UploadStore::isSafeFileName(const std::string &name)
{
    // Bytes of 128 and above pass, so UTF-8 names are accepted here; whether a name is valid UTF-8
    // is left to refusedUploadName.
    if (name.empty() || name.size() > 200 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':')
            return false;
    return true;
}

void UploadStore::checkFileName(const std::string &name)
{
    if (!isSafeFileName(name))
        throw EServerError("Nome de ficheiro inválido: \"" + name + "\"");
}

std::string UploadStore::refusedUploadName(const std::string &name)
{
    // The UTF-8 check comes first, so a name that fails both checks is reported as not UTF-8.
    if (!isValidUtf8(name))
        // Shown with the bytes that are not UTF-8 as "\uFFFD", as the answer must be UTF-8 itself.
        return "O nome do ficheiro \"" + QString::fromUtf8(name.data(), qsizetype(name.size())).toStdString() +
               "\" não é texto UTF-8 válido; mude o nome do ficheiro (só letras, algarismos e pontuação comum) "
               "e envie-o de novo.";
    if (isTemporaryName(name))
        return "O nome do ficheiro \"" + name + "\" começa por \"" + kTemporaryPrefix +
               "\", que o servidor reserva para os seus ficheiros temporários; mude o nome do ficheiro e envie-o de "
               "novo.";
    return {};
}

bool UploadStore::isTemporaryName(const std::string &name)
{
    // rfind from position 0 only matches at the start, so this is a prefix test.
    return name.rfind(kTemporaryPrefix, 0) == 0;
}

bool UploadStore::isSafeId(const std::string &id)
{
    // The length is counted in bytes and may not exceed 64; "." is allowed inside an id but not as
    // the whole id.
    if (id.empty() || id.size() > 64 || id == "." || id == "..")
        return false;
    for (unsigned char c : id)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

void UploadStore::checkSize(qint64 size) const
{
    // A size equal to the maximum is accepted.
    if (size > m_maxBytes)
        throw EServerError("O ficheiro excede o tamanho máximo permitido (" + std::to_string(m_maxBytes) + " bytes)");
}

fs::path UploadStore::attachmentFolder(qint64 tarefaId, qint64 bemId) const
{
    // e.g. tarefa 7 and bem 12 give <root>/files/t7/b12.
    return m_root / "files" / ("t" + std::to_string(tarefaId)) / ("b" + std::to_string(bemId));
}

fs::path UploadStore::writeTemporary(const fs::path &folder, const std::string &content) const
{
    fs::create_directories(folder);
    // The name carries the process mark, so a later sweep knows whose file this is; a random
    // suffix keeps concurrent writes in one folder apart.
    const fs::path temp = folder / (kTemporaryPrefix + processMark() + "-" + randomHex(6));
    try {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing before the state check means a failure to flush buffered bytes also counts as a
        // failed write; a file that could not be opened fails the same check.
        out.close();
        if (!out)
            throw EServerError("Could not write the received file in " + folder.filename().string());
        return temp;
    } catch (...) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
}

std::string UploadStore::readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string content;
    char buffer[64 * 1024];
    // The last read is short and leaves the stream failed, yet gcount still holds its bytes, so
    // the loop appends them before it stops.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        content.append(buffer, static_cast<size_t>(in.gcount()));
    // A file that ended normally has eof set. A file that could not be opened has only failbit
    // set, so it is reported too.
    if (in.bad() || !in.eof())
        throw EServerError("cannot read " + path.string());
    return content;
}

void UploadStore::writeFile(const fs::path &path, const std::string &content) const
{
    // The temporary file is written in the target's own folder so that the rename stays on one
    // filesystem and replaces any existing file in a single step.
    const fs::path temp = writeTemporary(path.parent_path(), content);
    try {
        fs::rename(temp, path);
    } catch (...) {
        // A failed write (disk full, a name taken by a folder) leaves no partial file behind.
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
}

std::string UploadStore::storeNew(const fs::path &folder, const std::string &stem, const std::string &ext,
                                  const std::string &content) const
{
    // Only storeNew needs the database; stores built without one can still stage and place
    // attachments.
    if (!m_db)
        throw std::logic_error("uploads without a login are stored with a database");
    const qint64 incoming = static_cast<qint64>(content.size());
    // A file larger than the whole bound could never fit, even with every older file removed, so
    // it is refused before anything is written.
    if (incoming > m_anonymousFolderBytes)
        throw EServerError("The file is larger than the folder " + folder.filename().string() + " may hold");
    // Written before the folder's turn: only the count, the removals and the naming wait for it.
    const fs::path temp = writeTemporary(folder, content);
    std::string stored;
    // The folder is read in its turn, every time: files written beside the uploads (a support request's
    // details) count too. The row keeps what the folder held after the last store.
    m_db->updateRow("anonymous_folders", "folder", sqlText(folder.filename().string()), {"bytes"}, {sqlInt(0)},
                    [&](DbRows &) {
                        // Runs while the folder's turn is held, so two processes never both
                        // measure the same free room.
                        const qint64 held = makeRoom(folder, incoming);
                        // The first attempt uses the stem as given; later ones add 8 random hex
                        // characters. Only a taken name (EEXIST) leads to another try, up to 20 in
                        // all.
                        for (int attempt = 0; attempt < 20 && stored.empty(); ++attempt) {
                            const std::string name = attempt == 0 ? stem : stem + "-" + randomHex(4);
                            // A hard link fails where a rename would replace: the name must be free.
                            if (::link(temp.c_str(), (folder / (name + ext)).c_str()) == 0)
                                stored = name;
                            else if (errno != EEXIST)
                                break;
                        }
                        // This value becomes the folder's bytes: what it held after removals, plus
                        // the new file when it was stored, e.g. 50 held and 25 stored gives 75.
                        return SqlParams{sqlInt(stored.empty() ? held : held + incoming)};
                    });
    std::error_code ec;
    // The hard link gave the content its own name, so removing the temporary name leaves the
    // stored file in place.
    fs::remove(temp, ec);
    if (stored.empty())
        throw EServerError("Could not store the received file in " + folder.filename().string());
    return stored;
}

qint64 UploadStore::makeRoom(const fs::path &folder, qint64 incoming) const
{
    struct Stored
    {
        fs::file_time_type time;
        fs::path path;
        qint64 size;
    };
    std::vector<Stored> stored;
    qint64 total = 0;
    std::error_code ec;
    // Only regular files that are not in-progress writes count; errors while listing leave the
    // count short rather than throwing.
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec) || entry.path().filename().string().rfind(kTemporaryPrefix, 0) == 0)
            continue;
        const qint64 size = static_cast<qint64>(entry.file_size(ec));
        stored.push_back({entry.last_write_time(ec), entry.path(), size});
        total += size;
    }
    if (total + incoming <= m_anonymousFolderBytes)
        return total;
    // Oldest modification time first; equal times are ordered by path, so the order is always the
    // same.
    std::sort(stored.begin(), stored.end(),
              [](const Stored &a, const Stored &b) { return std::tie(a.time, a.path) < std::tie(b.time, b.path); });
    // e.g. bound 100, files of 40 (oldest), 30 and 20, incoming 25: 90 + 25 exceeds 100, removing
    // the 40 leaves 50 and 75 fits, so the answer is 50. A removal that fails is skipped, and then
    // the answer can still exceed the bound.
    for (const Stored &old : stored) {
        if (total + incoming <= m_anonymousFolderBytes)
            break;
        if (fs::remove(old.path, ec)) {
            total -= old.size;
            std::fprintf(stderr, "removed %s to keep %s within %lld bytes\n", old.path.filename().string().c_str(),
                         folder.filename().string().c_str(), static_cast<long long>(m_anonymousFolderBytes));
        }
    }
    return total;
}

int UploadStore::holdTemporaryNames() const
{
    // Both statics are shared by every store in the process. `held` records each lock path already
    // taken, so each root's lock is taken once per process.
    static std::mutex guard;
    static std::set<std::string> held;
    const std::lock_guard<std::mutex> lock(guard);
    std::error_code ec;
    fs::create_directories(m_root, ec);
    const fs::path mine = m_root / (kTemporaryPrefix + processMark() + kLockSuffix);
    // insert answers false when this path is already held, and then only the sweep below runs.
    if (held.insert(mine.string()).second) {
        // Locked under another name first: a process sweeping now must not take a fresh lock file for a dead one.
        const fs::path fresh = mine.string() + ".new";
        const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.c_str(), mine.c_str()) != 0) {
            if (fd >= 0)
                ::close(fd);
            held.erase(mine.string());
            throw EServerError("cannot hold the lock file " + mine.string() + ": " + std::strerror(errno));
        }
        // Left open for as long as the process runs: the system lets the lock go however it ends.
    }
    int removed = 0;
    for (const auto &entry : fs::directory_iterator(m_root, ec)) {
        const std::string name = entry.path().filename().string();
        // Only other processes' lock files are tried. The ".new" files in progress end in ".new"
        // rather than ".lock", so they are skipped.
        if (!isTemporaryName(name) || !name.ends_with(kLockSuffix) || entry.path() == mine)
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A non-blocking lock succeeds only when no running process holds this file, which means
        // its owner has ended. A failure means it is alive, so it is passed over.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::string mark = name.substr(
                std::strlen(kTemporaryPrefix), name.size() - std::strlen(kTemporaryPrefix) - std::strlen(kLockSuffix));
            // The mark is the text between the prefix and ".lock"; its temporary files are named
            // prefix + mark + "-", so this process's own files never match.
            removed += removeTemporaryFiles(kTemporaryPrefix + mark + "-");
            fs::remove(entry.path(), ec);
        }
        ::close(fd);
    }
    return removed;
}

int UploadStore::removeTemporaryFiles(const std::string &start) const
{
    // Temporary files are written beside where they go: the store's folder and the folders in it.
    std::vector<fs::path> folders = {m_root};
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(m_root, ec))
        if (entry.is_directory(ec) && !isTemporaryName(entry.path().filename().string()))
            folders.push_back(entry.path());
    int removed = 0;
    for (const fs::path &folder : folders)
        for (const auto &entry : fs::directory_iterator(folder, ec))
            if (entry.path().filename().string().starts_with(start) && fs::remove(entry.path(), ec))
                ++removed;
    return removed;
}

UploadStore::Staged::~Staged()
{
    std::error_code ec;
    // An empty path means the file was placed or moved into another Staged object, so there is
    // nothing to remove.
    if (!m_path.empty())
        fs::remove(m_path, ec);
}

UploadStore::Staged UploadStore::stage(const std::string &content) const
{
    // The size is checked before anything touches the disk.
    checkSize(static_cast<qint64>(content.size()));
    // Staged in files/, the same tree as attachmentFolder, so placeAttachment's rename stays on
    // one filesystem.
    return Staged(writeTemporary(m_root / "files", content));
}

void UploadStore::placeAttachment(Staged &staged, qint64 tarefaId, qint64 bemId, const std::string &name) const
{
    checkFileName(name);
    const fs::path folder = attachmentFolder(tarefaId, bemId);
    fs::create_directories(folder);
    // If the rename throws, m_path is kept and the destructor still removes the staged file.
    fs::rename(staged.m_path, folder / name);
    staged.m_path.clear();
}

fs::path UploadStore::thumbnailFile(qint64 tarefaId, qint64 bemId, const std::string &name) const
{
    // e.g. tarefa 7, bem 12 and "a.png" give <root>/thumbs/t7/b12/a.png.jpg.
    return m_root / "thumbs" / ("t" + std::to_string(tarefaId)) / ("b" + std::to_string(bemId)) / (name + ".jpg");
}

bool UploadStore::removeAttachment(qint64 tarefaId, qint64 bemId, const std::string &name) const
{
    checkFileName(name);
    std::error_code ec;
    // The thumbnail goes first and a missing one is ignored; the answer says only whether the
    // attachment itself existed and was removed.
    fs::remove(thumbnailFile(tarefaId, bemId, name), ec);
    return fs::remove(attachmentFolder(tarefaId, bemId) / name, ec);
}

void UploadStore::removeAttachments(qint64 tarefaId, qint64 bemId) const
{
    std::error_code ec;
    // The parent of any thumbnail path of this record is the record's thumbnail folder. Errors
    // from either removal are ignored.
    fs::remove_all(thumbnailFile(tarefaId, bemId, "x").parent_path(), ec);
    fs::remove_all(attachmentFolder(tarefaId, bemId), ec);
}

} // namespace zorv
