#pragma once

#include <QString>

namespace zorv {

// A new GUID as 36 upper-case hexadecimal characters in groups 8-4-4-4-12,
// without braces. Every client-side record id is made here.
QString genUniqueID();

} // namespace zorv
