// The task workspace's work without a window, against the real zorv-server.
#include "core/session_flow.h"
#include "core/test_login_support.h"
#include "dictionaries/dic_man.h"
#include "foundation/date_time.h"
#include "foundation/exception.h"
#include "foundation/mem_table.h"
#include "foundation/sqlite_db.h"
#include "remote/ext_tarefa.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/x_anula_etiqueta.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"
#include "store/x_tarefa.h"
#include "support/scripted_prompts.h"
#include "tasks/saved_record.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace zorv;
using zorv::test::errorOf;

namespace {

// Reads the named field from every row, in the table's current row order, as text. The search
// tests compare whole result columns with it, so the row order is part of what they check.
QStringList column(MemTable &mt, const QString &name)
{
    QStringList values;
    const int c = mt.fieldIndex(name);
    for (int row = 0; row < mt.recordCount(); ++row)
        values << mt.cell(row, c).toString();
    return values;
}

// Each test gets a new server in a new data folder and a program folder pointed at its port, and
// starts already logged in as demo.
class WorkspaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.emplace(test::freshDir(QStringLiteral("server")));
        // A port of zero or less means the server process did not come up, and every later step
        // would fail against nothing.
        ASSERT_GT(server->port(), 0);
        test::prepareProgramFolder(server->port());
        login();
    }
    void TearDown() override
    {
        // The app is dropped first, while the global channel and the program folder override it
        // was made with are still in place. Then both are cleared so the next test starts without
        // them.
        app.reset();
        TExtChannel::setGlobalInstance(nullptr);
        platform::setProgramFolderOverride(QString());
    }
    // Any earlier app and global channel are dropped before a new app logs in. That lets a test
    // log in a second time within one run. A set EntDB shows that the login opened the entity
    // database.
    void login()
    {
        app.reset();
        TExtChannel::setGlobalInstance(nullptr);
        app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        TCommonLogin(*app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
        ASSERT_TRUE(app->EntDB);
    }
    // Downloads the task through the same service object the task choice uses, on the session's
    // global channel. The download only fetches; the assets are imported when the task is opened.
    void download(qint64 id)
    {
        TTaskSelect select(*app, TExtChannel::getGlobalInstance());
        TTaskDownload(*app, *select.sv()).download({QString::number(id), "Auditoria", "240", "audit"});
    }
    // Creates a new survey task whose text is "Piso 1" and returns its id. LevTaskTest opens that
    // task.
    qint64 createLev()
    {
        TTaskSelect select(*app, TExtChannel::getGlobalInstance());
        return select.createTask(QStringLiteral("Piso 1"));
    }
    // onTarefaName is set before setTarefa_id so the header text given while the task loads is
    // caught. setTarefa_id does the loading, including any pending import, and may throw; a second
    // call on the same workspace raises.
    std::unique_ptr<TTarefaWorkspace> open(qint64 id)
    {
        auto ws = std::make_unique<TTarefaWorkspace>(*app);
        ws->onTarefaName = [this](const QString &name) { header = name; };
        ws->setTarefa_id(id);
        return ws;
    }
    // Opens the server's own SQLite file, so tests can check what reached the server without going
    // through its interface.
    SqliteDb serverDb() { return SqliteDb(server->dataDir() + QStringLiteral("/zorv-server.db")); }
    // The downloaded asset list of task 1201 waits in this file until an opening imports it.
    // Whether the file still exists shows whether that import was carried out.
    QString auditFile() const { return TTaskDownload::auditFileName(app->entfolder, 1201); }

    // Kept in an optional so SetUp can start it with a folder made for each test.
    std::optional<test::ServerProcess> server;
    std::unique_ptr<TAppCommon> app;
    // Records every prompt the code raises and hands out the answers queued with answerQuestion.
    // Tests read what was shown through entries, texts and count.
    ScriptedPrompts prompts;
    // Holds the last task name the workspace reported through onTarefaName.
    QString header;
};

TEST_F(WorkspaceTest, AnAuditTaskImportsItsAssetsOnce)
{
    download(1201);
    {
        auto ws = open(1201);
        EXPECT_TRUE(header.endsWith(QStringLiteral(" (id:1201)"))) << header.toStdString();
        EXPECT_TRUE(ws->isAudit());
        EXPECT_FALSE(ws->canCreate);
        EXPECT_EQ(ws->mt->recordCount(), 240);
        // A successful import removes the list file, which is what keeps the next opening from
        // importing again.
        EXPECT_FALSE(QFile::exists(auditFile()));
        EXPECT_EQ(ws->tdb->queryInt64(QStringLiteral("SELECT count(*) FROM TXRec")), 240);
        // Imported records come with no sync commands, so nothing is counted as waiting for the
        // server.
        EXPECT_EQ(ws->countPendingSync(), 0) << "imported records are the server's own";
        EXPECT_TRUE(QFile::exists(ws->folder + QStringLiteral("tdb.zorvdb")));
        ASSERT_TRUE(ws->dics->find(QStringLiteral("tipo")));
        // The imported record carries the server's data.
        const QString id = ws->mt->cell(0, 0).toString();
        const auto rec = ws->tdb->getObject<TXRec>(id);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->numBens(), 1);
        EXPECT_GT(rec->dbID(), 0);
        EXPECT_GT(rec->auditBem_id(), 0);
        EXPECT_EQ(rec->etiquetas(), rec->etiq());
        EXPECT_TRUE(rec->json.is_object() && !rec->json.empty());
    }
    // The first workspace was closed at the end of the block above. Still 240 rows and no prompt
    // on reopening shows the assets were not imported a second time.
    auto again = open(1201);
    EXPECT_EQ(again->mt->recordCount(), 240);
    EXPECT_TRUE(prompts.entries().isEmpty());
    EXPECT_EQ(errorOf([&] { again->setTarefa_id(1201); }), QStringLiteral("TTarefaForm.Tarefa_id already defined!"));
}

