#pragma once

#include "foundation/json.h"
#include "foundation/scoped_transaction.h"
#include "foundation/sqlite_db.h"
#include "store/persistent.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace zorv {

// Objects of the record classes kept in one SQLite file, one table per class
// (or per caller-chosen table name). Tables are derived from the class's
// property table: created on first use, widened when the class gained
// properties, never narrowed. Every value is stored as text.
//
// Table and column names are always written as quoted identifiers, because
// some table names come from the server (dictionary ids); values are bound
// as text parameters.
class TDataStore
{
public:
    // Opens (creating when missing) the database file.
    explicit TDataStore(const QString &fn);
    ~TDataStore();
    TDataStore(const TDataStore &) = delete;
    TDataStore &operator=(const TDataStore &) = delete;

    const char *className() const { return "TDataStore"; }
    const QString &fileName() const { return dbfilename; }

private:
    QString dbfilename;
    std::unique_ptr<SqliteDb> m_connection;

public:
    // The open connection; other modules run their own SQL on it.
    SqliteDb &db;

    // Schema
    void checkDDL(const PersistentClass &theClass, const QString &tablename = QString());
    // Names, or name=TYPENAME lines with the type name in upper case.
    QStringList extractProperties(const PersistentClass &theClass, bool onlyNames) const;
    // Exact (case-sensitive) match of the table name.
    bool tableExists(const QString &tbl);

    // Objects. Inserts when the id is new, else updates only the changed
    // columns (and runs no update at all when nothing changed).
    void putObject(const TPersistent &obj, const QString &tablename = QString(), bool mustBeNew = false);
    // putObject in two halves, for work that makes the texts on one thread and
    // stores them on another: the object's column texts in property order
    // (touches no database), and the save of such texts as a row of the class.
    static std::vector<QByteArray> columnValues(const TPersistent &obj);
    void putColumns(const PersistentClass &cls, const std::vector<QByteArray> &values,
                    const QString &tablename = QString(), bool mustBeNew = false);
    // nullptr when there is no row with that id (the table is created if missing).
    std::unique_ptr<TPersistent> getObject(const PersistentClass &xclass, const QString &id,
                                           const QString &tablename = QString());
    template <class T> std::unique_ptr<T> getObject(const QString &id, const QString &tablename = QString())
    {
        std::unique_ptr<TPersistent> obj = getObject(T::staticClass(), id, tablename);
        return std::unique_ptr<T>(static_cast<T *>(obj.release()));
    }
    // Integer keys (tasks, labels) are stored as their decimal text.
    template <class T> std::unique_ptr<T> getObject(qint64 id, const QString &tablename = QString())
    {
        return getObject<T>(QString::number(id), tablename);
    }
    void deleteObject(const TPersistent *obj, const QString &tablename = QString());

    QString getObjValue(const TPersistent &obj, const QString &prop) const;
    void setObjValue(TPersistent &obj, const QString &prop, const QString &Value) const;
    std::unique_ptr<TPersistent> newInstance(const PersistentClass &theClass) const;

    // Key/value tables "IntValues" and "StringValues".
    qint64 getIntVal(const QString &key);
    void setIntVal(const QString &key, qint64 Value);
    QString getStringVal(const QString &key);
    void setStringVal(const QString &key, const QString &Value);

    // Queries
    // {"data":[{column: "text", ...}, ...]}; NULL gives "".
    Json query(const QString &sql);
    qint64 queryInt64(const QString &sql);
    // name=value lines from the first two columns; an empty value removes the
    // name, a repeated name (any case) replaces the earlier line in place.
    QStringList QueryToStringListAssoc(const QString &sql, const std::vector<QVariant> &params = {});

    // One level of transaction; the id only labels the log line. A rollback
    // also forgets the tables and statements the store learnt inside it.
    void startTransaction(const QString &transid);
    void Commit(const QString &transid);
    void Rollback(const QString &transid);

    static QString newGUID();

    // A name as an SQL identifier that no content can break out of.
    static QString quoteName(const QString &identifier);

private:
    QString tableFor(const PersistentClass &theClass, const QString &tablename) const;
    static QString columnText(const TPersistent &obj, const PropertyInfo &prop);
    static QByteArray columnUtf8(const TPersistent &obj, const PropertyInfo &prop);
    void assignText(TPersistent &obj, const PropertyInfo &prop, const QString &text) const;
    // What the store keeps per class and table: the statements on its rows,
    // each prepared on first use, and where the properties sit in a row.
    struct TableStatements
    {
        std::unique_ptr<SqliteStatement> select;
        std::unique_ptr<SqliteStatement> insert;
        std::unique_ptr<SqliteStatement> remove;
        // Updates by the set of properties they write (one flag per property).
        std::map<std::vector<bool>, std::unique_ptr<SqliteStatement>> updates;
        size_t idIndex = 0;
        // The column of each property in a selected row (-1: none), for rows
        // of rowColumnCount columns.
        std::vector<int> rowColumns;
        int rowColumnCount = -1;
    };
    TableStatements &statementsFor(const PersistentClass &cls, const QString &table);
    SqliteStatement &selectFor(TableStatements &st, const QString &table);
    SqliteStatement &insertFor(TableStatements &st, const PersistentClass &cls, const QString &table);
    SqliteStatement &updateFor(TableStatements &st, const PersistentClass &cls, const QString &table,
                               const std::vector<bool> &changed);
    const std::vector<int> &rowColumns(TableStatements &st, const PersistentClass &cls, const SqliteStatement &row);

    void forgetSchemaLearntSince(const QSet<QString> &checked);

    QSet<QString> DDLChecked; // lower-cased table names
    QSet<QString> m_checkedBeforeTransaction;
    bool m_transactionOpen = false;
    QString m_lastChecked;
    // A node-based map: the pointer below stays valid as tables are added.
    std::map<std::pair<const PersistentClass *, QString>, TableStatements> m_tableStatements;
    const PersistentClass *m_lastClass = nullptr;
    QString m_lastTable;
    TableStatements *m_lastStatements = nullptr;
};

// A store transaction that rolls back unless commit() was called.
class TransactionGuard : public ScopedTransaction
{
public:
    TransactionGuard(TDataStore &store, const QString &transid);
};

} // namespace zorv
