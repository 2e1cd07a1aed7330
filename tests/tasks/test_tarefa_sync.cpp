// The synchronisation engine against the real zorv-server: what the task
// database and the record folders hold reaches the server, in order, once.
#include "core/test_login_support.h"
#include "foundation/sqlite_db.h"
#include "foundation/text_limit.h"
#include "remote/ext_channel.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_anula_etiqueta.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"
#include "support/scripted_prompts.h"
#include "tasks/saved_record.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_sync_form.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>

using namespace zorv;

namespace {

// The warning for a run with nothing pending.
const QString kNothing =
    QStringLiteral("A sincronização não foi executada: não existe informação disponível para enviar para o servidor.");
// The warning for a run in which any command failed.
const QString kWithErrors = QStringLiteral("A sincronização terminou, mas ocorreram erros. Verifique os erros no botão "
                                           "\"Detalhe\", corrija-os e sincronize de novo.");

// The information text of a run that ended without errors, e.g. sent(5) for five commands.
QString sent(qint64 n)
{
    return QStringLiteral("A sincronização terminou, foram enviados %1 comandos.").arg(n);
}

// Each test gets a fresh server process in its own folder. The program folder is pointed at that
// server's port, the user logs in as demo, and a survey task is created and opened.
class SyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starts the server process. A port above 0 means it is listening.
        server.emplace(test::freshDir(QStringLiteral("server")));
        ASSERT_GT(server->port(), 0);
        test::prepareProgramFolder(server->port());
        login();
        TTaskSelect select(*app, TExtChannel::getGlobalInstance());
        tarefaId = select.createTask(QStringLiteral("Piso 2"));
        open();
    }
    // The workspace goes before the application it uses. The global channel and the program folder
    // override are cleared so the next test's login starts anew.
    void TearDown() override
    {
        ws.reset();
        app.reset();
        TExtChannel::setGlobalInstance(nullptr);
        platform::setProgramFolderOverride(QString());
    }
    // May run again in the middle of a test, after the server is replaced or a child process is
    // killed. It therefore drops any workspace and application first, in the same order as
    // TearDown.
    void login()
    {
        ws.reset();
        app.reset();
        TExtChannel::setGlobalInstance(nullptr);
        app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        TCommonLogin(*app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
        ASSERT_TRUE(app->EntDB);
    }
    // A new workspace for tarefaId. It is called again whenever a test creates another task.
    void open()
    {
        ws = std::make_unique<TTarefaWorkspace>(*app);
        ws->setTarefa_id(tarefaId);
    }

    // A record as the editor leaves it after "Gravar": the row with the
    // listing of its folder, and a "changed" command.
    QString save(qint64 numero, const QString &tipo, const QString &id = QString())
    {
        // With an id that is stored, the record is loaded and changed, so the save is an update.
        // An empty id, or one that is not found, makes a new "single_com" record with that id.
        std::unique_ptr<TXRec> rec = id.isEmpty() ? nullptr : ws->tdb->getObject<TXRec>(id);
        if (!rec) {
            rec = std::make_unique<TXRec>();
            rec->setId(id);
            rec->setTipoEtiq(QStringLiteral("single_com"));
        }
        rec->setNumeroInventario(numero);
        rec->setNumBens(1);
        rec->setName(QStringLiteral("Bem %1").arg(numero));
        rec->setTipo(tipo);
        rec->json["Tipo_id"] = ss(tipo);
        rec->json["localizacao"] = "Piso 2";
        // Returns the record's id. That id is also the id of its command, and file commands are
        // "id-filename".
        return test::storeAsSaved(*ws->tdb, *rec, folderOf(numero));
    }
    void remove(const QString &id) { test::storeAsDeleted(*ws->tdb, id); }
    // File paths are built by appending a name directly to this folder, as photo and the tests do.
    QString folderOf(qint64 numero) const { return pictureFolder(ws->folder, numero); }
    // A picture of the given size filled with 'p'. The size is what serverFiles later reports for
    // it.
    void photo(qint64 numero, const QString &name, int bytes)
    {
        QDir().mkpath(folderOf(numero));
        test::writeFile(folderOf(numero) + name, QByteArray(bytes, 'p'));
    }
    // A label status for label number num with is_Sync 0. It stays pending until a run sends it
    // and marks it 1.
    void damaged(qint64 num, int status)
    {
        TXAnulaEtiqueta e;
        e.setId(num);
        e.setEtiquetaStatus(status);
        e.setIs_Sync(0);
        ws->tdb->putObject(e);
    }

    // Each call builds a new engine, so counters, error lines and status start empty. The engine
    // is kept so the test can read it afterwards. prepare sets hooks or the batch size before
    // process. The result is false when the run ended with errors or was stopped.
    bool run(bool sendAll = false, const std::function<void(TTarefaSync &)> &prepare = {})
    {
        engine = std::make_unique<TTarefaSync>(*app, *ws);
        engine->sendAll = sendAll;
        if (prepare)
            prepare(*engine);
        return engine->process();
    }
    // The command row's status for a record id or an "id-filename". "(none)" means no row exists.
    QString status(const QString &commandId) const
    {
        auto s = ws->tdb->getObject<TXSyncRec>(commandId);
        return s ? s->syncStatus() : QStringLiteral("(none)");
    }

    // Opens the server's database file directly, alongside the running server, to see what it
    // holds.
    SqliteDb serverDb() { return SqliteDb(server->dataDir() + QStringLiteral("/zorv-server.db")); }
    // "xrec_id:deleted" of every server record of the task, and "xrec_id/file:size" of their files.
    QStringList serverBens()
    {
        SqliteDb db = serverDb();
        QStringList out;
        // Ordered by inventory number, so expected lists follow the numbers given to save.
        db.GetTableStrings(QStringLiteral("SELECT xrec_id || ':' || deleted FROM bens WHERE tarefa_id=%1 ORDER BY "
                                          "numero_inventario")
                               .arg(tarefaId),
                           out);
        return out;
    }
    QStringList serverFiles()
    {
        SqliteDb db = serverDb();
        QStringList out;
        db.GetTableStrings(QStringLiteral("SELECT b.xrec_id || '/' || f.filename || ':' || f.size FROM bem_files f "
                                          "JOIN bens b ON b.id=f.bem_id WHERE b.tarefa_id=%1 ORDER BY "
                                          "b.numero_inventario, f.filename")
                               .arg(tarefaId),
                           out);
        return out;
    }
    // Checks the disk under files/t<task>/b<server row id>, not the table, so a removed photo must
    // also be gone from the folder.
    bool serverHasFile(const QString &xrecId, const QString &name)
    {
        SqliteDb db = serverDb();
        const qint64 bem =
            db.GetTableValue(QStringLiteral("SELECT id FROM bens WHERE tarefa_id=? AND xrec_id=?"), {tarefaId, xrecId});
        return QFile::exists(server->dataDir() + QStringLiteral("/files/t%1/b%2/").arg(tarefaId).arg(bem) + name);
    }

    // An optional so a test can stop the server, or replace it with one started differently.
    std::optional<test::ServerProcess> server;
    std::unique_ptr<TAppCommon> app;
    std::unique_ptr<TTarefaWorkspace> ws;
    std::unique_ptr<TTarefaSync> engine;
    ScriptedPrompts prompts;
    qint64 tarefaId = 0;
};

