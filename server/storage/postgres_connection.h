#pragma once

#include "server/storage/server_db.h"

#include <memory>
#include <string>

namespace zorv {

// True when `target` names a PostgreSQL database: a "postgresql://" or
// "postgres://" URI, or a libpq connection string ("host=… dbname=…").
bool isPostgresTarget(const std::string &target);

// The shared back end: one PostgreSQL database that several server processes
// may use at once. Write transactions run at READ COMMITTED and take the rows
// their checks read with FOR SHARE / FOR UPDATE (SqlDialect); read
// transactions are REPEATABLE READ, one snapshot throughout.
std::unique_ptr<DbConnection> openPostgresConnection(const std::string &target);

} // namespace zorv
