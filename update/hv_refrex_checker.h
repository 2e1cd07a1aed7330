#pragma once

#include "foundation/exception.h"
#include "update/update_manifest.h"

#include <QString>
#include <functional>
#include <optional>

namespace zorv {

// What app.ini beside the updater says.
struct TRefrexSettings
{
    QString id;        // the program id and the package's name stem
    QString exe;       // the program file in the same folder
    QString url;       // the update server's base address, ending with "/"
    QString password;  // of the package entries
    QString publicKey; // the key the packages are signed with (hexadecimal)

    // The package password when app.ini names none.
    static QString defaultPassword();
    // Reads folder + "app.ini"; raises with the messages the user sees.
    static TRefrexSettings load(const QString &folder);
};

// The updater's work, on the user-interface thread: the version check, the package
// download and its installation.
class THVRefrexChecker
{
public:
    using ProgressHandler = std::function<void(const QString &status, qint64 bytes)>;

    THVRefrexChecker(const QString &exename, const QString &appid, bool sysdets, bool userdets,
                     const QString &customUN);

    const char *className() const { return "THVRefrexChecker"; }

    // Where to look and what to trust; the updater's own folder by default.
    QString folder;
    QString baseAddress;
    QString password;
    QString publicKey;
    // Upper bound of a package download.
    qint64 maxPackageBytes = 1024LL * 1024 * 1024;

    // The version check: sets resultvalue, appversion and newversion.
    void Execute();
    // Fetches the package's signed manifest and checks it against the program and the
    // versions (EPackageError when it does not fit), then fetches the package into the folder.
    void doDownload();
    // Checks the package against the manifest, unpacks it over the folder from the same
    // open file and removes it; a package that does not fit is removed as well.
    void doInstall();

    QString resultvalue() const { return resvalue; }
    // The query text after "refrex.php?".
    QString queryText() const;
    QString packageFile() const;

    ProgressHandler OnProgress;

    bool sysdets;
    bool userDets;
    QString exename;
    QString appid;
    QString CustomUN;
    QString resvalue;
    qint64 totalbytes = 0;
    QString appversion;
    QString newversion;

private:
    void progress(const QString &status, qint64 bytes);
    void check();
    TUpdateManifest fetchManifest();

    std::optional<TUpdateManifest> m_manifest; // verified, for the package downloaded
};

} // namespace zorv