TEST_F(WorkspaceTest, ADownloadAgainOverwritesServerRecordsButKeepsUnsentWork)
{
    download(1201);
    QString unsent, plain, deleted;
    {
        auto ws = open(1201);
        // The first three rows take three roles: changed with an unsent command, changed with no
        // command, and deleted locally.
        unsent = ws->mt->cell(0, 0).toString();
        plain = ws->mt->cell(1, 0).toString();
        deleted = ws->mt->cell(2, 0).toString();
        // Both records are renamed, but only one gets a "changed" command below. Any difference
        // after the second download therefore comes from the command alone.
        for (const QString &id : {unsent, plain}) {
            auto rec = ws->tdb->getObject<TXRec>(id);
            rec->setName(QStringLiteral("Alterado aqui"));
            ws->tdb->putObject(*rec);
        }
        TXSyncRec command;
        command.setXRec_id(unsent);
        command.setSyncStatus(QStringLiteral("changed"));
        ws->tdb->putObject(command);
        // After this the record itself is gone and a sync command under its id is left behind. The
        // checks below show that command has status "todelete".
        test::storeAsDeleted(*ws->tdb, deleted);
    }
    download(1201);
    auto ws = open(1201);
    EXPECT_EQ(ws->tdb->getObject<TXRec>(unsent)->name(), QStringLiteral("Alterado aqui"));
    EXPECT_NE(ws->tdb->getObject<TXRec>(plain)->name(), QStringLiteral("Alterado aqui"));
    EXPECT_FALSE(ws->tdb->getObject<TXRec>(deleted)) << "a deletion not yet sent stays";
    const auto command = ws->tdb->getObject<TXSyncRec>(deleted);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->syncStatus(), QStringLiteral("todelete"));
    // 240 assets less the one deleted locally; the second download did not bring it back.
    EXPECT_EQ(ws->tdb->queryInt64(QStringLiteral("SELECT count(*) FROM TXRec")), 239);
    // One warning counts both kept records: the changed one and the unsent deletion.
    EXPECT_EQ(prompts.texts(Prompts::Kind::Warning),
              QStringList{QStringLiteral("2 registo(s) com alterações ainda por enviar ao servidor foram mantidos tal "
                                         "como estão neste PC: a informação descarregada não os substituiu.")});
    EXPECT_TRUE(test::mainLogText().contains(QStringLiteral("kept local record with unsent changes ") + unsent));
}

// A list that names one record twice is taken with the later occurrence, at
// the download (which says so) and at the opening.
TEST_F(WorkspaceTest, AnAuditListNamingARecordTwiceTakesTheLaterOne)
{
    download(1201);
    Json items = parseJson(test::readFile(auditFile()).toStdString());
    // Item 7 is copied with a new name and added at the end. The list now holds 241 entries but
    // only 240 distinct XRec_id values.
    Json again = items[7];
    again["name"] = "Segunda vez";
    items.push_back(again);
    const QString twice = jsonMemberText(again, "XRec_id");
    // The stub answers every request with the same edited list. It is reached through its own
    // channel, so the session's global channel is left alone.
    test::StubDirectServer stub([&](const std::string &, const std::string &, const Json &) { return items; });
    TExtChannel chan(QStringLiteral("http://127.0.0.1:%1").arg(stub.port()));
    TExt_tarefa sv(&chan);
    TTaskDownload(*app, sv).download({"1201", "Auditoria", "241", "audit"});
    EXPECT_TRUE(test::mainLogText().contains(QStringLiteral("getAuditBens 1201: 1 record(s) named twice in the list")))
        << test::mainLogText().right(2000).toStdString();

    auto ws = open(1201);
    EXPECT_TRUE(prompts.entries().isEmpty()) << prompts.texts(Prompts::Kind::Error).join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(auditFile()));
    // 241 entries in the list give 240 records, because the repeated XRec_id is stored once.
    EXPECT_EQ(ws->mt->recordCount(), 240);
    const auto rec = ws->tdb->getObject<TXRec>(twice);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->name(), QStringLiteral("Segunda vez"));
    EXPECT_TRUE(test::mainLogText().contains(QStringLiteral("1 named twice (the later one taken)")));
}

// A task that held work whose database is gone is refused, with the copy made
// at its import offered, and nothing is made in its place.
TEST_F(WorkspaceTest, AnImportedTaskWhoseDatabaseIsGoneIsRefusedNotEmptied)
{
    download(1201);
    QString file;
    {
        auto ws = open(1201);
        file = ws->tdb->fileName();
    }
    ASSERT_TRUE(QFile::remove(file));
    // The refusal is kept in an optional so it can be checked outside the catch block. If open
    // returned normally, the assert fails.
    std::optional<ETaskUnavailable> refusal;
    try {
        // The workspace this would return is not wanted; only the exception matters.
        open(1201);
    } catch (const ETaskUnavailable &e) {
        refusal = e;
    }
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->message().contains(QDir::toNativeSeparators(file))) << refusal->message().toStdString();
    EXPECT_TRUE(refusal->copyMade.isValid());
    // The refusal made no new, empty database where the removed one was.
    EXPECT_FALSE(QFile::exists(file));
    // Known here no more (its row gone), the task downloaded again starts
    // afresh; the copy of its earlier database is kept aside.
    app->EntDB->db.ExecSQL(QStringLiteral("DELETE FROM TXTarefa"));
    download(1201);
    EXPECT_EQ(open(1201)->mt->recordCount(), 240);
    // Exactly one copy of the lost database, named with the "copy" and "aside" parts, is left in
    // the task's folder.
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList({QStringLiteral("tdb.zorvdb.copy-*.aside-*")}).size(), 1);
}