TEST_F(SyncTest, ATaskReachesTheServerInOrderAndASecondRunFindsNothing)
{
    photo(1, QStringLiteral("B0001_frente.jpg"), 300);
    photo(1, QStringLiteral("B0002_placa.jpg"), 200);
    const QString a = save(1, QStringLiteral("Monitor"));
    const QString b = save(2, QStringLiteral("Cadeira"));
    const QString c = save(3, QStringLiteral("Impressora"));
    EXPECT_TRUE(run());
    // Records come first in number order, then their files by name: three records and two photos,
    // five commands in all.
    EXPECT_EQ(engine->sortedIds(), QStringList({a, b, c, a + "-B0001_frente.jpg", a + "-B0002_placa.jpg"}));
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{sent(5)});
    EXPECT_EQ(serverBens(), QStringList({a + ":0", b + ":0", c + ":0"}));
    // After a successful send the local record holds its server id.
    EXPECT_GT(ws->tdb->getObject<TXRec>(a)->dbID(), 0);

    // New, changed and deleted records, an added and a removed photo, damaged labels.
    prompts.clear();
    // The second round's order is the removed photo first, then the deleted record, then the saved
    // records a, b and d, then the new photo. a is sent again because it was saved again.
    QFile::remove(folderOf(1) + "B0002_placa.jpg");
    save(1, QStringLiteral("Monitor"), a);
    photo(2, QStringLiteral("B0001_lado.jpg"), 50);
    save(2, QStringLiteral("Cadeira"), b);
    remove(c);
    const QString d = save(4, QStringLiteral("Mesa"));
    // The two labels travel as one command, so the six commands plus the labels make seven.
    damaged(5, 900);
    damaged(7, 100);
    EXPECT_TRUE(run());
    EXPECT_EQ(engine->sortedIds(), QStringList({a + "-B0002_placa.jpg", c, a, b, d, b + "-B0001_lado.jpg"}));
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{sent(7)}) << "six commands and the labels";
    EXPECT_TRUE(engine->errorLines().isEmpty()) << engine->errorLines().join('\n').toStdString();

    EXPECT_EQ(serverBens(), QStringList({a + ":0", b + ":0", c + ":1", d + ":0"}));
    EXPECT_EQ(serverFiles(), QStringList({a + "/B0001_frente.jpg:300", b + "/B0001_lado.jpg:50"}));
    EXPECT_TRUE(serverHasFile(a, "B0001_frente.jpg"));
    EXPECT_FALSE(serverHasFile(a, "B0002_placa.jpg"));
    SqliteDb db = serverDb();
    QStringList tags;
    db.GetTableStrings(QStringLiteral("SELECT num || '=' || status FROM tag_status ORDER BY num"), tags);
    // The server holds each label as num=status, and both are marked synced locally.
    EXPECT_EQ(tags, QStringList({"5=900", "7=100"}));
    EXPECT_EQ(ws->tdb->queryInt64("SELECT count(*) FROM TXAnulaEtiqueta WHERE is_Sync='1'"), 2);
    EXPECT_EQ(ws->countPendingSync(), 0);

    prompts.clear();
    // Nothing is pending: the run still returns true, shows the warning, beeps once and ends with
    // the finished status.
    EXPECT_TRUE(run());
    EXPECT_EQ(prompts.texts(Prompts::Kind::Warning), QStringList{kNothing});
    EXPECT_EQ(prompts.count(Prompts::Kind::Beep), 1);
    EXPECT_EQ(engine->stat(), QStringLiteral("Sincronização Terminada."));
}

