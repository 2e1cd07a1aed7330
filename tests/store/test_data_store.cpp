/*
 * Tests the data store that maps persistent classes to SQLite tables. Covered are inserts and
 * minimal updates, seen through SqlTrace, and how every value kind is stored as text in a fixed
 * form and read back. Also covered are table creation and widening, quoting of odd names, refusal
 * messages, query helpers and key-value tables. The rest covers one-level logged transactions and
 * how they affect the store's memory of tables, bind and open errors, GUID form, and the on-disk
 * layout as the sqlite3 tool sees it. The local classes declare their properties by name and type
 * string, from which the store picks columns and conversions. Each test gets a fresh database
 * file, and reopen() opens the same file as the next program start would.
 */
#include "store_fixture.h"

#include "foundation/log.h"
#include "store/x_misc_value.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

namespace zorv::test {
namespace {

// One property of every stored kind.
class TSample : public TPersistent
{
public:
    // Describes the class to the store: its name plus one property per stored kind, each with
    // getter, setter and type name, built once as a function-local static.
    static const PersistentClass &staticClass()
    {
        using T = TSample;
        static const PersistentClass cls =
            makePersistentClass<T>("TSample", {
                                                  property<&T::id, &T::setId>("id", "Int64"),
                                                  property<&T::name, &T::setName>("name", "string"),
                                                  property<&T::count, &T::setCount>("count", "Integer"),
                                                  property<&T::flag, &T::setFlag>("flag", "Boolean"),
                                                  property<&T::amount, &T::setAmount>("amount", "Currency"),
                                                  property<&T::when, &T::setWhen>("when", "TDateTime"),
                                              });
        return cls;
    }
    // Returns the static description so that the store sees the dynamic type of any object it
    // gets.
    const PersistentClass &persistentClass() const override { return staticClass(); }

