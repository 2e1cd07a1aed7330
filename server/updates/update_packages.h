#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zorv {

class HttpRouter;

// The update packages the server hands out. At start every folder
// updates/<id>/ of the data folder is packed into updates/<id>.pkg: a ZIP whose
// entries are protected with the package password (ZORV_PACKAGE_PASSWORD, the
// updater's default when unset). Beside it go, signed with the server's Ed25519 key:
// - updates/<id>.pkg.manifest with .sig: the program id, its version (from
//   updates/<id>.version, four numbers), the package's size and SHA-256 and the time
//   it was made; the updater installs nothing these do not match;
// - updates/<id>.pkg.sig, the package bytes' own signature that earlier updaters check.
// The key pair is made at the first start and kept in updates/signing.key (secret,
// readable by the owner only) and updates/signing.pub, the public key that the
// updaters' app.ini names. A key file that exists but is empty, unreadable, invalid
// or open to others stops the server: a new pair would lock out every installed updater.
class UpdatePackages
{
public:
    explicit UpdatePackages(const std::filesystem::path &dataDir);
    ~UpdatePackages();

    // Packs and signs every program folder; returns how many packages were made.
    int buildAll();
    // One package from a folder of files, signed, with its signed manifest.
    void build(const std::string &id, const std::filesystem::path &sourceFolder);

    std::filesystem::path folder() const { return m_folder; }
    std::filesystem::path packageFile(const std::string &id) const { return m_folder / (id + ".pkg"); }
    std::filesystem::path signatureFile(const std::string &id) const { return m_folder / (id + ".pkg.sig"); }
    std::filesystem::path manifestFile(const std::string &id) const { return m_folder / (id + ".pkg.manifest"); }
    std::string publicKeyHex() const { return m_publicHex; }

    // GET /<id>.pkg.sig, /<id>.pkg.manifest and /<id>.pkg.manifest.sig
    void registerRoutes(HttpRouter &http) const;

    static std::string defaultPassword();

private:
    class SecretKey;

    void loadOrMakeKey();
    std::string signFile(const std::filesystem::path &file) const;
    std::string signText(const std::string &text) const;

    std::filesystem::path m_folder;
    std::unique_ptr<SecretKey> m_secret;
    std::string m_publicHex;
};

} // namespace zorv
