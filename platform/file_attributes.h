#pragma once

#include <QString>

namespace zorv::platform {

// Marks a file or folder hidden. Linux has no such attribute (a leading dot
// would rename it), so there it does nothing. Returns false on failure.
bool setHidden(const QString &path);

} // namespace zorv::platform