TEST_F(WorkspaceTest, ABadAuditFileLeavesTheDatabaseAsItWasAndKeepsTheFile)
{
    download(1201);
    const QByteArray good = test::readFile(auditFile());
    const Json items = parseJson(good.toStdString());
    // Two real assets whose numeric members are given as text. "12", "1201" and "77" must come out
    // as the numbers 12, 1201 and 77 (checked at the end).
    Json textNumbers = Json::array({items[0], items[1]});
    textNumbers[0]["numeroInventario"] = "12";
    textNumbers[0]["id"] = "1201";
    textNumbers[0]["auditBem_id"] = "77";
    Json notANumber = textNumbers;
    // Only the second item is bad, so the first is a good asset that would be stored ahead of the
    // fault.
    notANumber[1]["numeroInventario"] = "doze";
    // The fault far down a long list, after many assets have been stored.
    Json lateFault = Json::array();
    // 1500 good assets, each with its own XRec_id, come before the bad one. A count of zero
    // afterwards shows that assets already written are undone too.
    for (int i = 0; i < 1500; ++i) {
        Json item = items[0];
        item["XRec_id"] = "late-" + std::to_string(i);
        lateFault.push_back(std::move(item));
    }
    lateFault.push_back(notANumber[1]);

    struct Case
    {
        const char *name;
        QByteArray content;
        const char *error; // nullptr: imported
    };
    // The import that succeeds comes last. After it TXRec holds rows, so a later error case could
    // no longer expect a count of zero.
    const Case cases[] = {
        {"truncated", good.left(good.size() / 2), "Não foi possível importar os bens descarregados da tarefa: "},
        {"not a number", QByteArray::fromStdString(notANumber.dump()),
         "The member \"numeroInventario\" is not a number"},
        {"not a number after 1500 assets", QByteArray::fromStdString(lateFault.dump()),
         "The member \"numeroInventario\" is not a number"},
        {"numbers as text", QByteArray::fromStdString(textNumbers.dump()), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared on every pass, so the single error expected refers to this case only.
        prompts.clear();
        test::writeFile(auditFile(), c.content);
        // A fresh workspace on the same task each time; the one from the previous pass was closed
        // at the end of that pass. Opening is what runs the import of the file just written.
        auto ws = open(1201);
        if (c.error) {
            // A failed import leaves no records at all, the list file stays for a later attempt,
            // and exactly one error is shown.
            EXPECT_EQ(ws->tdb->queryInt64(QStringLiteral("SELECT count(*) FROM TXRec")), 0);
            EXPECT_TRUE(QFile::exists(auditFile()));
            ASSERT_EQ(prompts.count(Prompts::Kind::Error), 1);
            EXPECT_TRUE(prompts.texts(Prompts::Kind::Error)[0].contains(QString::fromUtf8(c.error)))
                << prompts.texts(Prompts::Kind::Error)[0].toStdString();
            QFile::remove(auditFile());
        } else {
            EXPECT_FALSE(QFile::exists(auditFile()));
            const auto rec = ws->tdb->getObject<TXRec>(jsonMemberText(textNumbers[0], "XRec_id"));
            ASSERT_TRUE(rec);
            EXPECT_EQ(rec->numeroInventario(), 12);
            EXPECT_EQ(rec->dbID(), 1201);
            EXPECT_EQ(rec->auditBem_id(), 77);
        }
    }
}

// New records of an import get their column texts without a record each: the
// same texts as a fresh record filled from the asset and stored, whatever the
// kinds of the asset's members; the same faults raise.
TEST(AuditRecordColumnsTest, NewRecordsGetTheTextsOfAFilledRecord)
{
    // Seven assets cover strings, numbers, booleans, nulls, arrays, objects, escapes and a
    // surrogate pair in text, and some members are missing. Several carry a value that cannot be
    // used where a number or a known kind is needed.
    const Json items = parseJson(std::string(R"([
        {"XRec_id":"a1","json":{"descricao":"Cadeira","estado":2},"numeroInventario":7,"tipoEtiq":"single_com",
         "id":50001,"nameLocaliz":"Sede / Piso 1","etiq":"100001","name":"Cadeira 1","nameTipo":"Cadeira",
         "auditBem_id":900001},
        {"XRec_id":"a2","json":{"tipoEtiq":"x","peso":1.25,"lista":[1,"dois",null,true],"sub":{"k":"\u00e7\u00e3o/\"\\"}},
         "numeroInventario":"12","tipoEtiq":"multi_sem","id":"1201","nameLocaliz":{"piso":1},"etiq":true,
         "name":"Cadeira \u00e7 \ud83d\ude00 \"aspas\"","nameTipo":12.5,"auditBem_id":" "},
        {"XRec_id":"a3","json":[1,2],"numeroInventario":null,"name":null},
        {"XRec_id":"a4","json":"texto","tipoEtiq":"","numeroInventario":3.0,"etiq":"","extra":{"a":[1]}},
        {"XRec_id":"a5","numeroInventario":"doze"},
        {"XRec_id":"a6","tipoEtiq":"outra"},
        {"XRec_id":"a7","auditBem_id":[1]}
    ])"));
    AuditRecordColumns columns;
    TDataStore ds(QStringLiteral(":memory:"));
    const QStringList names = TXRec::staticClass().names();
    // The position of dt_create among the class's field names. It indexes both made and stored, so
    // both are taken to follow the order of names().
    const int created = static_cast<int>(names.indexOf(QStringLiteral("dt_create")));
    int refused = 0;
    for (const Json &item : items) {
        const QString id = jsonMemberText(item, "XRec_id");
        SCOPED_TRACE(id.toStdString());
        TXRec rec;
        rec.setId(id);
        // For each asset the reference is a record filled through fillAuditRecord. errorOf gives
        // the message raised, or "<no error>" as checked below.
        const QString expectedError = errorOf([&] { fillAuditRecord(rec, item); });
        std::vector<QByteArray> made;
        // The fast path must raise the same message for the same asset, or none when the reference
        // raises none.
        const QString error = errorOf([&] { made = columns.make(id, Json(item)); });
        EXPECT_EQ(error, expectedError);
        if (expectedError != QStringLiteral("<no error>")) {
            ++refused;
            continue;
        }
        const std::vector<QByteArray> stored = TDataStore::columnValues(rec);
        ASSERT_EQ(made.size(), stored.size());
        for (size_t c = 0; c < made.size(); ++c) {
            // dt_create is the one column the two paths are not required to share. It is only
            // checked to be set.
            if (int(c) != created) {
                EXPECT_EQ(made[c].toStdString(), stored[c].toStdString()) << names[int(c)].toStdString();
            }
        }
        EXPECT_FALSE(made[size_t(created)].isEmpty());
    }
    // Three of the seven assets must be refused by both paths alike; the other four are compared
    // column by column.
    EXPECT_EQ(refused, 3);
}

// A survey task with a few records whose texts the search must tell apart.
class LevTaskTest : public WorkspaceTest
{
protected:
    // Each test of this fixture has a new survey task, already open in ws.
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        tarefaId = createLev();
        ws = open(tarefaId);
    }
    void TearDown() override
    {
        // The workspace is closed before the base TearDown drops the app it was built on.
        ws.reset();
        WorkspaceTest::TearDown();
    }
    // Stores a record directly in the task database, bypassing newRecord. The minute sets its
    // creation time, so a larger minute is a newer record, and lists come newest first.
    QString addRecord(qint64 numero, const QString &name, const QString &tipo, const QString &loc,
                      const QString &etiquetas, const Json &data, int minute)
    {
        TXRec rec;
        rec.json = data;
        rec.setTipoEtiq(QStringLiteral("single_com"));
        rec.setId(QString());
        rec.setNumeroInventario(numero);
        rec.setName(name);
        rec.setTipo(tipo);
        rec.setNameLocaliz(loc);
        rec.setEtiquetas(etiquetas);
        rec.setDt_create(toTDateTime(QDate(2026, 12, 1), QTime(9, minute)));
        ws->tdb->putObject(rec);
        // The id is read after putObject, since an empty id was given. Callers use it to find the
        // record again.
        return rec.id();
    }
    qint64 tarefaId = 0;
    std::unique_ptr<TTarefaWorkspace> ws;
};

