#pragma once

#include <QString>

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

QString computerName();
QString userName();

} // namespace zorv::platform
