#pragma once

#include "foundation/json.h"

#include <QtGlobal>
#include <filesystem>
#include <string>
#include <vector>

namespace zorv {

class ServerDb;

// What arrived for a task, for people and spreadsheets: one row per record
// with the form's fields as columns, its audit outcome, labels and the time it
// arrived, and the record's files. records.csv and records.json are written to
// files while the records are read, never held whole.
struct TaskExport
{
    struct File
    {
        std::string entry;            // "item1201001/foto.jpg": where it goes in the export
        std::filesystem::path source; // the stored attachment
    };
    std::filesystem::path csvFile;  // records.csv as written
    std::filesystem::path jsonFile; // records.json
    std::vector<File> files;
    int records = 0;
};

// A form value as one cell: lists joined by "; ", dimensions as "LxPxA", yes/no as 1/0.
std::string fieldText(const Json &value);
// A cell that a spreadsheet would take for a formula (it starts with "=", "+",
// "-", "@", a tab or a carriage return) with a "'" before it, so that it is shown
// as text; plain numbers ("-12.5") stay as they are.
std::string spreadsheetSafe(const std::string &cell);

// Reads the task (lock held, inside one read transaction) and writes
// records.csv (UTF-8 with a byte order mark, cells separated by `separator`)
// and records.json into the new folder `workDir`, which the caller removes.
// Throws EServerError for an unknown task.
TaskExport readTaskExport(ServerDb &db, const std::filesystem::path &dataDir, qint64 tarefaId,
                          const std::filesystem::path &workDir, char separator = ',');
// records.csv, records.json and files/<record>/... in a new folder `out`,
// made beside it first and renamed at the end: never half there.
void writeExportFolder(const TaskExport &e, const std::filesystem::path &out);
// The same in one zip file (written aside and renamed by libzip).
void writeExportZip(const TaskExport &e, const std::filesystem::path &zipFile);

} // namespace zorv
