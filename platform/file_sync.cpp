/*
 * Durability helpers. syncToDisk empties Qt's buffer, then asks the system to write the file's
 * data to disk. syncFolder makes the folder's entries durable on POSIX.
 */
#include "platform/file_sync.h"

#include <QFile>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zorv::platform {

bool syncToDisk(QFile &file)
{
    // What Qt still buffers has not reached the system yet, so it must be flushed first or the
    // disk flush would miss it.
    if (!file.flush())
        return false;
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
#else
    return ::fdatasync(file.handle()) == 0;
#endif
}

bool syncFolder(const QString &folder)
{
#ifdef _WIN32
    Q_UNUSED(folder);
    return true;
#else
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

} // namespace zorv::platform
