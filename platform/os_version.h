#pragma once

namespace zorv::platform {

// Whether the system draws its windows with the newer look (Windows major
// version above 5, i.e. Vista and later). Other systems count as newer.
bool isNewerWindows();

} // namespace zorv::platform
