/*
 * Stores persistent objects in SQLite, one table per class or per given table name, with one
 * untyped column per property and the id property as primary key. checkDDL creates a table or adds
 * its missing columns once and remembers it; statementsFor then hands out the select, insert,
 * update and delete statements cached per class and table. Saving binds each property's UTF-8
 * text: new objects are inserted, stored ones are compared column by column and only the changed
 * columns are updated, and loading reads a row back through the property setters. Transactions
 * snapshot the set of checked tables, so a rollback forgets tables learnt inside it.
 */
#include "store/data_store.h"

#include "foundation/guid.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "store/x_misc_value.h"

#include <cmath>
#include <cstdio>

namespace zorv {

namespace {

const QString kWorkflow = QStringLiteral("workflow");
const QString kIdName = QStringLiteral("id");

// Dates before 9 January 1900 (day 10) are kept as "not set".
constexpr double kFirstStoredDate = 10.0;

double parseCurrency(const QString &text)
{
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

// The returned reference points into cls.properties, which lets statementsFor turn it into an
// index by subtraction.
const PropertyInfo &requireProperty(const PersistentClass &cls, const QString &prop)
{
    const PropertyInfo *info = cls.find(prop);
    if (!info)
        throw Exception(QStringLiteral("Property [") + prop + QStringLiteral("] not found in ") + cls.name);
    return *info;
}

// Resets a cached statement however its use ends, so no read stays open.
class StatementUse
{
public:
    // Holds only a reference, since the statement belongs to the cache; the guard resets it on
    // every way out of its scope, exceptions included.
    explicit StatementUse(SqliteStatement &stmt) : m_stmt(stmt) {}
    ~StatementUse() { m_stmt.reset(); }
    SqliteStatement *operator->() { return &m_stmt; }
    SqliteStatement &operator*() { return m_stmt; }

private:
    SqliteStatement &m_stmt;
};

} // namespace

// ---- construction ----

static std::unique_ptr<SqliteDb> openConnection(const QString &fn)
{
    // A failure to open is raised again with the message, the exception's class name and the file
    // name.
    try {
        return std::make_unique<SqliteDb>(fn);
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("TDataStore.Create error: ") + exceptionMessage(e) + QStringLiteral(" (") +
                        exceptionClassName(e) + QStringLiteral("), db:") + fn);
    }
}

// db is a reference to the connection that m_connection owns.
TDataStore::TDataStore(const QString &fn) : dbfilename(fn), m_connection(openConnection(fn)), db(*m_connection) {}

TDataStore::~TDataStore() = default;

// Quote marks inside are doubled, so a"b becomes "a""b" and any table or property name stays a
// single SQL identifier.
QString TDataStore::quoteName(const QString &identifier)
{
    QString inner = identifier;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// The id position is worked out once per class and table as the offset of the id property in
// cls.properties: id listed third gives idIndex 2. A class without id raises here.
TDataStore::TableStatements &TDataStore::statementsFor(const PersistentClass &cls, const QString &table)
{
    // Saves usually come in runs on one table: skip the lookup then.
    if (m_lastStatements && m_lastClass == &cls && m_lastTable == table)
        return *m_lastStatements;
    const auto key = std::make_pair(&cls, table);
    auto it = m_tableStatements.find(key);
    if (it == m_tableStatements.end()) {
        it = m_tableStatements.try_emplace(key).first;
        it->second.idIndex = static_cast<size_t>(&requireProperty(cls, kIdName) - cls.properties.data());
    }
    // The shortcut is remembered only after a successful lookup; forgetSchemaLearntSince clears it
    // together with the map.
    m_lastClass = &cls;
    m_lastTable = table;
    m_lastStatements = &it->second;
    return it->second;
}

SqliteStatement &TDataStore::selectFor(TableStatements &st, const QString &table)
{
    // Prepared on first use and kept in the table's entry.
    if (!st.select)
        st.select = db.prepare(QStringLiteral("SELECT * FROM ") + quoteName(table) + QStringLiteral(" WHERE ") +
                               quoteName(kIdName) + QStringLiteral("=?;"));
    return *st.select;
}

SqliteStatement &TDataStore::insertFor(TableStatements &st, const PersistentClass &cls, const QString &table)
{
    // Columns follow property order, so bind position i + 1 carries values[i].
    if (!st.insert) {
        QStringList columns;
        QStringList marks;
        for (const PropertyInfo &p : cls.properties) {
            columns.append(quoteName(p.name));
            marks.append(QStringLiteral("?"));
        }
        st.insert = db.prepare(QStringLiteral("INSERT INTO ") + quoteName(table) + QStringLiteral(" (") +
                               columns.join(QLatin1Char(',')) + QStringLiteral(") VALUES (") +
                               marks.join(QStringLiteral(", ")) + QStringLiteral(");"));
    }
    return *st.insert;
}

SqliteStatement &TDataStore::updateFor(TableStatements &st, const PersistentClass &cls, const QString &table,
                                       const std::vector<bool> &changed)
{
    // Statements are keyed by the changed-column mask: the mask {false, true, false, true} over a,
    // b, c, d gives UPDATE "t" SET "b"=?, "d"=? WHERE "id"=?; with the id bound last.
    auto it = st.updates.find(changed);
    if (it != st.updates.end())
        return *it->second;
    // Each set of changed columns is a statement of its own; keep their number bounded.
    if (st.updates.size() >= 64)
        st.updates.clear();
    QStringList items;
    for (size_t p = 0; p < changed.size(); ++p)
        if (changed[p])
            items.append(QLatin1Char(' ') + quoteName(cls.properties[p].name) + QStringLiteral("=?"));
    std::unique_ptr<SqliteStatement> update = db.prepare(
        QStringLiteral("UPDATE ") + quoteName(table) + QStringLiteral(" SET") + items.join(QLatin1Char(',')) +
        QStringLiteral(" WHERE ") + quoteName(kIdName) + QStringLiteral("=?;"));
    return *st.updates.emplace(changed, std::move(update)).first->second;
}

// The columns of a selected row change only when the table gains columns (the
// statement is then prepared again by SQLite): worked out again for a new width.
const std::vector<int> &TDataStore::rowColumns(TableStatements &st, const PersistentClass &cls,
                                               const SqliteStatement &row)
{
    if (st.rowColumnCount == row.columnCount())
        return st.rowColumns;
    QStringList columns;
    for (int c = 0; c < row.columnCount(); ++c)
        columns.append(row.columnName(c));
    st.rowColumns.clear();
    st.rowColumns.reserve(cls.properties.size());
    for (const PropertyInfo &p : cls.properties) {
        int found = -1;
        // Each property takes the first column whose name matches it ignoring case; -1 marks a
        // property with no column, which callers read as empty text.
        for (int c = 0; c < columns.size() && found < 0; ++c)
            if (columns[c].compare(p.name, Qt::CaseInsensitive) == 0)
                found = c;
        st.rowColumns.push_back(found);
    }
    st.rowColumnCount = row.columnCount();
    return st.rowColumns;
}

// ---- schema ----

QString TDataStore::tableFor(const PersistentClass &theClass, const QString &tablename) const
{
    // An empty tablename falls back to the class name.
    const QString table = tablename.isEmpty() ? theClass.name : tablename;
    // Dictionary entries belong under their dictionary's own table.
    if (table == QLatin1String("TXDicRec"))
        throw Exception(QStringLiteral("Error Message"));
    return table;
}

// Gives "name" or "name=TYPE" for each property in class order; a typeName of "Integer" shows as
// "name=INTEGER".
QStringList TDataStore::extractProperties(const PersistentClass &theClass, bool onlyNames) const
{
    QStringList list;
    for (const PropertyInfo &p : theClass.properties)
        list.append(onlyNames ? p.name : p.name + QLatin1Char('=') + p.typeName.toUpper());
    return list;
}

bool TDataStore::tableExists(const QString &tbl)
{
    // True only when the name read back from sqlite_master equals tbl as given.
    const QString found =
        db.GetTableString(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name=?;"), {tbl});
    return found == tbl;
}

void TDataStore::checkDDL(const PersistentClass &theClass, const QString &tablename)
{
    const QString table = tableFor(theClass, tablename);
    // Checked tables are remembered in lower case, so names that differ only in case are checked
    // once; the last checked name skips even that lookup.
    if (table == m_lastChecked || DDLChecked.contains(table.toLower()))
        return;
    // The id column is the primary key and the one statementsFor indexes, so a class without it is
    // refused before any DDL runs.
    if (!theClass.find(kIdName))
        throw Exception(QStringLiteral("Property [id] must exist on class ") + table);

    if (!tableExists(table)) {
        QStringList columns;
        for (const PropertyInfo &p : theClass.properties)
            columns.append(quoteName(p.name));
        // Columns are created without types, in property order, with id as the ascending primary
        // key.
        db.ExecSQL(QStringLiteral("CREATE TABLE ") + quoteName(table) + QStringLiteral(" (") +
                   columns.join(QStringLiteral(", ")) + QStringLiteral(", PRIMARY KEY (") + quoteName(kIdName) +
                   QStringLiteral(" ASC));"));
    } else {
        QSet<QString> existing;
        for (SqliteTable t =
                 db.GetTable(QStringLiteral("pragma table_info(") + quoteName(table) + QStringLiteral(");"));
             !t.eof(); t.Next())
            existing.insert(t.FieldAsString(1).toLower());
        // Each property missing from table_info, whose field 1 is the column name, gets a column,
        // with names compared ignoring case; this path only adds columns.
        for (const PropertyInfo &p : theClass.properties) {
            if (existing.contains(p.name.toLower()))
                continue;
            db.ExecSQL(QStringLiteral("ALTER TABLE ") + quoteName(table) + QStringLiteral(" ADD COLUMN ") +
                       quoteName(p.name));
        }
    }
    // Recorded only after every statement has succeeded, so a failed create or alter is tried
    // again on the next call.
    DDLChecked.insert(table.toLower());
    m_lastChecked = table;
}

// ---- values ----

QString TDataStore::columnText(const TPersistent &obj, const PropertyInfo &prop)
{
    // The value becomes the text stored for it: booleans as 1 or 0, dates below day 10 as empty
    // text, and an Unknown kind raises.
    const QVariant v = prop.get(obj);
    switch (prop.kind) {
    case PropKind::String:
        return v.toString();
    case PropKind::Int64:
        return QString::number(v.toLongLong());
    case PropKind::Integer:
        return QString::number(v.toInt());
    case PropKind::Boolean:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case PropKind::Currency:
        return CurrencyText(v.toDouble());
    case PropKind::DateTime: {
        const double d = v.toDouble();
        return d >= kFirstStoredDate ? DateText(d) : QString();
    }
    case PropKind::Unknown:
        break;
    }
    throw Exception(QStringLiteral("Dont know how to handle property type ") + prop.typeName +
                    QStringLiteral(" (in getObjValue)"));
}

// The column text as SQLite takes it; text, numbers and flags without a detour through QVariant.
QByteArray TDataStore::columnUtf8(const TPersistent &obj, const PropertyInfo &prop)
{
    // A property's own utf8 getter, when it has one, is used as is.
    return prop.utf8 ? prop.utf8(obj) : columnText(obj, prop).toUtf8();
}

void TDataStore::assignText(TPersistent &obj, const PropertyInfo &prop, const QString &text) const
{
    // A property with no setter raises, naming the object's class.
    if (!prop.set)
        throw Exception(QStringLiteral("Property [") + prop.name + QStringLiteral("] is read-only in ") +
                        QString::fromLatin1(obj.className()));
    switch (prop.kind) {
    case PropKind::String:
        return prop.set(obj, text);
    case PropKind::Int64:
        return prop.set(obj, StrToInt64Val(text));
    case PropKind::Integer:
        return prop.set(obj, StrToIntVal(text));
    case PropKind::Boolean:
        // Only text that parses to 1 gives true; any other number gives false.
        return prop.set(obj, StrToIntVal(text) == 1);
    case PropKind::Currency:
        return prop.set(obj, parseCurrency(text));
    case PropKind::DateTime:
        // Empty text gives 0.0, the date columnText writes as empty.
        return prop.set(obj, text.isEmpty() ? 0.0 : ParseDateText(text));
    case PropKind::Unknown:
        break;
    }
    throw Exception(QStringLiteral("Dont know how to handle property type ") + prop.typeName +
                    QStringLiteral(" (in setObjValue)"));
}

QString TDataStore::getObjValue(const TPersistent &obj, const QString &prop) const
{
    // Lookups by name raise when the class has no such property.
    return columnText(obj, requireProperty(obj.persistentClass(), prop));
}

void TDataStore::setObjValue(TPersistent &obj, const QString &prop, const QString &Value) const
{
    assignText(obj, requireProperty(obj.persistentClass(), prop), Value);
}

std::unique_ptr<TPersistent> TDataStore::newInstance(const PersistentClass &theClass) const
{
    return theClass.create();
}

// ---- objects ----

std::vector<QByteArray> TDataStore::columnValues(const TPersistent &obj)
{
    const PersistentClass &cls = obj.persistentClass();
    // One text per property in cls.properties order, the same order in which putColumns binds
    // them.
    std::vector<QByteArray> values;
    values.reserve(cls.properties.size());
    for (const PropertyInfo &p : cls.properties)
        values.push_back(columnUtf8(obj, p));
    return values;
}

void TDataStore::putObject(const TPersistent &obj, const QString &tablename, bool mustBeNew)
{
    putColumns(obj.persistentClass(), columnValues(obj), tablename, mustBeNew);
}

void TDataStore::putColumns(const PersistentClass &cls, const std::vector<QByteArray> &values, const QString &tablename,
                            bool mustBeNew)
{
    const QString table = tableFor(cls, tablename);
    // The table must exist with all its columns before statements are prepared on it.
    checkDDL(cls, table);
    TableStatements &st = statementsFor(cls, table);
    // A count mismatch raises before anything is bound or written.
    if (values.size() != cls.properties.size())
        throw Exception(
            QStringLiteral("%1 column texts for the %2 properties of ").arg(values.size()).arg(cls.properties.size()) +
            cls.name);

    // The column texts as bound: they outlive every statement use below.
    const QByteArray &idValue = values[st.idIndex];
    // Binds every column; the result is false when the id is already stored.
    auto insert = [&] {
        StatementUse ins(insertFor(st, cls, table));
        for (size_t i = 0; i < values.size(); ++i)
            ins->bindTextNoCopy(static_cast<int>(i) + 1, values[i]);
        return ins->insertUnlessKeyTaken();
    };
    auto refuseStored = [&] {
        return Exception(QStringLiteral("Error, id [") + QString::fromUtf8(idValue) +
                         QStringLiteral("] is expected to be a new record on table [") + table + QLatin1Char(']'));
    };
    // A new object needs no look first: the key refuses an id already stored.
    if (mustBeNew) {
        if (!insert())
            throw refuseStored();
        return;
    }

    // Otherwise the stored row is read by id to choose between insert and update.
    StatementUse row(selectFor(st, table));
    row->bindTextNoCopy(1, idValue);
    // No row at all means a new object, even when the id is the empty text.
    if (!row->step()) {
        // The read ends before the insert runs; the insert's result is not checked on this path.
        row->reset();
        insert();
        return;
    }

    const std::vector<int> &indexes = rowColumns(st, cls, *row);
    // The stored id must read back equal to the bound one; on a mismatch it raises and nothing is
    // written.
    const int idColumn = indexes[st.idIndex];
    const QByteArrayView found = idColumn < 0 ? QByteArrayView() : row->utf8(idColumn);
    if (found != QByteArrayView(idValue))
        throw Exception(QStringLiteral("Error while saving ") + table + QLatin1Char('(') + QString::fromUtf8(idValue) +
                        QStringLiteral(") - existing record not found, but an ID value was returned: [") +
                        QString::fromUtf8(found) + QLatin1Char(']'));

    std::vector<bool> changed(cls.properties.size(), false);
    bool any = false;
    for (size_t p = 0; p < cls.properties.size(); ++p) {
        // id is skipped because it only selects the row.
        if (cls.properties[p].name == kIdName)
            continue;
        // A property without a column compares as empty text. The comparison is byte by byte on
        // the UTF-8 texts, so a stored "1.0" against a bound "1" counts as a change.
        const QByteArrayView stored = indexes[p] < 0 ? QByteArrayView() : row->utf8(indexes[p]);
        if (stored != QByteArrayView(values[p])) {
            changed[p] = true;
            any = true;
        }
    }
    // Reset before the update runs; when nothing changed, the function returns without writing.
    row->reset();
    if (!any)
        return;

    StatementUse update(updateFor(st, cls, table, changed));
    int index = 1;
    for (size_t p = 0; p < changed.size(); ++p)
        if (changed[p])
            update->bindTextNoCopy(index++, values[p]);
    // The id goes after the changed values, at the WHERE mark: with two changed columns it takes
    // position 3.
    update->bindTextNoCopy(index, idValue);
    update->step();
}

std::unique_ptr<TPersistent> TDataStore::getObject(const PersistentClass &xclass, const QString &id,
                                                   const QString &tablename)
{
    const QString table = tableFor(xclass, tablename);
    checkDDL(xclass, table);
    TableStatements &st = statementsFor(xclass, table);

    StatementUse row(selectFor(st, table));
    row->bindText(1, id);
    // No row gives null, not an exception.
    if (!row->step())
        return nullptr;

    const std::vector<int> &indexes = rowColumns(st, xclass, *row);
    // All texts are copied out and the read is reset before the first setter runs.
    std::vector<QString> texts;
    texts.reserve(indexes.size());
    for (int index : indexes)
        texts.push_back(index < 0 ? QString() : row->text(index));
    row->reset();

    // Setters run in column order, so their checks and side effects apply as on any assignment.
    std::unique_ptr<TPersistent> obj = newInstance(xclass);
    for (size_t p = 0; p < xclass.properties.size(); ++p)
        assignText(*obj, xclass.properties[p], texts[p]);
    return obj;
}

void TDataStore::deleteObject(const TPersistent *obj, const QString &tablename)
{
    // A null object, or one whose id text is empty, deletes nothing.
    if (!obj)
        return;
    const QString idValue = getObjValue(*obj, kIdName);
    if (idValue.isEmpty())
        return;
    const PersistentClass &cls = obj->persistentClass();
    const QString table = tablename.isEmpty() ? cls.name : tablename;
    TableStatements &st = statementsFor(cls, table);
    // Prepared once per class and table, like the other statements.
    if (!st.remove)
        st.remove = db.prepare(QStringLiteral("DELETE FROM ") + quoteName(table) + QStringLiteral(" WHERE ") +
                               quoteName(kIdName) + QStringLiteral("=?;"));
    StatementUse del(*st.remove);
    del->bindText(1, idValue);
    del->step();
}

// ---- key/value tables ----

qint64 TDataStore::getIntVal(const QString &key)
{
    const auto value = getObject<TXMiscValue>(key, QStringLiteral("IntValues"));
    // A missing key reads as 0.
    return value ? value->intval() : 0;
}

void TDataStore::setIntVal(const QString &key, qint64 Value)
{
    // Each value is a TXMiscValue row keyed by key, written through putObject into IntValues;
    // StringValues works the same way.
    TXMiscValue value;
    value.setId(key);
    value.setIntval(Value);
    putObject(value, QStringLiteral("IntValues"));
}

QString TDataStore::getStringVal(const QString &key)
{
    const auto value = getObject<TXMiscValue>(key, QStringLiteral("StringValues"));
    // A missing key reads as empty text.
    return value ? value->stringval() : QString();
}

void TDataStore::setStringVal(const QString &key, const QString &Value)
{
    TXMiscValue value;
    value.setId(key);
    value.setStringval(Value);
    putObject(value, QStringLiteral("StringValues"));
}

// ---- queries ----

Json TDataStore::query(const QString &sql)
{
    // Each row becomes an object mapping column name to field text, all under "data": two rows
    // give {"data": [{…}, {…}]}.
    Json rows = Json::array();
    for (SqliteTable t = db.GetTable(sql); !t.eof(); t.Next()) {
        Json row = Json::object();
        for (int i = 0; i < t.ColumnCount(); ++i)
            row[ss(t.Columns(i))] = ss(t.FieldAsString(i));
        rows.push_back(std::move(row));
    }
    Json result = Json::object();
    result["data"] = std::move(rows);
    return result;
}

qint64 TDataStore::queryInt64(const QString &sql)
{
    return db.GetTableValue(sql);
}

QStringList TDataStore::QueryToStringListAssoc(const QString &sql, const std::vector<QVariant> &params)
{
    // Builds name=value lines from the first two result columns. Names match ignoring case, a
    // later row replaces the earlier line, and an empty value removes it: rows (a, 1), (A, 2), (b,
    // empty) leave the single line A=2.
    QStringList list;
    auto indexOfName = [&list](const QString &name) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString &line = list[i];
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            // A line matches only when its first = sits right after a name of the same length.
            if (eq == name.size() && QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0)
                return i;
        }
        return qsizetype(-1);
    };
    std::unique_ptr<SqliteStatement> st = db.prepare(sql);
    st->bindAll(params);
    while (st->step()) {
        const QString name = st->text(0);
        // A one-column result gives empty values, so no line is kept.
        const QString value = st->columnCount() > 1 ? st->text(1) : QString();
        const qsizetype at = indexOfName(name);
        if (value.isEmpty()) {
            if (at >= 0)
                list.removeAt(at);
            continue;
        }
        const QString line = name + QLatin1Char('=') + value;
        if (at >= 0)
            list[at] = line;
        else
            list.append(line);
    }
    return list;
}

// ---- transactions ----

void TDataStore::startTransaction(const QString &transid)
{
    LogCatObj(kWorkflow, this, QStringLiteral("StartTransaction(") + transid + QStringLiteral(")..."));
    // Nested transactions are refused.
    if (db.InTransaction())
        throw Exception(QStringLiteral("SQLite: already in transaction"));
    db.ExecSQL(QStringLiteral("BEGIN"));
    // The checked tables are snapshotted after BEGIN succeeds, so that Rollback can restore them.
    m_checkedBeforeTransaction = DDLChecked;
    m_transactionOpen = true;
}

void TDataStore::Commit(const QString &transid)
{
    if (!db.InTransaction())
        throw Exception(QStringLiteral("SQLite: Cannot Commit, no transactions are active"));
    LogCatObj(kWorkflow, this, QStringLiteral("Commit(") + transid + QStringLiteral(")..."));
    db.ExecSQL(QStringLiteral("COMMIT"));
    // Commit keeps everything learnt inside the transaction.
    m_transactionOpen = false;
}

void TDataStore::Rollback(const QString &transid)
{
    // SQLite may have rolled the transaction back itself (a full disk, an I/O
    // error): the tables learnt inside it are gone all the same.
    const bool learnt = m_transactionOpen;
    // Cleared first, so a second Rollback does not restore the snapshot again.
    m_transactionOpen = false;
    // ROLLBACK is sent only while SQLite still reports an open transaction.
    if (db.InTransaction()) {
        LogCatObj(kWorkflow, this, QStringLiteral("Rollback(") + transid + QStringLiteral(")..."));
        db.ExecSQL(QStringLiteral("ROLLBACK"));
    }
    if (learnt)
        forgetSchemaLearntSince(m_checkedBeforeTransaction);
}

// Tables created or widened inside a transaction that rolled back are gone
// again: they must be checked anew, and no statement prepared on them kept.
void TDataStore::forgetSchemaLearntSince(const QSet<QString> &checked)
{
    DDLChecked = checked;
    m_lastChecked.clear();
    // Every cached statement goes, for all tables, together with the last-used shortcut that
    // points into the map.
    m_tableStatements.clear();
    m_lastClass = nullptr;
    m_lastTable.clear();
    m_lastStatements = nullptr;
}

QString TDataStore::newGUID()
{
    const QString guid = genUniqueID();
    // 36 characters is the length of a hyphenated 128-bit identifier in text; any other length
    // raises.
    if (guid.size() != 36)
        throw Exception(QStringLiteral("TDataStore.genGUID failed"));
    return guid;
}

// ---- TransactionGuard ----

TransactionGuard::TransactionGuard(TDataStore &store, const QString &transid)
    : ScopedTransaction([&store, transid] { store.startTransaction(transid); },
                        [&store, transid] { store.Commit(transid); }, [&store, transid] { store.Rollback(transid); })
{
}

} // namespace zorv
