/*
 * Builds password-protected ZIP update packages from program folders under the data folder's
 * updates directory, signs each with an Ed25519 key, writes a signed manifest of id, version,
 * size, SHA-256 and build time beside it, and serves the signature and manifest files over HTTP.
 * The constructor starts libsodium and, under a lock file shared by processes using the same data
 * folder, loads or makes the key pair; buildAll takes the same lock while it calls build for each
 * program folder. The secret key lives in SecretKey, memory kept inaccessible except inside
 * loadOrMakeKey and SecretKey::use, through which signFile and signText reach it. build writes the
 * archive under a per-process temporary name, computes both signatures and the manifest, removes
 * the old files, renames the archive into place and then writes the new ones.
 */
#include "server/updates/update_packages.h"

#include "platform/file_attributes.h"
#include "server/http/http_router.h"
#include "server/server_error.h"
#include "server/storage/upload_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLockFile>
#include <QString>

#include <httplib.h>
#include <sodium.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace zorv {

namespace fs = std::filesystem;

namespace {

// Whole file as bytes; here it only reads files that registerRoutes has found to be regular files.
std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string toHex(const unsigned char *data, size_t size)
{
    // sodium_bin2hex writes a closing NUL, so one extra byte is reserved and dropped; 64 bytes
    // give 129 characters, trimmed to 128.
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

struct ZipDiscard
{
    // Deleter for unique_ptr: zip_discard closes without writing, so a build that throws before
    // zip_close writes nothing through this handle.
    void operator()(zip_t *za) const { zip_discard(za); }
};

} // namespace

// The secret half of the signing key, in memory that libsodium guards (no swap,
// guard pages, wiped when freed) and that is readable only while a signature is made.
class UpdatePackages::SecretKey
{
public:
    // sodium_malloc returns the region readable and writable; loadOrMakeKey opens, fills and seals
    // it before any signature is made.
    SecretKey() : m_bytes(static_cast<unsigned char *>(sodium_malloc(crypto_sign_SECRETKEYBYTES)))
    {
        if (!m_bytes)
            throw EServerError(std::string("No memory for the signing key"));
    }
    // sodium_free wipes and releases the region; copying is deleted so exactly one owner frees it.
    ~SecretKey() { sodium_free(m_bytes); }
    SecretKey(const SecretKey &) = delete;
    SecretKey &operator=(const SecretKey &) = delete;

