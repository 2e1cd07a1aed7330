#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <filesystem>
#include <functional>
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

// The rows of one statement, read forward. Statements are written with "?"
// for each value; values travel as parameters, never as SQL text.
class DbRows
{
public:
    virtual ~DbRows() = default;
    // Values for the statement's next run (a statement may run again after reset()).
    virtual void bindAll(const SqlParams &params) = 0;
    // Runs the statement on the first call; true while a row is available.
    virtual bool step() = 0;
    virtual void reset() = 0;

    virtual int columnCount() const = 0;
    virtual QString columnName(int i) const = 0;
    virtual QString text(int i) const = 0; // NULL reads as empty text
    // The column's UTF-8 bytes, valid until the next step or reset; NULL reads as empty.
    virtual QByteArrayView utf8(int i) const = 0;
    virtual qint64 int64(int i) const = 0;
    virtual double real(int i) const = 0;
    virtual bool isNull(int i) const = 0;
};

class DbConnection;
// A version of the schema made by code rather than a script (a change of values
// that needs more than SQL says alike on both back ends). It runs on the
// migration's connection, inside that version's transaction.
using SchemaStep = std::function<void(DbConnection &)>;

// One connection of a back end. Used by one thread at a time.
class DbConnection
{
public:
    enum class Begin
    {
        Write,
        Read
    };
    virtual ~DbConnection() = default;
    virtual std::unique_ptr<DbRows> query(const char *sql, const SqlParams &params) = 0;
    // Runs one statement; answers the rows it changed.
    virtual qint64 exec(const char *sql, const SqlParams &params) = 0;
    // Runs an INSERT into a table whose key is an `id` the database gives; answers that id.
    virtual qint64 insert(const char *sql, const SqlParams &params) = 0;
    // Runs one statement that writes and ends in RETURNING; answers the first
    // value of the first row it returns, 0 when it returns none.
    virtual qint64 writeReturning(const char *sql, const SqlParams &params) = 0;
    virtual void begin(Begin kind) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // True while a transaction begun here is open (a connection goes back to its pool without one).
    virtual bool inTransaction() const = 0;
    // True once the link to the database is lost (a server restarted): the pool closes it.
    virtual bool broken() const { return false; }
    // Brings the database's tables to what this program uses, a version at a
    // time, each all or nothing: the back end's scripts, then `later`, one
    // version each after them. Answers the version reached.
    virtual int migrate(const std::vector<SchemaStep> &later) = 0;
    // After rows were written with keys of their own: the keys the database gives next come after them.
    virtual void keepIdsAhead() = 0;
};

// What the back ends' SQL says differently. The services build those parts of
// their statements here; everything else they write is common to both.
struct SqlDialect
{
    bool postgres = false;
    // A member of a JSON object kept as text, as an SQL value.
    std::string jsonValue(const std::string &column, const char *member) const;
    // A member of a JSON object kept as text is the number `value` (1 and 1.0 alike; "1" is text, not a number).
    std::string jsonNumberIs(const std::string &column, const char *member, int value) const;
    // Several members as one JSON array (text); a missing member is null.
    std::string jsonValues(const std::string &column, const std::vector<const char *> &members) const;
    // The values of `expr` over the group joined by `separator` (a literal of ours).
    std::string groupConcat(const std::string &expr, const char *separator) const;
    // `expr` holds the pattern `param` (a backslash escaping % and _), upper or lower case alike.
    std::string likeNoCase(const std::string &expr, const std::string &param) const;
    // Ends a SELECT in a write transaction whose check the write relies on: the
    // rows read cannot change (share) or be read so by others (update) until it
    // ends. SQLite's one writer at a time needs neither.
    const char *forShare() const { return postgres ? " FOR SHARE" : ""; }
    const char *forUpdate() const { return postgres ? " FOR UPDATE" : ""; }
    // In a write transaction, a statement taking the lock numbered by its
    // parameter until the transaction ends: transactions of any process that
    // take it run one after the other. Null where write transactions already do (SQLite).
    const char *transactionLock() const
    {
        return postgres ? "SELECT pg_advisory_xact_lock(CAST(? AS BIGINT))" : nullptr;
    }
};

// The server's database. Every statement runs on a connection of a small pool:
// the one of the transaction the calling thread has open on this database, or
// else one taken for that statement alone (or, for query(), for as long as the
// rows are kept). Threads never share a connection, and nothing is held
// between one call and the next but what the database itself holds.
class ServerDb
{
public:
    // `target` names the database: a PostgreSQL URI or connection string, else an SQLite file.
    explicit ServerDb(const std::string &target);
    ~ServerDb();
    ServerDb(const ServerDb &) = delete;
    ServerDb &operator=(const ServerDb &) = delete;

