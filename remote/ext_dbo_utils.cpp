/*
 * Parses the shared server-objects schema once and builds empty in-memory tables shaped by it.
 * loadSchema walks the schema's top-level object, where each entry is one type with an optional
 * "key" (default "id") and a "columns" array. schema() caches the result, so the first call does
 * the parsing and every later call shares it. getMT returns null for an unknown type, and require
 * turns that into an exception.
 */
#include "remote/ext_dbo_utils.h"

#include "foundation/json.h"
#include "foundation/server_objects_schema.h"

#include <map>
#include <vector>

namespace zorv {

namespace {

struct TypeDef
{
    QString key;
    std::vector<FieldDef> columns;
};

struct Schema
{
    QStringList names;
    std::map<QString, TypeDef> types;
};

// A column is an array of at least a name string and a kind string, with an optional integer size
// third. A shorter or non-string column throws naming the type, and an unknown kind throws naming
// "type.column". A third element that is not an integer is ignored.
FieldDef readColumn(const QString &type, const Json &column)
{
    FieldDef def;
    if (!column.is_array() || column.size() < 2 || !column[0].is_string() || !column[1].is_string())
        throw Exception(QStringLiteral("Bad column in the schema of ") + type);
    def.name = qs(column[0].get<std::string>());
    if (!fieldKindFromName(qs(column[1].get<std::string>()), def.kind))
        throw Exception(QStringLiteral("Unknown column kind in the schema of ") + type + QLatin1Char('.') + def.name);
    if (column.size() > 2 && column[2].is_number_integer())
        def.size = column[2].get<int>();
    return def;
}

Schema loadSchema()
{
    const Json doc = parseJson(std::string(serverObjectsSchemaJson()));
    Schema schema;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const QString name = qs(it.key());
        TypeDef def;
        def.key = qs(it.value().value("key", std::string("id")));
        for (const Json &column : it.value().value("columns", Json::array()))
            def.columns.push_back(readColumn(name, column));
        // names keeps the order in which the document is iterated, while the map serves only
        // lookups by exact name.
        schema.names << name;
        schema.types.emplace(name, std::move(def));
    }
    return schema;
}

const Schema &schema()
{
    // A function-local static is built on first use under the language's thread-safe
    // initialization. If loadSchema throws, the next call tries again.
    static const Schema s = loadSchema();
    return s;
}

} // namespace

std::unique_ptr<MemTable> TExtDBOUtils::getMT(const QString &dboName)
{
    const auto found = schema().types.find(dboName);
    if (found == schema().types.end())
        return nullptr;
    auto mt = std::make_unique<MemTable>();
    for (const FieldDef &column : found->second.columns)
        mt->addField(column.name, column.kind, column.size);
    // The key is set before open so the table opens with its primary index.
    mt->setPrimaryKey(found->second.key);
    mt->open();
    return mt;
}

QStringList TExtDBOUtils::typeNames()
{
    return schema().names;
}

std::unique_ptr<MemTable> TExtDBOUtils::require(const QString &dboName)
{
    auto mt = getMT(dboName);
    if (!mt)
        throw Exception(QStringLiteral("Unknown server object type ") + dboName);
    return mt;
}

} // namespace zorv
