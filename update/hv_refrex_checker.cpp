/*
 * Drives the updater: its settings, the version check and the download and installation of a
 * signed package. TRefrexSettings::load reads app.ini, falling back to endpoint.ini and built-in
 * defaults. Execute reads the installed version from the program file, asks refrex.php and maps
 * the answer onto resvalue. doDownload fetches and verifies a manifest, then downloads the
 * package, no larger than the manifest announces, and keeps the manifest in m_manifest. doInstall
 * requires that manifest, checks the package with it, hands it to installPackage and removes the
 * package file whether or not that succeeds.
 */
#include "update/hv_refrex_checker.h"

#include "foundation/log.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "update/http_transfer.h"
#include "update/package_installer.h"
#include "update/update_query.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifndef ZORV_DEFAULT_DOMAIN
#define ZORV_DEFAULT_DOMAIN "127.0.0.1:8080"
#endif

namespace zorv {

namespace {

// Only the first 64 KiB of a settings file is read.
constexpr qint64 kMaxIniBytes = 64 * 1024;

// The name=value lines of a small settings file beside the program.
QStringList readIni(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing or unreadable file gives no lines, so every value then reads as empty.
    return answerLines(file.read(kMaxIniBytes));
}

// The value of the first line whose name matches without regard to case.
QString iniValue(const QStringList &lines, const QString &name)
{
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}

QString withSlash(const QString &address)
{
    return address.endsWith(QLatin1Char('/')) ? address : address + QLatin1Char('/');
}

// The field application's server, from its endpoint.ini in the same folder.
QString endpointAddress(const QString &folder)
{
    const QStringList endpoint = readIni(QDir(folder).filePath(QStringLiteral("endpoint.ini")));
    QString domain = iniValue(endpoint, QStringLiteral("domain"));
    if (domain.isEmpty())
        domain = QStringLiteral(ZORV_DEFAULT_DOMAIN);
    const bool https =
        iniValue(endpoint, QStringLiteral("scheme")).compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) + domain + QLatin1Char('/');
}

QString httpFailure(const THttpResult &result)
{
    // A completed answer shows as "404: Not Found"; a transfer that never got an answer shows
    // status 0 followed by its error.
    return result.completed ? QStringLiteral("%1: %2").arg(result.status).arg(result.statusText)
                            : QStringLiteral("0: ") + result.error;
}

// A small answer (the manifest, a signature) into memory.
THttpResult fetchSmall(const QString &url, QByteArray &body, qint64 maxBytes)
{
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    THttpOptions options;
    options.userAgent = QStringLiteral("THVRefrexChecker");
    options.timeoutMs = 30000;
    options.maxBytes = maxBytes;
    // An answer past maxBytes ends the transfer, so the result is not completed and not ok.
    return httpGet(url, buffer, options);
}

} // namespace

QString TRefrexSettings::defaultPassword()
{
    return QStringLiteral("4127");
}

TRefrexSettings TRefrexSettings::load(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("app.ini"));
    // Only a missing app.ini raises here; an unreadable one reads as empty and then fails on the
    // id.
    if (!QFileInfo::exists(path))
        throw Exception(QStringLiteral("File ") + QDir::toNativeSeparators(path) + QStringLiteral(" not found."));
    const QStringList ini = readIni(path);
    TRefrexSettings s;
    s.id = iniValue(ini, QStringLiteral("id"));
    s.exe = iniValue(ini, QStringLiteral("exe"));
    if (s.id.isEmpty())
        throw Exception(QStringLiteral("Appid missing."));
    if (s.exe.isEmpty())
        throw Exception(QStringLiteral("Undefined app main EXE."));
    const QString url = iniValue(ini, QStringLiteral("url"));
    // A url in app.ini wins and gets a trailing "/"; otherwise endpoint.ini decides.
    s.url = url.isEmpty() ? endpointAddress(folder) : withSlash(url);
    s.password = iniValue(ini, QStringLiteral("password"));
    if (s.password.isEmpty())
        s.password = defaultPassword();
    s.publicKey = iniValue(ini, QStringLiteral("pubkey"));
    if (s.publicKey.isEmpty())
        s.publicKey = defaultPackagePublicKey();
    return s;
}

