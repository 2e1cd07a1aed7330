// Bad server answers played against the program's own windows: the login, the
// task choice and download, the termination and the synchronisation. Every
// other call reaches the real zorv-server through the interposing server. Each
// bad answer must end in a clear message, leave the window usable and what is
// stored intact; the same action, tried again once the bad answer is gone,
// must then work against the real server.
#include "core/test_login_support.h"
#include "faults/interposing_server.h"
#include "foundation/log.h"
#include "foundation/sqlite_db.h"
#include "remote/ext_channel.h"
#include "remote/ext_tarefa.h"
#include "server/server_harness.h"
#include "shell/common_login_form.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_anula_etiqueta.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"
#include "store/x_tarefa.h"
#include "support/scripted_prompts.h"
#include "tasks/saved_record.h"
#include "tasks/tarefa_form.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_sync_form.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_download_form.h"
#include "tasks/task_select.h"
#include "tasks/task_select_form.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>

using namespace zorv;
using namespace zorv::test;

namespace {

// For the answers that stop moving: a silent or trickling server costs seconds.
const TExtTimeouts kShort{5, 3, 8, 1 << 20};
// For the rest: the real server on a busy machine (a login hashes its password
// with much memory) may take a while. Both refuse answers above 1 MB.
const TExtTimeouts kPatient{30, 120, 8, 1 << 20};

// The warning a synchronisation run shows when it ended with errors; the sync tests expect exactly
// this one Warning prompt.
const QString kWithErrors = QStringLiteral("A sincronização terminou, mas ocorreram erros. Verifique os erros no botão "
                                           "\"Detalhe\", corrija-os e sincronize de novo.");

// One bad answer and how the operation must end: a part of the message the
// user reads, or "=" when the odd answer is sound and the action succeeds.
struct Case
{
    // Shown by SCOPED_TRACE when a check fails and as the answer column of the printed report
    // table.
    const char *name;
    // Armed on the interposing server for the method under test, so it answers that method's calls
    // in place of the real server.
    InterposingServer::Answer answer;
    // Compared as a UTF-8 substring of the message the user saw; "=" switches the test to the
    // success path.
    const char *expected;
    bool stalls = false; // the answer stops moving: short time-outs end it
};

using Answer = InterposingServer::Answer;

// A sound envelope around `result` (JSON text).
Answer result(std::string json)
{
    // ok() is handed the request r, so the envelope is built for that same request and only the
    // result is odd.
    return [json](const std::string &r, const Upstream &) { return raw(ok(r, json)); };
}
// An Ext Direct exception; `message` is JSON text, empty for none.
Answer exception(std::string message)
{
    // An Ext Direct exception with HTTP status 200: the fault is in the envelope's type, not in
    // the transport.
    return [message](const std::string &r, const Upstream &) { return json(200, exceptionBody(r, message)); };
}
// Raw bytes, whatever the request.
Answer bytes(RawAnswer a)
{
    // The same prepared bytes for every call, whatever was asked.
    return [a](const std::string &, const Upstream &) { return a; };
}
// The real server's result, changed.
Answer edited(std::function<void(Json &)> edit)
{
    // The real server answers first and the edit changes its result; if the real server gave no
    // result, the edit gets a null Json.
    return [edit](const std::string &r, const Upstream &up) {
        Json res = up.result(r);
        edit(res);
        return raw(ok(r, res.dump()));
    };
}
// The 50000 spaces make the body far longer than the 4100 characters expectReadable allows, so the
// message shown must be bounded.
Answer htmlPage(int status)
{
    return bytes(json(status, "<html><body><h1>Internal Server Error</h1>" + std::string(50000, ' ') + "</body></html>",
                      "text/html"));
}
Answer truncated()
{
    // The body stops in the middle of "true"; the tid still matches the request, so only the
    // broken JSON is at fault.
    return [](const std::string &r, const Upstream &) {
        return json(200, R"({"type":"rpc","tid":)" + tidOf(r) + R"(,"result":{"success":tr)");
    };
}
Answer wrongTid()
{
    // tid 9999 never matches the request, so the client must reject the answer as belonging to
    // another request.
    return bytes(json(200, R"({"type":"rpc","tid":9999,"result":{"success":true}})"));
}
Answer invalidUtf8()
{
    // The msg string holds bytes that are not valid UTF-8 inside an otherwise sound envelope.
    return [](const std::string &r, const Upstream &) {
        return raw(ok(r, "{\"success\":true,\"msg\":\"a\xff\xfe\x80z\"}"));
    };
}

// What the user was shown must be readable: bounded, no control characters
// but line breaks, no replacement characters from raw bytes.
void expectReadable(const QString &text)
{
    // 4100 characters is the most a shown message may hold; the output is cut to 200 characters so
    // a failure stays readable.
    EXPECT_LE(text.size(), 4100) << text.left(200).toStdString();
    // Forbids C0 control characters other than tab, line feed and carriage return, and also DEL
    // and U+FFFD, the character raw bytes turn into after a bad decode.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[\\x00-\\x08\\x0b\\x0c\\x0e-\\x1f\\x7f\\x{fffd}]"))))
        << text.left(300).toStdString();
}

// The closing table: operation, answer, how it ended.
void report(const char *operation, const char *answer, const QString &ending)
{
    // Line breaks become " / " so each ending stays on one row of the table, and it is cut to 140
    // characters.
    QString shown = ending;
    shown.replace(QRegularExpression(QStringLiteral("[\\r\\n]+")), QStringLiteral(" / "));
    std::printf("| %s | %s | %s |\n", operation, answer, qPrintable(shown.left(140)));
}

// Starts a real zorv-server with demo data and puts the interposing server in front of it; the
// program under test is then pointed at the proxy's port.
class FaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The default timeouts are process-wide, so they are saved here and restored in TearDown.
        saved = TExtChannel::defaultTimeouts();
        TExtChannel::setDefaultTimeouts(kPatient);
        // The login table logs in twice a case, faster than a client's allowance
        // of password checks grows back on a quick machine; that bound is not tested here.
        server.emplace(freshDir(QStringLiteral("server")), QStringList{"--seed", "demo", "--login-burst", "1000"});
        // A port of 0 or less means the server did not start; nothing after this could work.
        ASSERT_GT(server->port(), 0);
        // Built on the real server's port; until a method is armed, every call is passed on
        // unchanged.
        proxy.emplace(server->port());
    }
    void TearDown() override
    {
        // The app goes first, then the global channel is cleared and the timeouts restored, so the
        // next test starts with none of this test's state.
        app.reset();
        TExtChannel::setGlobalInstance(nullptr);
        TExtChannel::setDefaultTimeouts(saved);
        platform::setProgramFolderOverride(QString());
    }

    // A fresh program and data folder pointed at the interposing server.
    void startApp()
    {
        // The previous app is destroyed before the folder is prepared and a new one is built, so
        // two apps never exist at once.
        app.reset();
        prepareProgramFolder(proxy->port());
        app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
    }
    void loginDemo()
    {
        // A fresh app, then a login through the recording view; a missing EntDB means the login
        // failed, and the assertion stops the test.
        startApp();
        RecordingLoginView view;
        TCommonLogin(*app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
        ASSERT_TRUE(app->EntDB);
    }
    // The one error the action showed (the error dialog's text).
    QString shownError()
    {
        // Exactly one error dialog is expected; if there is none, an empty string is returned and
        // the checks that follow fail.
        const QStringList errors = prompts.texts(Prompts::Kind::ErrorDialog);
        EXPECT_EQ(errors.size(), 1) << errors.join(QStringLiteral("\n--\n")).left(500).toStdString();
        return errors.value(0);
    }
    void expectEnding(const Case &c, const QString &text)
    {
        // expected holds accented Portuguese, so it is read as UTF-8 before the substring test.
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.expected))) << text.left(400).toStdString();
        expectReadable(text);
    }

    TExtTimeouts saved;
    ScriptedPrompts prompts;
    // Optional, so it is started in SetUp, in a fresh data folder of its own.
    std::optional<ServerProcess> server;
    // Optional, because it can only be built once the server's port is known.
    std::optional<InterposingServer> proxy;
    std::unique_ptr<TAppCommon> app;
};

