#pragma once

#include "foundation/exception.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zorv {

// An SQL failure: names the failing step, SQLite's result code with its
// standard description, the SQL text and SQLite's own message.
class ESQLiteException : public Exception
{
public:
    ESQLiteException(const QString &message, int code) : Exception(message), m_code(code) {}
    int code() const { return m_code; }
    // SQLite's standard description of the code ("database disk image is malformed").
    QString codeText() const;
    // The code says that the file is damaged or is no database.
    bool damagedFile() const;
    const char *className() const override { return "ESQLiteException"; }

private:
    int m_code;
};

// One prepared statement. Values bound here travel as parameters, never as SQL text.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Parameters count from 1. A null QVariant binds NULL.
    void bind(int index, const QVariant &value);
    void bindText(int index, const QString &value);
    // Binds UTF-8 text without a copy: the bytes must outlive the next reset().
    void bindTextNoCopy(int index, const QByteArray &utf8);
    void bindInt64(int index, qint64 value);
    void bindAll(const std::vector<QVariant> &values);
    // Runs one step; true while a row is available.
    bool step();
    // Runs an insert; false (and nothing written) when the table's primary key
    // already holds the row's key. Other failures raise as step() does.
    bool insertUnlessKeyTaken();
    void reset();

    int columnCount() const;
    QString columnName(int i) const;
    QString text(int i) const; // NULL reads as empty text
    // The column's UTF-8 bytes, valid until the next step or reset; NULL reads as empty.
    QByteArrayView utf8(int i) const;
    qint64 int64(int i) const;
    double real(int i) const;
    QByteArray blob(int i) const;
    bool isNull(int i) const;

private:
    QString describeFailure(const QString &step, int rc) const;
    void checkBind(int index, int rc) const;
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    QString m_sql;
};

// Forward-only result of a query, already positioned on its first row.
class SqliteTable
{
public:
    SqliteTable(sqlite3 *db, const QString &sql);
    int ColumnCount() const { return m_stmt->columnCount(); }
    QString Columns(int i) const { return m_stmt->columnName(i); }
    bool EOF_() const { return m_eof; }
    bool eof() const { return m_eof; }
    void Next();
    QString FieldAsString(int i) const { return m_stmt->text(i); }
    QString FieldByName(const QString &name) const;
    int FieldIndex(const QString &name) const; // -1 when absent, case-insensitive
    qint64 FieldAsInt64(int i) const { return m_stmt->int64(i); }

private:
    std::unique_ptr<SqliteStatement> m_stmt;
    bool m_eof = false;
};

// One open SQLite database file.
class SqliteDb
{
public:
    // Opens the file, creating it when missing.
    explicit SqliteDb(const QString &fileName);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Runs one statement (parameters optional).
    void ExecSQL(const QString &sql, const std::vector<QVariant> &params = {});
    SqliteTable GetTable(const QString &sql)
    {
        ++m_statements;
        return SqliteTable(m_db, sql);
    }
    // First column of the first row; empty / 0 when there is no row.
    QString GetTableString(const QString &sql, const std::vector<QVariant> &params = {});
    void GetTableStrings(const QString &sql, QStringList &list);
    qint64 GetTableValue(const QString &sql, const std::vector<QVariant> &params = {});
    std::unique_ptr<SqliteStatement> prepare(const QString &sql);

    bool InTransaction() const;
    qint64 lastInsertRowId() const;
    int changes() const;
    // Statements run through this connection since it opened (test and bench aid).
    qint64 statementCount() const { return m_statements; }
    sqlite3 *handle() const { return m_db; }
    const QString &fileName() const { return m_fileName; }

private:
    sqlite3 *m_db = nullptr;
    QString m_fileName;
    qint64 m_statements = 0;
};

// A statement for a log line: each "?" or "?N" outside quotes and brackets
// shown as its bound value (text quoted as SqlQuote does, numbers as they are,
// NULL for a null value); a parameter without a value stays as it is.
QString SqlWithValues(const QString &sql, const std::vector<QVariant> &params);

} // namespace zorv
