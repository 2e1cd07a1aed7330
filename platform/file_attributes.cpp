/*
 * Small file-attribute helpers with one branch per platform: setHidden adds the Windows hidden
 * flag and reports success without doing anything elsewhere, while othersMayAccess reads the POSIX
 * group and other mode bits and answers false on Windows.
 */
#include "platform/file_attributes.h"

#ifdef _WIN32
#include <QDir>
#include <windows.h>
#else
#include <QFile>
#include <sys/stat.h>
#endif

namespace zorv::platform {

bool setHidden(const QString &path)
{
#ifdef _WIN32
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    // The hidden bit is OR-ed into the attributes just read, so flags already set on the file,
    // such as read-only, are kept rather than replaced.
    return SetFileAttributesW(native.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != 0;
#else
    Q_UNUSED(path);
    return true;
#endif
}

bool othersMayAccess(const QString &path)
{
#ifdef _WIN32
    Q_UNUSED(path);
    return false;
#else
    struct stat st;
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0;
#endif
}

} // namespace zorv::platform