    // Makes the key writable for loadOrMakeKey to fill; the caller must seal it afterwards, on
    // success and on error alike.
    unsigned char *open()
    {
        sodium_mprotect_readwrite(m_bytes);
        return m_bytes;
    }
    void seal() const { sodium_mprotect_noaccess(m_bytes); }
    // Runs `sign` with the key readable, and closes it again.
    void use(const std::function<void(const unsigned char *)> &sign) const
    {
        // Read-only is enough to sign; an exception from sign still seals the key before it
        // propagates, so the key never stays readable.
        sodium_mprotect_readonly(m_bytes);
        try {
            sign(m_bytes);
        } catch (...) {
            seal();
            throw;
        }
        seal();
    }

private:
    unsigned char *m_bytes;
};

namespace {

// Largest key file accepted; 128 hex digits and a newline fit well within it.
constexpr size_t kMaxKeyFileBytes = 1024;

// Formats the permission bits for error messages, e.g. rw-r--r-- as 0644.
std::string octalMode(const fs::path &path)
{
    std::error_code ec;
    const auto mode = static_cast<unsigned>(fs::status(path, ec).permissions() & fs::perms::mask);
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// Reads the hexadecimal secret key of an existing key file into `sk`, or says why it cannot.
void readSecretKey(const fs::path &file, unsigned char *sk)
{
    const std::string name = file.string();
    const std::string keepPair = ": restore it from a backup, or remove it together with signing.pub to make a new "
                                 "key pair (every installed updater must then be given the new signing.pub)";
    std::error_code ec;
    // is_regular_file follows links, so a dangling link or a directory named signing.key stops
    // here.
    if (!fs::is_regular_file(file, ec))
        throw EServerError("The signing key " + name + " is not a file" + keepPair);
    // The access check comes before any read, so a key open to others is never loaded.
    if (platform::othersMayAccess(QString::fromStdString(name)))
        throw EServerError("The signing key " + name + " may be read or written by other users (mode " +
                           octalMode(file) + "); make it the owner's alone: chmod 600 " + name);
    std::ifstream in(file, std::ios::binary);
    // One byte beyond the maximum is read, so an oversized file shows as length greater than
    // kMaxKeyFileBytes and is refused below.
    char text[kMaxKeyFileBytes + 1];
    in.read(text, sizeof text);
    const auto length = static_cast<size_t>(in.gcount());
    // Reaching end of file sets failbit, which is normal for a short file; only a failed open or
    // badbit count as unreadable.
    const bool unreadable = !in.is_open() || in.bad();
    // The buffer holds the hex secret; every path out after the read wipes it.
    const auto wipe = [&] { sodium_memzero(text, sizeof text); };
    if (unreadable) {
        wipe();
        throw EServerError("The signing key " + name + " cannot be read" + keepPair);
    }
    // Leading whitespace is skipped; a file of only whitespace counts as empty.
    size_t first = 0;
    while (first < length && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    if (first == length) {
        wipe();
        throw EServerError("The signing key " + name + " is empty" + keepPair);
    }
    size_t decoded = 0;
    const char *end = nullptr;
    // Whitespace between digit pairs is skipped and end must reach the end of the text, so
    // trailing junk is refused; 128 digits and a newline decode 64 bytes with end at text +
    // length.
    const bool parsed =
        length <= kMaxKeyFileBytes &&
        sodium_hex2bin(sk, crypto_sign_SECRETKEYBYTES, text + first, length - first, " \t\r\n", &decoded, &end) == 0 &&
        decoded == crypto_sign_SECRETKEYBYTES && end == text + length;
    wipe();
    // The public half is stored inside the secret key: it must be the one its seed gives.
    unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], check[crypto_sign_SECRETKEYBYTES];
    bool consistent = false;
    if (parsed) {
        // Rebuilding the pair from the 32-byte seed and comparing all 64 bytes rejects a file
        // whose public half does not belong to its seed.
        crypto_sign_ed25519_sk_to_seed(seed, sk);
        crypto_sign_seed_keypair(pk, check, seed);
        consistent = sodium_memcmp(check, sk, sizeof check) == 0;
        // Intermediate copies are wiped whether or not they match.
        sodium_memzero(seed, sizeof seed);
        sodium_memzero(check, sizeof check);
    }
    // A parse failure and a mismatched half give the same message.
    if (!consistent)
        throw EServerError("The signing key " + name + " is not a valid key (128 hexadecimal digits)" + keepPair);
}

void writeSecretKey(const fs::path &file, const unsigned char *sk)
{
    // Created for the owner only before the secret goes in.
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc);
    }
    // The empty file gets exactly 0600 before the hex is written; reopening with trunc keeps that
    // mode.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    char hex[crypto_sign_SECRETKEYBYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, sk, crypto_sign_SECRETKEYBYTES);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << hex << "\n";
    // The stack copy of the hex is wiped once streamed; the flush check uses only the stream's
    // state.
    sodium_memzero(hex, sizeof hex);
    if (!out.flush())
        throw EServerError("Cannot write the signing key " + file.string());
}

// The updates folder for one process at a time: server processes that share
// the data folder and start together make one key pair, and never build a
// package over another's.
std::unique_ptr<QLockFile> lockFolder(const fs::path &folder)
{
    // QLockFile records the holder's process, so a lock left by a process that died can be taken
    // over.
    auto lock = std::make_unique<QLockFile>(QString::fromStdString((folder / ".lock").string()));
    lock->setStaleLockTime(0); // held for as long as a build takes; a dead holder's lock is taken over
    // lock() with no timeout waits until the holder releases, so a second server blocks here
    // instead of failing.
    if (!lock->lock())
        throw EServerError("Cannot lock " + (folder / ".lock").string());
    return lock;
}

// The version of updates/<id>.version as the manifest carries it: four numbers.
std::string packageVersion(const fs::path &folder, const std::string &id)
{
    const fs::path file = folder / (id + ".version");
    const std::string example = " (four numbers, as 2.0.190.0)";
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw EServerError(file.string() + " is missing: the package of " + id + " needs its version" + example);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    line.erase(0, line.find_first_not_of(" \t"));
    int numbers = 0;
    size_t digits = 0;
    long value = 0;
    // 23 characters is the longest valid form: four five-digit numbers and three dots.
    bool valid = !line.empty() && line.size() <= 23;
    for (size_t i = 0; valid && i <= line.size(); ++i) {
        if (i == line.size() || line[i] == '.') {
            // An empty part, as in 2..1.0, or a part above 65535 fails.
            valid = digits > 0 && value <= 65535;
            ++numbers;
            digits = 0;
            value = 0;
        } else if (std::isdigit(static_cast<unsigned char>(line[i]))) {
            ++digits;
            value = value * 10 + (line[i] - '0');
            // At most five digits keep value far inside long's range before the 65535 check.
            valid = digits <= 5;
        } else {
            valid = false;
        }
    }
    // Three or five numbers fail even when each is valid; the message shows at most 40 characters
    // of the line.
    if (!valid || numbers != 4)
        throw EServerError(file.string() + " holds \"" + line.substr(0, 40) + "\", not a version" + example);
    return line;
}

// Reads a file in blocks; `use` gets each one.
void readBlocks(const fs::path &file, const std::function<void(const unsigned char *, size_t)> &use)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw EServerError("Cannot read " + file.string());
    // 1 MiB blocks keep memory use fixed whatever the package size.
    std::vector<char> buffer(1 << 20);
    // The last partial read sets failbit but still hands its gcount bytes to use; an empty file
    // passes one zero-length block.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        use(reinterpret_cast<const unsigned char *>(buffer.data()), static_cast<size_t>(in.gcount()));
    }
    // badbit marks a read error, as opposed to the expected end of file.
    if (in.bad())
        throw EServerError("Cannot read " + file.string());
}

