/*
 * Tests TDicMan, which builds one TFDic per entry under a session document's "Dics" object, keeps
 * each one in a dic_<id> table of a TDataStore, and reports progress through optional wait hooks.
 * The helpers build a session with two dictionaries: a flat one, and one whose entries name a
 * parent. Each test starts from a fresh store, and several build the manager twice so the second
 * build meets the tables and local values left by the first. The cases cover refresh by server id,
 * offline and missing-data builds, the forms "literal" may take, rollback on a bad entry, the
 * simple-list cache, the duplicate check of addNewValue and queryAssoc.
 */
#include "dictionaries/dic_man.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "store/data_store.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

// Builds one dictionary entry from a numeric server id and a name; parentName is added only for a
// non-empty parent, so entries of the flat dictionary carry no such member at all.
Json entry(qint64 id, const std::string &name, const std::string &parent = {})
{
    Json e = {{"id", id}, {"name", name}};
    if (!parent.empty())
        e["parentName"] = parent;
    return e;
}

// Wraps two entry arrays in the shape TDicMan reads: "Dics" keyed by dictionary id, each with a
// caption, a "literal" flag and its "data". The default session gives "literal" as the number 0
// and as the text "1", so every test already exercises two of the accepted forms.
Json session(const Json &marcas, const Json &modelos)
{
    return {{"Dics",
             {{"marca", {{"id", "marca"}, {"name", "Marcas"}, {"literal", 0}, {"data", marcas}}},
              {"modelo", {{"id", "modelo"}, {"name", "Modelos"}, {"literal", "1"}, {"data", modelos}}}}}};
}

class DicManTest : public ::testing::Test
{
protected:
    // Each test gets its own folder, log and store file, so tables and log lines never carry over.
    // log::folder() is later joined directly to a file pattern, which is why the folder is set
    // with a trailing slash.
    void SetUp() override
    {
        dir = test::freshDir(QStringLiteral("dic"));
        log::setFolder(dir + QStringLiteral("/"));
        log::init(dir + QStringLiteral("/prog"));
        ds = std::make_unique<TDataStore>(dir + QStringLiteral("/tdb.zorvdb"));
    }
    // Reads the whole main log again on each call, so assertions see every line written up to that
    // moment.
    QString mainLog() const { return QString::fromUtf8(test::readFile(log::mainFile())); }
    // The table name is concatenated into the SQL text, so only the test's own table names are
    // passed here.
    qint64 rows(const QString &table) { return ds->queryInt64(QStringLiteral("SELECT count(*) FROM ") + table); }

    QString dir;
    std::unique_ptr<TDataStore> ds;
    // The first two models share the first brand as parent and the third has the second brand,
    // which the parentName filters below depend on. The third brand is in lower case so the list
    // order shows that sorting ignores case.
    const Json marcas = Json::array({entry(1, "HP"), entry(2, "Dell"), entry(3, "apple")});
    const Json modelos =
        Json::array({entry(10, "EliteBook", "HP"), entry(11, "ProBook", "HP"), entry(12, "Latitude", "Dell")});
};

TEST_F(DicManTest, BuildsEveryListedDictionaryWithItsTableAndClosesTheWaitPanel)
{
    QStringList shown;
    int stops = 0;
    // The hooks are show, update and stop. Show returns a handle (129 here) that every update must
    // receive back, and stop is expected once the whole build is over.
    DicWaitHooks hooks{[&](const QString &caption) {
                           shown << caption;
                           return 129;
                       },
                       [&](int handle, const QString &text) {
                           EXPECT_EQ(handle, 129);
                           shown << text;
                       },
                       [&] { ++stops; }};
    TDicMan man(*ds, session(marcas, modelos), false, hooks);
    // The panel caption comes first, then one update per dictionary carrying its display name.
    EXPECT_EQ(shown, QStringList({"A inicializar dicionários...", "Marcas", "Modelos"}));
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(man.dic.size(), 2u);
    // The table name is the dictionary id prefixed with dic_.
    EXPECT_EQ(man["modelo"].tbl, QStringLiteral("dic_modelo"));
    // The number 0 reads as false.
    EXPECT_FALSE(man["marca"].literal);
    EXPECT_TRUE(man["modelo"].literal); // "1" as text counts
    EXPECT_EQ(rows(QStringLiteral("dic_marca")), 3);
    // After the build the store holds an integer under ddl_ plus the table name; here it must be
    // 4.
    EXPECT_EQ(ds->getIntVal(QStringLiteral("ddl_dic_marca")), 4);
    // find returns null for an unknown id while operator[] throws, so a caller can choose between
    // checking and failing.
    EXPECT_EQ(man.find(QStringLiteral("cor")), nullptr);
    EXPECT_THROW(man[QStringLiteral("cor")], Exception);
}

