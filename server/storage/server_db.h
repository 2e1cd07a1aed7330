#pragma once

#include "foundation/scoped_transaction.h"
#include "foundation/sqlite_db.h"

#include <QVariant>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorv {

using SqlParams = std::vector<QVariant>;
inline QVariant sqlText(const std::string &s)
{
    return QVariant(QString::fromStdString(s));
}
inline QVariant sqlInt(qint64 v)
{
    return QVariant(static_cast<qlonglong>(v));
}

// The server's one SQLite file. HTTP handlers run on several threads, so every
// use takes the lock first; the connection itself is not shared otherwise.
class ServerDb
{
public:
    explicit ServerDb(const std::string &fileName);

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }
    SqliteDb &db() { return m_db; }

    // Several statements without values (schema only).
    void execScript(const char *sql);
    void exec(const char *sql, const SqlParams &params = {});
    qint64 value(const char *sql, const SqlParams &params = {});
    std::string text(const char *sql, const SqlParams &params = {});
    std::unique_ptr<SqliteStatement> query(const char *sql, const SqlParams &params = {});
    qint64 lastId() const { return m_db.lastInsertRowId(); }
    // True while no user exists: the folder has never been seeded.
    bool isEmpty();

private:
    void createSchema();
    // Adds a column that older files lack (names are ours, never a caller's).
    void addColumn(const char *table, const char *column, const char *declaration);
    std::mutex m_mutex;
    SqliteDb m_db;
};

// A transaction for the length of a scope. One for writing is immediate (the
// write lock taken at once) and rolls back unless committed; one for reading
// sees one state of the file throughout and needs no commit.
class DbTransaction : public ScopedTransaction
{
public:
    enum class Kind
    {
        Write,
        Read
    };
    explicit DbTransaction(ServerDb &db, Kind kind = Kind::Write);
};

} // namespace zorv

namespace zorv {
// Local time as the server writes it in its tables and answers: "yyyy/mm/dd hh:nn:ss".
std::string nowText();
qint64 nowSeconds();
} // namespace zorv
