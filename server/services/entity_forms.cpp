/*
 * Serves, checks and stores an entity's forms document. served() returns the entity's own stored
 * document or, when it has none, assembles one from the shared form_objects, dics and dic_entries
 * tables. checked() checks an uploaded document whole, gathering faults in a Faults collector and
 * throwing one EServerError that lists them. It returns a reshaped copy that store() writes as the
 * entity's row. served() parses stored text without checking it again, so what store() receives
 * should come from checked().
 */
#include "server/services/entity_forms.h"

#include "server/server_error.h"
#include "server/storage/server_db.h"
#include "server/storage/server_schema.h"

#include <set>
#include <vector>

namespace zorv::entityForms {

namespace {

// checked() spells out the same ten names in its message, so the two lists change together.
const char *const kFieldTypes[] = {"string", "memo",    "dic",      "dicmulti", "tipo",
                                   "dim",    "numeric", "conjfunc", "checkbox", "classificador"};

// Rows come in sorter order, then by id. Each row is reshaped by schema::shapeRow into the form
// that is served.
Json globalTable(ServerDb &db, const char *type)
{
    Json rows = Json::array();
    auto q = db.query("SELECT data FROM form_objects WHERE type=? ORDER BY sorter, id", {sqlText(type)});
    while (q->step())
        rows.push_back(schema::shapeRow(type, parseJson(q->text(0))));
    return rows;
}

// Runs two passes. The first creates every list, keyed by id, with an empty "data" array. The
// second appends entries ordered by list, name and id.
Json globalDics(ServerDb &db)
{
    Json dics = Json::object();
    auto d = db.query("SELECT id, name, literal FROM dics ORDER BY sorter, id");
    while (d->step()) {
        const std::string id = d->text(0).toStdString();
        dics[id] = {{"id", id}, {"name", d->text(1).toStdString()}, {"literal", d->int64(2)}, {"data", Json::array()}};
    }
    auto e = db.query("SELECT dic, id, name, code, parent_name, parent_id, taxa_amortiz, path_name, tipo_ficha_id, "
                      "tipo_classificador_id FROM dic_entries ORDER BY dic, name, id");
    while (e->step()) {
        const std::string dic = e->text(0).toStdString();
        // Entries whose list was not found in the first query are dropped.
        if (!dics.contains(dic))
            continue;
        Json entry = {{"id", e->int64(1)}, {"name", e->text(2).toStdString()}};
        // Optional members are added only when present. The parent's name and id come together,
        // the path name comes with the value of column 6, and zero type ids are left out.
        if (!e->text(3).isEmpty())
            entry["code"] = e->text(3).toStdString();
        if (!e->text(4).isEmpty()) {
            entry["parentName"] = e->text(4).toStdString();
            entry["Parent_id"] = e->int64(5);
        }
        if (!e->text(7).isEmpty()) {
            entry["pathName"] = e->text(7).toStdString();
            entry["taxaAmortizPerc"] = e->real(6);
        }
        if (e->int64(8))
            entry["TipoFicha_id"] = e->int64(8);
        if (e->int64(9))
            entry["TipoClassificador_id"] = e->int64(9);
        dics[dic]["data"].push_back(entry);
    }
    return dics;
}

// Collects faults with where they are; the check goes on after each so one run names many.
class Faults
{
public:
    void add(const std::string &where, const std::string &what)
    {
        // Only the first 20 messages are kept, but every fault is counted.
        if (m_lines.size() < 20)
            m_lines.push_back(where + ": " + what);
        ++m_count;
    }
    void throwIfAny() const
    {
        if (!m_count)
            return;
        std::string text =
            "the forms file was not loaded (" + std::to_string(m_count) + " fault" + (m_count == 1 ? "" : "s") + "):";
        for (const auto &line : m_lines)
            text += "\n  " + line;
        if (m_count > m_lines.size())
            text += "\n  ...";
        throw EServerError(text);
    }

private:
    std::vector<std::string> m_lines;
    size_t m_count = 0;
};

std::optional<qint64> intMember(const Json &obj, const char *name)
{
    // Only integer JSON numbers count. A float such as 3.5 or a string such as "3" gives nullopt,
    // and callers report it as a wrong id.
    if (!obj.contains(name) || !obj[name].is_number_integer())
        return std::nullopt;
    return obj[name].get<qint64>();
}

std::string textMember(const Json &obj, const char *name)
{
    // An absent member and one that is not text both read as an empty string, so callers treat
    // them the same as empty text.
    return obj.contains(name) && obj[name].is_string() ? obj[name].get<std::string>() : std::string();
}

// Every column a row carries must be of its column's kind, as the program reads them.
void checkKinds(const std::string &type, const Json &row, const std::string &where, Faults &faults)
{
    // Each schema column is a pair [name, kind]. Columns the row does not carry, or carries as
    // null, are not checked.
    for (const Json &column : schema::serverObjectTypes()[type]["columns"]) {
        const std::string name = column[0].get<std::string>();
        if (!row.contains(name) || row[name].is_null())
            continue;
        const std::string kind = column[1].get<std::string>();
        const Json &v = row[name];
        // Text kinds need a string and float or currency need any number. Boolean accepts
        // true/false or an integer, and every other kind needs an integer.
        const bool ok = kind == "string" || kind == "memo" || kind == "datetime" || kind == "date" ? v.is_string()
                        : kind == "float" || kind == "currency"                                    ? v.is_number()
                        : kind == "boolean" ? v.is_boolean() || v.is_number_integer()
                                            : v.is_number_integer();
        if (!ok)
            faults.add(where, "\"" + name + "\" must be " + (kind == "float" ? "a number" : kind));
    }
}

} // namespace

bool isKnownFieldType(const std::string &type)
{
    for (const char *t : kFieldTypes)
        if (type == t)
            return true;
    return false;
}

Json served(ServerDb &db, qint64 entidadeId)
{
    // An empty result means the entity has stored no document, and the shared tables are served
    // instead.
    const std::string own = db.text("SELECT doc FROM entidade_forms WHERE entidade_id=?", {sqlInt(entidadeId)});
    if (!own.empty())
        return parseJson(own);
    Json doc = Json::object();
    doc["Tables"] = {{"GrupoCampos", globalTable(db, "GrupoCampos")}, {"CustomField", globalTable(db, "CustomField")}};
    doc["Dics"] = globalDics(db);
    return doc;
}

Json checked(const Json &doc)
{
    Faults faults;
    // A wrong top-level shape throws at once instead of being collected, since nothing below it
    // can be checked.
    if (!doc.is_object() || !doc.contains("Tables") || !doc["Tables"].is_object() || !doc.contains("Dics") ||
        !doc["Dics"].is_object())
        throw EServerError(std::string(
            "the forms file must be an object {\"Tables\": {\"GrupoCampos\": [...], \"CustomField\": [...]}, "
            "\"Dics\": {...}}"));
    const Json &tables = doc["Tables"];
    for (const char *t : {"GrupoCampos", "CustomField"})
        if (!tables.contains(t) || !tables[t].is_array())
            throw EServerError(std::string("the forms file has no array Tables.") + t);

    Json out = Json::object();
    out["Tables"] = {{"GrupoCampos", Json::array()}, {"CustomField", Json::array()}};

    // Value lists first: the fields name them.
    Json dics = Json::object();
    // A list whose key or shape is wrong is skipped whole and never reaches dics, so every field
    // naming it faults too.
    for (const auto &[key, dic] : doc["Dics"].items()) {
        const std::string where = "Dics." + key;
        if (key.empty() || key.size() > 100) {
            faults.add(where, "a list id has 1 to 100 characters");
            continue;
        }
        if (!dic.is_object() || !dic.contains("data") || !dic["data"].is_array()) {
            faults.add(where, "must be an object with \"name\" and an array \"data\"");
            continue;
        }
        if (textMember(dic, "id") != key)
            faults.add(where, "\"id\" must be \"" + key + "\"");
        if (textMember(dic, "name").empty())
            faults.add(where, "\"name\" must be a non-empty text");
        // Ids are unique within one list only. The same id may appear in another list.
        std::set<qint64> ids;
        size_t i = 0;
        for (const Json &entry : dic["data"]) {
            const std::string at = where + ".data[" + std::to_string(i++) + "]";
            // An entry that is not an object yields both the id fault and the name fault.
            const auto id = entry.is_object() ? intMember(entry, "id") : std::nullopt;
            if (!id || *id <= 0)
                faults.add(at, "\"id\" must be a whole number above 0");
            else if (!ids.insert(*id).second)
                faults.add(at, "id " + std::to_string(*id) + " appears twice in the list");
            if (!entry.is_object() || textMember(entry, "name").empty())
                faults.add(at, "\"name\" must be a non-empty text");
        }
        // The list is kept even when its entries faulted, since any fault makes throwIfAny() throw
        // before anything is returned.
        Json kept = dic;
        // Read as the field program reads it: a number, a boolean or text.
        kept["literal"] = jsonMemberFlag(dic, "literal") ? 1 : 0;
        dics[key] = kept;
    }
    // Checked after all lists, so the fault appears only when no well-formed list "tipo" exists.
    if (!dics.contains("tipo"))
        faults.add("Dics", "the list \"tipo\" (asset types) is missing; the program cannot send records without it");

    // The group ids collected here are what the field check below tests against, so groups must be
    // checked before fields.
    std::set<qint64> groupIds;
    size_t i = 0;
    for (const Json &row : tables["GrupoCampos"]) {
        const std::string where = "GrupoCampos[" + std::to_string(i++) + "]";
        if (!row.is_object()) {
            faults.add(where, "must be an object");
            continue;
        }
        const auto id = intMember(row, "id");
        if (!id || *id <= 0)
            faults.add(where, "\"id\" must be a whole number above 0");
        else if (!groupIds.insert(*id).second)
            faults.add(where, "id " + std::to_string(*id) + " appears twice");
        if (textMember(row, "name").empty())
            faults.add(where, "\"name\" must be a non-empty text");
        checkKinds("GrupoCampos", row, where, faults);
        // Faulty rows are shaped too, because the output is returned only when no fault was found.
        out["Tables"]["GrupoCampos"].push_back(schema::shapeRow("GrupoCampos", row));
    }

    std::set<qint64> fieldIds;
    std::set<std::string> fieldNames;
    i = 0;
    for (const Json &row : tables["CustomField"]) {
        // Messages name the field where it has one, for example CustomField[3] ("cor").
        std::string where = "CustomField[" + std::to_string(i++) + "]";
        if (!row.is_object()) {
            faults.add(where, "must be an object");
            continue;
        }
        const std::string name = textMember(row, "fieldName");
        if (!name.empty())
            where += " (\"" + name + "\")";
        const auto id = intMember(row, "id");
        if (!id || *id <= 0)
            faults.add(where, "\"id\" must be a whole number above 0");
        else if (!fieldIds.insert(*id).second)
            faults.add(where, "id " + std::to_string(*id) + " appears twice");
        if (name.empty())
            faults.add(where, "\"fieldName\" must be a non-empty text");
        else if (!fieldNames.insert(name).second)
            faults.add(where, "the field name appears twice");
        const std::string type = textMember(row, "fieldtype");
        if (!isKnownFieldType(type))
            faults.add(where, "\"fieldtype\" \"" + type +
                                  "\" is none of string, memo, dic, dicmulti, tipo, dim, numeric, conjfunc, checkbox, "
                                  "classificador");
        // A missing group reads as 0, which can never be a valid group id, because group ids must
        // be above 0.
        const qint64 group = intMember(row, "GrupoCampos_id").value_or(0);
        // Header fields need no group. Every other field must name one of the file's groups.
        const bool header = intMember(row, "is_headerfield").value_or(0) != 0;
        if (!header && !groupIds.count(group))
            faults.add(where, "\"GrupoCampos_id\" " + std::to_string(group) + " names no group of the file");
        const std::string dic = textMember(row, "dic");
        if (!dic.empty() && !dics.contains(dic))
            faults.add(where, "the list \"" + dic + "\" is not in Dics");
        // These four types read their values from a list, so they must name one in "dic".
        if ((type == "dic" || type == "dicmulti" || type == "tipo" || type == "classificador") && dic.empty())
            faults.add(where, "a \"" + type + "\" field must name its list in \"dic\"");
        checkKinds("CustomField", row, where, faults);
        out["Tables"]["CustomField"].push_back(schema::shapeRow("CustomField", row));
    }
    // The check throws here, so a partly built output is never returned.
    faults.throwIfAny();
    out["Dics"] = dics;
    return out;
}

void store(ServerDb &db, qint64 entidadeId, const Json &checkedDoc)
{
    // One row per entity: a second load replaces the document and the load time.
    db.exec("INSERT INTO entidade_forms(entidade_id, doc, loaded) VALUES(?,?,?) "
            "ON CONFLICT(entidade_id) DO UPDATE SET doc=excluded.doc, loaded=excluded.loaded",
            {sqlInt(entidadeId), sqlText(checkedDoc.dump()), sqlText(storedNow())});
}

} // namespace zorv::entityForms
