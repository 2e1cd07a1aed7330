#pragma once

#include <filesystem>
#include <string>

namespace httplib {
class Server;
}

namespace zorv {

// The update packages the server hands out. At start every folder
// updates/<id>/ of the data folder is packed into updates/<id>.pkg: a ZIP whose
// entries are protected with the package password (ZORV_PACKAGE_PASSWORD, the
// updater's default when unset), signed with the server's Ed25519 key into
// updates/<id>.pkg.sig (hexadecimal). The key pair is made once and kept in
// updates/signing.key (secret, readable by the owner only) and updates/signing.pub,
// the public key that the updaters' app.ini names.
class UpdatePackages
{
public:
    explicit UpdatePackages(const std::filesystem::path &dataDir);

    // Packs and signs every program folder; returns how many packages were made.
    int buildAll();
    // One package from a folder of files, signed.
    void build(const std::string &id, const std::filesystem::path &sourceFolder);

    std::filesystem::path folder() const { return m_folder; }
    std::filesystem::path packageFile(const std::string &id) const { return m_folder / (id + ".pkg"); }
    std::filesystem::path signatureFile(const std::string &id) const { return m_folder / (id + ".pkg.sig"); }
    std::string publicKeyHex() const { return m_publicHex; }
    // The signature (hexadecimal) of a file with the server's key.
    std::string sign(const std::filesystem::path &file) const;

    // GET /<id>.pkg.sig
    void registerRoutes(httplib::Server &http) const;

    static std::string defaultPassword();

private:
    void loadOrMakeKey();

    std::filesystem::path m_folder;
    std::string m_secret; // 64 bytes
    std::string m_publicHex;
};

} // namespace zorv