std::string utcNow()
{
    // ISO 8601 text in UTC, recorded as the manifest's made line.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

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
    // Held only while the key is loaded or made, so two processes starting together cannot each
    // make a different pair; released when the constructor returns.
    const auto lock = lockFolder(m_folder);
    loadOrMakeKey();
}

// Defined here, where SecretKey is complete, so unique_ptr can delete it.
UpdatePackages::~UpdatePackages() = default;

void UpdatePackages::loadOrMakeKey()
{
    const fs::path secretFile = m_folder / "signing.key";
    const fs::path publicFile = m_folder / "signing.pub";
    // The key is opened for writing before either branch fills it; every exit below seals it
    // again.
    m_secret = std::make_unique<SecretKey>();
    unsigned char *sk = m_secret->open();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    std::error_code ec;
    try {
        // symlink_status counts a dangling link as existing, so it goes to readSecretKey and fails
        // there instead of a new pair being written through it.
        if (fs::exists(fs::symlink_status(secretFile, ec))) {
            readSecretKey(secretFile, sk);
            crypto_sign_ed25519_sk_to_pk(pk, sk);
        } else if (fs::exists(fs::symlink_status(publicFile, ec))) {
            // The updaters in the field trust signing.pub: a new pair would lock them all out.
            throw EServerError("The signing key " + secretFile.string() + " is missing but its public half " +
                               publicFile.string() +
                               " exists: restore the key from a backup, or remove signing.pub to make a new key "
                               "pair (every installed updater must then be given the new signing.pub)");
        } else {
            crypto_sign_keypair(pk, sk);
            writeSecretKey(secretFile, sk);
        }
    } catch (...) {
        // On any failure the partly filled key is zeroed and sealed before the error leaves the
        // constructor.
        sodium_memzero(sk, crypto_sign_SECRETKEYBYTES);
        m_secret->seal();
        throw;
    }
    m_secret->seal();
    m_publicHex = toHex(pk, sizeof pk);
    // The public key is rewritten on every start, through writeFile's temporary name and rename.
    UploadStore(m_folder.parent_path(), 0).writeFile(publicFile, m_publicHex + "\n");
}

// Streaming Ed25519ph over the file; the key is readable only inside use, around the final step.
std::string UpdatePackages::signFile(const fs::path &file) const
{
    crypto_sign_state state;
    crypto_sign_init(&state);
    readBlocks(file, [&](const unsigned char *data, size_t size) {
        crypto_sign_update(&state, data, static_cast<unsigned long long>(size));
    });
    unsigned char sig[crypto_sign_BYTES];
    m_secret->use([&](const unsigned char *sk) { crypto_sign_final_create(&state, sig, nullptr, sk); });
    return toHex(sig, sizeof sig);
}

// Plain detached Ed25519 over the manifest text, unlike signFile's prehashed form; the two are
// checked with different libsodium calls.
std::string UpdatePackages::signText(const std::string &text) const
{
    unsigned char sig[crypto_sign_BYTES];
    m_secret->use([&](const unsigned char *sk) {
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(text.data()),
                             static_cast<unsigned long long>(text.size()), sk);
    });
    return toHex(sig, sizeof sig);
}