// Login ----------------------------------------------------------------------

const std::vector<Case> &loginCases()
{
    // Built once; the lambdas keep their captured texts, so the same Answer can be armed again in
    // later runs.
    static const std::vector<Case> cases = {
        {"exception with message", exception(R"("Utilizador ou palavra-passe inválidos")"),
         "Utilizador ou palavra-passe inválidos"},
        {"exception without message", exception(""), "the server reported an error without a message"},
        {"no result", bytes(json(200, R"({"type":"rpc"})")), "a resposta não é um objecto"},
        {"result of another kind", result(R"("ok")"), "a resposta não é um objecto"},
        {"session without entities", edited([](Json &s) { s.erase("entidades"); }), "\"entidades\" não é uma lista"},
        {"no entity at all", edited([](Json &s) { s["entidades"] = Json::array(); }),
         "Não tem entidades associadas à sua conta."},
        {"no current entity", edited([](Json &s) { s["CurrEntidade"] = 0; }), "Não tem entidade seleccionada"},
        {"current entity of another kind", edited([](Json &s) { s["CurrEntidade"] = Json::array({7}); }),
         "\"CurrEntidade\" não é um identificador válido"},
        {"current entity as text", edited([](Json &s) { s["CurrEntidade"] = "7"; }), "="},
        {"session tables not a list", edited([](Json &s) { s["Tables"]["GrupoCampos"] = "x"; }),
         "\"Tables\".\"GrupoCampos\" não é uma lista de objectos"},
        {"HTML login page with 200", bytes(json(200, "<!DOCTYPE html><html><title>Login</title></html>", "text/html")),
         "Erro de comunicação com o servidor: Communication error: answer is not a JSON object (content type "
         "text/html)"},
        {"proxy 502", bytes(json(502, "Bad Gateway", "text/plain")), "502 Bad Gateway"},
        {"redirect to another host", bytes(redirectAnswer("http://evil.example/app.direct")),
         "a redirect to http://evil.example/app.direct, not followed"},
        {"reset connection", bytes(resetAnswer()), "Erro de comunicação com o servidor: Communication error"},
        {"head then silence", bytes(silenceAnswer(20000)), "no data moved for 3 seconds", true},
        {"deep nesting",
         [](const std::string &r, const Upstream &) {
             // 100000 nested brackets: the client must refuse an answer this deep rather than try
             // to parse it.
             return raw(ok(r, std::string(100000, '[') + std::string(100000, ']')));
         },
         "answer refused"},
    };
    return cases;
}

