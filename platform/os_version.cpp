/*
 * Answers three platform questions: whether Windows is newer than major version 5, the short
 * platform token, and the build platform name; non-Windows builds take the answers from QSysInfo.
 */
#include "platform/os_version.h"

#include <QOperatingSystemVersion>
#include <QSysInfo>

namespace zorv::platform {

bool isNewerWindows()
{
#ifdef _WIN32
    return QOperatingSystemVersion::current().majorVersion() > 5;
#else
    return true;
#endif
}

QString platformToken()
{
#ifdef _WIN32
    return QStringLiteral("win32");
#else
    return QSysInfo::kernelType();
#endif
}

QString builderPlatform()
{
#ifdef _WIN32
    return QStringLiteral("WIN32/x86");
#else
    return QStringLiteral("LINUX/") + QSysInfo::buildCpuArchitecture();
#endif
}

} // namespace zorv::platform
