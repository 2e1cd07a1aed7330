/*
 * Keeps the server's database: a small pool of connections to one back end (PostgreSQL when the
 * target names it, else an SQLite file), statement helpers and scoped transactions. Each thread
 * records its open transactions in t_open. A statement runs on the connection of that thread's
 * transaction on this ServerDb if there is one, else on a connection leased for that statement,
 * or, for query(), for as long as its rows live. A DbTransaction begun inside another on the same
 * ServerDb joins it, and an inner one left uncommitted marks the outer entry doomed so the outer
 * commit throws. The rest converts times between the kept UTC form and the local shown form, and
 * holds the migration step that rewrites old local times.
 */
#include "server/storage/server_db.h"

#include "foundation/date_time.h"
#include "server/server_error.h"
#include "server/storage/postgres_connection.h"
#include "server/storage/sqlite_connection.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>

namespace zorv {

namespace {

// Connections kept open for the next lease; more are closed when given back.
const size_t kIdleConnections = 16;

// The transactions the calling thread has open, the innermost last.
struct OpenTransaction
{
    // Entries are matched by this pointer, so transactions on different ServerDb objects in one
    // thread stay apart.
    const ServerDb *db;
    // Owned by the lease of the outermost DbTransaction, which removes this entry before that
    // lease ends.
    DbConnection *connection;
    DbTransaction::Kind kind;
    bool doomed; // an inner transaction that joined it ended uncommitted
};
// Only an outermost DbTransaction pushes an entry, and joiners push nothing, so there is at most
// one entry per ServerDb in each thread.
thread_local std::vector<OpenTransaction> t_open;

// Answers null when the thread has no transaction open on `db`; current(), checkWritable and
// DbTransaction all decide through this.
OpenTransaction *openOn(const ServerDb *db)
{
    for (auto it = t_open.rbegin(); it != t_open.rend(); ++it)
        if (it->db == db)
            return &*it;
    return nullptr;
}

// Rows read on a connection taken for them alone: it goes back with them.
class LeasedRows : public DbRows
{
public:
    // Holding the lease keeps the connection out of the pool while these rows are still being
    // stepped.
    LeasedRows(std::unique_ptr<ServerDb::Lease> lease, std::unique_ptr<DbRows> rows)
        : m_lease(std::move(lease)), m_rows(std::move(rows))
    {
    }
    void bindAll(const SqlParams &params) override { m_rows->bindAll(params); }
    bool step() override { return m_rows->step(); }
    void reset() override { m_rows->reset(); }
    int columnCount() const override { return m_rows->columnCount(); }
    QString columnName(int i) const override { return m_rows->columnName(i); }
    QString text(int i) const override { return m_rows->text(i); }
    QByteArrayView utf8(int i) const override { return m_rows->utf8(i); }
    qint64 int64(int i) const override { return m_rows->int64(i); }
    double real(int i) const override { return m_rows->real(i); }
    bool isNull(int i) const override { return m_rows->isNull(i); }

private:
    std::unique_ptr<ServerDb::Lease> m_lease; // declared first: the rows end before it
    std::unique_ptr<DbRows> m_rows;
};

// The columns that keep when something was written.
const std::pair<const char *, const char *> kStampColumns[] = {
    {"tarefas", "created"}, {"tarefas", "updated"},  {"tarefa_status_hist", "ts"}, {"checkins", "ts"},
    {"bens", "updated"},    {"bem_files", "stored"}, {"tag_status", "updated"},    {"entidade_forms", "loaded"}};

// The kept times, written until now as the local text of the process that
// wrote them, as UTC. They are read in the zone of the process migrating (the
// servers that wrote them are taken to have had it). A value already in the
// kept form, or empty, is left as it is: running the step again changes nothing.
void keepStampsInUtc(DbConnection &c)
{
    std::set<std::string> locals;
    for (const auto &[table, column] : kStampColumns) {
        // Each `_` in the pattern matches any one character, so this picks 19-character texts
        // shaped like the old local form; storedFromLocal checks the digits and returns anything
        // else unchanged.
        auto q = c.query(("SELECT DISTINCT " + std::string(column) + " FROM " + table + " WHERE " + column +
                          " LIKE '____/__/__ __:__:__'")
                             .c_str(),
                         {});
        while (q->step())
            locals.insert(q->text(0).toStdString());
    }
    // Each distinct time converted once, then every column rewritten through a lookup.
    c.exec("CREATE TEMP TABLE stamp_map(local TEXT PRIMARY KEY, kept TEXT NOT NULL)", {});
    for (const std::string &local : locals) {
        const std::string kept = storedFromLocal(local);
        // Mapping only texts that change keeps non-times and already-kept values out of the map.
        if (kept != local)
            c.exec("INSERT INTO stamp_map(local, kept) VALUES(?,?)", {sqlText(local), sqlText(kept)});
    }
    for (const auto &[table, column] : kStampColumns) {
        const std::string t = table, col = column;
        // The WHERE ... IN restricts the rewrite to mapped values; without it, every other row's
        // subquery would find nothing and set the column to NULL.
        c.exec(("UPDATE " + t + " SET " + col + "=(SELECT kept FROM stamp_map WHERE local=" + t + "." + col +
                ") WHERE " + col + " IN (SELECT local FROM stamp_map)")
                   .c_str(),
               {});
    }
    // A temp table lasts as long as its connection, so dropping it lets the step create it again
    // on a later run over the same connection.
    c.exec("DROP TABLE stamp_map", {});
}

} // namespace

// The back end is fixed here; every later connection comes from m_open.
ServerDb::ServerDb(const std::string &target)
{
    if (isPostgresTarget(target)) {
        m_dialect.postgres = true;
        m_open = [target] { return openPostgresConnection(target); };
    } else {
        // One mutex shared by every SQLite connection this ServerDb opens, since each call of
        // m_open captures the same pointer.
        auto writer = std::make_shared<std::mutex>();
        m_open = [target, writer] { return openSqliteConnection(target, writer); };
    }
    // The schema is migrated once, on the first connection, before any statement; that connection
    // then goes into the pool.
    Lease lease(*this);
    m_schemaVersion = lease.connection().migrate({keepStampsInUtc});
}

// The UPDATE adds `count` and returns the new `next`, so the reserved block is the `count` numbers
// before it: with next=100 and count=5, next becomes 105 and 100 is answered, reserving 100 to
// 104.
qint64 ServerDb::reserveIds(const char *name, qint64 count)
{
    DbTransaction tr(*this);
    const qint64 end =
        value("UPDATE id_blocks SET next=next+? WHERE name=? RETURNING next", {sqlInt(count), sqlText(name)});
    tr.commit();
    // value() answers 0 when no row matched, i.e. no series of that name exists.
    if (!end)
        throw EServerError(std::string("no series of numbers named ") + name);
    return end - count;
}

std::string serverDatabase(const std::filesystem::path &dataDir, const std::string &database)
{
    // An empty option picks the SQLite file inside the data folder; any other value must be a
    // PostgreSQL target.
    if (database.empty())
        return (dataDir / "zorv-server.db").string();
    if (!isPostgresTarget(database))
        throw EServerError("--database takes a postgresql:// URI or a connection string (\"host=… dbname=…\"), not \"" +
                           database + "\"");
    return database;
}

void ServerDb::keepIdsAhead()
{
    DbTransaction tr(*this);
    current()->keepIdsAhead();
    // Moves the audit_bem_id series past the largest id already written: with a maximum of 41 and
    // next 30, next becomes 42; with next 50 it stays 50.
    exec("UPDATE id_blocks SET next=(SELECT CASE WHEN coalesce(max(audit_bem_id), 0) >= id_blocks.next THEN "
         "max(audit_bem_id) + 1 ELSE id_blocks.next END FROM bens) WHERE name='audit_bem_id'");
    tr.commit();
}

std::string SqlDialect::jsonValue(const std::string &column, const char *member) const
{
    // PostgreSQL's ->> yields text, while SQLite's json_extract yields the member's own SQL type.
    return postgres ? "(" + column + "::jsonb->>'" + member + "')" : "json_extract(" + column + ", '$." + member + "')";
}

std::string SqlDialect::jsonNumberIs(const std::string &column, const char *member, int value) const
{
    const std::string n = std::to_string(value);
    // For value 3, PostgreSQL gets `(c::jsonb->'m')='3'::jsonb`, a comparison of jsonb values, so
    // a JSON string "3" does not match.
    return postgres ? "(" + column + "::jsonb->'" + member + "')='" + n + "'::jsonb"
                    : "json_extract(" + column + ", '$." + member + "')=" + n;
}

std::string SqlDialect::jsonValues(const std::string &column, const std::vector<const char *> &members) const
{
    // The conditional binds looser than +, so only the SQLite branch starts with the column:
    // json_extract with several paths answers them as one JSON array.
    std::string out = postgres ? "jsonb_build_array(" : "json_extract(" + column;
    for (size_t i = 0; i < members.size(); ++i) {
        if (postgres)
            out += (i ? ", " : "") + column + "::jsonb->'" + members[i] + "'";
        else
            out += std::string(", '$.") + members[i] + "'";
    }
    // For members a and b: PostgreSQL gets `jsonb_build_array(c::jsonb->'a',
    // c::jsonb->'b')::text`, SQLite gets `json_extract(c, '$.a', '$.b')`.
    return out + (postgres ? ")::text" : ")");
}

std::string SqlDialect::groupConcat(const std::string &expr, const char *separator) const
{
    return (postgres ? "string_agg(" : "group_concat(") + expr + ", '" + separator + "')";
}

std::string SqlDialect::likeNoCase(const std::string &expr, const std::string &param) const
{
    // SQLite's LIKE is the one that ignores case.
    return expr + (postgres ? " ILIKE " : " LIKE ") + param + " ESCAPE '\\'";
}

ServerDb::~ServerDb() = default;

ServerDb::Lease::Lease(ServerDb &db) : m_db(db), m_connection(db.take()) {}

ServerDb::Lease::~Lease()
{
    m_db.giveBack(std::move(m_connection));
}

std::unique_ptr<DbConnection> ServerDb::take()
{
    {
        std::lock_guard lock(m_poolLock);
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return connection;
        }
    }
    return m_open();
}

