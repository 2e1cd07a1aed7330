#pragma once

#include <QString>

class QFile;

namespace zorv::platform {

// Waits until what was written to the open file has reached the disk (its data
// and what is needed to read it back). False when the system reports a failure.
bool syncToDisk(QFile &file);

// Makes a rename or a new name in the folder survive a power cut. Windows keeps
// names with the file's own flush: there it does nothing.
bool syncFolder(const QString &folder);

} // namespace zorv::platform
