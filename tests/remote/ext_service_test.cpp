/*
 * Tests the remote service proxies against a RecordingServer that captures each HTTP request.
 * Synchronous calls are checked for the RPC envelope they post: action, method, type, tid and a
 * data array holding the arguments. A proxy built without a channel takes the global channel's
 * headers but leaves the global channel's tid untouched. Async calls run on TExtServiceThread
 * workers and report to an IExtReceiver. waitForWorkers pumps the event loop so that these
 * deliveries reach the main thread and finished workers are freed. Further cases cover closeAll
 * abandoning calls that are still running and a throwing receiver being logged.
 */
#include "foundation/log.h"
#include "platform/paths.h"
#include "remote/ext_app_session.h"
#include "remote/ext_channel.h"
#include "remote/ext_tarefa.h"
#include "support/test_env.h"

#include "support/recording_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace zorv;
using test::RecordedRequest;
using test::RecordingServer;

namespace {

// One asyncResponse call as recorded by RecordingReceiver.
struct Delivery
{
    QString callid;
    bool success = false;
    QString errMessage;
    Json result;
    bool onMainThread = false;
};

class RecordingReceiver : public IExtReceiver
{
public:
    // Appended by asyncResponse; tests read it only after the workers have finished or been
    // closed.
    std::vector<Delivery> deliveries;
    // When true, asyncResponse throws after recording, so the delivery is still counted even
    // though the receiver fails.
    bool raise = false;

