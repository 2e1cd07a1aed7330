/*
 * Wraps the SQLite C API in three layers. SqliteStatement owns one prepared statement: it binds
 * values, steps through rows, reads columns and turns any failing result code into an
 * ESQLiteException with the SQL attached. SqliteTable steps a statement once on construction so
 * that its first row is ready, then advances with Next. SqliteDb owns the connection and prepares
 * statements for its one-shot helpers, which bind parameters in order and read only the first
 * column. SqlWithValues renders SQL with its parameters written in as literals.
 */
#include "foundation/sqlite_db.h"

#include "foundation/utils.h"

#include <QDir>
#include <algorithm>
#include <sqlite3.h>

namespace zorv {

namespace {
bool isDamage(int rc)
{
    // Extended result codes carry the primary code in their low byte, so masking catches every
    // variant of a corrupt file or a file that is not a database.
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

QString sqlLiteral(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return SqlQuote(value.toString());
    }
}

QString errorText(sqlite3 *db, int rc)
{
    // The result reads as "[code: generic text] connection message". Without a connection the
    // message part stays empty.
    return QStringLiteral("[%1: %2] %3")
        .arg(rc)
        .arg(QString::fromUtf8(sqlite3_errstr(rc)), QString::fromUtf8(db ? sqlite3_errmsg(db) : ""));
}
} // namespace

QString ESQLiteException::codeText() const
{
    return QString::fromUtf8(sqlite3_errstr(m_code));
}

bool ESQLiteException::damagedFile() const
{
    return isDamage(m_code);
}

QString SqlWithValues(const QString &sql, const std::vector<QVariant> &params)
{
    QString out;
    out.reserve(sql.size());
    // A '?' inside quotes, backticks or brackets is copied as written and is not a parameter. A
    // doubled quote inside a literal closes and reopens it, which leaves it still quoted.
    QChar closing;      // the end of the quoted name or literal we are in
    qsizetype last = 0; // a plain "?" takes the number after the largest so far
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!closing.isNull()) {
            if (c == closing)
                closing = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            closing = c;
        } else if (c == QLatin1Char('[')) {
            closing = QLatin1Char(']');
        } else if (c == QLatin1Char('?')) {
            qsizetype end = i + 1;
            while (end < sql.size() && sql[end].isDigit())
                ++end;
            // "a=? AND b=?5 AND c=?" numbers its parameters 1, 5 and 6, following SQLite's rule
            // that a bare '?' takes one more than the largest number so far.
            const qsizetype number = end > i + 1 ? sql.mid(i + 1, end - i - 1).toLongLong() : last + 1;
            last = std::max(last, number);
            if (number >= 1 && number <= static_cast<qsizetype>(params.size()))
                out += sqlLiteral(params[static_cast<size_t>(number - 1)]);
            else
                out += sql.mid(i, end - i);
            i = end - 1;
            continue;
        }
        out += c;
    }
    return out;
}

// ---- SqliteStatement ----

SqliteStatement::SqliteStatement(sqlite3 *db, const QString &sql) : m_db(db), m_sql(sql)
{
    const QByteArray utf8 = sql.toUtf8();
    // The tail pointer is null, so only the first statement in the text is compiled and any text
    // after it is never run.
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), static_cast<int>(utf8.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        // A constructor that throws gets no destructor call, so the handle must be released here.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw ESQLiteException(describeFailure(QStringLiteral("Error preparing SQL statement"), rc), rc);
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

QString SqliteStatement::describeFailure(const QString &step, int rc) const
{
    // A damaged file is no fault of the statement: say which file it is and what to do.
    if (isDamage(rc)) {
        // This is the path of the "main" database. The text is empty when it cannot be found.
        const char *file = sqlite3_db_filename(m_db, "main");
        return QStringLiteral("The database file %1 is damaged (%2). Keep a copy of it, then restore it from a "
                              "backup or ask for technical support.")
            .arg(QDir::toNativeSeparators(QString::fromUtf8(file ? file : "")), QString::fromUtf8(sqlite3_errstr(rc)));
    }
    return step + QLatin1Char(' ') + errorText(m_db, rc) + QStringLiteral(" SQL: ") + m_sql;
}

void SqliteStatement::bindText(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    checkBind(index,
              sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
}

void SqliteStatement::bindTextNoCopy(int index, const QByteArray &utf8)
{
    // SQLITE_STATIC does no copying. The caller's array must stay alive and unchanged until the
    // statement is reset, rebound or finalized.
    checkBind(index, sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_STATIC));
}

void SqliteStatement::bindInt64(int index, qint64 value)
{
    checkBind(index, sqlite3_bind_int64(m_stmt, index, value));
}

// A parameter that did not take its value would run the statement with NULL in its place.
void SqliteStatement::checkBind(int index, int rc) const
{
    if (rc != SQLITE_OK)
        throw ESQLiteException(
            describeFailure(QStringLiteral("Error binding parameter %1 to SQL statement").arg(index), rc), rc);
}

void SqliteStatement::bind(int index, const QVariant &value)
{
    if (value.isNull()) {
        checkBind(index, sqlite3_bind_null(m_stmt, index));
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Bool:
        // Booleans are stored as 0 and 1. Any type not listed below, including unsigned 64-bit
        // values, is bound as its toString text.
        bindInt64(index, value.toLongLong());
        break;
    case QMetaType::Double:
        checkBind(index, sqlite3_bind_double(m_stmt, index, value.toDouble()));
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        checkBind(index, sqlite3_bind_blob(m_stmt, index, bytes.constData(), static_cast<int>(bytes.size()),
                                           SQLITE_TRANSIENT));
        break;
    }
    default:
        bindText(index, value.toString());
    }
}