void ServerDb::giveBack(std::unique_ptr<DbConnection> connection)
{
    // Returning without keeping the connection destroys it, closing it.
    try {
        // A transaction left open by a failure ends here, not in the next user's hands.
        if (connection->inTransaction())
            connection->rollback();
    } catch (...) {
        return; // closed: a connection that cannot roll back is not lent again
    }
    if (connection->broken())
        return;
    std::lock_guard lock(m_poolLock);
    // Beyond kIdleConnections the connection is destroyed when `connection` goes out of scope.
    if (m_idle.size() < kIdleConnections)
        m_idle.push_back(std::move(connection));
}

DbConnection *ServerDb::current() const
{
    const OpenTransaction *open = openOn(this);
    return open ? open->connection : nullptr;
}

namespace {

// Writing in a read transaction would fail only when another writer came first: refused always.
void checkWritable(const ServerDb *db)
{
    const OpenTransaction *open = openOn(db);
    // Only a read transaction of this thread on this ServerDb is refused; writes with no
    // transaction open take a connection of their own.
    if (open && open->kind == DbTransaction::Kind::Read)
        throw std::logic_error("a write inside a read transaction");
}

} // namespace

qint64 ServerDb::exec(const char *sql, const SqlParams &params)
{
    checkWritable(this);
    // Inside a transaction the write joins it; otherwise it runs and ends with a lease for this
    // statement alone.
    if (DbConnection *c = current())
        return c->exec(sql, params);
    Lease lease(*this);
    return lease.connection().exec(sql, params);
}