    void asyncResponse(const QString &callid, bool success, const QString &errMessage, const Json &result) override
    {
        // Compares with the application object's thread, which is the thread running the test
        // body.
        deliveries.push_back(
            {callid, success, errMessage, result, QThread::currentThread() == QCoreApplication::instance()->thread()});
        if (raise)
            throw EExtError(QStringLiteral("receiver broke"));
    }
};

// Lets the event loop run until every worker has delivered and been freed.
void waitForWorkers()
{
    QElapsedTimer timer;
    timer.start();
    // Capped at 10000 ms, so a stuck worker fails the assertion below instead of hanging the run.
    while (TExtServiceThread::liveCount() > 0 && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Deferred deletions are sent explicitly because processEvents does not deliver them; this
        // destroys workers scheduled for deletion before liveCount is read again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_EQ(TExtServiceThread::liveCount(), 0);
}

} // namespace

TEST(ServiceProxies, ArgumentsTravelAsTheServerExpects)
{
    // Each case pairs a proxy call with the exact JSON text expected after "data": in the request
    // body.
    struct Case
    {
        const char *method;
        std::function<void(TExt_tarefa &)> call;
        const char *data;
    };
    const std::vector<Case> cases = {
        {"getNovasTarefasUtilizador", [](TExt_tarefa &t) { t.getNovasTarefasUtilizador(); }, "[]"},
        {"checkIn", [](TExt_tarefa &t) { t.checkIn(1234, "zorvfieldapp/2.0.186.0"); },
         R"([1234,"zorvfieldapp\/2.0.186.0"])"},
        {"refreshCounters", [](TExt_tarefa &t) { t.refreshCounters("1234"); }, R"(["1234"])"},
        {"setTarefaStatusManual", [](TExt_tarefa &t) { t.setTarefaStatusManual("1234", "0", "300"); },
         R"(["1234","0","300"])"},
        {"setTarefaStatus", [](TExt_tarefa &t) { t.setTarefaStatus(1234, 300, "fim"); }, R"([1234,300,"fim"])"},
        {"putTarefaBem", [](TExt_tarefa &t) { t.putTarefaBem(1234, "X-1", Json()); }, R"([1234,"X-1",null])"},
        {"putTarefaTagStatus",
         [](TExt_tarefa &t) {
             t.putTarefaTagStatus(7, Json{{"payload", {5, 6}}});
         },
         R"([7,{"payload":[5,6]}])"},
        {"saveMapping", [](TExt_tarefa &t) { t.saveMapping("Marca", "Ac\xc3\xa9r", "", 12, ""); },
         R"(["Marca","Ac\u00e9r","",12,""])"},
    };
    RecordingServer server;
    TExtChannel chan(server.endpoint());
    TExt_tarefa tarefa(&chan);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        c.call(tarefa);
        // The comparison stops at "tid": because the tid grows with each call on the shared
        // channel.
        const std::string expected =
            std::string(R"({"action":"tarefaAPI","method":")") + c.method + R"(","type":"rpc","tid":)";
        const std::string body = server.last().body;
        EXPECT_EQ(body.substr(0, expected.size()), expected);
        // Everything from "data": to the closing brace must match, so data is the last member of
        // the envelope.
        EXPECT_EQ(body.substr(body.find(R"("data":)")), std::string(R"("data":)") + c.data + "}");
    }
    // The channel numbers its calls from 1.
    EXPECT_EQ(server.requests().front().json()["tid"], 1);

    TExt_appSession session(&chan);
    session.doAuth("ana", "segredo", "ZORVFieldApp/2.0.186.0");
    EXPECT_EQ(server.last().json()["action"], "appSessionAPI");
    EXPECT_EQ(server.last().json()["data"], (Json{"ana", "segredo", "ZORVFieldApp/2.0.186.0"}));
}

TEST(ServiceProxies, NeedAChannelAndCloneTheGlobalOne)
{
    // Clearing the global channel leaves the default constructor nothing to use, so it throws.
    TExtChannel::setGlobalInstance(nullptr);
    try {
        TExt_tarefa tarefa;
        ADD_FAILURE() << "no error raised";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Global EXTChannel is not assigned"));
    }

    RecordingServer server;
    auto owned = std::make_unique<TExtChannel>(server.endpoint());
    TExtChannel *global = owned.get();
    global->setHeader("Entidade", "3");
    // setGlobalInstance takes ownership; the raw pointer global stays usable until the reset at
    // the end.
    TExtChannel::setGlobalInstance(std::move(owned));
    TExt_tarefa tarefa;
    tarefa.getAuditBens(55);
    // The header set on the global channel reaches the request.
    EXPECT_EQ(server.last().header("Entidade"), "3");
    // The global channel's own tid is still 0 after the call, so the request went through a copy,
    // not through the global channel itself.
    EXPECT_EQ(global->tid(), 0);
    // Resets the global channel so that later tests do not inherit this one.
    TExtChannel::setGlobalInstance(nullptr);
}

TEST(ServiceProxies, UploadOfAMissingFileFailsBeforeAnyTraffic)
{
    RecordingServer server;
    TExtChannel chan(server.endpoint());
    TExt_tarefa tarefa(&chan);
    // freshDir gives a new folder, so the file cannot exist.
    const QString missing = test::freshDir(QStringLiteral("noupload")) + QStringLiteral("/nada.jpg");
    try {
        tarefa._fileUpload("putTarefaBemFile", Json{{"Tarefa_id", 1}, {"XRec_id", "A"}}, missing);
        ADD_FAILURE() << "no error raised";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("File Not Found [") + missing + QStringLiteral("] (in TExtService tarefa)"));
    }
    // The file check runs before any request is sent.
    EXPECT_EQ(server.count(), 0u);
}

