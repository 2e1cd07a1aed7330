/*
 * Turns one task's stored records into an export that people and spreadsheets can open.
 * readTaskExport walks the task's live records once, in inventory-number order, and writes each
 * one as a CSV row and a JSON array element as it goes, while collecting the list of attachment
 * files to copy. fieldText and spreadsheetSafe shape each cell. writeExportFolder or
 * writeExportZip then takes the returned TaskExport and packs both written files and the
 * attachments under files/<record>/. Both writers refuse a target that already exists and remove
 * what they built when a step fails.
 */
#include "server/registers/task_export.h"

#include "server/registers/csv_text.h"
#include "server/server_error.h"
#include "server/services/entity_forms.h"
#include "server/storage/server_db.h"
#include "server/storage/upload_store.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <string_view>
#include <zip.h>

namespace zorv {

namespace fs = std::filesystem;

// Recursive: each array item and each dimension part goes through fieldText again, so [true, "a"]
// gives "1; a" and {"larg":2,"prof":3,"alt":4} gives "2x3x4".
std::string fieldText(const Json &v)
{
    if (v.is_null())
        return {};
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_boolean())
        return v.get<bool>() ? "1" : "0";
    if (v.is_array()) {
        std::string out;
        for (const Json &item : v)
            out += (out.empty() ? "" : "; ") + fieldText(item);
        return out;
    }
    // Only an object with exactly these three keys counts as a dimension; an object with a fourth
    // key falls through to the JSON text below.
    if (v.is_object() && v.size() == 3 && v.contains("larg") && v.contains("prof") && v.contains("alt"))
        return fieldText(v["larg"]) + "x" + fieldText(v["prof"]) + "x" + fieldText(v["alt"]);
    // Numbers and other objects become compact JSON text (12.5 gives "12.5"); invalid UTF-8 is
    // replaced instead of thrown on, so one bad value cannot stop the export.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string spreadsheetSafe(const std::string &cell)
{
    if (cell.empty() || std::string_view("=+-@\t\r").find(cell[0]) == std::string_view::npos)
        return cell;
    // A number with its sign is a number to a spreadsheet, not a formula.
    size_t i = (cell[0] == '-' || cell[0] == '+') ? 1 : 0;
    size_t digits = 0, points = 0;
    // Counts digits and accepts a single '.' or ','; a second one, or any other character, ends
    // the loop early.
    for (; i < cell.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(cell[i])))
            ++digits;
        else if ((cell[i] == '.' || cell[i] == ',') && !points++)
            continue;
        else
            break;
    }
    // The cell is kept only when the whole cell was consumed, holds a digit and ends in one:
    // "-12.5" stays, while "-", "-12." and "=1+2" all get the quote.
    if (i == cell.size() && digits > 0 && std::isdigit(static_cast<unsigned char>(cell.back())))
        return cell;
    return "'" + cell;
}

namespace {

// Writes and checks a file of the export as it grows.
class OutFile
{
public:
    explicit OutFile(const fs::path &path) : m_path(path), m_out(path, std::ios::binary | std::ios::trunc)
    {
        if (!m_out)
            throw EServerError("cannot write " + path.string());
    }
    // Each write is not checked on its own: a failed write sets the stream's error state, and
    // close() reports it.
    OutFile &operator<<(const std::string &text)
    {
        m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return *this;
    }
    void close()
    {
        // Closing flushes the buffer, so a full disk may show only here; this is why both files
        // are closed and checked before the export is returned.
        m_out.close();
        if (!m_out)
            throw EServerError("cannot write " + m_path.string());
    }

private:
    fs::path m_path;
    std::ofstream m_out;
};

// Takes the cells by value because each one is rewritten in place before the line is joined with
// the chosen separator.
std::string csvLine(std::vector<std::string> cells, char separator)
{
    for (std::string &c : cells)
        c = spreadsheetSafe(c);
    return csv::line(cells, separator);
}

// A record as the whole array's dump(1) would show it: each line one blank further in.
std::string jsonElement(const Json &record)
{
    // JSON text escapes newlines inside strings, so every raw '\n' here is a line break of the
    // layout and can safely take the extra blank.
    const std::string text = record.dump(1, ' ', false, Json::error_handler_t::replace);
    std::string out = " ";
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += ' ';
    }
    return out;
}

} // namespace