TEST_F(SyncTest, ResendAllQueuesEveryRecordAgain)
{
    const QString a = save(1, QStringLiteral("Monitor"));
    const QString b = save(2, QStringLiteral("Mesa"));
    ASSERT_TRUE(run());
    ASSERT_EQ(status(a), QStringLiteral("sync"));
    prompts.clear();
    // With sendAll both records, already "sync", are sent again. The server still has two rows, so
    // a resend updates rather than duplicates.
    EXPECT_TRUE(run(true));
    EXPECT_EQ(engine->sortedIds(), QStringList({a, b}));
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{sent(2)});
    EXPECT_EQ(serverBens(), QStringList({a + ":0", b + ":0"}));
}

TEST_F(SyncTest, UnsavedAndVanishedFiles)
{
    const QString a = save(1, QStringLiteral("Monitor"));
    ASSERT_TRUE(run());
    // Copied into the folder, the record not saved again: sent on every run.
    // A folder made inside it is no attachment and is not sent.
    photo(1, QStringLiteral("copiado.jpg"), 10);
    ASSERT_TRUE(QDir(folderOf(1)).mkdir(QStringLiteral("sub")));
    // Two runs in a row each send the copied file, because nothing updates the record's folder
    // listing.
    for (int i = 0; i < 2; ++i) {
        prompts.clear();
        EXPECT_TRUE(run());
        EXPECT_EQ(engine->sortedIds(), QStringList{a + "-copiado.jpg"});
        EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{sent(1)});
    }
    // Gone between the detection and the upload.
    photo(1, QStringLiteral("fugiu.jpg"), 10);
    const QString path = folderOf(1) + "fugiu.jpg";
    EXPECT_FALSE(run(false, [&](TTarefaSync &e) {
        // Called while the engine shows each status. When it announces fugiu.jpg, the file is
        // deleted before the upload reads it.
        e.processEvents = [&] {
            if (e.stat().startsWith(QStringLiteral("A enviar anexo fugiu.jpg")))
                QFile::remove(path);
        };
    }));
    ASSERT_EQ(engine->errorLines().size(), 1);
    EXPECT_TRUE(engine->errorLines()[0].startsWith("> UNHANDLED ERROR ON " + a + "-fugiu.jpg: File Not Found [" + path))
        << engine->errorLines()[0].toStdString();
    // The vanished file's command stays "file_changed", and the run ends red with errors.
    EXPECT_EQ(status(a + "-fugiu.jpg"), QStringLiteral("file_changed"));
    EXPECT_EQ(engine->stat(), QStringLiteral("A sincronização terminou COM ERROS"));
    EXPECT_TRUE(engine->statRed());
    prompts.clear();
    // The next run takes the pending fugiu.jpg command first and then leaves no row for it.
    EXPECT_TRUE(run());
    EXPECT_EQ(engine->sortedIds(), QStringList({a + "-fugiu.jpg", a + "-copiado.jpg"}));
    EXPECT_EQ(status(a + "-fugiu.jpg"), QStringLiteral("(none)"));
    // A whole folder deleted sends nothing.
    QDir(folderOf(1)).removeRecursively();
    prompts.clear();
    EXPECT_TRUE(run());
    EXPECT_EQ(prompts.texts(Prompts::Kind::Warning), QStringList{kNothing});
}