TEST(ServiceProxies, AsyncOutcomesArriveOnTheUserInterfaceThread)
{
    RecordingServer server;
    // getAuditBens is answered with an exception envelope; every other method gets result 42.
    server.setAnswer([](const RecordedRequest &r, httplib::Response &res) {
        if (r.json()["method"] == "getAuditBens")
            res.set_content(R"({"type":"exception","tid":1,"message":"Sem acesso"})", "application/json");
        else
            res.set_content(R"({"type":"rpc","tid":1,"result":42})", "application/json");
    });
    TExtChannel chan(server.endpoint());
    TExt_tarefa tarefa(&chan);
    auto receiver = std::make_shared<RecordingReceiver>();

    tarefa.getAuditBensAsync("bens", receiver, 9);
    // Waiting between the two calls fixes the delivery order, so deliveries[0] is the failing
    // call.
    waitForWorkers();
    tarefa.checkInAsync("entrada", receiver, 9, "zorvfieldapp/2.0.186.0");
    waitForWorkers();

    ASSERT_EQ(receiver->deliveries.size(), 2u);
    const Delivery &failed = receiver->deliveries[0];
    EXPECT_EQ(failed.callid, QStringLiteral("bens"));
    EXPECT_FALSE(failed.success);
    // The server's message comes back with the exception class name appended in parentheses.
    EXPECT_EQ(failed.errMessage, QStringLiteral("Sem acesso (EExtError)"));
    EXPECT_TRUE(failed.result.is_null());
    EXPECT_TRUE(failed.onMainThread);

    const Delivery &ok = receiver->deliveries[1];
    EXPECT_EQ(ok.callid, QStringLiteral("entrada"));
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.errMessage, QString());
    EXPECT_EQ(ok.result, Json(42));
    EXPECT_TRUE(ok.onMainThread);
    // Each background call ran on its own clone, starting from tid 1.
    for (const auto &r : server.requests())
        EXPECT_EQ(r.json()["tid"], 1);
}

TEST(ServiceProxies, ClosingAbandonsRunningCallsAndHandsNothingOver)
{
    RecordingServer server;
    server.setAnswer([](const RecordedRequest &r, httplib::Response &res) {
        // Holds checkIn for 4 s, longer than the 2500 ms limit given to closeAll, so closeAll can
        // only return in time by abandoning that call.
        if (r.json()["method"] == "checkIn")
            std::this_thread::sleep_for(std::chrono::seconds(4));
        res.set_content(R"({"type":"rpc","tid":1,"result":42})", "application/json");
    });
    TExtChannel chan(server.endpoint());
    TExt_tarefa tarefa(&chan);
    auto receiver = std::make_shared<RecordingReceiver>();
    // One call waits to hand over its answer (no event loop runs here), one is still on the wire.
    tarefa.getAuditBensAsync("answered", receiver, 9);
    tarefa.checkInAsync("slow", receiver, 9, "zorvfieldapp/2.0.186.0");
    // Gives both requests time to reach the server and the fast one time to get its answer.
    QThread::msleep(300);

    // Ends well before the slow answer would come: the running call was abandoned.
    EXPECT_TRUE(TExtServiceThread::closeAll(2500));
    EXPECT_EQ(TExtServiceThread::liveCount(), 0);
    // Even the answered call is not delivered: its hand-over needed the event loop, which never
    // ran.
    EXPECT_TRUE(receiver->deliveries.empty());
    // Undoes closeAll for the async tests that follow.
    TExtServiceThread::reopen();
}

TEST(ServiceProxies, AReceiverThatThrowsLeavesOneLogLine)
{
    log::init(platform::programFolder() + QStringLiteral("test_remote"));
    auto countLines = [] {
        QFile file(log::mainFile());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        // Counts occurrences of this one message in the whole file; returns 0 if the log cannot be
        // opened.
        return static_cast<int>(file.readAll().count("receiver.asyncResponse error: EExtError:receiver broke"));
    };
    // The log file can already hold lines from earlier runs, so only the increase is checked.
    const int before = countLines();

    RecordingServer server;
    TExtChannel chan(server.endpoint());
    TExt_appSession session(&chan);
    auto receiver = std::make_shared<RecordingReceiver>();
    receiver->raise = true;
    session.getSessionInfoAsync("si", receiver);
    waitForWorkers();

    EXPECT_EQ(receiver->deliveries.size(), 1u);
    // The receiver's exception is caught and logged exactly once, with the class name and the
    // message joined by ':'.
    EXPECT_EQ(countLines(), before + 1);
}
