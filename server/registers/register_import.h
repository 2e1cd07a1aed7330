#pragma once

#include <QtGlobal>
#include <filesystem>
#include <functional>
#include <string>

namespace zorv {

class ServerDb;

struct RefusedRow
{
    int row = 0;
    std::string reason;
};

// An asset register read from CSV into a new audit task of an entity: each row
// becomes one asset to audit, as the field program downloads it. The columns
// are mapped by name (see the README): numeroInventario and tipo are required;
// localizacao, name, etiqueta and tipoEtiq are known by name; every other
// column must be a field of the entity's form.
struct RegisterImport
{
    qint64 entidadeId = 0;
    std::string taskName;
    std::string obs;
    qint64 userId = 0; // 0: any user of the entity may take the task
    bool skipBadRows = false;
    std::function<void(const RefusedRow &)> onRefused; // each refused row, in file order
};

struct RegisterImportResult
{
    qint64 tarefaId = 0; // 0 when nothing was stored
    int imported = 0;
    int refused = 0;
};

// Reads the file twice, row by row (its size does not bound the memory used):
// first every row is checked, with no write lock taken; then, only when no row
// was refused or with skipBadRows, the task and its good rows are stored in
// short transactions, so the server's own writes never wait long. The task is
// hidden from the field (tipo_tarefa "importing") until its last row is in.
// Throws EServerError for a file that cannot be read as a register at all (not
// UTF-8, unknown column, no rows, a quote left open) or that changed between
// the two readings; nothing is left stored then.
RegisterImportResult importRegister(ServerDb &db, const std::filesystem::path &file, const RegisterImport &options);

} // namespace zorv