// Each record gets its own answer: a refusal keeps its reason (cut like any
// text from outside), never takes the record's server id away, and leaves the
// command pending; a refused deletion is no command done.
TEST_F(SyncTest, ARefusedRecordKeepsTheServersTextsItsIdAndItsCommand)
{
    // A text 10 characters over the limit. cut is what CutText makes of it, and it is expected
    // both in the error line and in the stored field.
    const std::string longText(kShownTextLimit + 10, 'e');
    const QString cut = CutText(QString::fromStdString(longText), kShownTextLimit);
    struct Case
    {
        const char *name;
        Json answer;
        QStringList lines; // "%1" is the record's number
        QString syncErrors;
        QString syncWarnings;
        qint64 dbID; // each record was known to the server as 500
    };
    const std::vector<Case> cases = {
        {"error and warning, the id as text",
         {{"success", false}, {"id", "812"}, {"error", "x"}, {"warn", "y"}},
         {"> ERRO, num reg.%1 x", "> AVISO, num reg.%1 y"},
         "x",
         "y",
         812},
        {"the Ext way: only msg",
         {{"success", false}, {"msg", "Ficha bloqueada"}},
         {"> ERRO, num reg.%1 Ficha bloqueada"},
         "Ficha bloqueada",
         "",
         500},
        {"null id", {{"success", false}, {"id", nullptr}, {"error", "x"}}, {"> ERRO, num reg.%1 x"}, "x", "", 500},
        {"empty id", {{"success", false}, {"id", ""}, {"error", "x"}}, {"> ERRO, num reg.%1 x"}, "x", "", 500},
        {"texts beyond the limit",
         {{"success", false}, {"error", longText}, {"warn", longText}},
         {"> ERRO, num reg.%1 " + cut, "> AVISO, num reg.%1 " + cut},
         cut,
         cut,
         500},
    };
    // putTarefaBem answers with the case whose index is the record's number minus one, since
    // records 1 to 5 are saved in case order. delTarefaBem always refuses, and any other call
    // succeeds.
    test::StubDirectServer stub([&](const std::string &, const std::string &method, const Json &data) -> Json {
        if (method == "putTarefaBem")
            return cases.at(static_cast<size_t>(data[2]["XRecData"]["numeroInventario"].get<qint64>() - 1)).answer;
        if (method == "delTarefaBem")
            return {{"success", false}, {"msg", "Bem auditado"}};
        return {{"success", true}};
    });
    TExtChannel chan(QStringLiteral("http://127.0.0.1:%1").arg(stub.port()));
    // The workspace uses the stub's channel until it is reset to nullptr, and then the run reaches
    // the real server again.
    ws->channel = &chan;
    QStringList ids;
    for (size_t i = 0; i < cases.size(); ++i) {
        ids << save(static_cast<qint64>(i) + 1, QStringLiteral("Monitor"));
        auto rec = ws->tdb->getObject<TXRec>(ids.last());
        // Every record starts with server id 500. Only the answer with a non-empty id, "812",
        // replaces it.
        rec->setDbID(500);
        ws->tdb->putObject(*rec);
    }
    // Record 99 is saved and then deleted, so its deletion reaches the stub and is refused.
    // XRecDel counts it while XOK stays 0.
    const QString deleted = save(99, QStringLiteral("Mesa"));
    remove(deleted);

    EXPECT_FALSE(run());
    EXPECT_EQ(prompts.texts(Prompts::Kind::Warning), QStringList{kWithErrors});
    EXPECT_EQ(engine->counters().XOK, 0);
    EXPECT_EQ(engine->counters().XRecDel, 1);
    EXPECT_TRUE(engine->errorLines().contains("> ERRO ao apagar registo " + deleted + ": Bem auditado"));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // Lines are picked by "num reg.N " with the trailing space, so one number cannot match the
        // start of a longer one.
        const QString numero = QString::number(i + 1);
        QStringList lines;
        for (const QString &line : engine->errorLines())
            if (line.contains(QStringLiteral("num reg.") + numero + QLatin1Char(' ')))
                lines << line;
        QStringList expected;
        for (const QString &line : c.lines)
            expected << QString(line).replace(QStringLiteral("%1"), numero);
        EXPECT_EQ(lines, expected);
        const auto rec = ws->tdb->getObject<TXRec>(ids[static_cast<qsizetype>(i)]);
        EXPECT_EQ(rec->syncErrors(), c.syncErrors);
        EXPECT_EQ(rec->syncWarnings(), c.syncWarnings);
        EXPECT_EQ(rec->dbID(), c.dbID);
        // Each refused record keeps its "changed" command for the next run.
        EXPECT_EQ(status(rec->id()), QStringLiteral("changed"));
    }

    // The real server takes them; a successful send clears both texts.
    ws->channel = nullptr;
    prompts.clear();
    EXPECT_TRUE(run());
    EXPECT_EQ(ws->countRecordsWithErrors(), 0);
    const auto rec = ws->tdb->getObject<TXRec>(ids.first());
    EXPECT_EQ(rec->syncErrors(), QString());
    EXPECT_EQ(rec->syncWarnings(), QString());
}