// The second build gets changed server data and must match rows by server id (the dbid column),
// not by name or local id, and must never remove a row.
TEST_F(DicManTest, RefreshUpdatesByServerIdKeepsLocalIdsAndDeletesNothing)
{
    {
        TDicMan first(*ds, session(marcas, modelos), false);
        EXPECT_TRUE(first["marca"].addNewValue(QStringLiteral("Lenovo"), QString()));
    }
    // The local id of the row with server id 1 is read before the refresh, to prove the rename is
    // done in place.
    const QString hpId = ds->db.GetTableString(QStringLiteral("SELECT id FROM dic_marca WHERE dbid='1'"));
    // The server renamed HP, dropped Dell and added Asus; the server sends numbers as text.
    const Json changed = Json::array({entry(1, "HP Inc."), {{"id", "4"}, {"name", "Asus"}}, entry(3, "apple")});
    TDicMan second(*ds, session(changed, modelos), false);
    EXPECT_EQ(ds->db.GetTableString(QStringLiteral("SELECT id FROM dic_marca WHERE dbid='1'")), hpId);
    EXPECT_EQ(ds->db.GetTableString(QStringLiteral("SELECT name FROM dic_marca WHERE dbid='1'")),
              QStringLiteral("HP Inc."));
    // nameUniq is recomputed from the new name: upper case, the trailing full stop dropped and the
    // blank between words turned into a bar.
    EXPECT_EQ(ds->db.GetTableString(QStringLiteral("SELECT nameUniq FROM dic_marca WHERE dbid='1'")),
              QStringLiteral("HP|INC"));
    EXPECT_EQ(rows(QStringLiteral("dic_marca")), 5); // HP, Dell, apple, Lenovo (local), Asus
    // With no condition every row is listed, including the one the server dropped, each name
    // ending in CRLF and sorted without regard to case.
    EXPECT_EQ(second["marca"].getSimpleList(QStringLiteral("name"), QString(), false),
              QStringLiteral("apple\r\nAsus\r\nDell\r\nHP Inc.\r\nLenovo\r\n"));
}

// Three builds without usable server data follow: offline, a dictionary with no "data" member, and
// a document with no "Dics" at all. None of them may change the tables left by the first build.
TEST_F(DicManTest, OfflineAndMissingDataKeepTheLocalTables)
{
    {
        TDicMan online(*ds, session(marcas, modelos), false);
    }
    Json noData = session(Json::array(), Json::array());
    // Only marca loses its "data" member; modelo keeps an empty array.
    noData["Dics"]["marca"].erase("data");
    {
        // Offline, the one-entry list is ignored even though it is present.
        TDicMan offline(*ds, session(Json::array({entry(9, "Outra")}), modelos), true);
        TDicMan withoutData(*ds, noData, false);
    }
    EXPECT_EQ(rows(QStringLiteral("dic_marca")), 3);
    EXPECT_TRUE(mainLog().contains(QStringLiteral("No \"data\" for dictionary marca: the local table is kept")));

    // With no "Dics" the manager still opens both dictionaries from the store, as the size check
    // and the parentName query show.
    TDicMan withoutDics(*ds, Json{{"CurrEntidade", 7}}, false);
    EXPECT_TRUE(mainLog().contains(QStringLiteral("has no \"Dics\"")));
    ASSERT_EQ(withoutDics.dic.size(), 2u);
    EXPECT_EQ(withoutDics["modelo"].getSimpleList(QStringLiteral("name"), QStringLiteral("parentName='HP'"), false),
              QStringLiteral("EliteBook\r\nProBook\r\n"));
}

// "literal" comes as a number, a boolean or text; none of them stops the task from opening.
TEST_F(DicManTest, LiteralIsReadFromANumberABooleanOrText)
{
    // Each case rebuilds the same store with only the marca flag changed. Null counts as false, as
    // do 0, false and "0".
    const struct
    {
        Json value;
        bool literal;
    } cases[] = {{1, true}, {0, false}, {true, true}, {false, false}, {"1", true}, {"0", false}, {nullptr, false}};
    for (const auto &c : cases) {
        // On a failure the trace shows which JSON value was used.
        SCOPED_TRACE(c.value.dump());
        Json doc = session(marcas, modelos);
        doc["Dics"]["marca"]["literal"] = c.value;
        TDicMan man(*ds, doc, false);
        EXPECT_EQ(man["marca"].literal, c.literal);
    }
}

