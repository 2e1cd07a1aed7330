#include "update/hv_refrex_checker.h"

#include "foundation/log.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "update/http_transfer.h"
#include "update/package_installer.h"
#include "update/package_signature.h"
#include "update/update_query.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifndef ZORV_DEFAULT_DOMAIN
#define ZORV_DEFAULT_DOMAIN "127.0.0.1:8080"
#endif

namespace zorv {

namespace {

constexpr qint64 kMaxIniBytes = 64 * 1024;

// The name=value lines of a small settings file beside the program.
QStringList readIni(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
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
    return result.completed ? QStringLiteral("%1: %2").arg(result.status).arg(result.statusText)
                            : QStringLiteral("0: ") + result.error;
}

} // namespace

QString TRefrexSettings::defaultPassword()
{
    return QStringLiteral("4127");
}

TRefrexSettings TRefrexSettings::load(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("app.ini"));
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
    s.url = url.isEmpty() ? endpointAddress(folder) : withSlash(url);
    s.password = iniValue(ini, QStringLiteral("password"));
    if (s.password.isEmpty())
        s.password = defaultPassword();
    s.publicKey = iniValue(ini, QStringLiteral("pubkey"));
    if (s.publicKey.isEmpty())
        s.publicKey = defaultPackagePublicKey();
    return s;
}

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
    TUpdateQueryValues v;
    v.sys = updaterOSDescription();
    v.cname = updateComputerName();
    v.own = platform::registeredOwner();
    v.company = platform::registeredOrganization();
    v.un = CustomUN.isEmpty() ? platform::userName() : CustomUN;
    v.exe = exename;
    v.id = appid;
    v.appver = appversion;
    return updateQueryText(platform::tickCount(), v, TQueryValueStyle::Updater);
}

QString THVRefrexChecker::packageFile() const
{
    return QDir(folder).filePath(appid + QStringLiteral(".zip"));
}

QString THVRefrexChecker::signatureFile() const
{
    return packageFile() + QStringLiteral(".sig");
}

void THVRefrexChecker::check()
{
    appversion = platform::fileVersion(QDir(folder).filePath(exename));
    if (appversion.isEmpty())
        appversion = QStringLiteral("0.0.0.0");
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
        resvalue = QStringLiteral("EXCEPTION");
    }
    LogObj(this, QStringLiteral("result ") + resvalue + QStringLiteral(" installed ") + appversion +
                     QStringLiteral(" announced ") + newversion);
}

void THVRefrexChecker::doDownload()
{
    QFile::remove(packageFile());
    QFile::remove(signatureFile());
    totalbytes = 0;

    THttpOptions options;
    options.userAgent = QStringLiteral("THVRefrexChecker");
    options.timeoutMs = 0; // a large package on a slow line still finishes while bytes keep coming
    options.maxBytes = maxPackageBytes;
    options.onReceived = [this](qint64 total) {
        totalbytes = total;
        progress(QStringLiteral("Downloading (%1 bytes)").arg(totalbytes), totalbytes);
    };
    // Written under a temporary name and renamed when complete: a broken transfer leaves no package.
    QSaveFile package(packageFile());
    if (!package.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Cannot write ") + packageFile() + QStringLiteral(": ") + package.errorString());
    const THttpResult result = httpGet(baseAddress + appid + QStringLiteral(".pkg"), package, options);
    if (!result.ok()) {
        package.cancelWriting();
        throw Exception(QStringLiteral("update package download failed: ") + httpFailure(result));
    }
    progress(QStringLiteral("Download done"), 0);
    if (!package.commit())
        throw Exception(QStringLiteral("Cannot write ") + packageFile() + QStringLiteral(": ") + package.errorString());

    QSaveFile signature(signatureFile());
    THttpOptions sigOptions;
    sigOptions.userAgent = options.userAgent;
    sigOptions.maxBytes = 1024;
    if (!signature.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Cannot write ") + signatureFile() + QStringLiteral(": ") +
                        signature.errorString());
    const THttpResult sigResult = httpGet(baseAddress + appid + QStringLiteral(".pkg.sig"), signature, sigOptions);
    if (!sigResult.ok()) {
        signature.cancelWriting();
        // An unsigned package is of no use: it will not be installed.
        QFile::remove(packageFile());
        throw Exception(QStringLiteral("update package signature download failed: ") + httpFailure(sigResult));
    }
    signature.commit();
}

void THVRefrexChecker::doInstall()
{
    const auto discard = [this] {
        QFile::remove(packageFile());
        QFile::remove(signatureFile());
    };
    try {
        QFile sig(signatureFile());
        const QByteArray signature = sig.open(QIODevice::ReadOnly) ? sig.read(1024) : QByteArray();
        verifyPackageSignature(packageFile(), signature, publicKey);
    } catch (...) {
        // A package that is not ours is not kept either.
        discard();
        throw;
    }
    TPackageInstallOptions options;
    options.password = password;
    installPackage(packageFile(), folder, options);
    discard();
    LogObj(this, QStringLiteral("installed ") + appid + QLatin1Char(' ') + newversion);
}

} // namespace zorv
