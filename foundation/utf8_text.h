#pragma once

#include <string>
#include <string_view>

namespace zorv {

// Text held as UTF-8 bytes (std::string), checked and cut without breaking a character.

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool isValidUtf8(std::string_view text);

// At most `maxBytes` of the text, never ending inside a character.
std::string utf8Prefix(std::string_view text, size_t maxBytes);

} // namespace zorv