// Each login case gets a fresh app and login form; after a bad answer the same form, clicked again
// with the proxy disarmed, must log in against the real server.
TEST_F(FaultsTest, LoginEndsInAMessageAndTheSamePanelThenLogsIn)
{
    for (const Case &c : loginCases()) {
        SCOPED_TRACE(c.name);
        startApp();
        prompts.clear();
        {
            TCommonLoginForm form(*app);
            form.show();
            form._un->setText(QStringLiteral("demo"));
            form._pw->setText(QStringLiteral("demo"));
            // Only stalling cases get kShort, whose 3-second idle limit ends a silent answer
            // quickly; every other case keeps the patient limits.
            if (c.stalls)
                form.login().channel().setTimeouts(kShort);
            // Only doAuth is intercepted, so any other call the login makes reaches the real
            // server.
            proxy->arm("doAuth", c.answer);
            form.Button1->click();
            // Exactly one doAuth call met the bad answer: the login did not retry it by itself.
            EXPECT_EQ(proxy->played(), 1);
            proxy->disarm();
            // Back to the patient limits before the retry, which talks to the real server.
            form.login().channel().setTimeouts(kPatient);
            // "=" cases succeed at once: no error dialog, and a session exists.
            if (std::string(c.expected) == "=") {
                EXPECT_TRUE(prompts.texts(Prompts::Kind::ErrorDialog).isEmpty());
                EXPECT_TRUE(app->EntDB);
                report("login", c.name, QStringLiteral("logged in"));
            } else {
                const QString text = shownError();
                expectEnding(c, text);
                report("login", c.name, text);
                // Still the login form, with what was typed; no session, no channel, not offline.
                EXPECT_TRUE(form.isVisible());
                EXPECT_TRUE(form.isEnabled());
                EXPECT_EQ(form.loginNotebook->currentWidget(), form.loginPage);
                EXPECT_TRUE(form.Button1->isEnabled());
                EXPECT_EQ(form._pw->text(), QStringLiteral("demo"));
                EXPECT_FALSE(app->EntDB);
                EXPECT_FALSE(app->sInfo);
                EXPECT_FALSE(app->Offline());
                // A failed login leaves no global channel behind.
                EXPECT_EQ(TExtChannel::getGlobalInstance(), nullptr);

                // The retry uses the same form with what was typed still in it; the proxy is
                // disarmed, so the click reaches the real server.
                prompts.clear();
                form.Button1->click();
                EXPECT_TRUE(prompts.texts(Prompts::Kind::ErrorDialog).isEmpty())
                    << prompts.texts(Prompts::Kind::ErrorDialog).value(0).toStdString();
                EXPECT_TRUE(app->EntDB);
            }
        }
        // The app and the global channel are cleared after each case, so the next case's startApp
        // begins without a session.
        app.reset();
        TExtChannel::setGlobalInstance(nullptr);
    }
}

// Check-in and the list of audit tasks ---------------------------------------

const std::vector<Case> &checkInCases()
{
    // The check-in result is a code: one below 10, a non-number or an object is refused, while the
    // text "12" counts as a sound code.
    static const std::vector<Case> cases = {
        {"code below 10", result("9"), "Unrecognized response from server"},
        {"code that is no number", result(R"("abc")"), "Unrecognized response from server"},
        {"code in an object", result(R"({"code":12})"), "Unrecognized response from server"},
        {"no result member", bytes(json(200, R"({"type":"rpc"})")), "Unrecognized response from server"},
        {"code as text", result(R"("12")"), "="},
        {"exception with message", exception(R"("A tarefa está fechada")"), "A tarefa está fechada"},
        {"exception with a huge message", exception("\"" + std::string(200000, 'm') + "\""), "mmmm"},
        {"HTML error page", htmlPage(500), "Communication error: 500 <html><body><h1>Internal Server Error</h1>"},
        {"NUL bytes", bytes(json(200, std::string("{\"type\":\0\0\"rpc\"}", 17))), "answer is not a JSON object"},
        {"empty body", bytes(json(200, "")), "empty answer"},
    };
    return cases;
}

