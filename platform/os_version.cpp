#include "platform/os_version.h"

#include <QOperatingSystemVersion>

namespace zorv::platform {

bool isNewerWindows()
{
#ifdef _WIN32
    return QOperatingSystemVersion::current().majorVersion() > 5;
#else
    return true;
#endif
}

} // namespace zorv::platform
