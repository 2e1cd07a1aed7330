#pragma once

#include <QString>

namespace zorv::platform {

// Whether the system draws its windows with the newer look (Windows major
// version above 5, i.e. Vista and later). Other systems count as newer.
bool isNewerWindows();

// The platform's short name in user agents and device ids: "win32" on
// Windows, the kernel's name elsewhere ("linux").
QString platformToken();
// The platform the program was built for, as the build facts name it.
QString builderPlatform();

} // namespace zorv::platform
