/*
 * Stores uploaded attachments under root/files/t<tarefaId>/b<bemId> and offers the name and id
 * checks used by callers. writeFile is the shared write path: it writes to a random .part- name in
 * the target folder and renames over the target, so readers never see a partial file.
 * putAttachment checks name and size before writing; the removals check only the name.
 */
#include "server/upload_store.h"

#include "server/server_error.h"

#include <cctype>
#include <fstream>
#include <sodium.h>

namespace zorv {

namespace fs = std::filesystem;

// m_maxBytes is read only by checkSize.
UploadStore::UploadStore(const fs::path &root, qint64 maxBytes) : m_root(root), m_maxBytes(maxBytes) {}

bool UploadStore::isSafeFileName(const std::string &name)
{
    // Up to 200 bytes; "." and ".." are refused as they name the folder itself or its parent.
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

bool UploadStore::isSafeId(const std::string &id)
{
    // At most 64 bytes of letters, digits, '-', '_' and '.'.
    if (id.empty() || id.size() > 64 || id == "." || id == "..")
        return false;
    for (unsigned char c : id)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

void UploadStore::checkSize(qint64 size) const
{
    // A size equal to the maximum is allowed.
    if (size > m_maxBytes)
        throw EServerError("O ficheiro excede o tamanho máximo permitido (" + std::to_string(m_maxBytes) + " bytes)");
}

fs::path UploadStore::attachmentFolder(qint64 tarefaId, qint64 bemId) const
{
    return m_root / "files" / ("t" + std::to_string(tarefaId)) / ("b" + std::to_string(bemId));
}

void UploadStore::writeFile(const fs::path &path, const std::string &content) const
{
    fs::create_directories(path.parent_path());
    unsigned char rnd[6];
    // Six random bytes give a 12-digit hex suffix, so writes running at once in one folder use
    // different temporary names.
    randombytes_buf(rnd, sizeof rnd);
    char hex[13];
    sodium_bin2hex(hex, sizeof hex, rnd, sizeof rnd);
    const fs::path temp = path.parent_path() / (".part-" + std::string(hex));
    try {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out)
            throw EServerError("Could not write the received file " + path.filename().string());
        // rename replaces any existing file at path.
        fs::rename(temp, path);
    } catch (...) {
        // A failed write (disk full, a name taken by a folder) leaves no partial file behind.
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
}

void UploadStore::putAttachment(qint64 tarefaId, qint64 bemId, const std::string &name,
                                const std::string &content) const
{
    checkFileName(name);
    checkSize(static_cast<qint64>(content.size()));
    writeFile(attachmentFolder(tarefaId, bemId) / name, content);
}

bool UploadStore::removeAttachment(qint64 tarefaId, qint64 bemId, const std::string &name) const
{
    checkFileName(name);
    std::error_code ec;
    // False when the file did not exist or could not be removed; errors go to ec, never as
    // exceptions.
    return fs::remove(attachmentFolder(tarefaId, bemId) / name, ec);
}

void UploadStore::removeAttachments(qint64 tarefaId, qint64 bemId) const
{
    std::error_code ec;
    fs::remove_all(attachmentFolder(tarefaId, bemId), ec);
}

} // namespace zorv
