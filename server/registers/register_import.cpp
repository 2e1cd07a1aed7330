#include "server/registers/register_import.h"

#include "foundation/int_text.h"
#include "foundation/json.h"
#include "server/registers/csv_text.h"
#include "server/server_error.h"
#include "server/services/entity_forms.h"
#include "server/storage/server_db.h"

#include <QUuid>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

namespace zorv {

namespace {

const char *const kKinds[] = {"single_com", "single_sem", "multi_com", "multi_sem"};

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trimmed(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::vector<std::string> splitList(const std::string &text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        const std::string item = trimmed(text.substr(start, end - start));
        if (!item.empty())
            out.push_back(item);
        start = end + 1;
    }
    return out;
}

// "12.5" or "12,5"; nothing for anything else.
std::optional<double> parseNumber(std::string text)
{
    text = trimmed(text);
    if (text.find('.') == std::string::npos)
        std::replace(text.begin(), text.end(), ',', '.');
    if (text.empty() || text.size() > 40)
        return std::nullopt;
    size_t used = 0;
    try {
        const double v = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(v))
            return std::nullopt;
        return v;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The field of the form a column names, and how its text becomes a value.
struct FieldColumn
{
    std::string fieldName;
    std::string type;
    std::string dic; // list the value must come from (empty: any text)
    std::set<std::string> listNames;
};

enum class Known
{
    Numero,
    Tipo,
    Localizacao,
    Name,
    Etiqueta,
    TipoEtiq,
    Field
};

struct Column
{
    Known known = Known::Field;
    FieldColumn field;
};

struct Asset
{
    int row = 0;
    qint64 numero = 0;
    std::string name, tipo, localizacao, etiq, tipoEtiq;
    Json json = Json::object();
};

std::set<std::string> namesOf(const Json &dics, const std::string &dic)
{
    std::set<std::string> names;
    if (!dics.contains(dic))
        return names;
    for (const Json &e : dics[dic]["data"])
        if (e.contains("name") && e["name"].is_string())
            names.insert(e["name"].get<std::string>());
    return names;
}

std::vector<Column> mapColumns(const std::vector<std::string> &header, const Json &forms)
{
    const Json &dics = forms["Dics"];
    std::map<std::string, const Json *> fields; // lower-case field name -> CustomField row
    for (const Json &f : forms["Tables"]["CustomField"])
        fields[lower(f.value("fieldName", ""))] = &f;

    static const std::map<std::string, Known> known = {
        {"numeroinventario", Known::Numero}, {"tipo", Known::Tipo}, {"tipo_id", Known::Tipo},
        {"localizacao", Known::Localizacao}, {"name", Known::Name}, {"etiqueta", Known::Etiqueta},
        {"tipoetiq", Known::TipoEtiq}};
    std::vector<Column> columns;
    std::set<std::string> seen;
    for (const std::string &raw : header) {
        const std::string name = lower(trimmed(raw));
        if (name.empty())
            throw EServerError(std::string("row 1: a column has no name"));
        const auto k = known.find(name);
        const std::string canonical = k != known.end() && k->second == Known::Tipo ? "tipo" : name;
        if (!seen.insert(canonical).second)
            throw EServerError("row 1: the column \"" + trimmed(raw) + "\" appears twice");
        if (k != known.end()) {
            columns.push_back({k->second, {}});
            continue;
        }
        const auto f = fields.find(name);
        if (f == fields.end())
            throw EServerError("row 1: the column \"" + trimmed(raw) +
                               "\" is neither numeroInventario, tipo, localizacao, name, etiqueta or tipoEtiq nor a "
                               "field of the entity's form");
        const Json &def = *f->second;
        Column c;
        c.field.fieldName = def.value("fieldName", "");
        c.field.type = def.value("fieldtype", "");
        if (c.field.type == "conjfunc" || c.field.type == "classificador")
            throw EServerError("row 1: the column \"" + trimmed(raw) + "\" is a " + c.field.type +
                               " field, which a register cannot fill");
        const bool editable = jsonInt64(def.value("is_dicEditable", Json(0))).value_or(0) != 0;
        if ((c.field.type == "dic" || c.field.type == "dicmulti") && !editable) {
            c.field.dic = def.value("dic", "");
            c.field.listNames = namesOf(dics, c.field.dic);
            if (c.field.listNames.empty())
                c.field.dic.clear(); // an empty list checks nothing
        }
        columns.push_back(c);
    }
    for (const char *required : {"numeroinventario", "tipo"})
        if (!seen.count(required))
            throw EServerError(std::string("row 1: the column \"") +
                               (std::string(required) == "tipo" ? "tipo" : "numeroInventario") + "\" is missing");
    return columns;
}

// One value of a form field from its cell; an error text when it does not fit.
std::string fieldValue(const FieldColumn &f, const std::string &cell, Json &out)
{
    const std::string text = trimmed(cell);
    if (f.type == "numeric") {
        const auto v = parseNumber(text);
        if (!v)
            return f.fieldName + " \"" + text + "\" is not a number";
        if (*v == std::floor(*v) && std::fabs(*v) < 9e15)
            out = static_cast<qint64>(*v);
        else
            out = *v;
    } else if (f.type == "checkbox") {
        const std::string l = lower(text);
        if (l == "1" || l == "sim" || l == "s" || l == "yes" || l == "true" || l == "x")
            out = 1;
        else if (l == "0" || l == "não" || l == "nao" || l == "n" || l == "no" || l == "false")
            out = 0;
        else
            return f.fieldName + " \"" + text + "\" is not yes or no (1/0, sim/não)";
    } else if (f.type == "dicmulti") {
        out = Json::array();
        for (const std::string &item : splitList(text, ';')) {
            if (!f.dic.empty() && !f.listNames.count(item))
                return f.fieldName + " \"" + item + "\" is not in the list \"" + f.dic + "\"";
            out.push_back(item);
        }
    } else if (f.type == "dim") {
        std::vector<std::string> parts = splitList(lower(text), 'x');
        const char *names[] = {"larg", "prof", "alt"};
        if (parts.size() != 3)
            return f.fieldName + " \"" + text + "\" is not width x depth x height (e.g. 120x60x75)";
        out = Json::object();
        for (size_t i = 0; i < 3; ++i) {
            const auto v = parseNumber(parts[i]);
            if (!v || *v < 0)
                return f.fieldName + " \"" + text + "\" is not width x depth x height (e.g. 120x60x75)";
            out[names[i]] = *v == std::floor(*v) ? Json(static_cast<qint64>(*v)) : Json(*v);
        }
    } else {
        if (!f.dic.empty() && !f.listNames.count(text))
            return f.fieldName + " \"" + text + "\" is not in the list \"" + f.dic + "\"";
        out = text;
    }
    return {};
}

// The asset a row describes, or the reason it cannot be one.
std::string readRow(const csv::Row &row, const std::vector<Column> &columns, const std::set<std::string> &tipos,
                    Asset &a)
{
    if (row.fields.size() != columns.size())
        return "has " + std::to_string(row.fields.size()) + " fields, the header has " + std::to_string(columns.size());
    for (const std::string &f : row.fields)
        if (!csv::isValidUtf8(f))
            return "is not UTF-8 text (save the file as CSV UTF-8)";
    std::string label;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string cell = trimmed(row.fields[i]);
        switch (columns[i].known) {
        case Known::Numero: {
            const auto n = parseInt64(cell);
            if (!n || *n <= 0)
                return "numeroInventario \"" + cell + "\" is not a whole number above 0";
            a.numero = *n;
            break;
        }
        case Known::Tipo:
            a.tipo = cell;
            break;
        case Known::Localizacao:
            a.localizacao = cell;
            break;
        case Known::Name:
            a.name = cell;
            break;
        case Known::Etiqueta:
            label = cell;
            break;
        case Known::TipoEtiq:
            a.tipoEtiq = lower(cell);
            break;
        case Known::Field:
            if (cell.empty())
                break;
            Json value;
            const std::string error = fieldValue(columns[i].field, cell, value);
            if (!error.empty())
                return error;
            a.json[columns[i].field.fieldName] = value;
            break;
        }
    }
    if (a.tipo.empty())
        return "tipo is empty";
    if (!tipos.empty() && !tipos.count(a.tipo))
        return "tipo \"" + a.tipo + "\" is not in the entity's list of asset types";
    if (!label.empty()) {
        const auto n = parseInt64(label);
        if (!n || *n <= 0)
            return "etiqueta \"" + label + "\" is not a label number (a whole number above 0)";
        a.etiq = std::to_string(*n);
    }
    if (a.tipoEtiq.empty())
        a.tipoEtiq = a.etiq.empty() ? "single_sem" : "single_com";
    if (std::find_if(std::begin(kKinds), std::end(kKinds), [&](const char *k) { return a.tipoEtiq == k; }) ==
        std::end(kKinds))
        return "tipoEtiq \"" + a.tipoEtiq + "\" is none of single_com, single_sem, multi_com, multi_sem";
    if (a.tipoEtiq == "single_com" && a.etiq.empty())
        return "tipoEtiq single_com needs a label number in etiqueta";
    if (a.tipoEtiq.find("_sem") != std::string::npos && !a.etiq.empty())
        return "tipoEtiq " + a.tipoEtiq + " has no label, but etiqueta is " + a.etiq;
    a.json["Tipo_id"] = a.tipo;
    if (!a.localizacao.empty())
        a.json["localizacao"] = a.localizacao;
    if (a.tipoEtiq.rfind("multi", 0) == 0)
        a.json["is_multi"] = true;
    if (a.name.empty()) {
        a.name = a.tipo;
        for (const char *part : {"marca", "modelo"})
            if (a.json.contains(part) && a.json[part].is_string() && !a.json[part].get<std::string>().empty())
                a.name += " " + a.json[part].get<std::string>();
    }
    return {};
}

} // namespace

RegisterImportResult importRegister(ServerDb &db, const std::string &csvText, const RegisterImport &options)
{
    if (!db.value("SELECT count(*) FROM entidades WHERE id=?", {sqlInt(options.entidadeId)}))
        throw EServerError("there is no entity " + std::to_string(options.entidadeId));
    if (trimmed(options.taskName).empty())
        throw EServerError(std::string("the task needs a name (--name)"));
    const std::vector<csv::Row> rows = csv::parse(csvText, csv::guessSeparator(csvText));
    if (rows.empty())
        throw EServerError(std::string("the file is empty: it needs a header row and at least one asset"));
    if (!csv::isValidUtf8(csvText.substr(0, csvText.find('\n'))))
        throw EServerError(std::string("row 1: the header is not UTF-8 text (save the file as CSV UTF-8)"));
    const Json forms = entityForms::served(db, options.entidadeId);
    const std::vector<Column> columns = mapColumns(rows[0].fields, forms);
    if (rows.size() == 1)
        throw EServerError(std::string("the file has a header row but no asset"));
    const std::set<std::string> tipos = namesOf(forms["Dics"], "tipo");

    RegisterImportResult result;
    std::vector<Asset> assets;
    assets.reserve(rows.size() - 1);
    std::map<qint64, int> numeros, labels; // number -> row that has it
    for (size_t r = 1; r < rows.size(); ++r) {
        Asset a;
        a.row = rows[r].line;
        std::string reason = readRow(rows[r], columns, tipos, a);
        if (reason.empty()) {
            const auto [at, fresh] = numeros.emplace(a.numero, a.row);
            if (!fresh)
                reason = "numeroInventario " + std::to_string(a.numero) + " is on row " + std::to_string(at->second) +
                         " already";
        }
        if (reason.empty() && !a.etiq.empty()) {
            const auto [at, fresh] = labels.emplace(*parseInt64(a.etiq), a.row);
            if (!fresh)
                reason = "etiqueta " + a.etiq + " is on row " + std::to_string(at->second) + " already";
        }
        if (!reason.empty()) {
            result.refused.push_back({a.row, reason});
            continue;
        }
        assets.push_back(std::move(a));
    }
    if ((!result.refused.empty() && !options.skipBadRows) || assets.empty())
        return result;

    const std::string now = nowText();
    db.exec("INSERT INTO tarefas(entidade_id, name, tipo_tarefa, status, obs, user_id, created, updated) "
            "VALUES(?,?,'audit',0,?,?,?,?)",
            {sqlInt(options.entidadeId), sqlText(trimmed(options.taskName)), sqlText(options.obs),
             sqlInt(options.userId), sqlText(now), sqlText(now)});
    result.tarefaId = db.lastId();
    qint64 auditBem = db.value("SELECT coalesce(max(audit_bem_id), 0) FROM bens");
    auto insert = db.query("INSERT INTO bens(tarefa_id, xrec_id, numero_inventario, name, tipo_etiq, etiq, name_tipo, "
                           "name_localiz, register_localiz, audit_bem_id, json, sent, updated) "
                           "VALUES(?,?,?,?,?,?,?,?,?,?,?,0,?)");
    for (const Asset &a : assets) {
        insert->bindAll({sqlInt(result.tarefaId),
                         QVariant(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()), sqlInt(a.numero),
                         sqlText(a.name), sqlText(a.tipoEtiq), sqlText(a.etiq), sqlText(a.tipo), sqlText(a.localizacao),
                         sqlText(a.localizacao), sqlInt(++auditBem), sqlText(a.json.dump()), sqlText(now)});
        insert->step();
        insert->reset();
        ++result.imported;
    }
    return result;
}

} // namespace zorv