// Consecutive calls travel together, and each keeps its own outcome: of one
// request the server refuses a record for its content, fails another with an
// exception, warns about a third and takes the rest, the label call and a
// deletion. Sent one call per request, the outcomes are the same.
TEST_F(SyncTest, ABatchCarriesEachCallsOwnOutcome)
{
    // The same scenario runs twice. With size 10 all calls of the run share one request; with size
    // 1 each goes alone. The outcomes must match.
    for (const int batchSize : {10, 1}) {
        SCOPED_TRACE(batchSize);
        // A fresh task each time, so the first round's records stay out of the second.
        tarefaId = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 2"));
        open();
        // "gone" is sent first, so its deletion later removes a row the server really has.
        const QString gone = save(9, QStringLiteral("Mesa"));
        ASSERT_TRUE(run());
        remove(gone);
        damaged(5, 900);
        const QString taken = save(1, QStringLiteral("Monitor"));
        const QString noType = save(2, QString());
        // A 70 KiB obs makes the server fail this call with an error. Its line starts "Erro"
        // rather than the "ERRO" of a refused record.
        const QString huge = save(3, QStringLiteral("Monitor"));
        auto rec = ws->tdb->getObject<TXRec>(huge);
        rec->json["obs"] = std::string(70 * 1024, 'x');
        ws->tdb->putObject(*rec);
        // An unknown type is taken by the server with a warning, but the command stays "changed".
        const QString noSheet = save(4, QStringLiteral("Desconhecido"));
        const QString alsoTaken = save(5, QStringLiteral("Cadeira"));
        // Remembers the log's length before the run, so only this run's request lines are read.
        const qsizetype logBefore = server->outputWith("").size();
        prompts.clear();

        EXPECT_FALSE(run(false, [&](TTarefaSync &e) { e.batchSize = batchSize; }));

        const QStringList lines = engine->errorLines();
        ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("> ERRO, num reg.2 O tipo do bem"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith("> Erro, num reg.3 O registo " + huge + " tem ")) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("> AVISO, num reg.4 O tipo \"Desconhecido\" não tem ficha")))
            << lines[2].toStdString();
        EXPECT_EQ(engine->counters().XOK, 4) << "the labels, the deletion and two records";
        EXPECT_EQ(status(gone), QStringLiteral("(none)"));
        EXPECT_EQ(status(taken), QStringLiteral("sync"));
        EXPECT_EQ(status(alsoTaken), QStringLiteral("sync"));
        for (const QString &id : {noType, huge, noSheet})
            EXPECT_EQ(status(id), QStringLiteral("changed"));
        EXPECT_EQ(ws->tdb->getObject<TXRec>(noType)->syncErrors().left(14), QStringLiteral("O tipo do bem "));
        EXPECT_EQ(ws->tdb->getObject<TXRec>(huge)->syncErrors().left(10), QStringLiteral("O registo "));
        EXPECT_EQ(ws->tdb->queryInt64("SELECT count(*) FROM TXAnulaEtiqueta WHERE is_Sync='1'"), 1);
        // The server holds the two records taken, the warned one and the earlier record marked
        // deleted. The refused and failed records are absent.
        EXPECT_EQ(serverBens(), QStringList({taken + ":0", noSheet + ":0", alsoTaken + ":0", gone + ":1"}));

        // The server logs one line a request, naming its calls.
        const QByteArray log = server->outputWith("putTarefaBem", logBefore, batchSize > 1 ? 1 : 5).mid(logBefore);
        QList<QByteArray> requests;
        for (const QByteArray &line : log.split('\n'))
            if (line.contains("putTarefaBem"))
                requests << line;
        if (batchSize > 1) {
            ASSERT_EQ(requests.size(), 1) << log.toStdString();
            // Seven calls in one request: the label status, the deletion and five records. The
            // label and deletion calls come first, in that order.
            EXPECT_EQ(requests[0].count("tarefaAPI."), 7) << requests[0].toStdString();
            EXPECT_TRUE(requests[0].contains("tarefaAPI.putTarefaTagStatus,tarefaAPI.delTarefaBem,"))
                << requests[0].toStdString();
        } else {
            EXPECT_EQ(requests.size(), 5) << log.toStdString();
        }
    }
}

// The error line of a file the server refuses for its size names the file and
// its size and says that the server limits uploads.
TEST_F(SyncTest, AFileRefusedForItsSizeSaysSo)
{
    // Replaces the fixture's server with one that limits uploads to 1 MB, then logs in and creates
    // a task against it.
    server.emplace(test::freshDir(QStringLiteral("small-server")),
                   QStringList{"--seed", "demo", "--max-upload-mb", "1"});
    test::prepareProgramFolder(server->port());
    login();
    tarefaId = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 2"));
    open();
    // 3 * 1024 * 1024 is 3145728 bytes, about 3.1 million. The error line shows that as "3,1 MB"
    // with a decimal comma. The small file still goes through.
    photo(1, QStringLiteral("grande.jpg"), 3 * 1024 * 1024);
    photo(1, QStringLiteral("pequena.jpg"), 1000);
    const QString a = save(1, QStringLiteral("Monitor"));
    EXPECT_FALSE(run());
    ASSERT_EQ(engine->errorLines().size(), 1) << engine->errorLines().join('\n').toStdString();
    const QString line = engine->errorLines()[0];
    EXPECT_TRUE(line.startsWith(QStringLiteral("> ERRO, UPLOAD, num reg.1 (fn:grande.jpg): o servidor recusou o "
                                               "ficheiro de 3,1 MB (3145728 bytes) pelo tamanho: o servidor limita o "
                                               "tamanho dos ficheiros enviados.")))
        << line.toStdString();
    // The refused file's command stays "file_changed", while the small one becomes "file_sync".
    EXPECT_EQ(status(a + "-grande.jpg"), QStringLiteral("file_changed"));
    EXPECT_EQ(status(a + "-pequena.jpg"), QStringLiteral("file_sync"));
    // How the refusal may come: an HTTP status, zorv-server's words, PHP's.
    for (const char *message : {"Communication error: 413 Request Entity Too Large",
                                "O ficheiro excede o tamanho máximo permitido (1048576 bytes)",
                                "The uploaded file exceeds the upload_max_filesize directive in php.ini"})
        EXPECT_TRUE(TTarefaSync::isSizeRefusal(QString::fromUtf8(message))) << message;
    EXPECT_FALSE(TTarefaSync::isSizeRefusal(QStringLiteral("Communication error: 500 Internal Server Error")));
}

// Names are shown as they are, whatever they hold.
TEST_F(SyncTest, StatusTextsShowFileAndRecordNamesAsTheyAre)
{
    // A file name and a record name containing "%1" and "%2" show that status texts keep names
    // literally and do not substitute into them.
    const QString file = QStringLiteral("foto %2 de %1.jpg");
    photo(1, file, 10);
    const QString a = save(1, QStringLiteral("Monitor"));
    auto rec = ws->tdb->getObject<TXRec>(a);
    rec->setName(QStringLiteral("Mesa a 50%2"));
    ws->tdb->putObject(*rec);
    QStringList shown;
    // Records every status the engine shows, taken at each processEvents call.
    const auto watch = [&](TTarefaSync &e) { e.processEvents = [&] { shown << e.stat(); }; };
    EXPECT_TRUE(run(false, watch));
    EXPECT_TRUE(shown.contains(QStringLiteral("A enviar #1 \"Mesa a 50%2\"...")));
    EXPECT_TRUE(shown.contains("A enviar anexo " + file + " (10 bytes)\rRegisto#1 \"Mesa a 50%2\"..."))
        << shown.join('\n').toStdString();
    // After the file is removed, the second run's text for the deletion quotes the name and names
    // the record by its id.
    QFile::remove(folderOf(1) + file);
    shown.clear();
    EXPECT_TRUE(run(false, watch));
    EXPECT_TRUE(shown.contains("A apagar anexo \"" + file + "\" (10 bytes)\rRegisto#" + a))
        << shown.join('\n').toStdString();
}