// An entry without a server id would land on the values added here (their id is
// 0) and overwrite one of them: it is left out, with a log line.
TEST_F(DicManTest, ARefreshEntryWithoutAnIdIsLeftOut)
{
    {
        TDicMan first(*ds, session(marcas, modelos), false);
        EXPECT_TRUE(first["marca"].addNewValue(QStringLiteral("Lenovo"), QString()));
    }
    // An id is missing in three ways here: no member, null and empty text. Each of these entries
    // is skipped with its own log line, while the entry with id 4 is still stored. The count of 5
    // rows is the 3 first entries, the local value and the new one.
    const Json withoutIds = Json::array({{{"name", "Sem id"}},
                                         {{"id", nullptr}, {"name", "Id nulo"}},
                                         {{"id", ""}, {"name", "Id vazio"}},
                                         entry(4, "Asus")});
    TDicMan second(*ds, session(withoutIds, modelos), false);
    EXPECT_EQ(second["marca"].getSimpleList(QStringLiteral("name"), QString(), false),
              QStringLiteral("apple\r\nAsus\r\nDell\r\nHP\r\nLenovo\r\n"));
    EXPECT_EQ(rows(QStringLiteral("dic_marca")), 5);
    // One log line is expected per skipped entry, hence 3.
    EXPECT_EQ(mainLog().count(QStringLiteral("refresh entry without a server id left out")), 3)
        << mainLog().toStdString();
}

// A non-numeric id aborts the refresh of that dictionary. The error names the dictionary, and the
// valid entry with id 5, which comes before the bad one, does not stay in the table.
TEST_F(DicManTest, AFailedRefreshRollsBackAndNamesTheDictionary)
{
    {
        TDicMan first(*ds, session(marcas, modelos), false);
    }
    const Json bad = Json::array({entry(5, "Nova"), {{"id", "x12"}, {"name", "Má"}}});
    // errorOf returns the message of what the lambda throws, or "<no error>" when it returns
    // normally; every test in these files compares against that text.
    const QString error = test::errorOf([&] { TDicMan man(*ds, session(bad, modelos), false); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("Ocorreu um erro ao sincronizar o dicionário [marca]: The member "
                                                "\"id\" is not a number")))
        << error.toStdString();
    // The message ends with the exception class name in brackets.
    EXPECT_TRUE(error.endsWith(QStringLiteral(" (EConvertError)")));
    EXPECT_EQ(rows(QStringLiteral("dic_marca")), 3);
    // dbid is compared as text here, as in the other dbid queries of this file.
    EXPECT_EQ(ds->queryInt64(QStringLiteral("SELECT count(*) FROM dic_marca WHERE dbid='5'")), 0);
}

// getSimpleList keeps a single cached list, keyed by the logged query with its bound values filled
// in (lastSimpleList). simpleListChanged shows whether the last read produced a text different
// from the list held before.
TEST_F(DicManTest, SimpleListCacheAndItsInvalidation)
{
    TDicMan man(*ds, session(marcas, modelos), false);
    TFDic &modelo = man["modelo"];
    // The ? is bound to the value passed in; the log shows that value quoted in place.
    const QString cond = QStringLiteral("[parentName]=?");
    const QString hp = modelo.getSimpleList(QStringLiteral("name"), cond, false, {QStringLiteral("HP")});
    EXPECT_EQ(hp, QStringLiteral("EliteBook\r\nProBook\r\n"));
    // The first read finds nothing cached, so the flag is set.
    EXPECT_TRUE(modelo.simpleListChanged);
    // statementCount is sampled here so the calls below can be checked for database access.
    const qint64 before = ds->db.statementCount();

    // Same list again: from the cache, and the flag keeps the first call's value.
    EXPECT_EQ(modelo.getSimpleList(QStringLiteral("name"), cond, false, {QStringLiteral("HP")}), hp);
    EXPECT_TRUE(modelo.simpleListChanged);
    // A first-value query neither reads nor replaces the cache.
    EXPECT_EQ(modelo.getSimpleList(QStringLiteral("name"), cond, true, {QStringLiteral("Dell")}),
              QStringLiteral("Latitude"));
    EXPECT_EQ(modelo.getSimpleList(QStringLiteral("name"), cond, true, {QStringLiteral("Sony")}), QString());
    EXPECT_EQ(modelo.getSimpleList(QStringLiteral("name"), cond, false, {QStringLiteral("HP")}), hp);
    // Only the two first-value queries reached the database; both repeated list calls for the
    // first parent came from the cache.
    EXPECT_EQ(ds->db.statementCount(), before + 2);
    // The log shows the values asked for.
    EXPECT_TRUE(mainLog().contains(QStringLiteral("getSimpleList SELECT name from \"dic_modelo\" WHERE "
                                                  "[parentName]='HP' onlyfirst=0 CACHE HIT")));
    EXPECT_TRUE(mainLog().contains(QStringLiteral("getSimpleList SELECT name from \"dic_modelo\" WHERE "
                                                  "[parentName]='Sony' onlyfirst=1")));

    // Another parent replaces the one entry; asking for HP again reads and sees no change... of text.
    modelo.getSimpleList(QStringLiteral("name"), cond, false, {QStringLiteral("Dell")});
    // The single cache slot now holds the other parent's list, so this call reads from the
    // database, and the text it gets differs from the one held.
    modelo.getSimpleList(QStringLiteral("name"), cond, false, {QStringLiteral("HP")});
    EXPECT_TRUE(modelo.simpleListChanged);

    // An addition invalidates the cache and the new name lands in its sorted place.
    EXPECT_TRUE(modelo.addNewValue(QStringLiteral("Pavilion"), QStringLiteral("HP")));
    // addNewValue sets lastSimpleList to a marker that matches no query, so the next list call has
    // to read.
    EXPECT_EQ(modelo.lastSimpleList, QStringLiteral("* invalid *"));
    EXPECT_EQ(modelo.getSimpleList(QStringLiteral("name"), cond, false, {QStringLiteral("HP")}),
              QStringLiteral("EliteBook\r\nPavilion\r\nProBook\r\n"));
    EXPECT_TRUE(modelo.simpleListChanged);
    // Any non-key value forces the next call to read.
    modelo.lastSimpleList = QStringLiteral("** forceload! **");
    modelo.getSimpleList(QStringLiteral("name"), cond, false, {QStringLiteral("HP")});
    // This forced read returns the same text as the previous call, and the flag is false. The flag
    // therefore reports a change of text, not a database read.
    EXPECT_FALSE(modelo.simpleListChanged);
}

