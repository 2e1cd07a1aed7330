/*
 * Checks how task and dictionary databases are opened and brought up to their schema version. The
 * fixture makes a fresh folder holding entity 7's database. openTask opens a task database inside
 * it and collects version failure texts in messages rather than letting them escape. Tests then
 * inspect the files on disk, the "tarefaddl" or "ddl_" marker, the index lists and which rows were
 * moved into the entity database. A missing or damaged task file must raise an error that names
 * the file, and the file's bytes must be left untouched.
 */
#include "store_fixture.h"

#include "foundation/utils.h"
#include "store/database_files.h"
#include "store/x_dic_rec.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

namespace zorv::test {
namespace {

class DatabaseFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The trailing slash lets tests build paths by plain concatenation, as in appFolder +
        // "e7/t1234/tdb.zorvdb".
        appFolder = freshDir("dbfiles") + "/";
        entDB = openEntityDatabase(appFolder, 7);
        entFolder = entityFolder(appFolder, 7);
    }

    // Task 1234 is the one whose path the first test checks. The tests read an empty messages list
    // as no version having failed.
    std::unique_ptr<TDataStore> openTask(qint64 task = 1234)
    {
        return openTaskDatabase(entFolder, task, *entDB, [this](const QString &m) { messages.append(m); });
    }

    static QStringList rows(TDataStore &ds, const QString &sql)
    {
        QStringList list;
        ds.db.GetTableStrings(sql, list);
        return list;
    }
    // Only indexes with origin 'c' (those made by CREATE INDEX) are listed, each as name:unique,
    // so indexes SQLite makes for primary keys or UNIQUE constraints never appear.
    static QStringList indexes(TDataStore &ds, const QString &table)
    {
        return rows(ds, "SELECT name || ':' || \"unique\" FROM pragma_index_list('" + table +
                            "') WHERE origin='c' ORDER BY name");
    }

    QString appFolder;
    QString entFolder;
    std::unique_ptr<TDataStore> entDB;
    QStringList messages;
};