// One task is checked in again and again: each bad answer must leave the choice open, and the next
// click must choose the task.
TEST_F(FaultsTest, CheckInEndsInAMessageAndTheChoiceThenWorks)
{
    loginDemo();
    // Exactly one task exists, so the first row of the list must be it.
    const qint64 id = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 1"));
    TTaskSelectForm form(*app);
    for (const Case &c : checkInCases()) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        // A successful case sets Tarefa_id and accepts the dialog, so both are reset before the
        // next case.
        form.Tarefa_id = 0;
        form.setResult(0);
        form.show();
        form.reloadList();
        form.list->setCurrentItem(form.list->topLevelItem(0));
        // Column 1 of the task list holds the task id.
        ASSERT_EQ(form.list->currentItem()->text(1).toLongLong(), id);
        proxy->arm("checkIn", c.answer);
        form.selectButton->click();
        EXPECT_EQ(proxy->played(), 1);
        proxy->disarm();
        if (std::string(c.expected) != "=") {
            const QString text = shownError();
            expectEnding(c, text);
            report("check-in", c.name, text);
            EXPECT_TRUE(form.isVisible());
            EXPECT_TRUE(form.isEnabled());
            EXPECT_TRUE(form.isEnabled());
            EXPECT_TRUE(form.selectButton->isEnabled());
            // After a failed check-in no task is chosen.
            EXPECT_EQ(form.Tarefa_id, 0);
            prompts.clear();
            form.selectButton->click();
            EXPECT_TRUE(prompts.texts(Prompts::Kind::ErrorDialog).isEmpty());
        } else {
            report("check-in", c.name, QStringLiteral("task chosen"));
        }
        // On both paths the task ends chosen, the dialog hidden and accepted.
        EXPECT_EQ(form.Tarefa_id, id);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), QDialog::Accepted);
        // The local row is the same.
        EXPECT_EQ(TTaskSelect(*app, TExtChannel::getGlobalInstance()).loadList().size(), 1);
    }
}

// Failures of the call that lists the audit tasks on offer.
const std::vector<Case> &fetchCases()
{
    static const std::vector<Case> cases = {
        {"list of another kind", result(R"({"data":[]})"), "Unrecognized response from server"},
        {"exception with an object as message", exception(R"({"text":"Sem acesso"})"), "Sem acesso"},
        {"404", bytes(json(404, "Not Found", "text/plain")), "404 Not Found"},
        {"closed after the head", bytes(raw(kHead + "Content-Length: 100\r\n\r\n")), "Communication error"},
    };
    return cases;
}

// After a bad answer to the audit-task list, no download window may open; the next click must open
// one with tasks in it.
TEST_F(FaultsTest, FetchingAuditTasksEndsInAMessageAndThenShowsThem)
{
    loginDemo();
    TTaskSelectForm form(*app);
    form.show();
    // The download window the real list opens is closed at once.
    int offered = 0;
    // Polls every 20 ms for a modal TTaskDownloadForm, counts its rows into offered and rejects
    // it, so the fetch click returns.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *dl = qobject_cast<TTaskDownloadForm *>(QApplication::activeModalWidget())) {
            offered = dl->list->topLevelItemCount();
            dl->reject();
        }
    });
    poll.start();
    for (const Case &c : fetchCases()) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        offered = 0;
        // getNovasTarefasUtilizador is intercepted, so the click raises no download window for the
        // bad answer.
        proxy->arm("getNovasTarefasUtilizador", c.answer);
        form.fetchButton->click();
        proxy->disarm();
        const QString text = shownError();
        expectEnding(c, text);
        report("audit task list", c.name, text);
        EXPECT_TRUE(prompts.texts(Prompts::Kind::Information).isEmpty());
        // offered stays 0 when no download window opened after the bad answer.
        EXPECT_EQ(offered, 0);
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.isEnabled());
        EXPECT_TRUE(form.fetchButton->isEnabled());
        prompts.clear();
        form.fetchButton->click();
        EXPECT_TRUE(prompts.entries().isEmpty());
        // The real list offers at least one task.
        EXPECT_GT(offered, 0);
    }
}

// Task download --------------------------------------------------------------

const std::vector<Case> &downloadCases()
{
    // Failures of getAuditBens, which returns the list of assets of the task being downloaded.
    static const std::vector<Case> cases = {
        {"no result member", bytes(json(200, R"({"type":"rpc","tid":null})")), "Unrecognized response from server"},
        {"refusal instead of a list", result(R"({"success":false,"msg":"Tarefa indisponível"})"),
         "Unrecognized response from server"},
        {"list of numbers", result("[1,2,3]"), "Unrecognized response from server"},
        {"asset without its id", edited([](Json &list) { list[0].erase("XRec_id"); }), "\"XRec_id\""},
        {"asset number that is no number", edited([](Json &list) { list[0]["numeroInventario"] = "doze"; }),
         "numeroInventario"},
        {"asset numbers as text", edited([](Json &list) {
             // Numbers sent as decimal text are accepted, so this case succeeds at once.
             for (Json &item : list)
                 item["numeroInventario"] = std::to_string(item["numeroInventario"].get<qint64>());
         }),
         "="},
        {"huge body", bytes(hugeAnswer(5000000)), "larger than 1 MB"},
        {"truncated JSON", truncated(), "answer is not a JSON object"},
        {"slow trickle", bytes(trickleAnswer(3000, 300)), "fewer than 8 bytes a second moved for 3 seconds", true},
        {"invalid UTF-8", invalidUtf8(), "answer is not a JSON object"},
        {"wrong tid", wrongTid(), "the answer belongs to another request (tid 9999"},
    };
    return cases;
}