    qint64 id() const { return m_id; }
    void setId(qint64 v) { m_id = v; }
    QString name() const { return m_name; }
    void setName(const QString &v) { m_name = v; }
    int count() const { return m_count; }
    void setCount(int v) { m_count = v; }
    bool flag() const { return m_flag; }
    void setFlag(bool v) { m_flag = v; }
    double amount() const { return m_amount; }
    void setAmount(double v) { m_amount = v; }
    double when() const { return m_when; }
    void setWhen(double v) { m_when = v; }

private:
    qint64 m_id = 0;
    QString m_name;
    int m_count = 0;
    bool m_flag = false;
    double m_amount = 0;
    double m_when = 0;
};

// The same table before and after the class gained a property.
class TNarrow : public TPersistent
{
public:
    // TNarrow and TWide are stored in the same table in the tests; TWide lists the same properties
    // plus size, so loading it from an old row needs one new column.
    static const PersistentClass &staticClass()
    {
        static const PersistentClass cls =
            makePersistentClass<TNarrow>("TNarrow", {property<&TNarrow::id, &TNarrow::setId>("id", "string"),
                                                     property<&TNarrow::label, &TNarrow::setLabel>("label", "string")});
        return cls;
    }
    const PersistentClass &persistentClass() const override { return staticClass(); }
    QString id() const { return m_id; }
    void setId(const QString &v) { m_id = v; }
    QString label() const { return m_label; }
    void setLabel(const QString &v) { m_label = v; }

protected:
    QString m_id, m_label;
};

class TWide : public TNarrow
{
public:
    static const PersistentClass &staticClass()
    {
        static const PersistentClass cls =
            makePersistentClass<TWide>("TWide", {property<&TWide::id, &TWide::setId>("id", "string"),
                                                 property<&TWide::label, &TWide::setLabel>("label", "string"),
                                                 property<&TWide::size, &TWide::setSize>("size", "Int64")});
        return cls;
    }
    // The override lets the store see the wider description even through a TNarrow reference.
    const PersistentClass &persistentClass() const override { return staticClass(); }
    qint64 size() const { return m_size; }
    void setSize(qint64 v) { m_size = v; }

private:
    qint64 m_size = 77; // not the stored default: a load must overwrite it
};

// Neither an id nor a type the store knows.
class TOdd : public TPersistent
{
public:
    static const PersistentClass &staticClass()
    {
        static const PersistentClass cls =
            makePersistentClass<TOdd>("TOdd", {property<&TOdd::key, &TOdd::setKey>("key", "string"),
                                               property<&TOdd::key, &TOdd::setKey>("items", "TStrings")});
        return cls;
    }
    const PersistentClass &persistentClass() const override { return staticClass(); }
    QString key() const { return m_key; }
    void setKey(const QString &v) { m_key = v; }

private:
    QString m_key;
};

// Reads one column of one row by id, quoting table and column through quoteName so that a reserved
// word like when works as a name.
QString rowText(TDataStore &ds, const QString &table, const QString &column, const QString &id)
{
    return ds.db.GetTableString(QStringLiteral("SELECT ") + TDataStore::quoteName(column) + QStringLiteral(" FROM ") +
                                    TDataStore::quoteName(table) + QStringLiteral(" WHERE id=?"),
                                {id});
}

using DataStoreTest = StoreTest;

TEST_F(DataStoreTest, InsertsAllColumnsThenUpdatesOnlyChangedOnesAndNothingWhenUnchanged)
{
    TXSyncRec rec;
    rec.setXRec_id(QStringLiteral("A"));
    rec.setSyncStatus(QStringLiteral("changed"));
    ds->putObject(rec);

    // Tracing starts after the insert, so only later statements are recorded.
    SqlTrace trace(ds->db);
    ds->putObject(rec);
    EXPECT_EQ(trace.writes(), QStringList()) << "an unchanged object writes nothing";

    rec.setSyncStatus(QStringLiteral("sync"));
    ds->putObject(rec);
    // Only the changed column is written, with the bound values expanded into the text by the
    // trace.
    EXPECT_EQ(trace.writes(),
              QStringList{QStringLiteral("UPDATE \"TXSyncRec\" SET \"syncStatus\"='sync' WHERE \"id\"='A';")});

    // Unset string properties read back empty and fileSize as 0.
    EXPECT_EQ(column(QStringLiteral("SELECT id||'|'||XRec_id||'|'||filename||'|'||fileDate||'|'||fileSize||'|'||"
                                    "syncStatus FROM TXSyncRec")),
              QStringList{QStringLiteral("A|A|||0|sync")});
    // Even the numeric fileSize is stored as text.
    EXPECT_EQ(column(QStringLiteral("SELECT DISTINCT typeof(fileSize) FROM TXSyncRec")), QStringList{"text"});
}

// Each set of changed columns has an update of its own; a set met again writes
// its own columns with the new values, not those of another set.
TEST_F(DataStoreTest, UpdatesOfDifferentColumnSetsEachWriteTheirOwnColumns)
{
    TXSyncRec rec;
    rec.setXRec_id(QStringLiteral("B"));
    rec.setSyncStatus(QStringLiteral("changed"));
    ds->putObject(rec);

    SqlTrace trace(ds->db);
    rec.setSyncStatus(QStringLiteral("sync"));
    ds->putObject(rec);
    rec.setFileSize(12);
    rec.setSyncStatus(QStringLiteral("file_sync"));
    ds->putObject(rec);
    rec.setSyncStatus(QStringLiteral("changed"));
    ds->putObject(rec);
    rec.setFileSize(7);
    ds->putObject(rec);
    // The changed sets are {syncStatus}, {fileSize, syncStatus}, {syncStatus} and {fileSize}; the
    // third has the first set's shape but carries the new value changed.
    EXPECT_EQ(
        trace.writes(),
        (QStringList{
            QStringLiteral("UPDATE \"TXSyncRec\" SET \"syncStatus\"='sync' WHERE \"id\"='B';"),
            QStringLiteral("UPDATE \"TXSyncRec\" SET \"fileSize\"='12', \"syncStatus\"='file_sync' WHERE \"id\"='B';"),
            QStringLiteral("UPDATE \"TXSyncRec\" SET \"syncStatus\"='changed' WHERE \"id\"='B';"),
            QStringLiteral("UPDATE \"TXSyncRec\" SET \"fileSize\"='7' WHERE \"id\"='B';"),
        }));
    EXPECT_EQ(column(QStringLiteral("SELECT id||'|'||fileSize||'|'||syncStatus FROM TXSyncRec")),
              QStringList{QStringLiteral("B|7|changed")});
}

TEST_F(DataStoreTest, MustBeNewRefusesAnExistingIdAndChangesNothing)
{
    TXMiscValue value;
    value.setId(QStringLiteral("k"));
    value.setStringval(QStringLiteral("first"));
    // The third argument demands that the id be new in the table.
    ds->putObject(value, QStringLiteral("StringValues"), true);

    value.setStringval(QStringLiteral("second"));
    // The second put is refused with this message, and the first value stays stored.
    EXPECT_EQ(errorOf([&] { ds->putObject(value, QStringLiteral("StringValues"), true); }),
              QStringLiteral("Error, id [k] is expected to be a new record on table [StringValues]"));
    EXPECT_EQ(ds->getStringVal(QStringLiteral("k")), QStringLiteral("first"));
}

TEST_F(DataStoreTest, ValuesAreStoredAsTextInTheirFixedForms)
{
    struct Case
    {
        double when;
        QString whenText;
        double amount;
        QString amountText;
        bool flag;
    };
    const TDateTime sample = toTDateTime(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
    // Dates are stored as yyyy/MM/dd hh:mm:ss and currency with four decimals rounded, so
    // 1234567.00005 becomes 1234567.0001. Booleans are stored as 1 or 0, and a date below 10 is
    // stored empty.
    const Case cases[] = {
        {0, "", 12.34, "12.3400", true},
        {9.99, "", -1.5, "-1.5000", false}, // before 9 January 1900 counts as unset
        {10.0, "1900/01/09 00:00:00", 0, "0.0000", true},
        {sample, "2024/03/05 07:08:09", 1234567.00005, "1234567.0001", false},
    };
    qint64 id = 0;
    for (const Case &c : cases) {
        TSample s;
        s.setId(++id);
        // Quotes of both kinds and non-ASCII letters must round-trip unchanged through binding.
        s.setName(QStringLiteral("O'Brien \"x\" ção"));
        s.setCount(-7);
        s.setFlag(c.flag);
        s.setAmount(c.amount);
        s.setWhen(c.when);
        ds->putObject(s);

        const QString key = QString::number(id);
        EXPECT_EQ(rowText(*ds, "TSample", "when", key), c.whenText) << c.when;
        EXPECT_EQ(rowText(*ds, "TSample", "amount", key), c.amountText);
        EXPECT_EQ(rowText(*ds, "TSample", "flag", key), c.flag ? "1" : "0");
        EXPECT_EQ(rowText(*ds, "TSample", "count", key), "-7");

        const auto back = ds->getObject<TSample>(key);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->name(), s.name());
        EXPECT_EQ(back->count(), -7);
        EXPECT_EQ(back->flag(), c.flag);
        // An unset date reads back as 0 rather than the value put.
        EXPECT_EQ(back->when(), c.whenText.isEmpty() ? 0.0 : c.when);
    }
    // Every column, integers included, holds text.
    EXPECT_EQ(column("SELECT DISTINCT typeof(id)||typeof(count)||typeof(flag)||typeof(amount) FROM TSample"),
              QStringList{"texttexttexttext"});
}

TEST_F(DataStoreTest, ReadingConvertsTextBackOrRaises)
{
    ds->checkDDL(TSample::staticClass());
    // Row 1 holds NULL, empty strings and a 2 for the flag; row 2 has the impossible date of
    // February 30.
    ds->db.ExecSQL("INSERT INTO TSample (id, name, count, flag, amount, \"when\") VALUES "
                   "('1', NULL, '', '2', '3.25', ''), ('2', 'x', '5', '1', '', '2023/02/30 10:00:00')");
    const auto one = ds->getObject<TSample>("1");
    ASSERT_TRUE(one);
    // NULL and empty text read back as an empty string, 0 or false.
    EXPECT_EQ(one->name(), "");
    EXPECT_EQ(one->count(), 0);
    EXPECT_FALSE(one->flag()) << "only 1 reads as true";
    EXPECT_EQ(one->amount(), 3.25);
    EXPECT_EQ(one->when(), 0.0);

    // An unreadable date raises EConvertError instead of loading a default.
    EXPECT_THROW(ds->getObject<TSample>("2"), EConvertError);
}

TEST_F(DataStoreTest, MissingIdGivesNoObjectButCreatesTheTable)
{
    EXPECT_FALSE(ds->tableExists("TXSyncRec"));
    EXPECT_EQ(ds->getObject<TXSyncRec>("nope"), nullptr);
    EXPECT_TRUE(ds->tableExists("TXSyncRec"));
}

TEST_F(DataStoreTest, AnEmptyIdIsStoredLikeAnyOther)
{
    // The second set replaces the value under the empty key, leaving one row.
    ds->setIntVal("", 5);
    EXPECT_EQ(ds->getIntVal(""), 5);
    ds->setIntVal("", 6);
    EXPECT_EQ(column("SELECT intval FROM IntValues"), QStringList{"6"});
}

TEST_F(DataStoreTest, AGainedPropertyAddsExactlyOneColumnAndOldRowsReadEmpty)
{
    TNarrow old;
    old.setId("r1");
    old.setLabel("before");
    // Written by the narrow class, then reopened so that the store has not yet checked the table.
    ds->putObject(old, "Things");

    reopen();
    SqlTrace trace(ds->db);
    const auto back = ds->getObject<TWide>("r1", "Things");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->label(), "before");
    // The new column reads empty, so size becomes 0, overwriting the member default of 77.
    EXPECT_EQ(back->size(), 0);
    // Exactly one column is added, with no declared type.
    EXPECT_EQ(trace.writes(), QStringList{"ALTER TABLE \"Things\" ADD COLUMN \"size\""});