// Another copy of the program saves or deletes the record while this run sends
// the version it read: the command stays pending, what the other copy stored
// stays, and the next run sends it.
TEST_F(SyncTest, ARecordChangedDuringTheRunKeepsItsCommandPending)
{
    // Two cases: the other copy saves the record renamed, or deletes it. Each gives the command
    // left pending and the server's "name:deleted" after the next run.
    const struct
    {
        const char *action;
        const char *command;
        const char *onServer; // the record's name and deleted flag after the next run
    } cases[] = {{"save", "changed", "Alterado noutra cópia:0"}, {"delete", "todelete", "Bem 2:1"}};
    qint64 numero = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        const QString id = save(++numero, QStringLiteral("Mesa"));
        QProcess child;
        bool started = false;
        prompts.clear();
        EXPECT_FALSE(run(false, [&](TTarefaSync &e) {
            e.processEvents = [&] {
                // Starts the child only once, when the engine begins sending this record. The hook
                // waits for the child to finish, so its change lands while this run is still
                // sending the version it read.
                if (started || !e.stat().startsWith(QStringLiteral("A enviar #%1 ").arg(numero)))
                    return;
                started = true;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert("ZORV_SYNC_CHILD_TDB", ws->tdb->fileName());
                env.insert("ZORV_SYNC_CHILD_REC", id);
                env.insert("ZORV_SYNC_CHILD_FOLDER", folderOf(numero));
                env.insert("ZORV_SYNC_CHILD_ACTION", QString::fromLatin1(c.action));
                // Runs SyncChild.ChangesARecord in a new process, told the database file, record
                // id, folder and action through the environment.
                test::startTestChild(child, QStringLiteral("SyncChild.ChangesARecord"), env);
                child.waitForFinished(60000);
            };
        }));
        ASSERT_TRUE(started);
        ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        EXPECT_EQ(status(id), QString::fromLatin1(c.command));
        EXPECT_EQ(engine->errorLines(),
                  QStringList{QStringLiteral("> AVISO, num reg.%1 o registo foi alterado durante a sincronização: "
                                             "sincronize de novo para enviar o que está guardado.")
                                  .arg(numero)});
        // After a delete the record is gone locally; after a save it is still there.
        EXPECT_EQ(!ws->tdb->getObject<TXRec>(id), QLatin1String(c.action) == QLatin1String("delete"));

        prompts.clear();
        EXPECT_TRUE(run());
        // The next run sends what the other copy stored: the new name, or the deletion.
        EXPECT_EQ(
            serverDb().GetTableString(QStringLiteral("SELECT name || ':' || deleted FROM bens WHERE xrec_id=?"), {id}),
            QString::fromUtf8(c.onServer));
        EXPECT_EQ(ws->countPendingSync(), 0);
    }
}

// The command, or the batch of commands, under way finishes.
TEST_F(SyncTest, StopEndsAfterTheCurrentCommandWithoutAMessage)
{
    // numero carries over between rounds, so the second round's records get numbers 5 to 8. The
    // final run of each round sends what was left.
    int numero = 0;
    for (const int batchSize : {1, 2}) {
        SCOPED_TRACE(batchSize);
        for (int i = 1; i <= 4; ++i)
            save(++numero, QStringLiteral("Mesa"));
        prompts.clear();
        // Stops once the first command is counted. The batch already under way still finishes, so
        // XOK equals the batch size and 4 - batchSize commands stay pending.
        EXPECT_FALSE(run(false, [batchSize](TTarefaSync &e) {
            e.batchSize = batchSize;
            e.processEvents = [&e] {
                if (e.counters().XOK >= 1)
                    e.stop();
            };
        }));
        EXPECT_TRUE(engine->stopped());
        EXPECT_EQ(engine->stat(), QStringLiteral("A SINCRONIZAÇÃO FOI CANCELADA."));
        EXPECT_EQ(engine->counters().XOK, batchSize);
        EXPECT_TRUE(prompts.entries().isEmpty());
        EXPECT_EQ(ws->countPendingSync(), 4 - batchSize);
        EXPECT_FALSE(engine->working());
        ASSERT_TRUE(run());
    }
}