// A bad answer to the asset list must leave neither a task row nor an audit file behind; the same
// download, clicked again, must then succeed.
TEST_F(FaultsTest, DownloadEndsInAMessageLeavesNoHalfTaskAndThenDownloads)
{
    loginDemo();
    TTaskSelectForm select(*app);
    // The offer is fetched once from the real server, and each case builds its download window
    // from it.
    const Json offer = select.logic().fetchAuditTasks();
    // The audit file of task 1201; its presence is how a download, whole or partial, shows on
    // disk.
    const QString file = TTaskDownload::auditFileName(app->entfolder, 1201);
    for (const Case &c : downloadCases()) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        TTaskDownloadForm form(*app, *select.logic().sv(), &select);
        form.setList(offer);
        form.show();
        // Task 1201 must appear exactly once in the offer for the case to pick it.
        const auto rows = form.list->findItems(QStringLiteral("1201"), Qt::MatchExactly, 0);
        ASSERT_EQ(rows.size(), 1);
        form.list->setCurrentItem(rows[0]);
        // The download asks for confirmation first; the scripted yes lets it go on to
        // getAuditBens.
        prompts.answerQuestion(true);
        proxy->arm("getAuditBens", c.answer);
        // Timeouts are set on the channel of the select form's logic, since that channel carries
        // the download.
        select.logic().sv()->channel().setTimeouts(c.stalls ? kShort : kPatient);
        form.downloadButton->click();
        EXPECT_EQ(proxy->played(), 1);
        proxy->disarm();
        select.logic().sv()->channel().setTimeouts(kPatient);
        if (std::string(c.expected) != "=") {
            const QString text = shownError();
            expectEnding(c, text);
            report("task download", c.name, text);
            EXPECT_TRUE(form.isVisible());
            EXPECT_TRUE(form.isEnabled());
            EXPECT_TRUE(form.isEnabled());
            EXPECT_TRUE(form.downloadButton->isEnabled());
            // No half task: neither the TXTarefa row nor the file exists after the failure.
            EXPECT_FALSE(app->EntDB->getObject<TXTarefa>(QStringLiteral("1201")));
            EXPECT_FALSE(QFile::exists(file));
            prompts.clear();
            // The retry asks again, so it needs another scripted yes.
            prompts.answerQuestion(true);
            form.downloadButton->click();
            EXPECT_TRUE(prompts.texts(Prompts::Kind::ErrorDialog).isEmpty());
        } else {
            report("task download", c.name, QStringLiteral("downloaded"));
        }
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(app->EntDB->getObject<TXTarefa>(QStringLiteral("1201")));
        ASSERT_TRUE(QFile::exists(file));
        // The downloaded list opens as the task's records.
        {
            TTarefaWorkspace ws(*app);
            ws.setTarefa_id(1201);
            // The downloaded task must open with records, and the workspace must raise no error
            // prompt while doing so.
            EXPECT_GT(ws.tdb->queryInt64("SELECT count(*) FROM TXRec"), 0);
            EXPECT_TRUE(prompts.texts(Prompts::Kind::Error).isEmpty())
                << prompts.texts(Prompts::Kind::Error).value(0).toStdString();
        }
        // The next case starts without the task.
        app->EntDB->db.ExecSQL(QStringLiteral("DELETE FROM TXTarefa"));
        // The task's folder and audit file are removed too, so the next case's "no half task"
        // check starts from nothing.
        QDir(app->entfolder + QStringLiteral("t1201")).removeRecursively();
        QFile::remove(file);
    }
}

// Termination ----------------------------------------------------------------

const std::vector<Case> &terminateCases()
{
    // Failures of setTarefaStatus; every one must end in a message and leave the task open.
    static const std::vector<Case> cases = {
        {"refusal with message", result(R"({"success":false,"msg":"Tarefa bloqueada"})"),
         "Ocorreu um erro ao terminar a tarefa: Tarefa bloqueada"},
        {"refusal without message", result(R"({"success":false})"),
         "Ocorreu um erro ao terminar a tarefa: Unrecognized response from server"},
        {"success of another kind", result(R"({"success":"talvez"})"), "Ocorreu um erro ao terminar a tarefa"},
        {"no result member", bytes(json(200, R"({"type":"rpc"})")),
         "Ocorreu um erro ao terminar a tarefa: Unrecognized response from server"},
        {"result a list", result(R"([true])"), "Ocorreu um erro ao terminar a tarefa"},
        {"exception with message", exception(R"("Sem permissão para terminar")"), "Sem permissão para terminar"},
        {"empty body with 500", bytes(json(500, "")), "Communication error: 500"},
        {"redirect to the same host", bytes(redirectAnswer("/other", 301)), "301 (a redirect to"},
        {"reset connection", bytes(resetAnswer()), "Communication error"},
        {"huge body without length", bytes(hugeAnswer(5000000, false)), "larger than 1 MB"},
    };
    return cases;
}