    ds->getObject<TWide>("r1", "things"); // checked once per store, whatever the case of the name
    EXPECT_EQ(trace.writes().size(), 1);
}

TEST_F(DataStoreTest, HostileIdsAndTableNamesStayData)
{
    // The table name holds quotes, brackets, a semicolon and a comment marker, and the id holds
    // quotes and brackets; both must be stored and found as plain values.
    const QString table = QStringLiteral("dic_x\"] (id); DROP TABLE \"TXRec\"; --'[y]");
    const QString id = QStringLiteral("it's \"[quoted]\"");
    // TXRec exists first, so its survival shows that the table name never ran as SQL.
    ds->checkDDL(TXRec::staticClass());

    TXMiscValue value;
    value.setId(id);
    value.setIntval(3);
    ds->putObject(value, table);
    value.setIntval(4);
    // The second put must update the same row, so the id is matched exactly.
    ds->putObject(value, table);

    reopen();
    EXPECT_TRUE(ds->tableExists(table));
    EXPECT_TRUE(ds->tableExists("TXRec"));
    ds->checkDDL(TXMiscValue::staticClass(), table); // pragma on the quoted name finds the columns
    const auto back = ds->getObject<TXMiscValue>(id, table);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->intval(), 4);
    // Deletion takes the object and the table; afterwards the id is no longer found.
    ds->deleteObject(back.get(), table);
    EXPECT_EQ(ds->getObject<TXMiscValue>(id, table), nullptr);
}

