/*
 * Packs each program folder under the data folder's updates directory into a password-protected
 * ZIP, signs it with an Ed25519 key and serves the signature over HTTP. The constructor starts
 * libsodium, creates the folder and loads the secret key from signing.key, or makes and stores a
 * new pair, so m_secret is filled before sign, build or buildAll run. build writes the archive
 * under a temporary name, signs those bytes, removes the old signature, renames the archive into
 * place and only then writes the new signature. buildAll calls build once for each non-empty
 * folder whose name passes UploadStore::isSafeId.
 */
#include "server/update_packages.h"

#include "server/server_error.h"
#include "server/upload_store.h"

#include <httplib.h>
#include <sodium.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace zorv {

namespace fs = std::filesystem;

namespace {

// Returns the whole file as bytes; a file that cannot be opened gives an empty string instead of
// an error, and loadOrMakeKey acts on that empty result.
std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string toHex(const unsigned char *data, size_t size)
{
    // sodium_bin2hex writes a closing NUL, so the buffer gets one extra byte that resize drops
    // again; 32 bytes give 65 characters, trimmed to 64.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.resize(size * 2);
    return hex;
}

std::string password()
{
    const char *pw = std::getenv("ZORV_PACKAGE_PASSWORD");
    // An unset variable and an empty one both fall back to the default password.
    return pw && *pw ? pw : UpdatePackages::defaultPassword();
}

// Deleter for unique_ptr: zip_discard closes the archive without writing it, so a build that
// throws before zip_close writes nothing through this handle.
struct ZipDiscard
{
    void operator()(zip_t *za) const { zip_discard(za); }
};

} // namespace

std::string UpdatePackages::defaultPassword()
{
    return "4127";
}

UpdatePackages::UpdatePackages(const fs::path &dataDir) : m_folder(dataDir / "updates")
{
    // sodium_init returns a negative value only on failure; 0 and 1 (already started) both go on.
    if (sodium_init() < 0)
        throw EServerError(std::string("libsodium cannot start"));
    fs::create_directories(m_folder);
    loadOrMakeKey();
}

void UpdatePackages::loadOrMakeKey()
{
    const fs::path secretFile = m_folder / "signing.key";
    const fs::path publicFile = m_folder / "signing.pub";
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string hex = readAll(secretFile);
    // Whitespace, such as the newline written after the key below, is removed before decoding.
    hex.erase(
        std::remove_if(hex.begin(), hex.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
        hex.end());
    size_t len = 0;
    // An empty string, as from a missing file, leads to a new key pair.
    if (!hex.empty()) {
        // The decoded length must be crypto_sign_SECRETKEYBYTES, 64 bytes from 128 hex digits;
        // with no end pointer given, any character left undecoded also fails.
        if (sodium_hex2bin(sk, sizeof sk, hex.data(), hex.size(), nullptr, &len, nullptr) != 0 || len != sizeof sk)
            throw EServerError("The signing key " + secretFile.string() + " is not valid");
        // An Ed25519 secret key carries the public key in its second half, so the public key is
        // recovered from it alone.
        crypto_sign_ed25519_sk_to_pk(pk, sk);
    } else {
        crypto_sign_keypair(pk, sk);
        // Created for the owner only before the secret goes in.
        {
            std::ofstream(secretFile, std::ios::binary | std::ios::trunc);
        }
        // replace sets exactly owner read and write (0600); reopening with trunc below keeps that
        // mode, since the permissions belong to the file.
        fs::permissions(secretFile, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        std::ofstream out(secretFile, std::ios::binary | std::ios::trunc);
        out << toHex(sk, sizeof sk) << "\n";
        if (!out.flush())
            throw EServerError("Cannot write the signing key " + secretFile.string());
    }
    // m_secret keeps the raw 64 bytes for sign; the stack copy is wiped right after.
    m_secret.assign(reinterpret_cast<const char *>(sk), sizeof sk);
    sodium_memzero(sk, sizeof sk);
    m_publicHex = toHex(pk, sizeof pk);
    // The public key is rewritten on every start through writeFile, which writes to a temporary
    // name and renames; writeFile does not check the size limit, so the 0 has no effect here.
    UploadStore(m_folder.parent_path(), 0).writeFile(publicFile, m_publicHex + "\n");
}

std::string UpdatePackages::sign(const fs::path &file) const
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw EServerError("Cannot read " + file.string());
    crypto_sign_state state;
    crypto_sign_init(&state);
    // 1 MiB blocks: the streaming API (Ed25519ph) signs the whole file without holding it in
    // memory.
    std::vector<char> buffer(1 << 20);
    // The last partial read sets failbit yet still has gcount bytes, so update runs once more
    // before the loop ends; an empty file signs zero bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        crypto_sign_update(&state, reinterpret_cast<const unsigned char *>(buffer.data()),
                           static_cast<unsigned long long>(in.gcount()));
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_final_create(&state, sig, nullptr, reinterpret_cast<const unsigned char *>(m_secret.data()));
    return toHex(sig, sizeof sig);
}