qint64 ServerDb::insert(const char *sql, const SqlParams &params)
{
    checkWritable(this);
    if (DbConnection *c = current())
        return c->insert(sql, params);
    Lease lease(*this);
    return lease.connection().insert(sql, params);
}

qint64 ServerDb::writeReturning(const char *sql, const SqlParams &params)
{
    checkWritable(this);
    if (DbConnection *c = current())
        return c->writeReturning(sql, params);
    Lease lease(*this);
    return lease.connection().writeReturning(sql, params);
}

std::unique_ptr<DbRows> ServerDb::query(const char *sql, const SqlParams &params)
{
    if (DbConnection *c = current())
        return c->query(sql, params);
    // The lease travels inside LeasedRows, so the connection returns to the pool only when the
    // caller drops the rows.
    auto lease = std::make_unique<Lease>(*this);
    auto rows = lease->connection().query(sql, params);
    return std::make_unique<LeasedRows>(std::move(lease), std::move(rows));
}

qint64 ServerDb::value(const char *sql, const SqlParams &params)
{
    auto rows = query(sql, params);
    // No row and a first value of 0 look the same; reserveIds relies on 0 meaning no row.
    return rows->step() ? rows->int64(0) : 0;
}

std::string ServerDb::text(const char *sql, const SqlParams &params)
{
    auto rows = query(sql, params);
    return rows->step() ? rows->text(0).toStdString() : std::string();
}