// Each case terminates a new task; after a bad answer the task stays open (status 0), and the next
// click terminates it (status 300).
TEST_F(FaultsTest, TerminationEndsInAMessageKeepsTheTaskOpenAndThenTerminates)
{
    loginDemo();
    for (const Case &c : terminateCases()) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        // A new task each case, because the retry at the end of the previous case terminated the
        // one before.
        const qint64 id = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Fim"));
        TTarefaForm form(*app);
        form.show();
        form.setTarefa_id(id);
        int terminated = 0;
        // Counts the termination callback and replaces the status dialog with one that confirms
        // with the comment "Concluída".
        form.onTerminated = [&] { ++terminated; };
        form.confirmStatus = [](QString &comment) {
            comment = QStringLiteral("Concluída");
            return true;
        };
        proxy->arm("setTarefaStatus", c.answer);
        form.terminateButton->click();
        EXPECT_EQ(proxy->played(), 1);
        proxy->disarm();
        const QString text = shownError();
        expectEnding(c, text);
        report("termination", c.name, text);
        // A bad answer must neither call back nor announce the termination.
        EXPECT_EQ(terminated, 0);
        EXPECT_TRUE(prompts.texts(Prompts::Kind::Information).isEmpty());
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.isEnabled());
        EXPECT_TRUE(form.terminateButton->isEnabled());
        // Status 0 is the open task as stored locally; 300 after the retry is the terminated one.
        EXPECT_EQ(app->EntDB->getObject<TXTarefa>(QString::number(id))->status(), 0);

        prompts.clear();
        form.terminateButton->click();
        EXPECT_TRUE(prompts.texts(Prompts::Kind::ErrorDialog).isEmpty());
        // Success shows exactly one information message.
        EXPECT_EQ(prompts.texts(Prompts::Kind::Information),
                  QStringList{QStringLiteral("A tarefa actual foi terminada.")});
        EXPECT_EQ(terminated, 1);
        EXPECT_EQ(app->EntDB->getObject<TXTarefa>(QString::number(id))->status(), 300);
    }
}

// Synchronisation ------------------------------------------------------------

struct SyncCase
{
    // The server method the proxy intercepts in this case; the rest of the run reaches the real
    // server.
    const char *method; // the call that gets the bad answer
    Case c;
};

const std::vector<SyncCase> &syncCases()
{
    // Bad answers for each call a synchronisation makes: the record, its file, the label statuses,
    // and a deletion.
    static const std::vector<SyncCase> cases = {
        {"putTarefaBem",
         {"no result member", bytes(json(200, R"({"type":"rpc"})")), "Unrecognized response from server"}},
        {"putTarefaBem",
         {"refusal without texts", result(R"({"success":false})"), "Unrecognized response from server"}},
        {"putTarefaBem",
         {"refusal with error and warning", result(R"({"success":false,"error":"Falta o tipo","warn":"Sem foto"})"),
          "Falta o tipo"}},
        {"putTarefaBem", {"id that is no number", result(R"({"success":true,"id":"abc"})"), "Erro, num reg."}},
        {"putTarefaBem", {"result a text", result(R"("OK")"), "Unrecognized response from server"}},
        {"putTarefaBem",
         {"session expired", exception(R"("Sessão expirada")"), "A sessão no servidor expirou e não foi renovada"}},
        {"putTarefaBem",
         {"JSON with trailing junk",
          [](const std::string &r, const Upstream &) { return json(200, okBody(r, R"({"success":true})") + "xyz"); },
          "answer is not a JSON object"}},
        {"putTarefaBem", {"head then silence", bytes(silenceAnswer(20000)), "no data moved for 3 seconds", true}},
        {"putTarefaBemFile",
         {"upload refused", result(R"({"success":false,"msg":"Disco cheio"})"), "(fn:foto.jpg): Disco cheio"}},
        {"putTarefaBemFile",
         {"upload answer without result", bytes(json(200, R"({"type":"rpc"})")),
          "(fn:foto.jpg): Unrecognized response from server"}},
        {"putTarefaBemFile",
         {"upload answer too large", bytes(json(413, "Request Entity Too Large", "text/plain")),
          "413 Request Entity Too Large"}},
        {"putTarefaBemFile",
         {"upload answer in a textarea of HTML",
          bytes(json(200, "<html><textarea>{oops</textarea></html>", "text/html")), "answer is not a JSON object"}},
        {"putTarefaTagStatus",
         {"labels refused", result(R"({"success":false,"msg":"Etiqueta desconhecida"})"),
          "Erro ao enviar estado de etiquetas: Etiqueta desconhecida"}},
        {"putTarefaTagStatus",
         {"labels answer reset", bytes(resetAnswer()), "Erro ao enviar estado de etiquetas: Communication error"}},
        {"delTarefaBem",
         {"deletion refused", result(R"({"success":false,"msg":"Bem auditado"})"), "ERRO ao apagar registo "}},
        {"delTarefaBem", {"deletion answer of another kind", result("42"), "Unrecognized response from server"}},
    };
    return cases;
}

