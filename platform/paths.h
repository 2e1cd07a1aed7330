#pragma once

#include <QString>
#include <QStringList>

namespace zorv::platform {

// The folder in native separators, cleaned ("a//b/../c" is "a/c"), ending with
// one separator. The empty path stays empty.
QString withSeparator(const QString &path);

// Base folders of the user and the machine, each ending with a separator.
// On Linux: $XDG_DATA_HOME (or ~/.local/share), $XDG_CACHE_HOME (or ~/.cache),
// and $ZORV_COMMON_DATA (or /var/lib) for the all-users folder.
QString roamingAppDataFolder();
QString localAppDataFolder();
QString commonAppDataFolder();

// Path and folder of the program file. The folder ends with a separator.
// $ZORV_PROGRAM_DIR, or setProgramFolderOverride, points the folder elsewhere
// (tests, and runs from a build tree that keep endpoint.ini elsewhere).
QString programFilePath();
QString programFileName();
QString programFolder();
void setProgramFolderOverride(const QString &folder);

// The configuration folders of the program called `name`, the user's before
// the machine's, each ending with a separator. On Linux $XDG_CONFIG_HOME/name
// (or ~/.config/name) and $ZORV_SYSTEM_CONFIG/name (or /etc/name); on Windows
// the roaming and the all-users application data folders.
QStringList configFolders(const QString &name);
// The first of the program folder and configFolders(name) that holds
// `fileName`, as the path of that file; empty when none does. An installed
// program's folder belongs to the package manager, so its settings live in the
// configuration folders; a program folder of its own still comes first.
QString findConfigFile(const QString &fileName, const QString &name);

QString computerName();
QString userName();

} // namespace zorv::platform