void UpdatePackages::build(const std::string &id, const fs::path &sourceFolder)
{
    // The id becomes part of file names, so it is checked before any path is built.
    if (!UploadStore::isSafeId(id))
        throw EServerError("Not a program id: " + id);
    const fs::path target = packageFile(id);
    // Read first: a folder without a valid version stops the start before anything is written.
    const std::string version = packageVersion(m_folder, id);
    // A name of this build's own: another process's build never shares its file.
    const fs::path temp = m_folder / (id + ".pkg.building-" + std::to_string(QCoreApplication::applicationPid()));
    // A temporary left by an earlier failed run of this process id is removed first.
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
            // A failed add leaves the source with the caller; after a successful add the archive
            // owns it.
            zip_source_free(src);
            throw EServerError("Cannot add " + name + ": " + zip_strerror(za.get()));
        }
        // The Unix mode goes in the upper 16 bits with 0100000 for a regular file; a 0644 file
        // gives 0100644 << 16.
        const auto mode = static_cast<zip_uint32_t>(fs::status(file).permissions() & fs::perms::mask);
        zip_file_set_external_attributes(za.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         (0100000u | mode) << 16);
        if (zip_file_set_encryption(za.get(), static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, pw.c_str()) != 0)
            throw EServerError("Cannot protect " + name + ": " + zip_strerror(za.get()));
    }
    // libzip writes everything at zip_close; on failure the handle stays open, so ZipDiscard frees
    // it and the partial temporary is removed.
    if (zip_close(za.get()) != 0) {
        const std::string why = zip_strerror(za.get());
        std::error_code ec;
        fs::remove(temp, ec);
        throw EServerError("Cannot write " + temp.string() + ": " + why);
    }
    // A successful zip_close frees the handle, so release keeps ZipDiscard from freeing it again.
    za.release();

    // The signatures first: a package is never served beside an older signature or manifest.
    const std::string signature = signFile(temp);
    // The archive is read a second time for its SHA-256 and byte count, which the manifest
    // records.
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    unsigned long long size = 0;
    readBlocks(temp, [&](const unsigned char *data, size_t n) {
        crypto_hash_sha256_update(&hash, data, n);
        size += n;
    });
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash, digest);
    // Key=value lines, each ending in a newline: format, id, version, size in bytes, sha256 as 64
    // hex digits and made; the signature covers this exact text.
    const std::string manifest = "format=zorv-update-manifest-1\n"
                                 "id=" +
                                 id + "\nversion=" + version + "\nsize=" + std::to_string(size) +
                                 "\nsha256=" + toHex(digest, sizeof digest) + "\nmade=" + utcNow() + "\n";
    const std::string manifestSignature = signText(manifest);

    // The manifest path with .sig appended: updates/<id>.pkg.manifest.sig.
    const fs::path manifestSig = manifestFile(id).string() + ".sig";
    // All three old files go before the rename, so a request in between gets 404 instead of a
    // signature or manifest of the previous package.
    fs::remove(manifestSig);
    fs::remove(manifestFile(id));
    fs::remove(signatureFile(id));
    fs::rename(temp, target);
    // Each write goes through a temporary name and rename, so a reader sees either no file or the
    // whole file.
    const UploadStore store(m_folder.parent_path(), 0);
    store.writeFile(signatureFile(id), signature + "\n");
    store.writeFile(manifestFile(id), manifest);
    store.writeFile(manifestSig, manifestSignature + "\n");
}

int UpdatePackages::buildAll()
{
    // The same lock as the constructor's: builds of processes sharing this folder run one after
    // another.
    const auto lock = lockFolder(m_folder);
    int built = 0;
    for (const auto &entry : fs::directory_iterator(m_folder)) {
        const std::string id = entry.path().filename().string();
        // Plain files, unsafe names and empty folders are skipped; a folder without a valid
        // .version file stops the whole run with an error.
        if (!entry.is_directory() || !UploadStore::isSafeId(id) || fs::is_empty(entry.path()))
            continue;
        build(id, entry.path());
        ++built;
    }
    return built;
}

void UpdatePackages::registerRoutes(HttpRouter &http) const
{
    // The package's signature, its manifest and the manifest's signature, beside the package.
    http.Get(R"(/([^/]+)\.pkg\.(sig|manifest|manifest\.sig))",
             [this](const httplib::Request &req, httplib::Response &res) {
                 const std::string id = req.matches[1];
                 const fs::path file = m_folder / (id + ".pkg." + req.matches[2].str());
                 // isSafeId is checked before the file is read; a rejected id and a missing file
                 // both give 404.
                 if (!UploadStore::isSafeId(id) || !fs::is_regular_file(file)) {
                     res.status = 404;
                     res.set_content("Not signed for this program.\n", "text/plain; charset=utf-8");
                     return;
                 }
                 res.set_content(readAll(file), "text/plain; charset=utf-8");
             });
}

} // namespace zorv
