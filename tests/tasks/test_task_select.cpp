/*
 * Tests task creation, listing, selection and audit-task download through the forms and logic the
 * field program uses. TaskTest starts a real server process in a fresh directory, prepares the
 * program folder for its port and logs in as demo before each test. Its TearDown drops the app
 * first, then clears the global channel and the program-folder override, so the next test starts
 * from nothing. StandInTest logs in against a stub whose reply to every method but doAuth is the
 * `answer` field, which each test sets before the call it checks. ScriptedPrompts both records the
 * prompts the forms raise and gives the answers the tests queue.
 */
#include "core/test_login_support.h"
#include "foundation/app_id.h"
#include "foundation/exception.h"
#include "foundation/sqlite_db.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/x_session_info.h"
#include "store/x_tarefa.h"
#include "support/scripted_prompts.h"
#include "tasks/task_download_form.h"
#include "tasks/task_select.h"
#include "tasks/task_select_form.h"
#include "ui/wait_panels.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <optional>

using namespace zorv;
using zorv::test::errorOf;

namespace {

// Collects the column-0 text of each top-level row in display order, so a test can compare exactly
// which tasks a form lists.
QStringList listedNames(const QTreeWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names << list->topLevelItem(i)->text(0);
    return names;
}

// Makes current the one row whose column 0 matches exactly; with no match or with duplicates the
// ASSERT fails the test but returns only from this helper.
void selectRow(QTreeWidget *list, const QString &column0)
{
    const auto found = list->findItems(column0, Qt::MatchExactly, 0);
    ASSERT_EQ(found.size(), 1) << column0.toStdString();
    list->setCurrentItem(found[0]);
}

// Logged in as demo against the real zorv-server (entity 7).
class TaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.emplace(test::freshDir(QStringLiteral("server")));
        ASSERT_GT(server->port(), 0);
        // Prepares the program folder for this server's port before the app is constructed and
        // logs in.
        test::prepareProgramFolder(server->port());
        app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        TCommonLogin(*app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
        // EntDB is set only by a login that succeeded; the refused login in the TLS test leaves it
        // empty.
        ASSERT_TRUE(app->EntDB);
    }
    void TearDown() override
    {
        // The app goes first, while the global channel it may use still exists; then the global
        // state is cleared for the next test.
        app.reset();
        TExtChannel::setGlobalInstance(nullptr);
        platform::setProgramFolderOverride(QString());
    }
    // Opens the server's own SQLite file afresh on each call and returns one scalar, to check what
    // the server stored rather than what the client holds.
    qint64 serverValue(const QString &sql, const std::vector<QVariant> &params)
    {
        SqliteDb db(server->dataDir() + QStringLiteral("/zorv-server.db"));
        return db.GetTableValue(sql, params);
    }
    // Counts rows with this id in the client's local TXTarefa table; the id is bound as text.
    qint64 rowsOf(qint64 tarefaId)
    {
        return app->EntDB->db.GetTableValue(QStringLiteral("SELECT count(*) FROM TXTarefa WHERE id=?"),
                                            {QString::number(tarefaId)});
    }

    // Optional so that SetUp can build the server in place once its directory is chosen.
    std::optional<test::ServerProcess> server;
    std::unique_ptr<TAppCommon> app;
    ScriptedPrompts prompts;
};

