#pragma once

#include <QString>

namespace zorv::platform {

// What the system says of itself, for the update query.
struct OsFacts
{
    QString productName; // "Windows 7 Professional", "Debian GNU/Linux 12 (bookworm)"
    QString servicePack; // the service-pack text, empty when none
    int servicePackMajor = 0;
    int major = 0;
    int minor = 0;
    int build = 0;
    bool is64Bit = false;
};
OsFacts osFacts();

// The registered owner and organisation of the installation (Windows keeps them in
// the registry); empty where the system has no such thing.
QString registeredOwner();
QString registeredOrganization();

// Milliseconds since the system started.
qint64 tickCount();

} // namespace zorv::platform
