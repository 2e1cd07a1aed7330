#pragma once

#include <QString>

namespace zorv::platform {

// Marks a file or folder hidden. Linux has no such attribute (a leading dot
// would rename it), so there it does nothing. Returns false on failure.
bool setHidden(const QString &path);

// Whether users other than the file's owner may read or write it, by its mode bits
// (group and others). Windows decides that by access lists, which are not examined
// here: there the answer is false.
bool othersMayAccess(const QString &path);

} // namespace zorv::platform
