#pragma once

#include <string_view>

namespace zorv {

// The server object types (key and columns of each) as JSON text: the one
// schema compiled into both the program and the server.
std::string_view serverObjectsSchemaJson();

} // namespace zorv
