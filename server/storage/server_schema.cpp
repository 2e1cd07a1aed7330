/*
 * Gives rows of server object types every column their type declares, in declaration order,
 * filling absent columns with an empty value of the column's kind. The type list comes from the
 * compiled-in schema JSON, which is parsed once on first use and then shared.
 */
#include "server/storage/server_schema.h"

#include "foundation/server_objects_schema.h"
#include "server/server_error.h"

namespace zorv::schema {

namespace {

// Kinds not named here, such as date and datetime, fall through to null.
Json emptyValue(const std::string &kind)
{
    if (kind == "string" || kind == "memo")
        return "";
    if (kind == "integer" || kind == "largeint" || kind == "byte")
        return 0;
    if (kind == "float" || kind == "currency")
        return 0.0;
    if (kind == "boolean")
        return false;
    return nullptr; // date and datetime: not set
}

} // namespace

const Json &serverObjectTypes()
{
    // The function-local static is parsed on the first call only; later calls get the same object.
    static const Json types = parseJson(std::string(serverObjectsSchemaJson()));
    return types;
}

Json shapeRow(const std::string &type, const Json &values)
{
    const Json &types = serverObjectTypes();
    if (!types.contains(type))
        throw EServerError("Unknown server object type: " + type);
    Json row = Json::object();
    for (const Json &column : types[type]["columns"]) {
        const std::string name = column[0].get<std::string>();
        // Each column is a [name, kind] pair; keys of `values` that are not columns of the type
        // are not copied.
        row[name] = values.contains(name) ? values[name] : emptyValue(column[1].get<std::string>());
    }
    return row;
}

} // namespace zorv::schema
