#pragma once

#include "foundation/json.h"

#include <string>

namespace zorv::schema {

// The shared description of the server's object types, compiled in.
const Json &serverObjectTypes();
// One row of `type` with every column of the type, in the type's column
// order; a column missing from `values` gets the empty value of its kind.
Json shapeRow(const std::string &type, const Json &values);

} // namespace zorv::schema