TEST_F(DataStoreTest, TableExistsIsCaseSensitive)
{
    ds->checkDDL(TXRec::staticClass());
    // Unlike the store's case-blind memory of checked tables, tableExists matches names exactly.
    EXPECT_TRUE(ds->tableExists("TXRec"));
    EXPECT_FALSE(ds->tableExists("txrec"));
}

TEST_F(DataStoreTest, RefusalsCarryTheirMessages)
{
    TXMiscValue value;
    value.setId("1");
    SqlTrace trace(ds->db);
    // Putting and getting with TXDicRec as the table are refused with the message shown, and the
    // trace proves that no statement ran.
    EXPECT_EQ(errorOf([&] { ds->putObject(value, "TXDicRec"); }), "Error Message");
    EXPECT_EQ(errorOf([&] { ds->getObject<TXMiscValue>("1", "TXDicRec"); }), "Error Message");
    EXPECT_TRUE(trace.all.isEmpty()) << "refused before anything is read or written";

    TOdd odd;
    // A class with no id property gets no table, so Odd is never created.
    EXPECT_EQ(errorOf([&] { ds->checkDDL(TOdd::staticClass(), "Odd"); }), "Property [id] must exist on class Odd");
    EXPECT_EQ(errorOf([&] { ds->getObjValue(odd, "items"); }),
              "Dont know how to handle property type TStrings (in getObjValue)");
    EXPECT_EQ(errorOf([&] { ds->getObjValue(value, "nope"); }), "Property [nope] not found in TXMiscValue");
    EXPECT_EQ(errorOf([&] { ds->setObjValue(value, "nope", "1"); }), "Property [nope] not found in TXMiscValue");
    // Deleting from a missing table passes SQLite's own error text through.
    EXPECT_EQ(errorOf([&] { ds->deleteObject(&value, "Missing"); }).contains("no such table: Missing"), true);
    EXPECT_FALSE(ds->tableExists("Odd"));
}