// Logs in, creates the task "Piso 2" and opens a workspace on it, so each sync test starts with an
// empty local task.
class SyncFaultsTest : public FaultsTest
{
protected:
    void SetUp() override
    {
        FaultsTest::SetUp();
        loginDemo();
        // The task is created through the global channel, which now talks to the proxy.
        tarefaId = TTaskSelect(*app, TExtChannel::getGlobalInstance()).createTask(QStringLiteral("Piso 2"));
        ws = std::make_unique<TTarefaWorkspace>(*app);
        ws->setTarefa_id(tarefaId);
    }
    void TearDown() override
    {
        ws.reset();
        FaultsTest::TearDown();
    }

    // A record as "Gravar" leaves it: the row and a "changed" command.
    QString save(qint64 numero)
    {
        // A monitor with a "single_com" label and the given number; storeAsSaved writes the row
        // and its pending command and returns the record's id.
        auto rec = std::make_unique<TXRec>();
        rec->setId(QString()); // a new client id
        rec->setTipoEtiq(QStringLiteral("single_com"));
        rec->setNumeroInventario(numero);
        rec->setNumBens(1);
        rec->setName(QStringLiteral("Bem %1").arg(numero));
        rec->setTipo(QStringLiteral("Monitor"));
        rec->json["Tipo_id"] = "Monitor";
        // Each number has its own picture folder, so a photo written for one case belongs only to
        // that record.
        return test::storeAsSaved(*ws->tdb, *rec, pictureFolder(ws->folder, numero));
    }
    // One run in the synchronisation window; whether the window closed by itself.
    bool run()
    {
        // The whole run is expected to finish while the shown window handles its events: the
        // engine must no longer be working afterwards.
        TTarefaSyncForm form(*app, *ws);
        form.show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(form.engine().working());
        // The error lines are copied before the form is destroyed at the end of this method.
        lines = form.engine().errorLines();
        if (form.isVisible()) {
            // Left open for the user to read and leave.
            EXPECT_TRUE(form.exitButton->isEnabled());
            EXPECT_FALSE(form.stopButton->isEnabled());
            EXPECT_TRUE(form.detailButton->isVisible());
        }
        // True when the window closed itself; tests expect that after a run with no errors and
        // false after one with errors.
        return !form.isVisible();
    }
    qint64 count(const QString &sql) { return ws->tdb->queryInt64(sql); }

    qint64 tarefaId = 0;
    std::unique_ptr<TTarefaWorkspace> ws;
    QStringList lines;
};

TEST_F(SyncFaultsTest, ACommandThatMeetsABadAnswerStaysPendingAndTheNextRunSendsIt)
{
    // What stays pending when each call fails.
    const std::map<std::string, QString> pending = {
        {"putTarefaBem", QStringLiteral("SELECT count(*) FROM TXSyncRec WHERE syncStatus='changed'")},
        {"putTarefaBemFile", QStringLiteral("SELECT count(*) FROM TXSyncRec WHERE syncStatus='file_changed'")},
        {"putTarefaTagStatus", QStringLiteral("SELECT count(*) FROM TXAnulaEtiqueta WHERE is_Sync='0'")},
        {"delTarefaBem", QStringLiteral("SELECT count(*) FROM TXSyncRec WHERE syncStatus='todelete'")},
    };
    // Raised each case, so every case has a record of its own and leftovers from earlier cases do
    // not collide.
    qint64 numero = 0;
    for (const SyncCase &sc : syncCases()) {
        const Case &c = sc.c;
        const std::string method = sc.method;
        SCOPED_TRACE(method + ": " + c.name);
        prompts.clear();
        // What the call needs: a record, its photo, a damaged label, a deletion.
        ++numero;
        // The photo is written before the record is saved, so the record has a file upload
        // pending.
        if (method == "putTarefaBemFile")
            writeFile(pictureFolder(ws->folder, numero) + QStringLiteral("foto.jpg"), QByteArray(500, 'p'));
        const QString id = save(numero);
        // A label status not yet sent (is_Sync 0), with an id unique to this case.
        if (method == "putTarefaTagStatus") {
            TXAnulaEtiqueta e;
            e.setId(1000 + numero);
            e.setEtiquetaStatus(900);
            e.setIs_Sync(0);
            ws->tdb->putObject(e);
        } else if (method == "delTarefaBem") {
            // A deletion needs a record the server already has: the record is sent first by a
            // clean run, then marked for deletion.
            ASSERT_TRUE(run()) << lines.join('\n').toStdString();
            prompts.clear();
            test::storeAsDeleted(*ws->tdb, id);
        }
        // The number of local records before the failing run; the failure must not change it.
        const qint64 records = count(QStringLiteral("SELECT count(*) FROM TXRec"));

        proxy->arm(method, c.answer);
        // The sync uses the global channel, so its timeouts are set there.
        TExtChannel::getGlobalInstance()->setTimeouts(c.stalls ? kShort : kPatient);
        EXPECT_FALSE(run());
        // At least one call met the bad answer; a run may make more than one call of the method.
        EXPECT_GE(proxy->played(), 1);
        proxy->disarm();
        TExtChannel::getGlobalInstance()->setTimeouts(kPatient);
        const QString text = lines.join(QLatin1Char('\n'));
        expectEnding(c, text);
        report("synchronisation", (method + ": " + c.name).c_str(), text);
        // Exactly one warning, the one for a run that ended with errors, and no success message.
        EXPECT_EQ(prompts.texts(Prompts::Kind::Warning), QStringList{kWithErrors});
        EXPECT_TRUE(prompts.texts(Prompts::Kind::Information).isEmpty());
        // Nothing lost: the records are there and the command met by the bad answer is still pending.
        EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM TXRec")), records);
        // The command the bad answer met is the one left pending, checked with the query that
        // belongs to the method.
        EXPECT_EQ(count(pending.at(method)), 1);

        prompts.clear();
        // With the proxy disarmed, the next run sends the pending command: the window closes
        // itself and nothing is left pending or in error.
        EXPECT_TRUE(run()) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.isEmpty());
        EXPECT_EQ(ws->countPendingSync(), 0);
        EXPECT_EQ(ws->countRecordsWithErrors(), 0);
        EXPECT_EQ(count(pending.at(method)), 0);
    }
}

