#include "server/storage/server_db.h"

#include <sqlite3.h>

namespace zorv {

namespace {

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

} // namespace

ServerDb::ServerDb(const std::string &fileName) : m_db(QString::fromStdString(fileName))
{
    // WAL keeps readers of the file (tests, an operator's sqlite3) off the writers' toes.
    execScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    sqlite3_busy_timeout(m_db.handle(), 5000);
    createSchema();
}

void ServerDb::execScript(const char *sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db.handle(), sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = QStringLiteral("SQL script failed [%1]: %2").arg(rc).arg(QString::fromUtf8(error));
        sqlite3_free(error);
        throw ESQLiteException(message, rc);
    }
}

void ServerDb::createSchema()
{
    execScript(kSchema);
    // Columns added after the first folders were made.
    addColumn("users", "disabled", "INTEGER NOT NULL DEFAULT 0");
    addColumn("users", "admin", "INTEGER NOT NULL DEFAULT 0");
}

void ServerDb::addColumn(const char *table, const char *column, const char *declaration)
{
    auto q = query((std::string("SELECT count(*) FROM pragma_table_info('") + table + "') WHERE name=?").c_str(),
                   {sqlText(column)});
    q->step();
    const bool present = q->int64(0) > 0;
    q.reset();
    if (!present)
        exec((std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + declaration).c_str());
}

void ServerDb::exec(const char *sql, const SqlParams &params)
{
    m_db.ExecSQL(QString::fromUtf8(sql), params);
}

qint64 ServerDb::value(const char *sql, const SqlParams &params)
{
    return m_db.GetTableValue(QString::fromUtf8(sql), params);
}

std::string ServerDb::text(const char *sql, const SqlParams &params)
{
    return m_db.GetTableString(QString::fromUtf8(sql), params).toStdString();
}

std::unique_ptr<SqliteStatement> ServerDb::query(const char *sql, const SqlParams &params)
{
    auto stmt = m_db.prepare(QString::fromUtf8(sql));
    stmt->bindAll(params);
    return stmt;
}

bool ServerDb::isEmpty()
{
    return value("SELECT count(*) FROM users") == 0;
}

DbTransaction::DbTransaction(ServerDb &db, Kind kind)
    : ScopedTransaction([&db, kind] { db.exec(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN"); },
                        [&db] { db.exec("COMMIT"); }, [&db] { db.exec("ROLLBACK"); })
{
}

} // namespace zorv

#include "foundation/date_time.h"

#include <QDateTime>

namespace zorv {

std::string nowText()
{
    return DateText(NowDT()).toStdString();
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace zorv