TEST_F(SyncTest, AServerGoneMidRunLosesNothingAndTheNextRunFinishes)
{
    for (int i = 1; i <= 4; ++i)
        save(i, QStringLiteral("Mesa"));
    // Keeps the port and data folder so the server can be restarted where the client already
    // points, with the same data.
    const int port = server->port();
    const QString dataDir = server->dataDir();
    // Two batches: the second meets the server gone, as a whole.
    EXPECT_FALSE(run(false, [&](TTarefaSync &e) {
        // With batches of two, the server is stopped once the first batch is counted. Both calls
        // of the second batch then fail with a communication error and stay pending.
        e.batchSize = 2;
        e.processEvents = [&] {
            if (e.counters().XOK == 2 && server && server->port())
                server.reset();
        };
    }));
    EXPECT_EQ(engine->counters().XOK, 2);
    ASSERT_EQ(engine->errorLines().size(), 2);
    for (const QString &line : engine->errorLines())
        EXPECT_TRUE(line.contains("Communication error: ")) << line.toStdString();
    EXPECT_EQ(ws->countPendingSync(), 2);

    // Restarted on the same port with the same data. The next run sends the two pending records,
    // and the server ends with all four.
    server.emplace(dataDir, QStringList{"--port", QString::number(port)});
    ASSERT_EQ(server->port(), port);
    prompts.clear();
    EXPECT_TRUE(run());
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{sent(2)});
    EXPECT_EQ(serverBens().size(), 4);
}

TEST_F(SyncTest, AnExpiredSessionIsRenewedOnceWithThePassword)
{
    save(1, QStringLiteral("Mesa"));
    // Deleting the server's sessions expires the client's. The scripted password answers the
    // single prompt, the session is renewed and the run goes on.
    serverDb().ExecSQL(QStringLiteral("DELETE FROM sessions"));
    prompts.answerPassword(QStringLiteral("demo"));
    EXPECT_TRUE(run());
    EXPECT_EQ(prompts.count(Prompts::Kind::Password), 1);
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{sent(1)});
    // The workspace's channel carries the renewed session.
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    EXPECT_NO_THROW(select.loadList());

    // Cancelled: the run ends, everything stays pending.
    save(2, QStringLiteral("Mesa"));
    save(3, QStringLiteral("Mesa"));
    damaged(9, 900);
    serverDb().ExecSQL(QStringLiteral("DELETE FROM sessions"));
    // No password is scripted this time, so the prompt is cancelled. The run ends with one error,
    // and the two records and the label stay pending.
    prompts.clear();
    EXPECT_FALSE(run());
    EXPECT_EQ(prompts.count(Prompts::Kind::Password), 1);
    EXPECT_EQ(engine->counters().XErr, 1);
    EXPECT_EQ(prompts.texts(Prompts::Kind::Warning), QStringList{kWithErrors});
    EXPECT_EQ(ws->countPendingSync(), 3) << "two records and the label";
    EXPECT_EQ(ws->tdb->queryInt64("SELECT count(*) FROM TXAnulaEtiqueta WHERE is_Sync='0'"), 1);

    // In one batch every call meets the expired session: renewed once, they all go again.
    serverDb().ExecSQL(QStringLiteral("DELETE FROM sessions"));
    prompts.clear();
    prompts.answerPassword(QStringLiteral("demo"));
    EXPECT_TRUE(run());
    EXPECT_EQ(prompts.count(Prompts::Kind::Password), 1);
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{sent(3)});
    EXPECT_EQ(ws->countPendingSync(), 0);
    EXPECT_EQ(ws->tdb->queryInt64("SELECT count(*) FROM TXAnulaEtiqueta WHERE is_Sync='0'"), 0);
}

TEST_F(SyncTest, TheWindowShowsTheRunAndClosesWhenAllWasSent)
{
    save(1, QStringLiteral("Mesa"));
    save(2, QStringLiteral("Mesa"));
    // The window builds its own engine. The hook checks, during the run, that Stop is enabled,
    // Exit is disabled and the warning label is visible.
    TTarefaSyncForm form(*app, *ws);
    bool sawWorking = false;
    // The bar of the folder check, which has as many items as the reading before it.
    QList<int> detection;
    form.engine().processEvents = [&] {
        sawWorking = sawWorking || (form.stopButton->isEnabled() && !form.exitButton->isEnabled() &&
                                    form.warningLabel->isVisibleTo(&form));
        // The bar's value is sampled while the folder check runs. A 0 among the samples shows the
        // bar was reset when the check started.
        if (form.engine().stat() == QStringLiteral("A validar sincronizações..."))
            detection << form.progress->value();
    };
    form.process();
    EXPECT_TRUE(sawWorking);
    EXPECT_TRUE(detection.contains(0)) << "the folder check starts with an empty bar";
    // With everything sent the window accepts itself, shows 2 sent, and hides the detail button
    // because there are no errors.
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.okValue->text(), QStringLiteral("2"));
    EXPECT_EQ(form.recCountValue->text(), QStringLiteral("0"));
    EXPECT_FALSE(form.stopButton->isEnabled());
    EXPECT_TRUE(form.exitButton->isEnabled());
    EXPECT_FALSE(form.detailButton->isVisibleTo(&form));
    EXPECT_EQ(form.XErr(), 0);
}

// The program killed in the middle of a run: a child process runs it and is
// killed; the next run finishes and the server holds everything exactly once.
constexpr int kKillRecords = 40;
// The first 20 of the 40 records get a 2000-byte photo each.
constexpr int kKillFiles = 20;