TEST_F(DataStoreTest, QueryHelpers)
{
    struct Case
    {
        const char *rows;
        QStringList expected;
    };
    // Pairs are name=value from two columns. A later row replaces an earlier one whose name
    // matches without regard to case, taking its spelling, and an empty value removes the name. In
    // the second case a=1 is replaced by A=3, giving A=3 and b=2.
    const Case cases[] = {
        {"('a','1'),('b',''),('a','2')", {"a=2"}},
        {"('a','1'),('b','2'),('A','3')", {"A=3", "b=2"}},
        {"('a','1'),('b','2'),('a','')", {"b=2"}},
    };
    for (const Case &c : cases) {
        ds->db.ExecSQL("DROP TABLE IF EXISTS kv");
        ds->db.ExecSQL("CREATE TABLE kv (n, v)");
        ds->db.ExecSQL(QStringLiteral("INSERT INTO kv VALUES ") + c.rows);
        EXPECT_EQ(ds->QueryToStringListAssoc("SELECT n, v FROM kv ORDER BY rowid"), c.expected) << c.rows;
    }

    // A NULL name is added; query returns every row as a JSON object under data, with NULL as an
    // empty string and numbers as text.
    ds->db.ExecSQL("INSERT INTO kv VALUES (NULL, 7)");
    EXPECT_EQ(jsonToAscii(ds->query("SELECT n, v FROM kv ORDER BY rowid")),
              R"({"data":[{"n":"a","v":"1"},{"n":"b","v":"2"},{"n":"a","v":""},{"n":"","v":"7"}]})");
    // sum over the text values adds 1, 2, an empty string read as 0, and 7, giving 10.
    EXPECT_EQ(ds->queryInt64("SELECT sum(v) FROM kv"), 10);
    // A query with no rows gives 0.
    EXPECT_EQ(ds->queryInt64("SELECT v FROM kv WHERE 0"), 0);
}

