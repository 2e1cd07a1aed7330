/*
 * Finds the program's, user's and machine's folders and reads the computer and user names. Every
 * folder goes through withSeparator, so callers can append a file name directly. Windows asks the
 * shell for known folders and falls back to the home folder; other systems read environment
 * variables with fixed fallbacks. programFolder tries the in-process override first, then
 * ZORV_PROGRAM_DIR, then the executable's own folder. findConfigFile searches that program folder
 * before the configFolders list.
 */
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace zorv::platform {

QString withSeparator(const QString &path)
{
    // An empty path stays empty: a lone separator would name the root folder.
    if (path.isEmpty())
        return path;
    // cleanPath drops any trailing separator, so one is appended: "/opt/zorv/" and "/opt/zorv"
    // both become "/opt/zorv/". The root "/" is already kept as "/" and gets no second separator.
    QString folder = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder;
}

namespace {

// A function-local static; empty means no override, so setProgramFolderOverride with an empty
// string clears it.
QString &programFolderOverride()
{
    static QString value;
    return value;
}

#ifdef _WIN32
QString knownFolder(int csidl)
{
    wchar_t buf[MAX_PATH] = {};
    // Any result other than S_OK falls back to the home folder rather than returning an empty
    // path.
    if (SHGetFolderPathW(nullptr, csidl, nullptr, 0, buf) != S_OK)
        return QDir::homePath();
    return QString::fromWCharArray(buf);
}
#else
QString envFolder(const char *name, const QString &fallback)
{
    // A variable that is set but empty counts as unset.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}
#endif

} // namespace

QString roamingAppDataFolder()
{
#ifdef _WIN32
    return withSeparator(knownFolder(CSIDL_APPDATA));
#else
    return withSeparator(envFolder("XDG_DATA_HOME", QDir::homePath() + "/.local/share"));
#endif
}

QString localAppDataFolder()
{
#ifdef _WIN32
    return withSeparator(knownFolder(CSIDL_LOCAL_APPDATA));
#else
    return withSeparator(envFolder("XDG_CACHE_HOME", QDir::homePath() + "/.cache"));
#endif
}

QString commonAppDataFolder()
{
#ifdef _WIN32
    return withSeparator(knownFolder(CSIDL_COMMON_APPDATA));
#else
    return withSeparator(envFolder("ZORV_COMMON_DATA", QStringLiteral("/var/lib")));
#endif
}

QString programFilePath()
{
    QString path = QCoreApplication::applicationFilePath();
    // When Qt gives no path, the process link under /proc is resolved; where that link does not
    // exist, canonicalFilePath gives an empty path.
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::toNativeSeparators(path);
}

QString programFileName()
{
    return QFileInfo(programFilePath()).fileName();
}

QString programFolder()
{
    // The override is read on every call, so it affects only calls made after it is set.
    if (!programFolderOverride().isEmpty())
        return withSeparator(programFolderOverride());
    const QString env = qEnvironmentVariable("ZORV_PROGRAM_DIR");
    if (!env.isEmpty())
        return withSeparator(env);
    return withSeparator(QFileInfo(programFilePath()).absolutePath());
}

void setProgramFolderOverride(const QString &folder)
{
    programFolderOverride() = folder;
}

QStringList configFolders(const QString &name)
{
#ifdef _WIN32
    return {withSeparator(knownFolder(CSIDL_APPDATA) + QLatin1Char('/') + name),
            withSeparator(knownFolder(CSIDL_COMMON_APPDATA) + QLatin1Char('/') + name)};
#else
    return {withSeparator(envFolder("XDG_CONFIG_HOME", QDir::homePath() + "/.config") + QLatin1Char('/') + name),
            withSeparator(envFolder("ZORV_SYSTEM_CONFIG", QStringLiteral("/etc")) + QLatin1Char('/') + name)};
#endif
}

QString findConfigFile(const QString &fileName, const QString &name)
{
    const QStringList folders = QStringList{programFolder()} + configFolders(name);
    for (const QString &folder : folders) {
        // isFile, so a folder that happens to carry the file's name does not match.
        if (QFileInfo(folder + fileName).isFile())
            return folder + fileName;
    }
    return QString();
}

QString computerName()
{
    return QSysInfo::machineHostName();
}

QString userName()
{
#ifdef _WIN32
    return qEnvironmentVariable("USERNAME");
#else
    // Tried in order: USER, then LOGNAME, then the password entry of the real user id.
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("LOGNAME");
    if (name.isEmpty()) {
        // Services and containers often start programs without a login environment.
        if (const passwd *pw = getpwuid(getuid()))
            name = QString::fromLocal8Bit(pw->pw_name);
    }
    return name;
#endif
}

} // namespace zorv::platform