TEST_F(DatabaseFilesTest, NewTaskDatabaseEndsAtTheLatestVersion)
{
    auto tdb = openTask();
    EXPECT_TRUE(QFileInfo::exists(appFolder + "e7/t1234/tdb.zorvdb"));
    EXPECT_TRUE(QFileInfo::exists(appFolder + "e7/ent.zorvdb"));
    // A new file ends at marker 2 with a single non-unique index on TXSyncRec, and every task
    // table starts empty.
    EXPECT_EQ(tdb->getIntVal("tarefaddl"), 2);
    EXPECT_EQ(indexes(*tdb, "TXSyncRec"), QStringList{"TXSyncRec_ix1:0"});
    for (const char *table : {"TXRec", "TXSyncRec", "TXAnulaEtiqueta", "Template"}) {
        EXPECT_TRUE(tdb->tableExists(table)) << table;
        EXPECT_EQ(tdb->queryInt64(QStringLiteral("SELECT count(*) FROM ") + table), 0) << table;
    }
    EXPECT_TRUE(entDB->tableExists("Template"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DatabaseFilesTest, OldTaskDatabaseGetsSyncCommandsAndLosesItsTemplates)
{
    // Builds a task database by hand with no version marker: two ordinary records, plus one
    // template kept in the task's own Template table.
    QDir().mkpath(taskFolder(entFolder, 55));
    {
        TDataStore old(taskDatabasePath(entFolder, 55));
        for (const char *id : {"R1", "R2"}) {
            TXRec rec;
            rec.setId(id);
            old.putObject(rec);
        }
        TXRec tpl;
        tpl.setId("MESA");
        tpl.setTipoRec("Template");
        tpl.setName("Mesa");
        old.putObject(tpl, "Template");
    }
    auto tdb = openTask(55);

    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(tdb->getIntVal("tarefaddl"), 2);
    // Each existing record gets a sync row marked changed, and the template is moved out to the
    // entity database under its id.
    EXPECT_EQ(rows(*tdb, "SELECT id||'='||syncStatus FROM TXSyncRec ORDER BY id"),
              (QStringList{"R1=changed", "R2=changed"}));
    EXPECT_EQ(tdb->queryInt64("SELECT count(*) FROM Template"), 0);
    const auto moved = entDB->getObject<TXRec>("MESA", "Template");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->name(), "Mesa");

    // The first store is closed before reopening. SqlTrace then shows that prepareTaskDatabase
    // writes nothing once the marker is already at the latest version.
    tdb.reset();
    TDataStore again(taskDatabasePath(entFolder, 55));
    SqlTrace trace(again.db);
    prepareTaskDatabase(again, *entDB, [this](const QString &m) { messages.append(m); });
    EXPECT_EQ(trace.writes(), QStringList()) << "a second opening runs no version";
    EXPECT_EQ(again.queryInt64("SELECT count(*) FROM TXSyncRec"), 2);
}

// A task database that held work and is now missing or empty is refused, and
// so is one that is damaged whatever it held: the message names the file and
// the file is left exactly as it was, for a backup or support to look at.
TEST_F(DatabaseFilesTest, AMissingOrDamagedTaskDatabaseIsRefusedAndLeftAsItIs)
{
    QString path;
    qint64 rootPage = 0; // of the records' table: every read of a record passes it
    {
        auto tdb = openTask();
        path = tdb->fileName();
        TransactionGuard tr(*tdb, "fill");
        // 300 rows of over 200 characters make the file grow past the 40 pages asserted below, so
        // halving it cuts into record data.
        for (int i = 0; i < 300; ++i) {
            TXRec rec;
            rec.setId(QString());
            rec.setName(QString(200, QLatin1Char('n')) + QString::number(i));
            tdb->putObject(rec);
        }
        tr.commit();
        // Marks task 1234 as having held work, which the comment above makes the condition for
        // refusing a missing or empty file.
        noteTaskDatabaseWork(*entDB, 1234, *tdb);
        rootPage = tdb->queryInt64("SELECT rootpage FROM sqlite_master WHERE name='TXRec'");
    }
    const QByteArray good = readFile(path);
    constexpr int kPage = 4096;
    ASSERT_GT(good.size(), 40 * kPage);
    ASSERT_GT(rootPage, 1);
    QByteArray garbage = good;
    // Page numbers start at 1, hence rootPage - 1. Only TXRec's root page is overwritten, so the
    // file header on page 1 stays intact while every record read meets the damage.
    for (int i = 0; i < kPage; ++i)
        garbage[(rootPage - 1) * kPage + i] = static_cast<char>((i * 131 + 7) % 251);
    const struct
    {
        const char *name;
        std::optional<QByteArray> content; // none: no file
        const char *says;
    } cases[] = {
        {"missing", std::nullopt, "A base de dados da tarefa não existe: "},
        {"empty", QByteArray(), "A base de dados da tarefa está vazia (0 bytes): "},
        {"truncated", good.left(good.size() / 2), "A base de dados da tarefa está danificada: "},
        {"a garbage page", garbage, "A base de dados da tarefa está danificada: "},
        {"not a database", QByteArray("isto não é uma base de dados\n"), "A base de dados da tarefa está danificada: "},
    };
    // Each case starts with no file and writes the case's bytes if it has any. It expects an error
    // that begins with the case's text and the native path, contains no SQL wording, and leaves
    // the file byte for byte as written.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.content)
            writeFile(path, *c.content);
        const QString error = errorOf([&] { openTask(); });
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.says) + QDir::toNativeSeparators(path)))
            << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1String("SQL"))) << error.toStdString();
        EXPECT_EQ(QFileInfo::exists(path), c.content.has_value());
        if (c.content) {
            EXPECT_EQ(readFile(path), *c.content);
        }
    }
    // Met later by any statement, damage is told the same way: the file, and what to do.
    writeFile(path, garbage);
    {
        // Opening the file directly skips the task checks, so the damage is only met by the query
        // itself.
        TDataStore raw(path);
        const QString error = errorOf([&] { raw.db.GetTableString("SELECT max(name) FROM TXRec"); });
        EXPECT_TRUE(error.startsWith("The database file " + QDir::toNativeSeparators(path) + " is damaged ("))
            << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1String("SQL"))) << error.toStdString();
    }
    EXPECT_EQ(readFile(path), garbage);
    // Put back, the task opens with its records.
    writeFile(path, good);
    // With the good bytes back, all 300 records load, so the refused openings changed nothing in
    // the file.
    EXPECT_EQ(openTask()->queryInt64("SELECT count(*) FROM TXRec"), 300);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DatabaseFilesTest, FailingVersionIsRolledBackAndShown)
{
    QDir().mkpath(taskFolder(entFolder, 9));
    {
        TDataStore old(taskDatabasePath(entFolder, 9));
        // Creating the index that the version step would create makes that step fail with an
        // existing-index error.
        old.checkDDL(TXSyncRec::staticClass());
        old.db.ExecSQL("CREATE INDEX TXSyncRec_ix1 ON TXSyncRec (id)");
        TXRec rec;
        rec.setId("R1");
        old.putObject(rec);
    }
    auto tdb = openTask(9);
    ASSERT_EQ(messages.size(), 1);
    // Both the quoted and unquoted forms of the index name are accepted in the error text.
    EXPECT_TRUE(messages[0].contains("index \"TXSyncRec_ix1\" already exists") ||
                messages[0].contains("index TXSyncRec_ix1 already exists"))
        << messages[0].toStdString();
    // The marker stays 0 and R1 gets no sync row, so the failed step was rolled back as a whole.
    EXPECT_EQ(tdb->getIntVal("tarefaddl"), 0);
    EXPECT_EQ(tdb->queryInt64("SELECT count(*) FROM TXSyncRec"), 0);
    EXPECT_FALSE(tdb->db.InTransaction());
}

