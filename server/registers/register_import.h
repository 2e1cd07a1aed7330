#pragma once

#include <QtGlobal>
#include <string>
#include <vector>

namespace zorv {

class ServerDb;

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
};

struct RefusedRow
{
    int row = 0;
    std::string reason;
};

struct RegisterImportResult
{
    qint64 tarefaId = 0; // 0 when nothing was stored
    int imported = 0;
    std::vector<RefusedRow> refused;
};

// Checks every row first; stores the task and its assets only when no row was
// refused, or with skipBadRows the good ones. Throws EServerError for a file
// that cannot be read as a register at all (not UTF-8, unknown column, no rows).
// Lock held, inside the caller's transaction.
RegisterImportResult importRegister(ServerDb &db, const std::string &csvText, const RegisterImport &options);

} // namespace zorv
