#pragma once

#include "foundation/exception.h"

#include <QString>
#include <functional>

class QIODevice;

namespace zorv {

// An update package that cannot be installed; nothing of the program was changed.
class EPackageError : public Exception
{
public:
    using Exception::Exception;
    const char *className() const override { return "EPackageError"; }
};

struct TPackageInstallOptions
{
    QString password;                                // of the ZIP entries
    qint64 maxTotalBytes = 2LL * 1024 * 1024 * 1024; // unpacked, all entries together
    int maxEntries = 100000;
    // Called after each file moved into place (tests stop the install there).
    std::function<void(int filesMoved)> afterEachMove;
};

// The relative path an entry name stands for, with "/" separators; raises
// EPackageError for names that are absolute, name a drive, or climb out with "..".
QString packageEntryPath(const QString &entryName);

// Unpacks a password-protected ZIP package over `folder`: the first `size` bytes of
// the open device `package`, read through that device only, so that what is unpacked
// is what the caller checked and not a file put under the package's name since.
// Every entry name is checked before anything is written (absolute paths, "..",
// links are refused); the entries are unpacked into a staging folder inside `folder`
// and only when every one of them unpacked are the files moved into place, the
// replaced ones kept aside until the end. A failure at any step puts the folder back
// as it was; an install killed while moving files is put back by
// recoverInterruptedInstall on the next start.
void installPackage(QIODevice &package, qint64 size, const QString &folder, const TPackageInstallOptions &options);

// Puts back what a killed install had begun, and removes its staging folder.
// Returns true when there was something to put back. The journal's paths are
// checked like package entries first; a journal naming anything but plain paths
// inside the folder (or a staging folder that is a link) is not followed: the
// staging folder is set aside under another name with a log line.
bool recoverInterruptedInstall(const QString &folder);

// The staging folder's name inside the program folder.
QString packageStagingName();

} // namespace zorv