TEST_F(LevTaskTest, SearchMatchesEveryDescribedColumnWithBoundValues)
{
    addRecord(12, "Mesa", "Mobiliário", "Sala 1", "", Json::object(), 1);
    addRecord(3, "Cadeira 12", "Mobiliário", "Sala 1", "", Json::object(), 2);
    addRecord(4, "Armário", "Tipo 12", "Sala 1", "", Json::object(), 3);
    addRecord(5, "Armário", "Mobiliário", "Piso 12", "", Json::object(), 4);
    addRecord(6, "Armário", "Mobiliário", "Sala 1", "7120", Json::object(), 5);
    addRecord(7, "Armário", "Mobiliário", "Sala 1", "", Json{{"obs", "lote 12"}}, 6);
    addRecord(112, "Secretária O'Neil", "Mobiliário", "Sala 2", "", Json::object(), 7);
    addRecord(8, "Estante", "Mobiliário", "Sala 3", "", Json::object(), 8);

    // The spaces are trimmed, and "12" matches the inventory number 12, "Cadeira 12", "Tipo 12",
    // "Piso 12", the label "7120" and "lote 12" inside the data. Number 112 does not match, so the
    // inventory number is compared whole. The six rows come by minute 6 down to 1, which gives 7,
    // 6, 5, 4, 3, 12.
    ws->doSearchBens(QStringLiteral(" 12 "));
    EXPECT_EQ(column(*ws->mt, QStringLiteral("numeroInventario")), (QStringList{"7", "6", "5", "4", "3", "12"}));
    // A quote in the text neither breaks the query nor stops the match.
    ws->doSearchBens(QStringLiteral("O'Neil"));
    EXPECT_EQ(column(*ws->mt, QStringLiteral("name")), QStringList{"Secretária O'Neil"});
    // A text shaped like an SQL condition is matched as plain text, which finds nothing.
    ws->doSearchBens(QStringLiteral("x' OR '1'='1"));
    EXPECT_EQ(ws->mt->recordCount(), 0);
    // A blank search lists all eight, newest first, so the minute-8 record leads.
    ws->doSearchBens(QStringLiteral("   "));
    EXPECT_EQ(column(*ws->mt, QStringLiteral("numeroInventario")),
              (QStringList{"8", "112", "7", "6", "5", "4", "3", "12"}));
    EXPECT_EQ(column(*ws->mt, QStringLiteral("dt_create")).first(), QStringLiteral("2026/12/01 09:08:00"));

    // One record refreshed in place, the others kept.
    const QString id = ws->mt->cell(0, 0).toString();
    auto rec = ws->tdb->getObject<TXRec>(id);
    rec->setName(QStringLiteral("Estante nova"));
    ws->tdb->putObject(*rec);
    // loadSingle reloads only that row: the table keeps its eight rows and now shows the new name
    // once.
    ws->loadSingle(id);
    EXPECT_EQ(ws->mt->recordCount(), 8);
    EXPECT_EQ(column(*ws->mt, QStringLiteral("name")).count(QStringLiteral("Estante nova")), 1);
}