TEST_F(DataStoreTest, KeyValueTables)
{
    EXPECT_EQ(ds->getIntVal("n"), 0);
    EXPECT_EQ(ds->getStringVal("n"), "");
    ds->setIntVal("n", 41);
    ds->setIntVal("n", 42);
    ds->setStringVal("n", "text");
    EXPECT_EQ(ds->getIntVal("n"), 42);
    EXPECT_EQ(ds->getStringVal("n"), "text");
    // The string set under the same id does not reach IntValues, whose stringval column stays
    // empty.
    EXPECT_EQ(column("SELECT id||'/'||intval||'/'||stringval FROM IntValues"), QStringList{"n/42/"});
}

TEST_F(DataStoreTest, TransactionsAreOneLevelAndLogged)
{
    const QString logDir = dir + "/logs/";
    // The log is sent to the test folder so that the workflow log can be read back.
    log::setFolder(logDir);
    log::setDisabled(false);

    ds->Rollback("none"); // nothing open: nothing happens
    EXPECT_EQ(errorOf([&] { ds->Commit("none"); }), "SQLite: Cannot Commit, no transactions are active");

    ds->startTransaction("t1");
    // A nested start is refused but still appears in the log.
    EXPECT_EQ(errorOf([&] { ds->startTransaction("t2"); }), "SQLite: already in transaction");
    ds->setIntVal("a", 1);
    ds->Commit("t1");
    {
        // The guard rolls back when it leaves scope without a commit.
        TransactionGuard guard(*ds, "t3");
        ds->setIntVal("a", 2);
    }
    EXPECT_FALSE(ds->db.InTransaction());
    EXPECT_EQ(ds->getIntVal("a"), 1) << "the guard rolled back";

    // One workflow log file is expected; each message follows the first "] " of its line.
    const QStringList files = QDir(logDir).entryList({"*.workflow.*.vlog"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1);
    const QString text = QString::fromUtf8(readFile(logDir + files[0]));
    QStringList messages;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts))
        messages.append(line.mid(line.indexOf("] ") + 2).trimmed());
    EXPECT_EQ(messages, (QStringList{"StartTransaction(t1)...", "StartTransaction(t2)...", "Commit(t1)...",
                                     "StartTransaction(t3)...", "Rollback(t3)..."}));
    // Lines carry the store's class name and an address tag.
    EXPECT_TRUE(text.contains("[TDataStore @"));
}

TEST_F(DataStoreTest, ARolledBackTransactionForgetsTheTablesItCreatedOrWidened)
{
    TNarrow narrow;
    narrow.setId("r1");
    narrow.setLabel("kept");
    ds->putObject(narrow, "Things");
    // Reopened so the store begins with no memory of Things having been checked.
    reopen();

    TSample sample;
    sample.setId(1);
    TWide wide;
    wide.setId("r2");
    wide.setSize(5);
    {
        // Creates TSample and widens Things, then rolls both back.
        TransactionGuard guard(*ds, "undone");
        ds->putObject(sample);
        ds->putObject(wide, "Things");
    }
    // After the rollback, TSample no longer exists in the file.
    EXPECT_FALSE(ds->tableExists("TSample"));

    // Putting again must recreate TSample and re-add size to Things, which works only if the store
    // forgot the rolled-back DDL.
    ds->putObject(sample);
    ds->putObject(wide, "Things");
    EXPECT_TRUE(ds->getObject<TSample>(1));
    const auto back = ds->getObject<TWide>("r2", "Things");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 5);
}

// A full disk or an I/O error can make SQLite end the transaction itself; the
// tables it had created are gone all the same.
TEST_F(DataStoreTest, ATransactionThatSqliteEndedItselfForgetsItsTablesToo)
{
    TSample sample;
    sample.setId(1);
    {
        TransactionGuard guard(*ds, "ended");
        ds->putObject(sample);
        // A raw ROLLBACK ends the transaction without the store's own Rollback.
        ds->db.ExecSQL("ROLLBACK");
    }
    EXPECT_FALSE(ds->tableExists("TSample"));
    ds->putObject(sample);
    EXPECT_TRUE(ds->getObject<TSample>(1));
}

