#pragma once

#include "foundation/json.h"

#include <cstddef>
#include <functional>
#include <istream>
#include <string>

namespace zorv {

// What takes each element of a list read element by element.
using JsonElementTaker = std::function<void(Json &&element)>;
// Whether a member of a list's element is kept, by its name.
using JsonMemberFilter = std::function<bool(const std::string &name)>;

// Reads a JSON array element by element: each element goes to `take` as soon
// as it has been read and is dropped afterwards, so that a long list never
// stands whole in memory. With `keep`, the members of an element object that
// it refuses are read over and kept nowhere (a member named twice keeps its
// first place and its last value, as in a whole parse). False, having taken
// nothing, when the text is JSON but no array. Raises as parseJson does (text
// that is not JSON, nesting deeper than kMaxJsonDepth); what `take` raises
// passes through unchanged. Elements before a fault in the text have been
// taken by then.
bool parseJsonArray(const char *text, std::size_t size, const JsonElementTaker &take,
                    const JsonMemberFilter &keep = {});
// The same from a stream, read as far as the parser needs.
bool parseJsonArray(std::istream &text, const JsonElementTaker &take, const JsonMemberFilter &keep = {});

} // namespace zorv
