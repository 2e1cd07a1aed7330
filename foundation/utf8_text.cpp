/*
 * Checks UTF-8 by decoding each sequence from its lead byte, and cuts UTF-8 at a byte limit by
 * stepping back over continuation bytes.
 */
#include "foundation/utf8_text.h"

namespace zorv {

bool isValidUtf8(std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        int more = 0;
        unsigned int cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            cp = c & 0x07;
        } else {
            // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 or above ends the check
            // here.
            return false;
        }
        // The sequence needs bytes i+1 to i+more, so it fails when i+more reaches past the last
        // index n-1.
        if (i + size_t(more) >= n)
            return false;
        for (int k = 1; k <= more; ++k) {
            if ((s[i + size_t(k)] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + size_t(k)] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((more == 1 && cp < 0x80) || (more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(more) + 1;
    }
    return true;
}

std::string utf8Prefix(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    // "aé" is the bytes 61 C3 A9; with maxBytes 2, text[2] is a continuation byte, so end drops to
    // 1 and "a" is returned.
    size_t end = maxBytes;
    // Back to the first byte of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

} // namespace zorv