using DictionaryTableTest = StoreTest;

TEST_F(DictionaryTableTest, NewTableGoesThroughAllVersions)
{
    // The quote and bracket characters check that the table name is quoted wherever it goes into
    // SQL.
    const QString table = "dic_a'b\"[c]";
    prepareDictionaryTable(*ds, table);
    // 4 is the marker after all versions. The two indexes found are ix2 and ix_dbid, and neither
    // is unique.
    EXPECT_EQ(ds->getIntVal("ddl_" + table), 4);
    const QStringList found = column("SELECT name||':'||\"unique\" FROM pragma_index_list(" + SqlQuote(table) +
                                     ") WHERE origin='c' ORDER BY name");
    EXPECT_EQ(found, (QStringList{table + "_ix2:0", table + "_ix_dbid:0"}));
}

TEST_F(DictionaryTableTest, ExistingIndexKeepsMarkerZeroSilently)
{
    ds->checkDDL(TXDicRec::staticClass(), "dic_x");
    // An index with the step's own name already exists, so the step fails. Calling twice shows the
    // failure adds no message path here, keeps marker 0, adds no index and leaves no transaction
    // open.
    ds->db.ExecSQL("CREATE INDEX dic_x_ix2 ON dic_x (name)");
    prepareDictionaryTable(*ds, "dic_x");
    prepareDictionaryTable(*ds, "dic_x");
    EXPECT_EQ(ds->getIntVal("ddl_dic_x"), 0);
    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='dic_x' AND sql IS NOT NULL"),
              QStringList{"dic_x_ix2"});
    EXPECT_FALSE(ds->db.InTransaction());
}

TEST_F(DictionaryTableTest, DuplicateServerIdsStillGetThePlainIndex)
{
    ds->checkDDL(TXDicRec::staticClass(), "dic_y");
    // Two rows share dbid '0', which a unique dbid index would refuse. Starting from marker 2, the
    // table still reaches 4 with a plain ix_dbid.
    ds->db.ExecSQL("INSERT INTO dic_y (id, dbid) VALUES ('a', '0'), ('b', '0')");
    ds->setIntVal("ddl_dic_y", 2);
    prepareDictionaryTable(*ds, "dic_y");
    EXPECT_EQ(ds->getIntVal("ddl_dic_y"), 4);
    EXPECT_EQ(column("SELECT name||':'||\"unique\" FROM pragma_index_list('dic_y') WHERE origin='c'"),
              QStringList{"dic_y_ix_dbid:0"});
}

} // namespace
} // namespace zorv::test
