/*
 * Opens a SQLite database file and serves it through the DbConnection and DbRows interfaces. Reads
 * prepare and step statements directly. exec, insert and writeReturning take the writer mutex that
 * the process shares, unless this connection is already inside a transaction. begin(Write) takes
 * that mutex before BEGIN IMMEDIATE and keeps it in m_writing until commit or rollback. migrate
 * brings the file up to date in numbered steps, each in its own immediate transaction, and records
 * the version reached in schema_version; versions 1 to 3 are built in and the caller's steps
 * follow from 4.
 */
#include "server/storage/sqlite_connection.h"

#include "foundation/sqlite_db.h"

#include <functional>
#include <sqlite3.h>

namespace zorv {

namespace {

// Every statement uses IF NOT EXISTS, so running the script on a file that already has some of
// these tables adds only the missing ones.
const char *const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY, login TEXT NOT NULL UNIQUE, name TEXT NOT NULL, email TEXT NOT NULL DEFAULT '',
  pwhash TEXT NOT NULL, curr_entidade INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS entidades(id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS user_entidades(
  user_id INTEGER NOT NULL, entidade_id INTEGER NOT NULL, role TEXT NOT NULL DEFAULT 'US',
  PRIMARY KEY(user_id, entidade_id));
CREATE TABLE IF NOT EXISTS entidade_flags(
  entidade_id INTEGER NOT NULL, flag INTEGER NOT NULL, enabled INTEGER NOT NULL,
  PRIMARY KEY(entidade_id, flag));
CREATE TABLE IF NOT EXISTS sessions(
  token_digest TEXT PRIMARY KEY, user_id INTEGER NOT NULL, created REAL NOT NULL, last_seen REAL NOT NULL,
  origin TEXT NOT NULL DEFAULT '', device TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS form_objects(
  type TEXT NOT NULL, id INTEGER NOT NULL, sorter INTEGER NOT NULL DEFAULT 0, data TEXT NOT NULL,
  PRIMARY KEY(type, id));
CREATE TABLE IF NOT EXISTS dics(
  id TEXT PRIMARY KEY, name TEXT NOT NULL, literal INTEGER NOT NULL DEFAULT 0, sorter INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS dic_entries(
  dic TEXT NOT NULL, id INTEGER NOT NULL, name TEXT NOT NULL, code TEXT NOT NULL DEFAULT '',
  parent_name TEXT NOT NULL DEFAULT '', parent_id INTEGER NOT NULL DEFAULT 0,
  taxa_amortiz REAL NOT NULL DEFAULT 0, path_name TEXT NOT NULL DEFAULT '',
  tipo_ficha_id INTEGER NOT NULL DEFAULT 0, tipo_classificador_id INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(dic, id));
CREATE TABLE IF NOT EXISTS tarefas(
  id INTEGER PRIMARY KEY AUTOINCREMENT, entidade_id INTEGER NOT NULL, name TEXT NOT NULL,
  tipo_tarefa TEXT NOT NULL, status INTEGER NOT NULL DEFAULT 0, obs TEXT NOT NULL DEFAULT '',
  user_id INTEGER NOT NULL DEFAULT 0, created TEXT NOT NULL, updated TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tarefa_status_hist(
  tarefa_id INTEGER NOT NULL, old_status INTEGER NOT NULL, new_status INTEGER NOT NULL,
  comment TEXT NOT NULL DEFAULT '', user_id INTEGER NOT NULL, ts TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS checkins(
  id INTEGER PRIMARY KEY AUTOINCREMENT, tarefa_id INTEGER NOT NULL, user_id INTEGER NOT NULL,
  app TEXT NOT NULL, ts TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS bens(
  id INTEGER PRIMARY KEY AUTOINCREMENT, tarefa_id INTEGER NOT NULL, xrec_id TEXT NOT NULL,
  numero_inventario INTEGER NOT NULL DEFAULT 0, name TEXT NOT NULL DEFAULT '', tipo_etiq TEXT NOT NULL DEFAULT '',
  etiq TEXT NOT NULL DEFAULT '', name_tipo TEXT NOT NULL DEFAULT '', name_localiz TEXT NOT NULL DEFAULT '',
  audit_bem_id INTEGER NOT NULL DEFAULT 0, json TEXT NOT NULL DEFAULT '{}', xrec_data TEXT NOT NULL DEFAULT '{}',
  sent INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0, updated TEXT NOT NULL DEFAULT '',
  UNIQUE(tarefa_id, xrec_id));
CREATE TABLE IF NOT EXISTS bem_files(
  bem_id INTEGER NOT NULL, filename TEXT NOT NULL, size INTEGER NOT NULL, stored TEXT NOT NULL,
  PRIMARY KEY(bem_id, filename));
CREATE TABLE IF NOT EXISTS web_sessions(
  token_digest TEXT PRIMARY KEY, user_id INTEGER NOT NULL, created INTEGER NOT NULL, last_seen INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS entidade_forms(entidade_id INTEGER PRIMARY KEY, doc TEXT NOT NULL, loaded TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS bens_tarefa ON bens(tarefa_id, deleted, numero_inventario);
CREATE TABLE IF NOT EXISTS tag_status(
  tarefa_id INTEGER NOT NULL, num INTEGER NOT NULL, status INTEGER NOT NULL, updated TEXT NOT NULL,
  PRIMARY KEY(tarefa_id, num));
)SQL";

// The changes after the first schema, one a version: blocks of ids handed out
// (the register import's audit numbers) and the login allowance per client.
const char *const kVersion2 = R"SQL(
CREATE TABLE IF NOT EXISTS id_blocks(name TEXT PRIMARY KEY, next INTEGER NOT NULL);
INSERT INTO id_blocks(name, next) SELECT 'audit_bem_id', coalesce(max(audit_bem_id), 0) + 1 FROM bens WHERE true
  ON CONFLICT(name) DO NOTHING;
CREATE TABLE IF NOT EXISTS login_allowance(client TEXT PRIMARY KEY, checks REAL NOT NULL, at REAL NOT NULL);
)SQL";

// The bytes each folder of uploads that need no login holds, as the processes storing them have counted.
const char *const kVersion3 = R"SQL(
CREATE TABLE IF NOT EXISTS anonymous_folders(folder TEXT PRIMARY KEY, bytes INTEGER NOT NULL);
)SQL";

// Wraps a prepared SqliteStatement behind DbRows and owns it, so the statement lives exactly as
// long as the rows object handed to the caller.
class SqliteRows : public DbRows
{
public:
    explicit SqliteRows(std::unique_ptr<SqliteStatement> stmt) : m_stmt(std::move(stmt)) {}
    void bindAll(const SqlParams &params) override { m_stmt->bindAll(params); }
    bool step() override { return m_stmt->step(); }
    void reset() override { m_stmt->reset(); }
    int columnCount() const override { return m_stmt->columnCount(); }
    QString columnName(int i) const override { return m_stmt->columnName(i); }
    QString text(int i) const override { return m_stmt->text(i); }
    QByteArrayView utf8(int i) const override { return m_stmt->utf8(i); }
    qint64 int64(int i) const override { return m_stmt->int64(i); }
    double real(int i) const override { return m_stmt->real(i); }
    bool isNull(int i) const override { return m_stmt->isNull(i); }

private:
    std::unique_ptr<SqliteStatement> m_stmt;
};

class SqliteConnection : public DbConnection
{
public:
    // `writer` is the mutex shared by this process's connections to the same file; the connection
    // keeps a share of it.
    SqliteConnection(const std::string &fileName, std::shared_ptr<std::mutex> writer)
        : m_db(QString::fromStdString(fileName)), m_writer(std::move(writer))
    {
        // Other processes can still hold SQLite's file lock, so a busy file is retried for up to
        // 5000 ms before a call fails.
        sqlite3_busy_timeout(m_db.handle(), 5000);
        script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    }

    // Reads take no writer lock: in WAL mode they run beside a writer. Parameters are bound before
    // the rows are returned, so the caller only steps them.
    std::unique_ptr<DbRows> query(const char *sql, const SqlParams &params) override
    {
        auto stmt = m_db.prepare(QString::fromUtf8(sql));
        stmt->bindAll(params);
        return std::make_unique<SqliteRows>(std::move(stmt));
    }

    // Answers how many rows the statement changed, as SQLite counts them.
    qint64 exec(const char *sql, const SqlParams &params) override
    {
        const auto lock = writeLock();
        m_db.ExecSQL(QString::fromUtf8(sql), params);
        return m_db.changes();
    }

    // Answers the rowid of the last inserted row; the lock keeps another connection of the process
    // from inserting between the write and this read.
    qint64 insert(const char *sql, const SqlParams &params) override
    {
        const auto lock = writeLock();
        m_db.ExecSQL(QString::fromUtf8(sql), params);
        return m_db.lastInsertRowId();
    }

    // Answers the first column of the first row, or 0 when the statement yields no row, e.g. an
    // UPDATE ... RETURNING that matched nothing.
    qint64 writeReturning(const char *sql, const SqlParams &params) override
    {
        const auto lock = writeLock();
        auto stmt = m_db.prepare(QString::fromUtf8(sql));
        stmt->bindAll(params);
        const qint64 value = stmt->step() ? stmt->int64(0) : 0;
        // Stepped to its end: outside a transaction that is where the change commits, or says why not.
        while (stmt->step()) {
        }
        return value;
    }

    void begin(Begin kind) override
    {
        // The mutex is taken before BEGIN IMMEDIATE. If BEGIN throws, the local lock is released
        // as it leaves scope; it moves into m_writing only once the transaction has started.
        if (kind == Begin::Write) {
            std::unique_lock lock(*m_writer);
            m_db.ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
            m_writing = std::move(lock);
        } else {
            // A plain BEGIN reserves nothing, so read transactions never wait for the writer
            // mutex.
            m_db.ExecSQL(QStringLiteral("BEGIN"));
        }
    }

    void commit() override
    {
        m_db.ExecSQL(QStringLiteral("COMMIT"));
        // Clearing m_writing releases the writer mutex once COMMIT has returned; after a read
        // transaction it holds nothing, so this does nothing.
        m_writing = {};
    }

    void rollback() override
    {
        // The writer's turn ends whatever the rollback answers: SQLite ends the transaction anyway.
        const std::unique_lock<std::mutex> writing = std::move(m_writing);
        // Rolling back with no transaction open would make SQLite report an error, so the call
        // returns early.
        if (!m_db.InTransaction())
            return;
        m_db.ExecSQL(QStringLiteral("ROLLBACK"));
    }

    bool inTransaction() const override { return m_db.InTransaction(); }
    // Does nothing for this back end; the interface has it for back ends whose key sequences can
    // fall behind.
    void keepIdsAhead() override {} // SQLite's next key is always past the largest

    // Runs one or more semicolon-separated statements with no parameters. SQLite allocates the
    // error text, so it is freed before the exception that carries it and the result code is
    // thrown.
    void script(const char *sql)
    {
        char *error = nullptr;
        const int rc = sqlite3_exec(m_db.handle(), sql, nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            const QString message = QStringLiteral("SQL script failed [%1]: %2").arg(rc).arg(QString::fromUtf8(error));
            sqlite3_free(error);
            throw ESQLiteException(message, rc);
        }
    }

    int migrate(const std::vector<SchemaStep> &later) override
    {
        // Holds the writer mutex for the whole migration, so no other connection of this process
        // writes while a step runs.
        const auto lock = writeLock();
        script("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
        // Each version runs in its own immediate transaction and applies only when the version
        // recorded is lower. Running migrate again skips finished steps, and a failed step rolls
        // back its change together with its version row.
        const auto step = [&](int version, const std::function<void()> &change) {
            script("BEGIN IMMEDIATE");
            try {
                if (m_db.GetTableValue(QStringLiteral("SELECT coalesce(max(version), 0) FROM schema_version")) <
                    version) {
                    change();
                    // schema_version keeps a single row: the old one is deleted before the new
                    // version is inserted.
                    m_db.ExecSQL(QStringLiteral("DELETE FROM schema_version"));
                    m_db.ExecSQL(QStringLiteral("INSERT INTO schema_version(version) VALUES(?)"), {version});
                }
                script("COMMIT");
            } catch (...) {
                script("ROLLBACK");
                throw;
            }
        };
        step(1, [&] {
            // Files from before the versions have some or all of it: every part is made only when missing.
            script(kSchema);
            addColumn("users", "disabled", "INTEGER NOT NULL DEFAULT 0");
            addColumn("users", "admin", "INTEGER NOT NULL DEFAULT 0");
            // Where the register had each asset: the field work may move it (name_localiz follows the field).
            // Older folders start from what they hold; an asset moved and sent before then shows where it went.
            if (addColumn("bens", "register_localiz", "TEXT NOT NULL DEFAULT ''"))
                m_db.ExecSQL(QStringLiteral("UPDATE bens SET register_localiz=name_localiz WHERE audit_bem_id>0"));
        });
        step(2, [&] { script(kVersion2); });
        step(3, [&] { script(kVersion3); });
        // The caller's steps are numbered from 4 in list order, e.g. a list of two runs as
        // versions 4 and 5. `i` is captured by reference, but step runs the lambda before the loop
        // moves on.
        for (size_t i = 0; i < later.size(); ++i)
            step(4 + static_cast<int>(i), [&] { later[i](*this); });
        // Answers the highest version now recorded, which is 3 plus the number of later steps once
        // all of them have run.
        return static_cast<int>(m_db.GetTableValue(QStringLiteral("SELECT max(version) FROM schema_version")));
    }

private:
    // Writes outside a transaction wait for the writer's turn as a transaction does.
    std::unique_lock<std::mutex> writeLock()
    {
        // The lock is skipped when this connection already holds the writer's turn or is inside
        // any transaction, read or write.
        if (m_writing.owns_lock() || m_db.InTransaction())
            return {};
        return std::unique_lock<std::mutex>(*m_writer);
    }

    // Adds a column that older files lack (names are ours, never a caller's); true when it was added.
    bool addColumn(const char *table, const char *column, const char *declaration)
    {
        const bool present =
            m_db.GetTableValue(QStringLiteral("SELECT count(*) FROM pragma_table_info('%1') WHERE name=?")
                                   .arg(QString::fromUtf8(table)),
                               {QString::fromUtf8(column)}) > 0;
        if (!present)
            m_db.ExecSQL(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                             .arg(QString::fromUtf8(table), QString::fromUtf8(column), QString::fromUtf8(declaration)));
        return !present;
    }

    // The underlying database handle; it is declared first, so the other members are destroyed
    // before it.
    SqliteDb m_db;
    // Shared with the process's other connections to the same file; it is never null here, because
    // begin and writeLock dereference it.
    std::shared_ptr<std::mutex> m_writer;
    std::unique_lock<std::mutex> m_writing; // held from a write transaction's begin to its end
};

} // namespace

// Each call opens a separate connection. Callers pass the same `writer` to every connection of one
// file so that they queue on it.
std::unique_ptr<DbConnection> openSqliteConnection(const std::string &fileName, std::shared_ptr<std::mutex> writer)
{
    return std::make_unique<SqliteConnection>(fileName, std::move(writer));
}

} // namespace zorv
