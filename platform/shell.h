#pragma once

#include <QString>

namespace zorv::platform {

// Asks the desktop to open a file, folder or address with its usual program.
// Parameters are passed on where the platform supports them (Windows); the
// desktop services of other systems take none. Returns false on failure.
bool ShellOpen(const QString &file, const QString &parameters = QString());

// The file name of a program on this system: "refrex.exe" on Windows, "refrex" elsewhere.
QString executableName(const QString &stem);
// Starts a program of ours on its own, not waiting for it. False when it could not start.
bool StartProgram(const QString &programFile);

} // namespace zorv::platform
