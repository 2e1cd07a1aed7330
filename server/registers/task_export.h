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
// arrived, and the record's files.
struct TaskExport
{
    struct File
    {
        std::string entry;            // "item1201001/foto.jpg": where it goes in the export
        std::filesystem::path source; // the stored attachment
    };
    std::string csv;
    std::string json;
    std::vector<File> files;
    int records = 0;
};

// A form value as one cell: lists joined by "; ", dimensions as "LxPxA", yes/no as 1/0.
std::string fieldText(const Json &value);

// Reads the task (lock held). Throws EServerError for an unknown task.
TaskExport readTaskExport(ServerDb &db, const std::filesystem::path &dataDir, qint64 tarefaId);
// records.csv, records.json and files/<record>/... in a new folder `out`,
// made beside it first and renamed at the end: never half there.
void writeExportFolder(const TaskExport &e, const std::filesystem::path &out);
// The same in one zip file (written aside and renamed by libzip).
void writeExportZip(const TaskExport &e, const std::filesystem::path &zipFile);

} // namespace zorv