// Blank observations are refused and leave Tarefa_id at 0. Text with surrounding spaces reaches
// the server unchanged, while the local name ends with the trimmed text, and creating a task also
// checks it in once.
TEST_F(TaskTest, CreatingATaskNeedsObservationsThenCreatesAndChecksItIn)
{
    TTaskSelectForm form(*app);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Tarefas"));
    EXPECT_EQ(form.newGroup->title(), QStringLiteral("Nova Tarefa"));
    EXPECT_EQ(form.tipoCombo->currentText(), QStringLiteral("Levantamento"));
    EXPECT_FALSE(form.tipoCombo->isEnabled());
    EXPECT_EQ(form.obsEdit->maxLength(), 200);
    EXPECT_EQ(form.list->topLevelItemCount(), 0);

    // Both the empty string and three spaces give the same error, so the check ignores whitespace.
    for (const char *blank : {"", "   "}) {
        form.obsEdit->setText(QString::fromLatin1(blank));
        EXPECT_EQ(errorOf([&] { form.doCreate(); }), QStringLiteral("O campo \"Observações\" tem de estar preenchido"));
    }
    EXPECT_EQ(form.Tarefa_id, 0);

    // Sent with its blanks.
    form.obsEdit->setText(QStringLiteral("  Sala 2  "));
    form.doCreate();
    const qint64 id = form.Tarefa_id;
    ASSERT_GT(id, 0);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information), QStringList{QStringLiteral("A nova tarefa foi criada.")});

    const auto t = app->EntDB->getObject<TXTarefa>(QString::number(id));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tipoTarefa(), QStringLiteral("lev"));
    EXPECT_EQ(t->status(), 0);
    // Only the trimmed suffix is checked; whatever precedes ": " in the name is left open.
    EXPECT_TRUE(t->name().endsWith(QStringLiteral(": Sala 2"))) << t->name().toStdString();
    SqliteDb serverDb(server->dataDir() + QStringLiteral("/zorv-server.db"));
    EXPECT_EQ(serverDb.GetTableString(QStringLiteral("SELECT obs FROM tarefas WHERE id=?"), {id}),
              QStringLiteral("  Sala 2  "));
    EXPECT_EQ(serverDb.GetTableValue(QStringLiteral("SELECT count(*) FROM checkins WHERE tarefa_id=?"), {id}), 1);
    // The app tag is the lowercased program name, a slash, and the version from appid.
    EXPECT_EQ(serverDb.GetTableString(QStringLiteral("SELECT app FROM checkins WHERE tarefa_id=?"), {id}),
              QStringLiteral("zorvfieldapp/") + appid::version());
}

// Tasks whose status is "0", empty text or NULL count as open and are listed; status "300" is left
// out.
TEST_F(TaskTest, OpenTasksAreListedAndChosenAfterCheckIn)
{
    struct Row
    {
        qint64 id;
        const char *name;
        const char *status; // nullptr: NULL
    };
    const Row rows[] = {
        {1201, "Aberta", "0"}, {1202, "Vazia", ""}, {1203, "Nula", nullptr}, {1204, "Terminada", "300"}};
    // checkDDL makes sure the table exists before the raw inserts below.
    app->EntDB->checkDDL(TXTarefa::staticClass());
    // Raw SQL is used so that status can be stored as empty text or as SQL NULL, which the Row
    // entries choose per case.
    for (const Row &r : rows)
        app->EntDB->db.ExecSQL(QStringLiteral("INSERT INTO TXTarefa(id,name,status) VALUES(?,?,?)"),
                               {QString::number(r.id), QString::fromLatin1(r.name),
                                r.status ? QVariant(QString::fromLatin1(r.status)) : QVariant()});

    TTaskSelectForm form(*app);
    EXPECT_EQ(listedNames(form.list), (QStringList{"Aberta", "Vazia", "Nula"}));

    // With no current row, doSelect refuses and leaves the dialog open.
    EXPECT_EQ(errorOf([&] { form.doSelect(); }), QStringLiteral("Seleccione uma tarefa na lista."));
    selectRow(form.list, QStringLiteral("Aberta"));
    form.doSelect();
    EXPECT_EQ(form.Tarefa_id, 1201);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // Choosing a task performs exactly one check-in for it on the server.
    EXPECT_EQ(serverValue(QStringLiteral("SELECT count(*) FROM checkins WHERE tarefa_id=?"), {1201}), 1);
}

