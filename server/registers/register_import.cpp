/*
 * Imports a register of assets from a CSV file into a new task of an entity, reading the file
 * twice. The first reading maps the header onto fixed columns and the entity's form fields, turns
 * each row into an Asset or a refusal reason, and finds repeated inventory numbers and labels,
 * writing nothing. Only when it allows, the second reading creates a task marked "importing",
 * stores the good rows in batches and finally marks the task "audit"; HalfStored deletes the task
 * and its rows if anything throws first. The numbers and labels kept from the first reading tie
 * the second reading to the same content.
 */
#include "server/registers/register_import.h"

#include "foundation/int_text.h"
#include "foundation/json.h"
#include "foundation/utf8_text.h"
#include "server/registers/csv_text.h"
#include "server/server_error.h"
#include "server/services/entity_forms.h"
#include "server/storage/server_db.h"

#include <QUuid>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>

namespace zorv {

namespace {

// The label kinds readRow accepts: "_com" kinds carry a label number, "_sem" kinds must have none,
// and "multi" kinds set is_multi in the asset's json.
const char *const kKinds[] = {"single_com", "single_sem", "multi_com", "multi_sem"};

std::string lower(std::string s)
{
    // Byte by byte; in the "C" locale only ASCII letters change, and multibyte UTF-8 letters are
    // kept as they are.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Only spaces and tabs are trimmed; a cell of nothing but blanks becomes empty.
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
    // `<=` lets the text after the last separator count as an item; empty items are dropped, so
    // "a;;b;" gives a and b.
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
    // A comma becomes the decimal point only when there is no '.', so "12,5" reads as 12.5, while
    // "1.000,5" keeps its comma and is refused below because stod stops short of the end.
    if (text.find('.') == std::string::npos)
        std::replace(text.begin(), text.end(), ',', '.');
    if (text.empty() || text.size() > 40)
        return std::nullopt;
    size_t used = 0;
    try {
        const double v = std::stod(text, &used);
        // Trailing text, infinity and NaN are refused; stod throws when there are no digits or the
        // value is out of range, and that is caught below.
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
    // Left empty in mapColumns when the list is editable or has no names, which turns the list
    // check off.
    std::string dic; // list the value must come from (empty: any text)
    // The names that a dic or dicmulti value must be one of, taken from the served Dics.
    std::set<std::string> listNames;
};

// The fixed register columns; every other header name must be a form field and is mapped as Field.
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

// One register row as it will be stored; json collects the form-field values plus Tipo_id,
// localizacao and is_multi.
struct Asset
{
    // The reader's row number, counting the header as 1 and blank rows too.
    int row = 0;
    qint64 numero = 0;
    std::string name, tipo, localizacao, etiq, tipoEtiq;
    Json json = Json::object();
};

// The "name" strings in dics[dic]["data"]; entries without a string name are skipped, and a list
// that is absent gives an empty set.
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
    // Keyed in lower case so header names match case-insensitively; when two fields share a
    // lower-case name, the later one replaces the earlier.
    std::map<std::string, const Json *> fields; // lower-case field name -> CustomField row
    for (const Json &f : forms["Tables"]["CustomField"])
        fields[lower(f.value("fieldName", ""))] = &f;

    // Keys are lower case; "tipo" and "tipo_id" are the same column.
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
        // Both tipo spellings are recorded as "tipo", so a header holding "Tipo" and "tipo_id" is
        // refused as a duplicate.
        const std::string canonical = k != known.end() && k->second == Known::Tipo ? "tipo" : name;
        if (!seen.insert(canonical).second)
            throw EServerError("row 1: the column \"" + trimmed(raw) + "\" appears twice");
        // Fixed names are matched before form fields, so a form field with one of these names
        // cannot be filled through the register.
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
        // A missing is_dicEditable counts as 0, so the list is checked.
        const bool editable = jsonInt64(def.value("is_dicEditable", Json(0))).value_or(0) != 0;
        // Only lists that cannot be edited restrict the values; an editable list accepts any text.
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
        // Whole numbers below 9e15 are stored as integers: "12" gives 12, "12,5" gives 12.5.
        if (*v == std::floor(*v) && std::fabs(*v) < 9e15)
            out = static_cast<qint64>(*v);
        else
            out = *v;
    } else if (f.type == "checkbox") {
        const std::string l = lower(text);
        // Compared after lower(), so "SIM" and "Yes" are accepted too.
        if (l == "1" || l == "sim" || l == "s" || l == "yes" || l == "true" || l == "x")
            out = 1;
        else if (l == "0" || l == "não" || l == "nao" || l == "n" || l == "no" || l == "false")
            out = 0;
        else
            return f.fieldName + " \"" + text + "\" is not yes or no (1/0, sim/não)";
    } else if (f.type == "dicmulti") {
        out = Json::array();
        // Items are split on ';' and trimmed, and empty items are dropped: "a; b;" gives
        // ["a","b"], and an empty cell gives [].
        for (const std::string &item : splitList(text, ';')) {
            if (!f.dic.empty() && !f.listNames.count(item))
                return f.fieldName + " \"" + item + "\" is not in the list \"" + f.dic + "\"";
            out.push_back(item);
        }
    } else if (f.type == "dim") {
        // Lower-cased first so that 'X' also splits: "120X60x75" gives {larg:120, prof:60,
        // alt:75}; a negative part or anything other than three parts is refused.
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
        // Every other field type is stored as the trimmed text, checked against the list when the
        // column has one.
        if (!f.dic.empty() && !f.listNames.count(text))
            return f.fieldName + " \"" + text + "\" is not in the list \"" + f.dic + "\"";
        out = text;
    }
    return {};
}

// The asset a row describes, or the reason it cannot be one.
std::string readRow(const csv::Row &row, const std::vector<std::string> &header, const std::vector<Column> &columns,
                    const std::set<std::string> &tipos, Asset &a)
{
    // A CSV fault is reported with its 1-based column and, when the header has that column, the
    // column's name.
    if (!row.error.empty()) {
        const size_t c = static_cast<size_t>(row.badColumn);
        return "column " + std::to_string(c) + (c <= header.size() ? " (" + trimmed(header[c - 1]) + ")" : "") + ": " +
               row.error;
    }
    // The field count must match the header exactly; a missing trailing separator counts as one
    // field short.
    if (row.fields.size() != columns.size())
        return "has " + std::to_string(row.fields.size()) + " fields, the header has " + std::to_string(columns.size());
    for (const std::string &f : row.fields)
        if (!isValidUtf8(f))
            return "is not UTF-8 text (save the file as CSV UTF-8)";
    std::string label;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string cell = trimmed(row.fields[i]);
        switch (columns[i].known) {
        case Known::Numero: {
            // The number must be above 0; 0 elsewhere means an Asset not yet read.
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
            // An empty cell leaves the field out of the json instead of storing an empty value.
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
    // An entity without a "tipo" list accepts any asset type.
    if (!tipos.empty() && !tipos.count(a.tipo))
        return "tipo \"" + a.tipo + "\" is not in the entity's list of asset types";
    if (!label.empty()) {
        const auto n = parseInt64(label);
        if (!n || *n <= 0)
            return "etiqueta \"" + label + "\" is not a label number (a whole number above 0)";
        // Stored as the parsed number's decimal text, so a label always compares by its numeric
        // value.
        a.etiq = std::to_string(*n);
    }
    // With no tipoEtiq given, the kind follows the label: single_com with one, single_sem without.
    if (a.tipoEtiq.empty())
        a.tipoEtiq = a.etiq.empty() ? "single_sem" : "single_com";
    if (std::find_if(std::begin(kKinds), std::end(kKinds), [&](const char *k) { return a.tipoEtiq == k; }) ==
        std::end(kKinds))
        return "tipoEtiq \"" + a.tipoEtiq + "\" is none of single_com, single_sem, multi_com, multi_sem";
    // Only single_com needs a label; multi_com may be left without one.
    if (a.tipoEtiq == "single_com" && a.etiq.empty())
        return "tipoEtiq single_com needs a label number in etiqueta";
    if (a.tipoEtiq.find("_sem") != std::string::npos && !a.etiq.empty())
        return "tipoEtiq " + a.tipoEtiq + " has no label, but etiqueta is " + a.etiq;
    // Set after the form fields, so these keys overwrite any form field of the same name.
    a.json["Tipo_id"] = a.tipo;
    if (!a.localizacao.empty())
        a.json["localizacao"] = a.localizacao;
    if (a.tipoEtiq.rfind("multi", 0) == 0)
        a.json["is_multi"] = true;
    // An asset with no name gets its tipo followed by marca and modelo when they are non-empty
    // text: tipo "Cadeira" with modelo "C2" gives "Cadeira C2".
    if (a.name.empty()) {
        a.name = a.tipo;
        for (const char *part : {"marca", "modelo"})
            if (a.json.contains(part) && a.json[part].is_string() && !a.json[part].get<std::string>().empty())
                a.name += " " + a.json[part].get<std::string>();
    }
    return {};
}

} // namespace

namespace {

// Rows per transaction when storing; HalfStored deletes five times as many (10000) per step.
constexpr int kRowsPerTransaction = 2000;
// The tipo_tarefa that marks a task as being imported; the last batch replaces it with "audit".
const char *const kImporting = "importing";

// One reading of the file: the header mapped, then each row as an asset or the reason it is refused.
class RegisterFile
{
public:
    // Opened in binary mode so that CR bytes reach the reader untouched; a missing header, a
    // header that is not UTF-8, a header fault, or any mapColumns refusal throws here.
    RegisterFile(const std::filesystem::path &path, const Json &forms) : m_in(path, std::ios::binary)
    {
        if (!m_in)
            throw EServerError("cannot read " + path.string());
        // The reader holds a reference to m_in; m_in is declared first, so it is built before the
        // reader and destroyed after it.
        m_reader = std::make_unique<csv::Reader>(m_in);
        csv::Row header;
        if (!m_reader->next(header))
            throw EServerError(std::string("the file is empty: it needs a header row and at least one asset"));
        for (const std::string &name : header.fields)
            if (!isValidUtf8(name))
                throw EServerError(std::string("row 1: the header is not UTF-8 text (save the file as CSV UTF-8)"));
        if (!header.error.empty())
            throw EServerError("row 1, column " + std::to_string(header.badColumn) + ": " + header.error);
        m_header = header.fields;
        m_columns = mapColumns(m_header, forms);
        m_tipos = namesOf(forms["Dics"], "tipo");
    }

    // The next row; false at the end. `reason` is empty for a good asset.
    bool next(Asset &a, std::string &reason)
    {
        if (!m_reader->next(m_row))
            return false;
        // Reset for each row, so no value from the previous row is left in the asset.
        a = Asset();
        a.row = m_row.line;
        reason = readRow(m_row, m_header, m_columns, m_tipos, a);
        return true;
    }

private:
    std::ifstream m_in;
    std::unique_ptr<csv::Reader> m_reader;
    std::vector<std::string> m_header;
    std::vector<Column> m_columns;
    std::set<std::string> m_tipos;
    csv::Row m_row;
};

// Removes a task that was being stored unless it was finished.
class HalfStored
{
public:
    // Holds the task id between started() and finished(); destroying it while an id is held
    // deletes that task's rows and then the task itself.
    explicit HalfStored(ServerDb &db) : m_db(db) {}
    ~HalfStored()
    {
        // Zero means nothing is held: either finished() was called or started() never was.
        if (!m_tarefaId)
            return;
        try {
            // In steps, as it was stored: the server's writers never wait long.
            for (;;) {
                DbTransaction tr(m_db);
                // Each transaction deletes at most 10000 rows; a step that deletes none also
                // removes the task row, in the same transaction, and ends the loop.
                const bool done =
                    m_db.exec("DELETE FROM bens WHERE id IN (SELECT id FROM bens WHERE tarefa_id=? LIMIT ?)",
                              {sqlInt(m_tarefaId), sqlInt(kRowsPerTransaction * 5)}) == 0;
                if (done)
                    m_db.exec("DELETE FROM tarefas WHERE id=?", {sqlInt(m_tarefaId)});
                tr.commit();
                if (done)
                    break;
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "the half-imported task %lld was not removed: %s\n",
                         static_cast<long long>(m_tarefaId), e.what());
        }
    }
    void started(qint64 tarefaId) { m_tarefaId = tarefaId; }
    void finished() { m_tarefaId = 0; }

private:
    ServerDb &m_db;
    qint64 m_tarefaId = 0;
};

} // namespace

RegisterImportResult importRegister(ServerDb &db, const std::filesystem::path &file, const RegisterImport &options)
{
    // The entity must exist and the task name must not be blank before the file is read at all.
    if (!db.value("SELECT count(*) FROM entidades WHERE id=?", {sqlInt(options.entidadeId)}))
        throw EServerError("there is no entity " + std::to_string(options.entidadeId));
    if (trimmed(options.taskName).empty())
        throw EServerError(std::string("the task needs a name (--name)"));
    // The forms are loaded once, so both readings map the header the same way.
    const Json forms = entityForms::served(db, options.entidadeId);

    // First reading: every row checked, nothing written. Only the numbers and
    // labels seen are kept (with the row that has each), for the duplicates.
    RegisterImportResult result;
    // Each number or label maps to the row that had it first; the second reading stores only that
    // row.
    std::unordered_map<qint64, int> numeros, labels;
    int good = 0;
    {
        RegisterFile reader(file, forms);
        Asset a;
        std::string reason;
        bool any = false;
        while (reader.next(a, reason)) {
            any = true;
            if (reason.empty()) {
                // Duplicates are looked for only among rows that are otherwise good: the first row
                // keeps the number and every later one is refused.
                const auto [at, fresh] = numeros.emplace(a.numero, a.row);
                if (!fresh)
                    reason = "numeroInventario " + std::to_string(a.numero) + " is on row " +
                             std::to_string(at->second) + " already";
            }
            if (reason.empty() && !a.etiq.empty()) {
                // etiq comes from to_string in readRow, so parsing it back always succeeds.
                const auto [at, fresh] = labels.emplace(*parseInt64(a.etiq), a.row);
                if (!fresh)
                    reason = "etiqueta " + a.etiq + " is on row " + std::to_string(at->second) + " already";
            }
            if (reason.empty()) {
                ++good;
                continue;
            }
            ++result.refused;
            // Called once for each refused row, in file order.
            if (options.onRefused)
                options.onRefused({a.row, reason});
        }
        // `any` counts refused rows too: only a file with nothing after its header throws here.
        if (!any)
            throw EServerError(std::string("the file has a header row but no asset"));
    }
    // Nothing is written when a row was refused and skipBadRows is off, or when no row is good;
    // tarefaId keeps its initial value.
    if ((result.refused && !options.skipBadRows) || !good)
        return result;

    // Second reading: the good rows stored, a few thousand to a transaction,
    // under a task the field does not see until the last one is in.
    HalfStored guard(db);
    const std::string now = storedNow();
    qint64 auditBem = 0;
    {
        DbTransaction tr(db);
        result.tarefaId =
            db.insert("INSERT INTO tarefas(entidade_id, name, tipo_tarefa, status, obs, user_id, created, updated) "
                      "VALUES(?,?,?,0,?,?,?,?)",
                      {sqlInt(options.entidadeId), sqlText(trimmed(options.taskName)), sqlText(kImporting),
                       sqlText(options.obs), sqlInt(options.userId), sqlText(now), sqlText(now)});
        // The task's audit numbers at once, none of them another import's (they are counted up from here).
        auditBem = db.reserveIds("audit_bem_id", good) - 1;
        tr.commit();
    }
    // The guard takes the task only after its row is committed; from here on, any throw removes
    // it.
    guard.started(result.tarefaId);
    const auto changed = [] {
        return EServerError(std::string("the file changed while it was imported; nothing was stored"));
    };
    // A fresh reading from the start; the header is mapped again, so a header that no longer fits
    // throws before anything is stored.
    RegisterFile reader(file, forms);
    Asset a;
    std::string reason;
    bool more = true;
    while (more) {
        DbTransaction tr(db);
        // Prepared anew in each transaction and released (insert.reset()) before that transaction
        // commits.
        auto insert =
            db.query("INSERT INTO bens(tarefa_id, xrec_id, numero_inventario, name, tipo_etiq, etiq, name_tipo, "
                     "name_localiz, register_localiz, audit_bem_id, json, sent, updated) "
                     "VALUES(?,?,?,?,?,?,?,?,?,?,?,0,?)");
        int inBatch = 0;
        // `more` turning false ends the inner loop and, after this batch, the outer one.
        while (inBatch < kRowsPerTransaction && (more = reader.next(a, reason))) {
            // Only the rows the first reading kept; a file that changed since then is refused.
            if (!reason.empty())
                continue;
            const auto n = numeros.find(a.numero);
            const auto l = a.etiq.empty() ? labels.end() : labels.find(*parseInt64(a.etiq));
            // A good row whose number or label the first reading never saw can only mean the file
            // changed, and the import is abandoned.
            if (n == numeros.end() || (!a.etiq.empty() && l == labels.end()))
                throw changed();
            // The first reading refused these rows as repeats; readRow alone does not catch
            // repeats, so they are skipped here.
            if (n->second != a.row || (l != labels.end() && l->second != a.row))
                continue; // the second of a number or label
            // Each row gets a fresh upper-case UUID without braces as xrec_id; the location fills
            // both name_localiz and register_localiz.
            insert->bindAll({sqlInt(result.tarefaId),
                             QVariant(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()), sqlInt(a.numero),
                             sqlText(a.name), sqlText(a.tipoEtiq), sqlText(a.etiq), sqlText(a.tipo),
                             sqlText(a.localizacao), sqlText(a.localizacao), sqlInt(++auditBem), sqlText(a.json.dump()),
                             sqlText(now)});
            insert->step();
            insert->reset();
            ++result.imported;
            ++inBatch;
        }
        insert.reset();
        if (!more) {
            // A count that differs from the first reading's means the file changed, and the throw
            // lets the guard remove the task.
            if (result.imported != good)
                throw changed();
            // The task becomes "audit" in the same transaction as the last batch, so it never
            // appears with only part of its rows.
            db.exec("UPDATE tarefas SET tipo_tarefa='audit', updated=? WHERE id=?",
                    {sqlText(storedNow()), sqlInt(result.tarefaId)});
        }
        tr.commit();
    }
    // Released only after the last commit, so the finished task is kept.
    guard.finished();
    return result;
}

} // namespace zorv
