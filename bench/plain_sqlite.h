#pragma once

// The plain SQLite work under a store save, shared by the benchmarks as their baseline.

#include "store/data_store.h"
#include "store/x_rec.h"

#include <QStringList>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zorv::bench {

inline void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// How the file of a plain insert keeps its writes: SQLite's defaults (a rollback journal), or
// as the task database does (a write-ahead log, flushed to disk at every commit).
enum class Durability
{
    Default,
    TaskDatabase,
};

// Inserts rows of TXRec column texts into a fresh file with one prepared statement in one
// transaction; time(work) wraps the insert itself and returns the seconds to report.
template <class Time>
double plainTXRecInsert(const std::vector<std::vector<std::string>> &rows, Time &&time,
                        Durability durability = Durability::Default)
{
    QStringList columns;
    QStringList marks;
    for (const QString &name : TXRec::staticClass().names()) {
        columns.append(TDataStore::quoteName(name));
        marks.append(QStringLiteral("?"));
    }
    const std::string create =
        ("CREATE TABLE TXRec (" + columns.join(QStringLiteral(", ")) + QStringLiteral(", PRIMARY KEY (\"id\" ASC));"))
            .toStdString();
    const std::string insert =
        ("INSERT INTO TXRec (" + columns.join(',') + ") VALUES (" + marks.join(',') + ");").toStdString();

    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    check(sqlite3_open(dir.filePath(QStringLiteral("plain.db")).toUtf8().constData(), &db), db);
    if (durability == Durability::TaskDatabase) {
        check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db);
        check(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db);
    }
    check(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), db);
    const double seconds = time([&] {
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt *stmt = nullptr;
        check(sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr), db);
        for (const auto &row : rows) {
            for (size_t i = 0; i < row.size(); ++i)
                sqlite3_bind_text(stmt, static_cast<int>(i) + 1, row[i].data(), static_cast<int>(row[i].size()),
                                  SQLITE_STATIC);
            check(sqlite3_step(stmt), db);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    });
    sqlite3_close(db);
    return seconds;
}

} // namespace zorv::bench