// A declined download writes nothing. Two accepted downloads overwrite a stale file and leave
// exactly one local task row.
TEST_F(TaskTest, DownloadingAnAuditTaskTwiceReplacesItsFileAndKeepsOneRow)
{
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    // items() turns the fetch reply into Item values; the seeded server offers at least two, with
    // the audit task 1201 first.
    const QList<TTaskDownload::Item> items = TTaskDownload::items(select.fetchAuditTasks());
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[0].id, QStringLiteral("1201"));
    EXPECT_EQ(items[0].tipoTarefa, QStringLiteral("audit"));

    // The form downloads over the same channel that the select logic uses.
    TTaskDownloadForm form(*app, *select.sv());
    form.setList(select.fetchAuditTasks());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Novas tarefas disponíveis"));
    // The fourth column stays in the list but is hidden.
    EXPECT_TRUE(form.list->isColumnHidden(3));
    selectRow(form.list, QStringLiteral("1201"));
    const QString question =
        QStringLiteral("Confirma descarregar a tarefa \"") + items[0].name + QStringLiteral("\" para este PC?");
    const QString fn = TTaskDownload::auditFileName(app->entfolder, 1201);

    // Declining leaves neither a file nor a row.
    prompts.answerQuestion(false);
    form.doDownload();
    EXPECT_FALSE(QFile::exists(fn));
    EXPECT_EQ(rowsOf(1201), 0);

    // A stale file written beforehand shows that an accepted download replaces it rather than
    // appending.
    test::writeFile(fn, "earlier");
    for (int round = 0; round < 2; ++round) {
        prompts.answerQuestion(true);
        form.doDownload();
    }
    // Three identical questions (one declined, two accepted) show that the form asks again even
    // when the task is already on the PC.
    EXPECT_EQ(prompts.texts(Prompts::Kind::Question), (QStringList{question, question, question}));
    EXPECT_EQ(form.result(), QDialog::Accepted);

    const QByteArray text = test::readFile(fn);
    // The file is a JSON array written with CRLF line ends; the next check finds no bare LF.
    ASSERT_TRUE(text.startsWith("[\r\n")) << text.left(40).toStdString();
    EXPECT_FALSE(text.contains("earlier"));
    EXPECT_EQ(text.count("\n"), text.count("\r\n"));
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));
    EXPECT_TRUE(text.contains("\\u00ed")) << "accented names are escaped"; // í of Edifício
    const Json bens = parseJson(text.toStdString());
    ASSERT_TRUE(bens.is_array());
    // The array holds as many records as the offer's bens count.
    EXPECT_EQ(qint64(bens.size()), items[0].bens.toLongLong());
    EXPECT_TRUE(bens[0].contains("XRec_id"));

    EXPECT_EQ(rowsOf(1201), 1);
    const auto t = app->EntDB->getObject<TXTarefa>(QStringLiteral("1201"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name(), items[0].name);
    EXPECT_EQ(t->tipoTarefa(), QStringLiteral("audit"));
    EXPECT_EQ(t->bensAtServidor(), items[0].bens.toLongLong());
    EXPECT_EQ(t->status(), 0);
}

// An id of "../1201", "0" or "12x" is refused with the id quoted, and nothing is stored in the
// local table.
TEST_F(TaskTest, ATaskIdThatIsNotANumberNamesNoFile)
{
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    for (const char *id : {"../1201", "0", "12x"}) {
        EXPECT_EQ(errorOf([&] {
                      TTaskDownload(*app, *select.sv()).download({QString::fromLatin1(id), "x", "1", "audit"});
                  }),
                  QStringLiteral("Invalid task id: \"%1\"").arg(QString::fromLatin1(id)));
    }
    EXPECT_EQ(app->EntDB->db.GetTableValue(QStringLiteral("SELECT count(*) FROM TXTarefa")), 0);
}

// Answers zorv-server never gives, from a stand-in that logs anyone in to entity 7.
class StandInTest : public ::testing::Test
{
protected:
    // Same cleanup order as TaskTest; the stub server is a member and outlives the app.
    void TearDown() override
    {
        app.reset();
        TExtChannel::setGlobalInstance(nullptr);
        platform::setProgramFolderOverride(QString());
    }
    // Called at the start of each test, once the stub's port is known; the stub accepts any login,
    // here ana.
    void login()
    {
        test::prepareProgramFolder(server.port());
        app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        TCommonLogin(*app, view).doLogin(QStringLiteral("ana"), QStringLiteral("x"));
    }

    Json answer; // of every call but doAuth
    // Ignores the first argument and the params; doAuth returns a session for entity 7 with role
    // US, and every other method returns `answer`.
    test::StubDirectServer server{[this](const std::string &, const std::string &method, const Json &) -> Json {
        if (method == "doAuth")
            return test::sessionDocument(7, Json::array({{{"id", 7}, {"role", "US"}, {"name", "E"}}}));
        return answer;
    }};
    std::unique_ptr<TAppCommon> app;
};

// An empty offer produces one information message. The wait form still exists afterwards but has
// no panels left, and the fetch was sent with an empty data array.
TEST_F(StandInTest, NoAuditTasksOnOfferIsSaidAndTheWaitPanelCloses)
{
    login();
    ScriptedPrompts prompts;
    answer = Json::array();
    TTaskSelectForm form(*app);
    form.doFetch();
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information),
              QStringList{QStringLiteral("Não há novas tarefas para si no servidor.")});
    ASSERT_NE(TWaitForm::existing(), nullptr);
    EXPECT_EQ(TWaitForm::existing()->panelCount(), 0);
    EXPECT_EQ(server.calls().back()["data"], Json::array());
}