void ServerDb::updateRow(const char *table, const char *keyColumn, const QVariant &key,
                         const std::vector<const char *> &columns, const SqlParams &initial,
                         const std::function<SqlParams(DbRows &row)> &change)
{
    // For columns {a, b}: names ", a, b", marks ",?,?", read "a, b", write "a=?, b=?". `initial`
    // must hold one value per column.
    std::string names, marks, read, write;
    for (const char *column : columns) {
        names += std::string(", ") + column;
        marks += ",?";
        read += std::string(read.empty() ? "" : ", ") + column;
        write += std::string(write.empty() ? "" : ", ") + column + "=?";
    }
    const std::string table_ = table, key_ = keyColumn;
    DbTransaction tr(*this);
    SqlParams params = {key};
    params.insert(params.end(), initial.begin(), initial.end());
    // Ensures the row exists before it is read; an existing row keeps its values.
    exec(
        ("INSERT INTO " + table_ + "(" + key_ + names + ") VALUES(?" + marks + ") ON CONFLICT(" + key_ + ") DO NOTHING")
            .c_str(),
        params);
    // On PostgreSQL FOR UPDATE keeps other transactions from locking this row until this one ends.
    auto row =
        query(("SELECT " + read + " FROM " + table_ + " WHERE " + key_ + "=?" + m_dialect.forUpdate()).c_str(), {key});
    if (!row->step())
        throw EServerError("the row " + key.toString().toStdString() + " of " + table_ + " could not be read");
    SqlParams values = change(*row);
    // Destroys the rows before the UPDATE runs on the same connection.
    row.reset();
    // The key goes last to fill the WHERE's placeholder after the SET values.
    values.push_back(key);
    exec(("UPDATE " + table_ + " SET " + write + " WHERE " + key_ + "=?").c_str(), values);
    tr.commit();
}

bool ServerDb::isEmpty()
{
    return value("SELECT count(*) FROM users") == 0;
}

DbTransaction::DbTransaction(ServerDb &db, Kind kind) : m_db(db), m_kind(kind)
{
    // Joining takes no connection: the outer transaction's connection serves this scope too.
    if (OpenTransaction *outer = openOn(&db)) {
        if (kind == Kind::Write && outer->kind == Kind::Read)
            throw std::logic_error("a write transaction inside a read transaction");
        m_joined = true;
        return;
    }
    m_lease = std::make_unique<ServerDb::Lease>(db);
    // The entry is pushed only after begin succeeds; if begin throws, m_lease is destroyed and the
    // connection goes back to the pool.
    m_lease->connection().begin(kind == Kind::Write ? DbConnection::Begin::Write : DbConnection::Begin::Read);
    t_open.push_back({&db, &m_lease->connection(), kind, false});
}