// baseAddress starts empty: every URL of the check and the downloads is built on it, so the caller
// sets it first.
THVRefrexChecker::THVRefrexChecker(const QString &exename, const QString &appid, bool sysdets, bool userdets,
                                   const QString &customUN)
    : folder(platform::programFolder()), password(TRefrexSettings::defaultPassword()),
      publicKey(defaultPackagePublicKey()), sysdets(sysdets), userDets(userdets), exename(exename), appid(appid),
      CustomUN(customUN), resvalue(QStringLiteral("UNKNOWN"))
{
}

void THVRefrexChecker::progress(const QString &status, qint64 bytes)
{
    if (OnProgress)
        OnProgress(status, bytes);
}

QString THVRefrexChecker::queryText() const
{
    // The machine's values come first; the updater's own OS text and program identity then replace
    // theirs. appversion is the one check has just read.
    TUpdateQueryValues v = machineQueryValues(CustomUN);
    v.sys = updaterOSDescription();
    v.exe = exename;
    v.id = appid;
    v.appver = appversion;
    return updateQueryText(platform::tickCount(), v, TQueryValueStyle::Updater);
}

QString THVRefrexChecker::packageFile() const
{
    return QDir(folder).filePath(appid + QStringLiteral(".zip"));
}

void THVRefrexChecker::check()
{
    appversion = platform::fileVersion(QDir(folder).filePath(exename));
    if (appversion.isEmpty())
        appversion = QStringLiteral("0.0.0.0");
    // ERROR stays only when no answer arrives; an answer with an error status still completes and
    // its lines are read.
    resvalue = QStringLiteral("ERROR");
    const QString url = baseAddress + QStringLiteral("refrex.php?") + queryText();
    LogObj(this, QStringLiteral("version check ") + url.left(500));

    progress(QStringLiteral("Contacting update server..."), 0);
    QStringList answer;
    THttpOptions options;
    options.userAgent = QStringLiteral("halvorenServiceUpdater");
    options.timeoutMs = 30000;
    if (!httpGetLines(url, answer, options))
        return;
    progress(QString(), 0);
    newversion = answerValue(answer, QStringLiteral("version")).left(100);
    if (newversion.isEmpty())
        resvalue = QStringLiteral("UNKNOWN");
    else if (newversion == appversion)
        resvalue = QStringLiteral("UPDATED");
    else
        resvalue = QStringLiteral("UPDATEREQUIRED");
}

void THVRefrexChecker::Execute()
{
    try {
        check();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("THVRefrexChecker.Execute"), e);
        // Only std::exception is caught; the result line is logged either way.
        resvalue = QStringLiteral("EXCEPTION");
    }
    LogObj(this, QStringLiteral("result ") + resvalue + QStringLiteral(" installed ") + appversion +
                     QStringLiteral(" announced ") + newversion);
}

TUpdateManifest THVRefrexChecker::fetchManifest()
{
    const QString url = baseAddress + appid + QStringLiteral(".pkg.manifest");
    QByteArray text;
    QByteArray signature;
    // The manifest is capped at 4096 bytes and its signature at 1024. The signature is fetched
    // only after a 2xx manifest, so result holds whichever exchange failed.
    THttpResult result = fetchSmall(url, text, 4096);
    if (result.ok())
        result = fetchSmall(url + QStringLiteral(".sig"), signature, 1024);
    if (!result.ok())
        throw EPackageError(
            QStringLiteral("The update of %1 comes without a signed manifest (%2). Nothing was installed.")
                .arg(appid, httpFailure(result)));
    // An exception from the verification or the version checks leaves doDownload before the
    // package is fetched.
    TUpdateManifest manifest = TUpdateManifest::verified(text, signature, publicKey);
    manifest.checkFor(appid, newversion, appversion);
    LogObj(this, QStringLiteral("manifest ") + manifest.id + QLatin1Char(' ') + manifest.version +
                     QStringLiteral(" made ") + manifest.made + QStringLiteral(", %1 bytes").arg(manifest.size));
    return manifest;
}