void SqliteStatement::bindAll(const std::vector<QVariant> &values)
{
    for (size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i) + 1, values[i]);
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Every code other than a row or the end throws, including a busy or locked database.
    throw ESQLiteException(describeFailure(QStringLiteral("Error executing SQL statement"), rc), rc);
}

bool SqliteStatement::insertUnlessKeyTaken()
{
    const int rc = sqlite3_step(m_stmt);
    // Only a primary-key clash counts as "taken". Other constraint failures, such as a UNIQUE or
    // NOT NULL violation, throw below.
    if (rc == SQLITE_CONSTRAINT && sqlite3_extended_errcode(m_db) == SQLITE_CONSTRAINT_PRIMARYKEY) {
        // The reset keeps the bindings, so the statement can run again at once.
        sqlite3_reset(m_stmt);
        return false;
    }
    if (rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    throw ESQLiteException(describeFailure(QStringLiteral("Error executing SQL statement"), rc), rc);
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt);
    // After this every parameter is NULL again until it is rebound.
    sqlite3_clear_bindings(m_stmt);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString SqliteStatement::columnName(int i) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, i));
}

QString SqliteStatement::text(int i) const
{
    // A NULL column gives a null pointer and so a null QString. Empty text gives a non-null, empty
    // QString. The byte count is read after the text so that it measures the UTF-8 form.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i));
    if (!p)
        return QString();
    return QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, i));
}

QByteArrayView SqliteStatement::utf8(int i) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i));
    // The view points into SQLite's memory and is valid only until the next step, reset or
    // finalize.
    return p ? QByteArrayView(p, sqlite3_column_bytes(m_stmt, i)) : QByteArrayView();
}

qint64 SqliteStatement::int64(int i) const
{
    // A NULL column reads as 0, so use isNull() to tell the two apart.
    return sqlite3_column_int64(m_stmt, i);
}
double SqliteStatement::real(int i) const
{
    return sqlite3_column_double(m_stmt, i);
}
bool SqliteStatement::isNull(int i) const
{
    return sqlite3_column_type(m_stmt, i) == SQLITE_NULL;
}

QByteArray SqliteStatement::blob(int i) const
{
    const void *p = sqlite3_column_blob(m_stmt, i);
    // A zero-length blob also gives a null pointer and comes back as an empty array.
    return p ? QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(m_stmt, i)) : QByteArray();
}

// ---- SqliteTable ----

SqliteTable::SqliteTable(sqlite3 *db, const QString &sql) : m_stmt(std::make_unique<SqliteStatement>(db, sql))
{
    // The first row is fetched here, so a query with no rows starts with eof() true.
    m_eof = !m_stmt->step();
}

void SqliteTable::Next()
{
    if (!m_eof)
        m_eof = !m_stmt->step();
}

int SqliteTable::FieldIndex(const QString &name) const
{
    // Names are matched without regard to case, and the first match wins.
    for (int i = 0; i < ColumnCount(); ++i)
        if (Columns(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString SqliteTable::FieldByName(const QString &name) const
{
    const int i = FieldIndex(name);
    return i < 0 ? QString() : FieldAsString(i);
}

// ---- SqliteDb ----

SqliteDb::SqliteDb(const QString &fileName) : m_fileName(fileName)
{
    const int rc =
        sqlite3_open_v2(fileName.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QStringLiteral("Could not open database ") + errorText(m_db, rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw ESQLiteException(message, rc);
    }
}

SqliteDb::~SqliteDb()
{
    // close_v2 defers the real close until every statement still alive has been finalized.
    sqlite3_close_v2(m_db);
}

std::unique_ptr<SqliteStatement> SqliteDb::prepare(const QString &sql)
{
    ++m_statements;
    return std::make_unique<SqliteStatement>(m_db, sql);
}

void SqliteDb::ExecSQL(const QString &sql, const std::vector<QVariant> &params)
{
    auto stmt = prepare(sql);
    stmt->bindAll(params);
    // Rows that the statement returns are stepped through and dropped.
    while (stmt->step()) {
    }
}

QString SqliteDb::GetTableString(const QString &sql, const std::vector<QVariant> &params)
{
    auto stmt = prepare(sql);
    stmt->bindAll(params);
    // This reads the first column of the first row only. No row gives an empty string.
    return stmt->step() ? stmt->text(0) : QString();
}

void SqliteDb::GetTableStrings(const QString &sql, QStringList &list)
{
    list.clear();
    auto stmt = prepare(sql);
    while (stmt->step())
        list.append(stmt->text(0));
}

qint64 SqliteDb::GetTableValue(const QString &sql, const std::vector<QVariant> &params)
{
    auto stmt = prepare(sql);
    stmt->bindAll(params);
    // No row gives 0, which cannot be told apart from a stored 0.
    return stmt->step() ? stmt->int64(0) : 0;
}

bool SqliteDb::InTransaction() const
{
    // SQLite leaves autocommit mode while a transaction is open.
    return sqlite3_get_autocommit(m_db) == 0;
}

qint64 SqliteDb::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}
int SqliteDb::changes() const
{
    // This counts the rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
    return sqlite3_changes(m_db);
}

} // namespace zorv
