#pragma once

#include "foundation/json.h"

#include <cstddef>
#include <functional>

namespace zorv {

// Reads a JSON array element by element: each element goes to `take` as soon
// as it has been read and is dropped afterwards, so that a long list never
// stands whole in memory. False, having taken nothing, when the text is JSON
// but no array. Raises as parseJson does (text that is not JSON, nesting
// deeper than kMaxJsonDepth); what `take` raises passes through unchanged.
// Elements before a fault in the text have been taken by then.
bool parseJsonArray(const char *text, std::size_t size, const std::function<void(Json &&element)> &take);

} // namespace zorv