TaskExport readTaskExport(ServerDb &db, const fs::path &dataDir, qint64 tarefaId, const fs::path &workDir,
                          char separator)
{
    // A missing task, and also a task whose entidade_id is 0, is reported as unknown.
    const qint64 entidade = db.value("SELECT entidade_id FROM tarefas WHERE id=?", {sqlInt(tarefaId)});
    if (!entidade)
        throw EServerError("there is no task " + std::to_string(tarefaId));
    // The form's own fields, in its order; the header fields have columns of their own.
    std::vector<std::string> fields;
    const Json forms = entityForms::served(db, entidade);
    for (const Json &f : forms["Tables"]["CustomField"]) {
        const std::string name = f.value("fieldName", "");
        if (name != "Tipo_id" && name != "localizacao")
            fields.push_back(name);
    }
    // Seven fixed columns, then one column per form field, then seven audit and sync columns. Each
    // row built below must keep this same order and count, or its cells shift under the wrong
    // heading.
    std::vector<std::string> header = {"numeroInventario", "XRec_id",  "name",     "tipo",
                                       "localizacao",      "tipoEtiq", "etiquetas"};
    header.insert(header.end(), fields.begin(), fields.end());
    for (const char *h : {"auditStatus", "auditDate", "auditObs", "auditUser", "sent", "syncTime", "files"})
        header.push_back(h);

    TaskExport e;
    fs::create_directories(workDir);
    e.csvFile = workDir / "records.csv";
    e.jsonFile = workDir / "records.json";
    OutFile csvOut(e.csvFile), jsonOut(e.jsonFile);
    // The byte order mark tells a spreadsheet that the text is UTF-8 (accents shown right in any locale).
    csvOut << "\xEF\xBB\xBF" << csvLine(header, separator);
    const UploadStore store(dataDir, 0);
    // Folder names already given in this export, so that the files of each record stay apart.
    std::set<std::string> folders;
    // Sorting by number and then by id gives a stable order, so the first record with a repeated
    // number keeps the plain folder name.
    auto q = db.query("SELECT id, xrec_id, numero_inventario, name, name_tipo, name_localiz, tipo_etiq, etiq, json, "
                      "xrec_data, sent, updated FROM bens WHERE tarefa_id=? AND deleted=0 "
                      "ORDER BY numero_inventario, id",
                      {sqlInt(tarefaId)});
    while (q->step()) {
        const qint64 bem = q->int64(0);
        const qint64 numero = q->int64(2);
        const bool sent = q->int64(10) != 0;
        const Json json = parseJson(q->text(8));
        const Json data = parseJson(q->text(9));
        // A sent record takes its labels and time from what the field sent; an unsent record shows
        // the register's label and no sync time.
        const std::string labels = sent ? jsonMemberString(data, "etiquetas") : q->text(7).toStdString();
        const std::string syncTime = sent ? shownStamp(q->text(11).toStdString()) : std::string();
        // Number 1201001 gives item1201001; a second record with that number and id 9 gives
        // item1201001-9; a record with no number and id 9 gives rec9.
        std::string folder = numero > 0 ? "item" + std::to_string(numero) : "rec" + std::to_string(bem);
        if (!folders.insert(folder).second)
            folders.insert(folder += "-" + std::to_string(bem));

        std::vector<std::string> names;
        auto f = db.query("SELECT filename FROM bem_files WHERE bem_id=? ORDER BY filename", {sqlInt(bem)});
        while (f->step()) {
            const std::string name = f->text(0).toStdString();
            // Names were checked when they arrived; an odd one in an old file stays out.
            if (!UploadStore::isSafeFileName(name))
                continue;
            const fs::path source = store.attachmentFolder(tarefaId, bem) / name;
            // A file listed in bem_files but gone from storage is left out of both the cell and
            // the copy list, so the writers never meet a missing source.
            if (!fs::is_regular_file(source))
                continue;
            names.push_back(folder + "/" + name);
            e.files.push_back({"files/" + folder + "/" + name, source});
        }

        Json audit = {{"status", data.value("auditStatus", Json(0))},
                      {"date", jsonMemberString(data, "auditDate")},
                      {"obs", jsonMemberString(data, "auditObs")},
                      {"user", data.value("auditUser", Json(0))}};
        std::vector<std::string> row = {std::to_string(numero),
                                        q->text(1).toStdString(),
                                        q->text(3).toStdString(),
                                        q->text(4).toStdString(),
                                        q->text(5).toStdString(),
                                        q->text(6).toStdString(),
                                        labels};
        for (const std::string &name : fields)
            row.push_back(json.contains(name) ? fieldText(json[name]) : std::string());
        std::string fileList;
        for (const std::string &n : names)
            fileList += (fileList.empty() ? "" : "; ") + n;
        row.insert(row.end(),
                   {fieldText(audit["status"]), audit["date"].get<std::string>(), audit["obs"].get<std::string>(),
                    fieldText(audit["user"]), sent ? "1" : "0", syncTime, fileList});
        csvOut << csvLine(std::move(row), separator);

        // e.records is still 0 before the first element, so it picks the opening bracket; every
        // later element gets a comma first.
        jsonOut << (e.records ? ",\n" : "[\n")
                << jsonElement({{"numeroInventario", numero},
                                {"XRec_id", q->text(1).toStdString()},
                                {"name", q->text(3).toStdString()},
                                {"tipo", q->text(4).toStdString()},
                                {"localizacao", q->text(5).toStdString()},
                                {"tipoEtiq", q->text(6).toStdString()},
                                {"etiquetas", labels},
                                {"fields", json},
                                {"audit", audit},
                                {"sent", sent},
                                {"syncTime", syncTime},
                                {"files", names}});
        ++e.records;
    }
    // Closes the array opened by the first element, or writes an empty array when there were no
    // records.
    jsonOut << (e.records ? "\n]\n" : "[]\n");
    csvOut.close();
    jsonOut.close();
    return e;
}