TEST_F(LevTaskTest, NewRecordsUseUpTheCounterAndTakeDefaultsAndTemplates)
{
    EXPECT_TRUE(ws->canCreate);
    const auto first = ws->newRecord(QStringLiteral("single_com"), QString());
    EXPECT_EQ(first->numeroInventario(), 1);
    EXPECT_EQ(first->tipoEtiq(), QStringLiteral("single_com"));
    EXPECT_EQ(first->tipoRec(), QStringLiteral("TarefaBem"));
    // The new record gets a 36-character id straight away, before it is ever saved.
    EXPECT_EQ(first->id().size(), 36);
    EXPECT_EQ(first->json.value("is_imobilizado", 0), 1);
    EXPECT_EQ(first->json.value("user_create", 0), 1);
    EXPECT_GT(first->dt_create(), 0);
    // No default location was set on this workspace, so no location member is written.
    EXPECT_FALSE(first->json.contains("localizacao"));
    // Abandoned unsaved: the next one is 2, even after reopening the task.
    ws.reset();
    // Makes sure the entity database has a TXRec table named "Template" before a template is
    // stored in it.
    app->EntDB->checkDDL(TXRec::staticClass(), QStringLiteral("Template"));
    TXRec tpl;
    tpl.json = {{"marca", "HP"}, {"cor", "Preto"}};
    tpl.setTipoEtiq(QStringLiteral("single_sem"));
    tpl.setId(QStringLiteral("TPL-1"));
    tpl.setName(QStringLiteral("Portátil HP"));
    app->EntDB->putObject(tpl, QStringLiteral("Template"));
    ws = std::make_unique<TTarefaWorkspace>(*app);
    ws->setTarefa_id(tarefaId);
    ws->defaultLocation = QStringLiteral("Edifício Sede / Piso 1");
    ws->defaultOwner = QStringLiteral("Câmara");
    // The template's data replaces the whole document. The label kind is still the one passed in,
    // not the template's single_sem, and the defaults are then written into localizacao and
    // ProprietBem.
    const auto second = ws->newRecord(QStringLiteral("multi_sem"), QStringLiteral("TPL-1"));
    EXPECT_EQ(second->numeroInventario(), 2);
    EXPECT_EQ(second->json.value("marca", ""), "HP");
    EXPECT_FALSE(second->json.contains("is_imobilizado")) << "the template's data replaces the whole document";
    EXPECT_EQ(second->tipoEtiq(), QStringLiteral("multi_sem"));
    EXPECT_EQ(second->json.value("localizacao", ""), "Edifício Sede / Piso 1");
    EXPECT_EQ(second->json.value("ProprietBem", ""), "Câmara");
    // With kCopy the callback receives the new record to adjust. The "Dell" below is the
    // callback's change, and the record still takes the next number.
    const auto copy = ws->newRecord(QStringLiteral("single_com"), TTarefaWorkspace::kCopy,
                                    [](TXRec &r) { r.json["marca"] = "Dell"; });
    EXPECT_EQ(copy->numeroInventario(), 3);
    EXPECT_EQ(copy->json.value("marca", ""), "Dell");

    // Templates: the two fixed items first, then by name; only real templates can be deleted.
    const auto items = ws->loadTemplates();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].caption, QStringLiteral("< vazio / sem template >"));
    EXPECT_EQ(items[1].value, QStringLiteral("**COPY**"));
    EXPECT_EQ(items[2].caption, QStringLiteral("Portátil HP"));
    // The empty value and kCopy are the values of the two fixed list entries, and deleting either
    // raises instead of asking.
    for (const QString &fixed : {QString(), TTarefaWorkspace::kCopy})
        EXPECT_EQ(errorOf([&] { ws->deleteTemplate(fixed); }),
                  QStringLiteral("Não pode apagar o template seleccionado"));
    // The queued answer is used by the next question. A "no" leaves the template in place and
    // returns false.
    prompts.answerQuestion(false);
    EXPECT_FALSE(ws->deleteTemplate(QStringLiteral("TPL-1")));
    prompts.answerQuestion(true);
    EXPECT_TRUE(ws->deleteTemplate(QStringLiteral("TPL-1")));
    EXPECT_EQ(ws->loadTemplates().size(), 2);
    EXPECT_EQ(prompts.texts(Prompts::Kind::Question).first(),
              QStringLiteral("Confirma apagar o Template seleccionado?"));
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{QStringLiteral("O template foi eliminado.")});
}

