#include "store_fixture.h"

#include "foundation/utils.h"
#include "store/database_files.h"
#include "store/x_dic_rec.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"

#include <QDir>
#include <QFileInfo>

namespace zorv::test {
namespace {

class DatabaseFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        appFolder = freshDir("dbfiles") + "/";
        entDB = openEntityDatabase(appFolder, 7);
        entFolder = entityFolder(appFolder, 7);
    }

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
    EXPECT_EQ(rows(*tdb, "SELECT id||'='||syncStatus FROM TXSyncRec ORDER BY id"),
              (QStringList{"R1=changed", "R2=changed"}));
    EXPECT_EQ(tdb->queryInt64("SELECT count(*) FROM Template"), 0);
    const auto moved = entDB->getObject<TXRec>("MESA", "Template");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->name(), "Mesa");

    tdb.reset();
    TDataStore again(taskDatabasePath(entFolder, 55));
    SqlTrace trace(again.db);
    prepareTaskDatabase(again, *entDB, [this](const QString &m) { messages.append(m); });
    EXPECT_EQ(trace.writes(), QStringList()) << "a second opening runs no version";
    EXPECT_EQ(again.queryInt64("SELECT count(*) FROM TXSyncRec"), 2);
}

TEST_F(DatabaseFilesTest, FailingVersionIsRolledBackAndShown)
{
    QDir().mkpath(taskFolder(entFolder, 9));
    {
        TDataStore old(taskDatabasePath(entFolder, 9));
        old.checkDDL(TXSyncRec::staticClass());
        old.db.ExecSQL("CREATE INDEX TXSyncRec_ix1 ON TXSyncRec (id)");
        TXRec rec;
        rec.setId("R1");
        old.putObject(rec);
    }
    auto tdb = openTask(9);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("index \"TXSyncRec_ix1\" already exists") ||
                messages[0].contains("index TXSyncRec_ix1 already exists"))
        << messages[0].toStdString();
    EXPECT_EQ(tdb->getIntVal("tarefaddl"), 0);
    EXPECT_EQ(tdb->queryInt64("SELECT count(*) FROM TXSyncRec"), 0);
    EXPECT_FALSE(tdb->db.InTransaction());
}

using DictionaryTableTest = StoreTest;

TEST_F(DictionaryTableTest, NewTableGoesThroughAllVersions)
{
    const QString table = "dic_a'b\"[c]";
    prepareDictionaryTable(*ds, table);
    EXPECT_EQ(ds->getIntVal("ddl_" + table), 4);
    const QStringList found = column("SELECT name||':'||\"unique\" FROM pragma_index_list(" + SqlQuote(table) +
                                     ") WHERE origin='c' ORDER BY name");
    EXPECT_EQ(found, (QStringList{table + "_ix2:0", table + "_ix_dbid:0"}));
}

TEST_F(DictionaryTableTest, ExistingIndexKeepsMarkerZeroSilently)
{
    ds->checkDDL(TXDicRec::staticClass(), "dic_x");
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
    ds->db.ExecSQL("INSERT INTO dic_y (id, dbid) VALUES ('a', '0'), ('b', '0')");
    ds->setIntVal("ddl_dic_y", 2);
    prepareDictionaryTable(*ds, "dic_y");
    EXPECT_EQ(ds->getIntVal("ddl_dic_y"), 4);
    EXPECT_EQ(column("SELECT name||':'||\"unique\" FROM pragma_index_list('dic_y') WHERE origin='c'"),
              QStringList{"dic_y_ix_dbid:0"});
}

} // namespace
} // namespace zorv::test
