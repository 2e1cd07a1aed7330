#pragma once

#include "server/storage/server_db.h"

#include <memory>
#include <mutex>
#include <string>

namespace zorv {

// The embedded back end: one SQLite file in WAL mode, so that readers never
// wait for the writer. SQLite lets one connection write at a time; the
// connections of one process queue for that on `writer` rather than polling
// the file's lock, which other processes (the admin commands) still take.
std::unique_ptr<DbConnection> openSqliteConnection(const std::string &fileName, std::shared_ptr<std::mutex> writer);

} // namespace zorv