void writeExportFolder(const TaskExport &e, const fs::path &out)
{
    if (fs::exists(out))
        throw EServerError(out.string() + " exists already; name a new folder");
    // The work folder sits beside out under a dotted name: /exports/t12 gives /exports/.t12.part,
    // in the same parent, so the final rename moves it whole.
    const fs::path temp = out.parent_path() / ("." + out.filename().string() + ".part");
    fs::remove_all(temp);
    try {
        fs::create_directories(temp);
        fs::copy_file(e.csvFile, temp / "records.csv");
        fs::copy_file(e.jsonFile, temp / "records.json");
        for (const TaskExport::File &f : e.files) {
            fs::create_directories((temp / f.entry).parent_path());
            fs::copy_file(f.source, temp / f.entry);
        }
        fs::rename(temp, out);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        throw;
    }
}

void writeExportZip(const TaskExport &e, const fs::path &zipFile)
{
    if (fs::exists(zipFile))
        throw EServerError(zipFile.string() + " exists already; name a new file");
    int error = 0;
    // ZIP_EXCL makes libzip refuse a file that appeared after the check above.
    zip_t *zip = zip_open(zipFile.string().c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!zip)
        throw EServerError("cannot create " + zipFile.string());
    // The message is built before zip_discard frees the archive that zip_strerror reads from; fail
    // always throws, so nothing after a call to it runs.
    const auto fail = [&](const std::string &what) {
        const std::string message = what + ": " + zip_strerror(zip);
        zip_discard(zip); // nothing is written
        throw EServerError(message);
    };
    const auto addFile = [&](const std::string &entry, const fs::path &source) {
        // Read from the file when the zip is written: nothing is held in memory.
        zip_source_t *src = zip_source_file(zip, source.string().c_str(), 0, -1);
        const zip_int64_t index = src ? zip_file_add(zip, entry.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // When the add fails, the source still belongs to the caller, so it is freed here
            // before fail throws.
            zip_source_free(src);
            fail("cannot add " + entry);
        }
        // Pictures are compressed already: stored as they are, they cost no time to pack.
        std::string ext = fs::path(entry).extension().string();
        // Lowercased, so FOTO.JPG is stored without compression as well.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif")
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    };
    addFile("records.csv", e.csvFile);
    addFile("records.json", e.jsonFile);
    for (const TaskExport::File &f : e.files)
        addFile(f.entry, f.source);
    // libzip reads and packs the added files only at close; a failed close still leaves the
    // archive for fail to discard.
    if (zip_close(zip) != 0)
        fail("cannot write " + zipFile.string());
}

} // namespace zorv