TEST_F(LevTaskTest, DamagedLabelsAreKeptOnceAndRemovedAccordingToTheirSync)
{
    // Adding a label that is already listed still returns true, but it is kept once.
    EXPECT_TRUE(ws->addEtiquetaAnul(QStringLiteral("5")));
    EXPECT_TRUE(ws->addEtiquetaAnul(QStringLiteral("5")));
    EXPECT_TRUE(ws->addEtiquetaAnul(QStringLiteral("1234567")));
    EXPECT_TRUE(ws->addEtiquetaAnul(QStringLiteral("40")));
    // An empty text, zero and non-digits are each refused with a beep, which gives the three beeps
    // below.
    for (const char *bad : {"", "0", "abc"})
        EXPECT_FALSE(ws->addEtiquetaAnul(QString::fromLatin1(bad)));
    EXPECT_EQ(prompts.count(Prompts::Kind::Beep), 3);
    // The list is in numeric order, and short numbers are padded on the left to six characters. A
    // longer number such as 1234567 is left as it is.
    EXPECT_EQ(ws->loadEtiquetasAnul(), (QStringList{"     5", "    40", "1234567"}));

    // Labels are removed by the padded text the list shows. This one was never sent, so its row is
    // simply deleted.
    ws->removeEtiquetaAnul(QStringLiteral("     5"));
    EXPECT_FALSE(ws->tdb->getObject<TXAnulaEtiqueta>(5));
    // Sent already: the server must learn that the label is usable again.
    ws->tdb->db.ExecSQL(QStringLiteral("UPDATE TXAnulaEtiqueta SET is_Sync='1' WHERE id='40'"));
    // A label already sent is not deleted. It gets status 100 and is_Sync 0, so it is sent again,
    // and it leaves the list.
    ws->removeEtiquetaAnul(QStringLiteral("    40"));
    const auto e = ws->tdb->getObject<TXAnulaEtiqueta>(40);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->etiquetaStatus(), 100);
    EXPECT_EQ(e->is_Sync(), 0);
    EXPECT_EQ(ws->loadEtiquetasAnul(), QStringList{"1234567"});
}

TEST_F(LevTaskTest, TerminationIsRefusedUntilEverythingIsSentThenSetsStatus300)
{
    auto accept = [] { return true; };
    app->setOfflineAllowed(true);
    app->setOffline(true);
    EXPECT_EQ(errorOf([&] { ws->checkTerminate(accept); }),
              QStringLiteral("Não pode terminar a tarefa enquanto estiver no modo \"offline\". Entre novamente na "
                             "aplicação quando tiver ligação à internet."));
    app->setOffline(false);
    // The callback is the user's confirmation. When it returns false, checkTerminate returns false
    // without raising.
    EXPECT_FALSE(ws->checkTerminate([] { return false; }));

    const QString id = addRecord(1, "Mesa", "Mobiliário", "Sala 1", "", Json::object(), 1);
    TXSyncRec command;
    command.setXRec_id(id);
    command.setSyncStatus(QStringLiteral("changed"));
    ws->tdb->putObject(command);
    // A record's "changed" command is pending work, and termination is refused while any exists.
    EXPECT_EQ(ws->countPendingSync(), 1);
    EXPECT_EQ(errorOf([&] { ws->checkTerminate(accept); }),
              QStringLiteral("Tem de sincronizar com o servidor antes de terminar a tarefa."));

    // A command with status "sync" no longer counts as pending. The refusal then comes from the
    // record's sync errors instead.
    command.setSyncStatus(QStringLiteral("sync"));
    ws->tdb->putObject(command);
    auto rec = ws->tdb->getObject<TXRec>(id);
    rec->setSyncErrors(QStringLiteral("> campo obrigatório"));
    ws->tdb->putObject(*rec);
    EXPECT_EQ(errorOf([&] { ws->checkTerminate(accept); }),
              QStringLiteral("Existem 1 registos com erros. Corrija-os antes de terminar a tarefa.\r\rSe os erros "
                             "persistirem, utilize a função \"Enviar para o servidor\" com a opção \"Re-envia todos "
                             "os registos\" ligada."));

    rec->setSyncErrors(QString());
    ws->tdb->putObject(*rec);
    EXPECT_TRUE(ws->checkTerminate(accept));
    ws->terminate(QStringLiteral("Concluída"));
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{QStringLiteral("A tarefa actual foi terminada.")});
    // Termination sets status 300 in the local task row and on the server, where the given text is
    // kept as the comment of the status history.
    EXPECT_EQ(app->EntDB->getObject<TXTarefa>(tarefaId)->status(), 300);
    SqliteDb db = serverDb();
    EXPECT_EQ(db.GetTableValue(QStringLiteral("SELECT status FROM tarefas WHERE id=?"), {tarefaId}), 300);
    EXPECT_EQ(db.GetTableString(QStringLiteral("SELECT comment FROM tarefa_status_hist WHERE tarefa_id=?"), {tarefaId}),
              QStringLiteral("Concluída"));
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    // A terminated task no longer appears among the tasks offered for choice.
    for (const auto &entry : select.loadList())
        EXPECT_NE(entry.id, tarefaId);
}