DbTransaction::~DbTransaction()
{
    // An uncommitted joiner cannot roll back the shared work, so it marks the outer entry and the
    // outer commit refuses.
    if (m_joined) {
        if (!m_done)
            if (OpenTransaction *outer = openOn(&m_db))
                outer->doomed = true;
        return;
    }
    // The entry is removed before the rollback, so nothing else of this thread reaches this
    // connection from here on.
    if (!t_open.empty() && t_open.back().db == &m_db)
        t_open.pop_back();
    if (m_done)
        return;
    try {
        // A failed rollback is swallowed; giveBack still sees the connection in a transaction,
        // tries again, and closes it if that fails.
        m_lease->connection().rollback();
    } catch (...) {
        // The connection is closed on its way back to the pool if it is still in the transaction.
    }
}

void DbTransaction::commit()
{
    if (m_joined) {
        m_done = true;
        return;
    }
    // This thread's entry here is this transaction's own; on a throw m_done stays false and the
    // destructor rolls back.
    if (openOn(&m_db)->doomed)
        throw EServerError(std::string("a step of the transaction failed; nothing was stored"));
    m_lease->connection().commit();
    m_done = true;
}

} // namespace zorv

namespace zorv {

std::string nowText()
{
    return DateText(NowDT()).toStdString();
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

namespace {

// The parts of "yyyy?mm?dd?hh:nn:ss" with `dateSeparator` and `middle` where
// the question marks are; false when `text` does not start so.
bool stampParts(const std::string &text, char dateSeparator, char middle, std::tm &parts)
{
    // Checks the separators at fixed offsets: the date separators at 4 and 7, `middle` at 10,
    // colons at 13 and 16.
    if (text.size() < 19 || text[4] != dateSeparator || text[7] != dateSeparator || text[10] != middle ||
        text[13] != ':' || text[16] != ':')
        return false;
    for (const int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const auto number = [&text](int at, int length) {
        int n = 0;
        for (int i = at; i < at + length; ++i)
            n = n * 10 + (text[i] - '0');
        return n;
    };
    // Zeroing also leaves tm_isdst at 0; storedFromLocal overrides it.
    parts = {};
    // std::tm counts years from 1900 and months from 0.
    parts.tm_year = number(0, 4) - 1900;
    parts.tm_mon = number(5, 2) - 1;
    parts.tm_mday = number(8, 2);
    parts.tm_hour = number(11, 2);
    parts.tm_min = number(14, 2);
    parts.tm_sec = number(17, 2);
    return true;
}

std::string stampText(const std::tm &t, const char *format)
{
    char out[64];
    std::snprintf(out, sizeof out, format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return out;
}

const char *const kKeptForm = "%04d-%02d-%02dT%02d:%02d:%02dZ";
const char *const kShownForm = "%04d/%02d/%02d %02d:%02d:%02d";

} // namespace

std::string storedNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills `utc` without the shared static buffer of gmtime.
    gmtime_r(&now, &utc);
    return stampText(utc, kKeptForm);
}

std::string shownStamp(const std::string &stored)
{
    std::tm parts{};
    // Only the exact 20-character form ending in Z converts; timegm below reads the parts as UTC.
    if (stored.size() != 20 || stored[19] != 'Z' || !stampParts(stored, '-', 'T', parts))
        return stored;
    const std::time_t at = timegm(&parts);
    std::tm local{};
    localtime_r(&at, &local);
    return stampText(local, kShownForm);
}

std::string storedFromLocal(const std::string &local)
{
    std::tm parts{};
    if (local.size() != 19 || !stampParts(local, '/', ' ', parts))
        return local;
    // A time the clock skipped in spring, or showed twice in autumn, is placed as the C library
    // places it (within the hour of the change).
    parts.tm_isdst = -1;
    const std::time_t at = std::mktime(&parts);
    std::tm utc{};
    gmtime_r(&at, &utc);
    return stampText(utc, kKeptForm);
}

} // namespace zorv