    qint64 exec(const char *sql, const SqlParams &params = {});
    qint64 value(const char *sql, const SqlParams &params = {});
    std::string text(const char *sql, const SqlParams &params = {});
    std::unique_ptr<DbRows> query(const char *sql, const SqlParams &params = {});
    // An INSERT into a table keyed by an `id` the database gives; answers the new id.
    qint64 insert(const char *sql, const SqlParams &params = {});
    // A write ending in RETURNING (a check and its write in one statement); answers
    // the first value it returns, 0 when no row was written.
    qint64 writeReturning(const char *sql, const SqlParams &params = {});
    // True while no user exists: the folder has never been seeded.
    bool isEmpty();
    // After rows were written with keys of their own (the demonstration, an entity's chosen id).
    void keepIdsAhead();
    // `count` consecutive numbers of the series `name` no one else is given; answers the first.
    qint64 reserveIds(const char *name, qint64 count);
    // Reads the row of `key` in `table` and writes back the values `change`
    // makes of it, in one write transaction (joining the thread's open one)
    // during which no other process reads that row so: a check and the write
    // it decides, shared by every process on the database. A missing row is
    // made first with the `initial` values of `columns`; `change` reads them
    // in that order and answers them in that order.
    void updateRow(const char *table, const char *keyColumn, const QVariant &key,
                   const std::vector<const char *> &columns, const SqlParams &initial,
                   const std::function<SqlParams(DbRows &row)> &change);
    // The schema version the database was brought to when it was opened.
    int schemaVersion() const { return m_schemaVersion; }
    const SqlDialect &dialect() const { return m_dialect; }

    // A connection out of the pool for as long as the lease is kept.
    class Lease
    {
    public:
        explicit Lease(ServerDb &db);
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        DbConnection &connection() { return *m_connection; }

    private:
        ServerDb &m_db;
        std::unique_ptr<DbConnection> m_connection;
    };

private:
    friend class DbTransaction;
    std::unique_ptr<DbConnection> take();
    void giveBack(std::unique_ptr<DbConnection> connection);
    // The connection of the transaction this thread has open on this database, if any.
    DbConnection *current() const;

    std::function<std::unique_ptr<DbConnection>()> m_open;
    SqlDialect m_dialect;
    int m_schemaVersion = 0;
    std::mutex m_poolLock;
    std::vector<std::unique_ptr<DbConnection>> m_idle;
};

// What ServerDb opens for a data folder and the --database option (empty: the folder's SQLite file).
std::string serverDatabase(const std::filesystem::path &dataDir, const std::string &database);

// A transaction for the length of a scope, on a connection of its own that
// every use of the database by this thread goes to until the scope ends. One
// for writing takes the database's write lock at its start and rolls back
// unless committed; one for reading sees one state of the database throughout
// and needs no commit. A transaction begun while the thread has one open on the
// same database joins it (a write one may not join a read one): the outer one
// commits, and an inner one that ends uncommitted makes the outer commit fail.
class DbTransaction
{
public:
    enum class Kind
    {
        Write,
        Read
    };
    explicit DbTransaction(ServerDb &db, Kind kind = Kind::Write);
    ~DbTransaction();
    DbTransaction(const DbTransaction &) = delete;
    DbTransaction &operator=(const DbTransaction &) = delete;

    void commit();

private:
    ServerDb &m_db;
    Kind m_kind;
    bool m_joined = false;
    bool m_done = false;
    std::unique_ptr<ServerDb::Lease> m_lease;
};

} // namespace zorv

namespace zorv {
// Local time as the server answers it and names things by it: "yyyy/mm/dd hh:nn:ss".
std::string nowText();
qint64 nowSeconds();

// The times the tables keep (when a task, a record, a file... was written) are
// UTC with its zone said, "yyyy-mm-ddThh:mm:ssZ": one width, so that the text's
// order is the time's, whatever zone the processes sharing the database are in.
std::string storedNow();
// A kept time as the server shows it, the local "yyyy/mm/dd hh:nn:ss" of this
// process; any other text (empty: never written) as it is.
std::string shownStamp(const std::string &stored);
// A local "yyyy/mm/dd hh:nn:ss" of this process as the tables keep it; any other text as it is.
std::string storedFromLocal(const std::string &local);
} // namespace zorv