// Values are trimmed and compared by a case-insensitive check key, and false means nothing was
// stored. For modelo, the same name in other case under the same parent in other case is refused,
// while under a different parent it is accepted.
TEST_F(DicManTest, AddNewValueRefusesBlanksAndDuplicatesByTheirCheckKey)
{
    TDicMan man(*ds, session(marcas, modelos), false);
    const qint64 before = rows(QStringLiteral("dic_marca"));
    struct Case
    {
        const char *dic;
        const char *value;
        const char *parent;
        bool stored;
    };
    // Blanks, surrounding spaces or a tab, and a change of case are all refused against existing
    // names or against a value added earlier in this same loop.
    const Case cases[] = {{"marca", "  ", "", false},         {"marca", "  hp ", "", false},
                          {"marca", "Dell\t", "", false},     {"marca", "O'Neil", "", true},
                          {"marca", "o'neil", "", false},     {"modelo", "ProBook", "Dell", true},
                          {"modelo", "probook", "hp", false}, {"modelo", "Latitude", "", false}};
    for (const Case &c : cases)
        EXPECT_EQ(man[c.dic].addNewValue(QString::fromUtf8(c.value), QString::fromUtf8(c.parent)), c.stored)
            << c.dic << " " << c.value;
    // Of all the marca cases, only the name with the apostrophe adds a row.
    EXPECT_EQ(rows(QStringLiteral("dic_marca")), before + 1);
    // A value added locally gets dbid 0, the same as a row without a server id.
    EXPECT_EQ(ds->db.GetTableString(QStringLiteral("SELECT dbid FROM dic_marca WHERE name=?"), {"O'Neil"}),
              QStringLiteral("0"));
    // The one locally added model stores its parent's check key in upper case.
    EXPECT_EQ(ds->db.GetTableString(QStringLiteral("SELECT parentNameCheck FROM dic_modelo WHERE dbid='0'")),
              QStringLiteral("DELL"));
    QString dicLog;
    // Dictionary log lines go to their own .vlog files in the log folder, so every matching file
    // is read and joined.
    for (const QString &f : ListFiles(log::folder() + QStringLiteral("*.dic.*.vlog"), true))
        dicLog += QString::fromUtf8(test::readFile(f));
    // The logged check query shows the key with its apostrophe doubled, as SQL text literals need.
    EXPECT_TRUE(dicLog.contains(QStringLiteral("dic_marca add (O'Neil / ) in SELECT \"id\" from \"dic_marca\" WHERE "
                                               "\"nameUniq\"='O''NEIL'=")))
        << dicLog.toStdString();
}

// Each row becomes "first=second". The condition dbid<>12 leaves out the one model of the second
// brand.
TEST_F(DicManTest, QueryAssocMapsTheFirstColumnToTheSecond)
{
    TDicMan man(*ds, session(marcas, modelos), false);
    EXPECT_EQ(man["modelo"].queryAssoc(QStringLiteral("name,parentName"), QStringLiteral("dbid<>?"), {"12"}),
              QStringList({"EliteBook=HP", "ProBook=HP"}));
    // The name,code pair on marca yields no items.
    EXPECT_EQ(man["marca"].queryAssoc(QStringLiteral("name,code"), QString()), QStringList());
}

} // namespace