void THVRefrexChecker::doDownload()
{
    // Any earlier package and manifest are dropped first, so after a failure below neither is left
    // and doInstall refuses until a download completes.
    QFile::remove(packageFile());
    totalbytes = 0;
    m_manifest.reset();
    // The manifest first: nothing is fetched for an update that is not this program's next version.
    const TUpdateManifest manifest = fetchManifest();
    if (manifest.size > maxPackageBytes)
        throw EPackageError(QStringLiteral("The update package has %1 bytes, more than the %2 the updater takes. "
                                           "Nothing was installed.")
                                .arg(manifest.size)
                                .arg(maxPackageBytes));

    THttpOptions options;
    options.userAgent = QStringLiteral("THVRefrexChecker");
    // Fed to CURLOPT_TIMEOUT_MS, 0 sets no overall limit; the stall limit still ends a transfer
    // that stops moving.
    options.timeoutMs = 0; // a large package on a slow line still finishes while bytes keep coming
    // Not a byte more than the manifest announces.
    options.maxBytes = manifest.size;
    // Runs on this thread during httpGet, so totalbytes and the progress handler need no locking.
    options.onReceived = [this](qint64 total) {
        totalbytes = total;
        progress(QStringLiteral("Downloading (%1 bytes)").arg(totalbytes), totalbytes);
    };
    // Written under a temporary name and renamed when complete: a broken transfer leaves no package.
    QSaveFile package(packageFile());
    if (!package.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Cannot write ") + packageFile() + QStringLiteral(": ") + package.errorString());
    const THttpResult result = httpGet(baseAddress + appid + QStringLiteral(".pkg"), package, options);
    // A non-2xx answer lands here too; cancelWriting discards the temporary file so nothing takes
    // the package's name.
    if (!result.ok()) {
        package.cancelWriting();
        if (result.tooLarge)
            throw EPackageError(
                QStringLiteral("The update package is larger than its manifest says (%1 bytes). Nothing was installed.")
                    .arg(manifest.size));
        throw Exception(QStringLiteral("update package download failed: ") + httpFailure(result));
    }
    progress(QStringLiteral("Download done"), 0);
    // commit puts the file under packageFile; m_manifest is set only after it, so a kept manifest
    // always pairs with a complete file.
    if (!package.commit())
        throw Exception(QStringLiteral("Cannot write ") + packageFile() + QStringLiteral(": ") + package.errorString());
    m_manifest = manifest;
}

void THVRefrexChecker::doInstall()
{
    if (!m_manifest)
        throw EPackageError(QStringLiteral("The update package was not downloaded with its manifest. Nothing was "
                                           "installed."));
    // Checked and unpacked through one open file: a file put under the package's name
    // after the check is never read.
    QFile package(packageFile());
    // Every failure from here, the manifest check included, passes through the catch that removes
    // the package.
    try {
        if (!package.open(QIODevice::ReadOnly))
            throw EPackageError(QStringLiteral("Cannot read the update package: ") + package.errorString());
        m_manifest->checkPackage(package);
        TPackageInstallOptions options;
        options.password = password;
        // The manifest's size bounds what libzip may read of this same open file.
        installPackage(package, m_manifest->size, folder, options);
    } catch (...) {
        // A package that does not fit or did not install is not kept: the next run fetches it anew.
        package.close();
        QFile::remove(packageFile());
        m_manifest.reset();
        throw;
    }
    package.close();
    // A successful install removes the package and forgets its manifest as well.
    QFile::remove(packageFile());
    m_manifest.reset();
    LogObj(this, QStringLiteral("installed ") + appid + QLatin1Char(' ') + newversion);
}

} // namespace zorv