// The check-in reply is read as a number, with strings converted: 9, "abc" and null are refused,
// while 10 and "1005" accept task 1234. The threshold is 10.
TEST_F(StandInTest, CheckInAnswerBelowTenRefusesTheTask)
{
    login();
    TAppCommon &app = *this->app;
    TXTarefa t;
    t.setId(1234);
    t.setName(QStringLiteral("Auditoria"));
    // Storing the task locally is what makes the form list it.
    app.EntDB->putObject(t);

    const struct
    {
        Json answer;
        qint64 chosen;
    } cases[] = {{9, 0}, {Json("abc"), 0}, {Json(), 0}, {10, 1234}, {Json("1005"), 1234}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer.dump());
        answer = c.answer;
        // A new form for each case, so Tarefa_id starts at 0 every time.
        TTaskSelectForm form(app);
        selectRow(form.list, QStringLiteral("Auditoria"));
        const QString error = errorOf([&] { form.doSelect(); });
        EXPECT_EQ(form.Tarefa_id, c.chosen);
        // For accepted answers the error text is not checked.
        if (c.chosen == 0) {
            EXPECT_EQ(error, QStringLiteral("Unrecognized response from server"));
        }
    }
    const Json last = server.calls().back();
    EXPECT_EQ(last["method"], "checkIn");
    // check-in sends the task id as a number, followed by the app tag.
    EXPECT_EQ(last["data"], Json::array({1234, ss(QStringLiteral("zorvfieldapp/") + appid::version())}));
}

// A null reply, a failure object, a string or a number all give the same error, and none of them
// leaves a file or a task row.
TEST_F(StandInTest, ADownloadThatIsNotAListWritesNothing)
{
    login();
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    for (const Json &bad : {Json(), Json{{"success", false}, {"msg", "Sem acesso"}}, Json("bens"), Json(3)}) {
        SCOPED_TRACE(bad.dump());
        answer = bad;
        EXPECT_EQ(errorOf([&] {
                      TTaskDownload(*app, *select.sv()).download({"1201", "Auditoria", "2", "audit"});
                  }),
                  QStringLiteral("Unrecognized response from server"));
        EXPECT_FALSE(QFile::exists(TTaskDownload::auditFileName(app->entfolder, 1201)));
        EXPECT_EQ(app->EntDB->db.GetTableValue(QStringLiteral("SELECT count(*) FROM TXTarefa")), 0);
    }
}

// No server at all: the session is built by hand after offline mode is allowed and switched on.
// Listing and choosing still work, while creating and fetching are disabled.
TEST(TaskOffline, ListsAndChoosesWithoutServerAndCannotCreate)
{
    test::prepareProgramFolder(0);
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    app.setOfflineAllowed(true);
    app.setOffline(true);
    auto si = std::make_unique<TXSessionInfo>();
    si->setId(QStringLiteral("ana"));
    si->setSessionInfo(qs(test::sessionDocument(7, Json::array({{{"id", 7}}})).dump()));
    app.sessionStarted(std::move(si));
    TXTarefa t;
    t.setId(55);
    t.setName(QStringLiteral("No PC"));
    app.EntDB->checkDDL(TXTarefa::staticClass());
    app.EntDB->putObject(t);

    TTaskSelectForm form(app);
    EXPECT_EQ(form.newGroup->title(), QStringLiteral("Nova Tarefa (offline: não é possível criar)"));
    EXPECT_FALSE(form.obsEdit->isEnabled());
    EXPECT_FALSE(form.createButton->isEnabled());
    EXPECT_FALSE(form.fetchButton->isEnabled());
    // Offline there is no server channel at all.
    EXPECT_EQ(form.logic().sv(), nullptr);

    form.obsEdit->setText(QStringLiteral("x"));
    // Even with observations filled in, creating reports offline mode rather than a blank field.
    EXPECT_EQ(errorOf([&] { form.doCreate(); }),
              QStringLiteral("Não é possível criar tarefa: está a funcionar em modo \"Offline\"."));
    selectRow(form.list, QStringLiteral("No PC"));
    form.doSelect();
    EXPECT_EQ(form.Tarefa_id, 55);
    // There is no fixture here, so the test clears the override itself.
    platform::setProgramFolderOverride(QString());
}

} // namespace