// A server that does not take batches answers the first one with a single
// exception object: the run goes on with single calls, and every record and
// the labels reach the server once, without an error.
TEST_F(SyncFaultsTest, AServerThatRefusesBatchesGetsSingleCallsAndNothingIsLost)
{
    // Six records, so the first call is a batch of more than one, plus a pending label status.
    QStringList ids;
    for (int i = 1; i <= 6; ++i)
        ids << save(i);
    TXAnulaEtiqueta e;
    e.setId(4321);
    e.setEtiquetaStatus(900);
    e.setIs_Sync(0);
    ws->tdb->putObject(e);
    // A body starting with '[' is a batch and gets the exception; single calls are passed to the
    // real server; played() counts both kinds.
    proxy->arm("putTarefaBem", [](const std::string &r, const Upstream &up) {
        const size_t body = r.find("\r\n\r\n");
        if (body != std::string::npos && r.compare(body + 4, 1, "[") == 0)
            return json(200, R"({"type":"exception","tid":null,"message":"Batch requests are not supported"})");
        return raw(up.forward(r));
    });
    EXPECT_TRUE(run()) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.isEmpty());
    // 7 = the refused batch plus one single call for each of the 6 records.
    EXPECT_EQ(proxy->played(), 1 + 6) << "the batch, then each record alone";
    proxy->disarm();
    EXPECT_EQ(ws->countPendingSync(), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM TXAnulaEtiqueta WHERE is_Sync='0'")), 0);
    // The server's own database must hold each record exactly once, so the fallback sent no record
    // twice.
    SqliteDb db(server->dataDir() + QStringLiteral("/zorv-server.db"));
    for (const QString &id : ids)
        EXPECT_EQ(db.GetTableValue(QStringLiteral("SELECT count(*) FROM bens WHERE tarefa_id=? AND xrec_id=?"),
                                   {tarefaId, id}),
                  1)
            << id.toStdString();
    // The label status reached the server once too.
    EXPECT_EQ(db.GetTableValue(QStringLiteral("SELECT count(*) FROM tag_status WHERE num=4321")), 1);
    QString log;
    // The fallback must be logged; every log file under the log folder is read into one text and
    // searched.
    for (QDirIterator it(log::folder(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        log += QString::fromUtf8(readFile(it.next()));
    EXPECT_TRUE(log.contains(QStringLiteral("the server does not take batches, single calls for the rest of the run")))
        << log.right(2000).toStdString();
}

} // namespace

namespace {

// Pictures of the windows after a bad answer, for a person to look at:
//   ZORV_SCREENSHOT_DIR=/tmp/shots QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1366x768x24"
//       build/tests/test_faults --gtest_filter='SyncFaultsTest.Screens'
// Without ZORV_SCREENSHOT_DIR the test does nothing.
TEST_F(SyncFaultsTest, Screens)
{
    // Without ZORV_SCREENSHOT_DIR the test is skipped rather than passed.
    if (qEnvironmentVariableIsEmpty("ZORV_SCREENSHOT_DIR"))
        GTEST_SKIP() << "set ZORV_SCREENSHOT_DIR to take the pictures";
    save(1);
    save(2);
    // Refusals without a message leave the sync window open with its errors, ready for the
    // picture.
    proxy->arm("putTarefaBem", result(R"({"success":false})"));
    {
        TTarefaSyncForm form(*app, *ws);
        form.show();
        QCoreApplication::processEvents();
        // The picture is taken while the form is still open, before its scope ends.
        shootScreen(QStringLiteral("faults_sync_after_bad_answer"));
    }
    // A reset connection on doAuth leaves the login form showing its communication error when the
    // picture is taken.
    proxy->arm("doAuth", bytes(resetAnswer()));
    {
        TCommonLoginForm login(*app);
        login.resize(700, 400);
        login.show();
        login._un->setText(QStringLiteral("demo"));
        login._pw->setText(QStringLiteral("demo"));
        login.Button1->click();
        shootScreen(QStringLiteral("faults_login_after_reset"));
    }
    // Every call reaches the real server again before TearDown.
    proxy->disarm();
}

} // namespace
