#pragma once

#include <QString>

namespace zorv::platform {

// Asks the desktop to open a file, folder or address with its usual program.
// Parameters are passed on where the platform supports them (Windows); the
// desktop services of other systems take none. Returns false on failure.
bool ShellOpen(const QString &file, const QString &parameters = QString());

} // namespace zorv::platform
