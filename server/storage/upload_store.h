#pragma once

#include <QtGlobal>
#include <filesystem>
#include <string>

namespace zorv {

class ServerDb;

// The folders below the data folder where received files are kept: record
// attachments, error reports and support requests. Every name that comes from
// a caller is checked here before it touches a path.
class UploadStore
{
public:
    // `anonymousFolderBytes` bounds each folder of uploads that need no login;
    // `db` keeps what those folders hold for every process that stores in them.
    UploadStore(const std::filesystem::path &root, qint64 maxBytes, qint64 anonymousFolderBytes = 256LL * 1024 * 1024,
                ServerDb *db = nullptr);

    // Throws EServerError unless `name` is a plain file name: not empty, not
    // "." or "..", no separators, drive letters or control characters.
    static void checkFileName(const std::string &name);
    static bool isSafeFileName(const std::string &name);
    // Why a safe name cannot be taken for a new upload (empty when it can): it
    // is not UTF-8 (the database would keep another name than the file's) or
    // it starts as the store's own temporary files do (".part-").
    static std::string refusedUploadName(const std::string &name);
    // Where the web view keeps the thumbnail of a record's picture.
    std::filesystem::path thumbnailFile(qint64 tarefaId, qint64 bemId, const std::string &name) const;
    // Letters, digits, "-", "_" and "." only (ids that name files), at most 64.
    static bool isSafeId(const std::string &id);

    qint64 maxBytes() const { return m_maxBytes; }
    const std::filesystem::path &root() const { return m_root; }
    void checkSize(qint64 size) const;

    std::filesystem::path attachmentFolder(qint64 tarefaId, qint64 bemId) const;
    // Writes through a temporary file and a rename, so a half-written file never carries the name.
    void writeFile(const std::filesystem::path &path, const std::string &content) const;
    // The whole file; throws EServerError naming it when it cannot be opened or read to its end.
    static std::string readFile(const std::filesystem::path &path);
    // Stores an upload that came without a login (an error report, a support
    // request) in `folder` as stem + ext, or under a new name when that one is
    // taken: nothing already there is overwritten. The oldest files of the
    // folder go first (logged) when it would grow past its bound: processes
    // sharing the folder and the database take turns. Answers the stem used.
    std::string storeNew(const std::filesystem::path &folder, const std::string &stem, const std::string &ext,
                         const std::string &content) const;
    // A received file written under a temporary name before it is known where
    // it goes; removed unless placed.
    class Staged
    {
    public:
        explicit Staged(std::filesystem::path path) : m_path(std::move(path)) {}
        ~Staged();
        Staged(Staged &&other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }
        Staged(const Staged &) = delete;
        Staged &operator=(const Staged &) = delete;
        Staged &operator=(Staged &&) = delete;

    private:
        friend class UploadStore;
        std::filesystem::path m_path;
    };
    Staged stage(const std::string &content) const;
    // Gives a staged file its name among the record's attachments (replacing one of that name): a rename.
    void placeAttachment(Staged &staged, qint64 tarefaId, qint64 bemId, const std::string &name) const;
    // The attachment and its thumbnail.
    bool removeAttachment(qint64 tarefaId, qint64 bemId, const std::string &name) const;
    // A record's attachments and their thumbnails.
    void removeAttachments(qint64 tarefaId, qint64 bemId) const;
    // The names the store gives its files while they are written.
    static bool isTemporaryName(const std::string &name);
    // The temporary files of a process carry its mark, and the process holds a
    // lock on a file named after the mark for as long as it runs. Takes that
    // lock for this process (once), and removes the temporary files of every
    // other mark whose lock is free: their process ended (a kill, a power cut)
    // while it wrote them, and nobody else will. Answers how many went.
    int holdTemporaryNames() const;

    std::filesystem::path errorReportsFolder() const { return m_root / "errorreports"; }
    std::filesystem::path supportFolder() const { return m_root / "support"; }

private:
    // Writes `content` to a fresh hidden file in `folder`; answers its path.
    std::filesystem::path writeTemporary(const std::filesystem::path &folder, const std::string &content) const;
    // Removes the files whose names start with `start` in the store's folder and the folders in it.
    int removeTemporaryFiles(const std::string &start) const;
    // Removes the oldest files of `folder` until `incoming` bytes fit within its bound; answers what it holds then.
    qint64 makeRoom(const std::filesystem::path &folder, qint64 incoming) const;

    std::filesystem::path m_root;
    qint64 m_maxBytes;
    qint64 m_anonymousFolderBytes;
    ServerDb *m_db;
};

} // namespace zorv