TEST_F(DataStoreTest, AParameterThatCannotBeBoundRaises)
{
    // The statement has one parameter, so index 2 is out of range (SQLite code 25), and index 0
    // fails too because parameters count from 1.
    const auto stmt = ds->db.prepare("SELECT ?;");
    const QString message = errorOf([&] { stmt->bindText(2, "x"); });
    EXPECT_TRUE(message.startsWith("Error binding parameter 2 to SQL statement [25: column index out of range]"))
        << message.toStdString();
    EXPECT_NE(errorOf([&] { stmt->bindInt64(0, 1); }), "<no error>");
}

TEST_F(DataStoreTest, OpenFailureNamesTheFile)
{
    // A file in a folder that does not exist cannot be opened; the message carries a prefix, the
    // exception class and the path.
    const QString bad = dir + "/missing/folder/x.zorvdb";
    const QString message = errorOf([&] { TDataStore store(bad); });
    EXPECT_TRUE(message.startsWith("TDataStore.Create error: ")) << message.toStdString();
    EXPECT_TRUE(message.endsWith(" (ESQLiteException), db:" + bad)) << message.toStdString();
}

TEST_F(DataStoreTest, GuidsHaveTheFixedForm)
{
    const QString guid = TDataStore::newGUID();
    // Uppercase hex in groups of 8-4-4-4-12; two calls give different values.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$").match(guid).hasMatch())
        << guid.toStdString();
    EXPECT_NE(guid, TDataStore::newGUID());
}

// The table layout is a file format other builds read: check it with the stock sqlite3 tool.
TEST_F(DataStoreTest, RecordTableLayoutSeenBySqliteTool)
{
    ds->checkDDL(TXRec::staticClass());
    // The store is closed so that the tool reads the finished file on its own.
    ds.reset();

    QProcess tool;
    tool.start("sqlite3", {path, "SELECT name || ':' || type || ':' || pk FROM pragma_table_info('TXRec');"
                                 "SELECT sql FROM sqlite_master WHERE name='TXRec';"});
    ASSERT_TRUE(tool.waitForFinished(10000));
    QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // 29 column lines plus the CREATE statement as the last line.
    ASSERT_EQ(lines.size(), 30);
    const QString sql = lines.takeLast();
    const QStringList expected = {"id:0:1",
                                  "numeroInventario:0:0",
                                  "numBens:0:0",
                                  "etiquetas:0:0",
                                  "etiquetasAntigas:0:0",
                                  "etiquetasNumSerie:0:0",
                                  "numBens_manual:0:0",
                                  "tipoRec:0:0",
                                  "tipoEtiq:0:0",
                                  "tipo:0:0",
                                  "nameLocaliz:0:0",
                                  "name:0:0",
                                  "etiq:0:0",
                                  "dt_create:0:0",
                                  "dt_edit:0:0",
                                  "dbID:0:0",
                                  "auditDate:0:0",
                                  "auditUser:0:0",
                                  "auditObs:0:0",
                                  "auditStatus:0:0",
                                  "auditBem_id:0:0",
                                  "auditTipoEtiq:0:0",
                                  "newEtiq:0:0",
                                  "newEtiqTxt:0:0",
                                  "JSONData:0:0",
                                  "attach:0:0",
                                  "attachSize:0:0",
                                  "syncErrors:0:0",
                                  "syncWarnings:0:0"};
    QStringList actual;
    for (QString line : lines)
        actual.append(line.replace("::", ":0:")); // empty declared type
    EXPECT_EQ(actual, expected);
    // No column has a declared type, and only id is the key, declared as a table constraint at the
    // end.
    EXPECT_TRUE(sql.endsWith("\"syncWarnings\", PRIMARY KEY (\"id\" ASC))")) << sql.toStdString();
}

} // namespace
} // namespace zorv::test