void UpdatePackages::build(const std::string &id, const fs::path &sourceFolder)
{
    // The id becomes part of file names, so it is checked before any path is built.
    if (!UploadStore::isSafeId(id))
        throw EServerError("Not a program id: " + id);
    const fs::path target = packageFile(id);
    const fs::path temp = m_folder / (id + ".pkg.building");
    // A temporary left by an earlier failed run is removed first.
    fs::remove(temp);
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> za(zip_open(temp.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!za)
        throw EServerError("Cannot create " + temp.string());
    const std::string pw = password();

    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(sourceFolder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Sorting gives the entries the same order for the same folder contents.
    std::sort(files.begin(), files.end());
    if (files.empty())
        throw EServerError("No files to pack in " + sourceFolder.string());
    for (const fs::path &file : files) {
        // Entry names are relative with forward slashes: sourceFolder/bin/app becomes bin/app.
        const std::string name = fs::relative(file, sourceFolder).generic_string();
        zip_source_t *src = zip_source_file(za.get(), file.string().c_str(), 0, -1);
        if (!src)
            throw EServerError("Cannot read " + file.string());
        const zip_int64_t index = zip_file_add(za.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // A failed zip_file_add leaves the source with the caller, so it is freed here; after
            // a successful add the archive owns it.
            zip_source_free(src);
            throw EServerError("Cannot add " + name + ": " + zip_strerror(za.get()));
        }
        // External attributes hold the Unix mode in their upper 16 bits, 0100000 marking a regular
        // file; a 0755 file gives 0100755 << 16.
        const auto mode = static_cast<zip_uint32_t>(fs::status(file).permissions() & fs::perms::mask);
        zip_file_set_external_attributes(za.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         (0100000u | mode) << 16);
        if (zip_file_set_encryption(za.get(), static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, pw.c_str()) != 0)
            throw EServerError("Cannot protect " + name + ": " + zip_strerror(za.get()));
    }
    // libzip writes everything at zip_close; when it fails the handle stays open, so ZipDiscard
    // still frees it, and the partial temporary is removed.
    if (zip_close(za.get()) != 0) {
        const std::string why = zip_strerror(za.get());
        std::error_code ec;
        fs::remove(temp, ec);
        throw EServerError("Cannot write " + temp.string() + ": " + why);
    }
    // A successful zip_close frees the handle, so release keeps ZipDiscard from freeing it again.
    za.release();

    // The signature first: a package is never served beside an older signature.
    const std::string signature = sign(temp);
    // The old signature is removed before the rename, so a request in between finds no signature
    // instead of one for the previous package.
    fs::remove(signatureFile(id));
    fs::rename(temp, target);
    UploadStore(m_folder.parent_path(), 0).writeFile(signatureFile(id), signature + "\n");
}

int UpdatePackages::buildAll()
{
    int built = 0;
    // Only direct children are visited; files such as signing.key, the .pkg and the .sig files
    // fail the directory check.
    for (const auto &entry : fs::directory_iterator(m_folder)) {
        const std::string id = entry.path().filename().string();
        if (!entry.is_directory() || !UploadStore::isSafeId(id) || fs::is_empty(entry.path()))
            continue;
        build(id, entry.path());
        ++built;
    }
    return built;
}

void UpdatePackages::registerRoutes(httplib::Server &http) const
{
    http.Get(R"(/([^/]+)\.pkg\.sig)", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string id = req.matches[1];
        const fs::path file = signatureFile(id);
        // isSafeId runs first and short-circuits, so the file is only looked up for an accepted
        // id; a rejected id and a missing signature both give 404.
        if (!UploadStore::isSafeId(id) || !fs::is_regular_file(file)) {
            res.status = 404;
            res.set_content("No signature for this program.\n", "text/plain; charset=utf-8");
            return;
        }
        // Sent as stored: 128 hex digits and a newline.
        res.set_content(readAll(file), "text/plain; charset=utf-8");
    });
}

} // namespace zorv