TEST_F(LevTaskTest, ClosingWithPendingCommandsWarnsOfflineAndOffersTheSyncOnline)
{
    int syncs = 0;
    auto sync = [&] { ++syncs; };
    // With nothing pending and no confirmation callback, closing is allowed. With a callback, its
    // answer decides, and no prompt is shown either way.
    EXPECT_TRUE(ws->CloseQuery(nullptr, sync));
    EXPECT_FALSE(ws->CloseQuery([] { return false; }, sync));
    EXPECT_TRUE(prompts.entries().isEmpty());

    TXSyncRec command;
    command.setXRec_id(addRecord(1, "Mesa", "", "", "", Json::object(), 1));
    command.setSyncStatus(QStringLiteral("changed"));
    ws->tdb->putObject(command);
    prompts.answerQuestion(true);
    // Online with a command pending, closing asks whether to sync now. The "yes" runs the sync
    // callback once, and closing is still allowed.
    EXPECT_TRUE(ws->CloseQuery(nullptr, sync));
    EXPECT_EQ(syncs, 1);
    EXPECT_TRUE(prompts.texts(Prompts::Kind::Question)[0].endsWith(QStringLiteral("sem cópias de segurança).\r\rDeseja "
                                                                                  "sincronizar agora?")));
    prompts.answerQuestion(false);
    // After opening, the question is a different one; the "no" given here runs no sync.
    ws->askPendingAfterOpen(sync);
    EXPECT_EQ(syncs, 1);
    EXPECT_TRUE(prompts.texts(Prompts::Kind::Question)[1].startsWith(
        QStringLiteral("Tem informação por sincronizar com o servidor.\rPode sincronizar mais tarde")));
    app->setOfflineAllowed(true);
    app->setOffline(true);
    // Offline, closing neither asks nor syncs, and askPendingAfterOpen only warns to log in again
    // when online.
    EXPECT_TRUE(ws->CloseQuery(nullptr, sync));
    ws->askPendingAfterOpen(sync);
    EXPECT_EQ(prompts.texts(Prompts::Kind::Warning),
              QStringList{QStringLiteral("Tem informação por sincronizar com o servidor.\rReentre nesta aplicação "
                                         "quando tiver uma ligação à Internet activa para sincronizar.")});
    EXPECT_EQ(prompts.count(Prompts::Kind::Question), 2);
    // Two questions and one warning were shown in all, against three beeps.
    EXPECT_EQ(prompts.count(Prompts::Kind::Beep), 3);
}