TEST_F(SyncTest, AProgramKilledMidRunIsFinishedByTheNextRun)
{
    for (int i = 1; i <= kKillRecords; ++i) {
        if (i <= kKillFiles)
            photo(i, QStringLiteral("B0001_%1.jpg").arg(i), 2000);
        save(i, QStringLiteral("Mesa"));
    }
    // The child is given this test's data home and program folder so it finds the same task and
    // server. The parent's workspace and application are released before it starts and rebuilt
    // afterwards by login and open.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString program = platform::programFolder();
    ws.reset();
    app.reset();
    TExtChannel::setGlobalInstance(nullptr);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZORV_SYNC_CHILD_DATA", QString::fromUtf8(dataHome));
    env.insert("ZORV_SYNC_CHILD_PROGRAM", program);
    env.insert("ZORV_SYNC_CHILD_TASK", QString::number(tarefaId));
    test::startTestChild(child, QStringLiteral("SyncChild.RunsTheSync"), env);
    ASSERT_TRUE(child.waitForStarted(10000));
    // Killed once the server holds part of the work.
    qint64 held = 0;
    // Polls every 50 ms, up to 600 times (30 s), until the server holds half the records (20) or
    // the child stops running.
    for (int i = 0; i < 600 && held < kKillRecords / 2 && child.state() == QProcess::Running; ++i) {
        QThread::msleep(50);
        held = serverDb().GetTableValue(QStringLiteral("SELECT count(*) FROM bens WHERE tarefa_id=?"), {tarefaId});
    }
    // The child must still be running. If it had already ended, the kill would not fall in the
    // middle of a run.
    ASSERT_EQ(child.state(), QProcess::Running) << child.readAll().toStdString();
    const auto pid = static_cast<pid_t>(child.processId());
    ASSERT_GT(pid, 0); // kill(0) would end this test's own group
    ::kill(pid, SIGKILL);
    child.waitForFinished(10000);
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    login();
    open();
    // Pending commands show that the kill cut the run short.
    EXPECT_GT(ws->countPendingSync(), 0);
    EXPECT_TRUE(run());
    EXPECT_TRUE(engine->errorLines().isEmpty()) << engine->errorLines().join('\n').toStdString();
    EXPECT_EQ(ws->countPendingSync(), 0);
    SqliteDb db = serverDb();
    // Exactly 40 distinct records and 40 rows, so none was stored twice. Exactly 20 file rows and
    // 20 files on disk, hidden ones included.
    EXPECT_EQ(db.GetTableValue(QStringLiteral("SELECT count(DISTINCT xrec_id) FROM bens WHERE tarefa_id=? AND "
                                              "deleted=0"),
                               {tarefaId}),
              kKillRecords);
    EXPECT_EQ(db.GetTableValue(QStringLiteral("SELECT count(*) FROM bens WHERE tarefa_id=?"), {tarefaId}),
              kKillRecords);
    EXPECT_EQ(serverFiles().size(), kKillFiles);
    QStringList stored;
    QDirIterator it(server->dataDir() + QStringLiteral("/files/t%1").arg(tarefaId), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        stored << it.next();
    EXPECT_EQ(stored.size(), kKillFiles) << stored.join('\n').toStdString();
}

// Runs only as the child of the test above.
TEST(SyncChild, RunsTheSync)
{
    // Skips unless the parent test set the task in the environment, so a normal suite run does
    // nothing here.
    if (qEnvironmentVariableIsEmpty("ZORV_SYNC_CHILD_TASK"))
        GTEST_SKIP() << "started by AProgramKilledMidRunIsFinishedByTheNextRun";
    // Uses the parent's data home and program folder, then logs in and opens the task like the
    // program would.
    qputenv("XDG_DATA_HOME", qgetenv("ZORV_SYNC_CHILD_DATA"));
    platform::setProgramFolderOverride(qEnvironmentVariable("ZORV_SYNC_CHILD_PROGRAM"));
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    TCommonLogin(app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
    TTarefaWorkspace ws(app);
    ws.setTarefa_id(qEnvironmentVariable("ZORV_SYNC_CHILD_TASK").toLongLong());
    ScriptedPrompts prompts;
    TTarefaSync engine(app, ws);
    // Slow enough for the parent to catch it in the middle.
    engine.processEvents = [] { QThread::msleep(5); };
    engine.process();
}

// Runs only as the child of ARecordChangedDuringTheRunKeepsItsCommandPending:
// another copy of the program saving or deleting the record.
TEST(SyncChild, ChangesARecord)
{
    if (qEnvironmentVariableIsEmpty("ZORV_SYNC_CHILD_REC"))
        GTEST_SKIP() << "started by ARecordChangedDuringTheRunKeepsItsCommandPending";
    // Opens the task database file directly, without logging in, acting as another copy of the
    // program would.
    TDataStore tdb(qEnvironmentVariable("ZORV_SYNC_CHILD_TDB"));
    const QString id = qEnvironmentVariable("ZORV_SYNC_CHILD_REC");
    // A delete stores the record as deleted, leaving a "todelete" command. A save renames the
    // record and stores it again, leaving "changed".
    if (qEnvironmentVariable("ZORV_SYNC_CHILD_ACTION") == QLatin1String("delete")) {
        test::storeAsDeleted(tdb, id);
        return;
    }
    auto rec = tdb.getObject<TXRec>(id);
    ASSERT_TRUE(rec);
    rec->setName(QStringLiteral("Alterado noutra cópia"));
    test::storeAsSaved(tdb, *rec, qEnvironmentVariable("ZORV_SYNC_CHILD_FOLDER"));
}

} // namespace