// Damaged-label changes not yet sent are pending work like the commands: closing
// asks first and termination is refused.
TEST_F(LevTaskTest, UnsentLabelChangesArePendingForClosingAndTermination)
{
    const struct
    {
        const char *name;
        std::function<void()> make;
    } cases[] = {
        {"a damaged label", [&] { ws->addEtiquetaAnul(QStringLiteral("5")); }},
        {"a label usable again",
         [&] {
             TXAnulaEtiqueta sent;
             sent.setId(40);
             // A label already sent, with status 900 and is_Sync 1. Removing it turns it into a
             // change waiting to be sent, as in the test above.
             sent.setEtiquetaStatus(900);
             sent.setIs_Sync(1);
             ws->tdb->putObject(sent);
             ws->removeEtiquetaAnul(QStringLiteral("    40"));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the label table gives each case a start with nothing pending, as the check that
        // follows requires.
        ws->tdb->db.ExecSQL(QStringLiteral("DELETE FROM TXAnulaEtiqueta"));
        EXPECT_EQ(ws->countPendingSync(), 0);
        c.make();
        EXPECT_EQ(ws->countPendingSync(), 1);
        prompts.clear();
        int syncs = 0;
        EXPECT_TRUE(ws->CloseQuery(nullptr, [&] { ++syncs; }));
        ASSERT_EQ(prompts.count(Prompts::Kind::Question), 1);
        EXPECT_TRUE(prompts.texts(Prompts::Kind::Question)[0].startsWith(
            QStringLiteral("Tem informação por sincronizar com o servidor.\r")));
        EXPECT_EQ(test::errorOf([&] { ws->checkTerminate([] { return true; }); }),
                  QStringLiteral("Tem de sincronizar com o servidor antes de terminar a tarefa."));
    }
}

// A second copy of the program on the same data folder (another process): while
// this one has the task open the other is told so and stays at the task choice.
TEST_F(LevTaskTest, ASecondCopyCannotOpenTheOpenTask)
{
    // Runs the TaskLockChild test in another process on the same data and program folders and the
    // same task. It returns only the output lines that begin with "COPY ", without that prefix.
    const auto secondCopy = [&] {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZORV_LOCK_CHILD_DATA", qEnvironmentVariable("XDG_DATA_HOME"));
        env.insert("ZORV_LOCK_CHILD_PROGRAM", platform::programFolder());
        env.insert("ZORV_LOCK_CHILD_TASK", QString::number(tarefaId));
        test::startTestChild(child, QStringLiteral("TaskLockChild.ChoosesTheTask"), env);
        // The child gets up to a minute. A non-zero exit code shows the tail of its error output.
        EXPECT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().right(3000).toStdString();
        QStringList lines;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith("COPY "))
                lines << QString::fromUtf8(line.mid(5));
        return lines;
    };
    // While this process holds the task, the child's first choice is refused. Its second choice
    // returns 0, which ends its program.
    EXPECT_EQ(secondCopy(),
              QStringList({QStringLiteral("choice 1"),
                           QStringLiteral("refused: A tarefa \"%1\" está aberta noutra cópia deste programa neste PC. "
                                          "Feche-a nessa cópia ou escolha outra tarefa.")
                               .arg(TSessionFlow::taskCaption(*app, tarefaId)),
                           QStringLiteral("choice 2"), QStringLiteral("ended")}));
    ws.reset();
    // Once the workspace here is closed, the same first choice opens the task.
    EXPECT_EQ(secondCopy(), QStringList({QStringLiteral("choice 1"), QStringLiteral("opened")}));
}

TEST_F(LevTaskTest, ASecondLoginRefreshesTheValueListsByServerId)
{
    TFDic &marca = (*ws->dics)[QStringLiteral("marca")];
    const qint64 before = ws->tdb->queryInt64(QStringLiteral("SELECT count(*) FROM dic_marca"));
    ASSERT_GT(before, 2);
    // The first brand by name and its local row. The local id stays the same across the refresh,
    // while its name must follow the server.
    const QString firstDbid = ws->tdb->db.GetTableString(QStringLiteral("SELECT dbid FROM dic_marca ORDER BY name"));
    const QString localId =
        ws->tdb->db.GetTableString(QStringLiteral("SELECT id FROM dic_marca WHERE dbid=?"), {firstDbid});
    const QString brand = marca.getSimpleList(QStringLiteral("name"), QStringLiteral("dbid=?"), true, {firstDbid});
    TFDic &modelo = (*ws->dics)[QStringLiteral("modelo")];
    const QString models =
        modelo.getSimpleList(QStringLiteral("name"), QStringLiteral("[parentName]=?"), false, {brand});
    EXPECT_FALSE(models.isEmpty());
    // The first load of the list marks it as changed; asking again with the same condition returns
    // the same text.
    EXPECT_TRUE(modelo.simpleListChanged);
    EXPECT_EQ(modelo.getSimpleList(QStringLiteral("name"), QStringLiteral("[parentName]=?"), false, {brand}), models);

    {
        // In its own block so the direct connection to the server's database is closed before the
        // second login.
        SqliteDb db = serverDb();
        db.ExecSQL(QStringLiteral("UPDATE dic_entries SET name='Marca Renomeada' WHERE dic='marca' AND id=?"),
                   {firstDbid});
        db.ExecSQL(QStringLiteral("DELETE FROM dic_entries WHERE dic='marca' AND id<>?"), {firstDbid});
        // On the server only the renamed brand stays, and one new brand is added.
        db.ExecSQL(QStringLiteral("INSERT INTO dic_entries(dic, id, name) VALUES('marca', 99999, 'Marca Nova')"));
    }
    ws.reset();
    login();
    ws = open(tarefaId);
    // One row more than before: brands removed on the server stay in the local list, and the new
    // one is added. The renamed brand keeps its local id because rows are matched by dbid.
    EXPECT_EQ(ws->tdb->queryInt64(QStringLiteral("SELECT count(*) FROM dic_marca")), before + 1);
    EXPECT_EQ(ws->tdb->db.GetTableString(QStringLiteral("SELECT name FROM dic_marca WHERE id=?"), {localId}),
              QStringLiteral("Marca Renomeada"));
    EXPECT_EQ(ws->tdb->db.GetTableString(QStringLiteral("SELECT name FROM dic_marca WHERE dbid='99999'")),
              QStringLiteral("Marca Nova"));
    // Models of the renamed brand still hang on its old name until the server renames them too.
    TFDic &models2 = (*ws->dics)[QStringLiteral("modelo")];
    EXPECT_EQ(models2.getSimpleList(QStringLiteral("name"), QStringLiteral("[parentName]=?"), false, {brand}), models);
    // With this text in lastSimpleList, the next call returns the same list of models and leaves
    // simpleListChanged false.
    models2.lastSimpleList = QStringLiteral("** forceload! **");
    models2.getSimpleList(QStringLiteral("name"), QStringLiteral("[parentName]=?"), false, {brand});
    EXPECT_FALSE(models2.simpleListChanged);
}

// Runs only as the child of ASecondCopyCannotOpenTheOpenTask: the task choice
// and opening of a second copy of the program, which chooses the task once.
TEST(TaskLockChild, ChoosesTheTask)
{
    // Skips unless the parent test set the task variable, so a normal run of the suite passes over
    // this test.
    if (qEnvironmentVariableIsEmpty("ZORV_LOCK_CHILD_TASK"))
        GTEST_SKIP() << "started by ASecondCopyCannotOpenTheOpenTask";
    // XDG_DATA_HOME is set before the app is made, so the app uses the parent's data folder and
    // meets its lock.
    qputenv("XDG_DATA_HOME", qgetenv("ZORV_LOCK_CHILD_DATA"));
    platform::setProgramFolderOverride(qEnvironmentVariable("ZORV_LOCK_CHILD_PROGRAM"));
    const auto say = [](const QString &line) {
        // Each line is flushed at once under the "COPY " prefix the parent filters on, so it is
        // not mixed with the test framework's own output.
        std::printf("COPY %s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    TCommonLogin(app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
    ScriptedPrompts prompts;
    const qint64 task = qEnvironmentVariable("ZORV_LOCK_CHILD_TASK").toLongLong();
    int choices = 0;
    std::unique_ptr<TTarefaWorkspace> ws;
    TSessionFlow::Steps steps;
    // The first choice is the parent's task and every later one is 0. After a refusal this gives
    // the parent the sequence "choice 2" then "ended".
    steps.chooseTask = [&]() -> qint64 {
        say(QStringLiteral("choice %1").arg(++choices));
        return choices == 1 ? task : 0;
    };
    steps.openTask = [&](qint64 id, const QString &) {
        ws = std::make_unique<TTarefaWorkspace>(app);
        ws->setTarefa_id(id);
        say(QStringLiteral("opened"));
    };
    steps.endProgram = [&] { say(QStringLiteral("ended")); };
    // A refusal from opening the task is reported with its message, and the flow goes back to the
    // task choice.
    steps.refused = [&](const std::exception &e) { say(QStringLiteral("refused: ") + exceptionMessage(e)); };
    TSessionFlow(app, steps).run();
    ws.reset();
    TExtChannel::setGlobalInstance(nullptr);
}

} // namespace
