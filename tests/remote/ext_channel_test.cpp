/*
 * Drives TExtChannel against local HTTP servers and checks both what goes over the wire and what
 * comes back: exact JSON bodies and headers, the device cookie, clones, error answers, time-outs,
 * uploads, batches, downloads and the global instance. Most tests use RecordingServer, which keeps
 * every request and answers through a handler set with setAnswer or answerResult. ChannelWire,
 * through ShortTimeouts, sets short time-outs before each test so failure cases end fast; the
 * HTTPS test raises them and then sets them back. Request ids (tid) count up per channel from 1,
 * and several tests follow that count across failures, clones, uploads and batches.
 */
#include "foundation/app_id.h"
#include "foundation/hv_config.h"
#include "remote/ext_channel.h"
#include "support/test_env.h"

#include "support/recording_server.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zorv;
using test::RecordedRequest;
using test::RecordingServer;

namespace {

// Cookie name under which the channel sends its device id, as name=id.
const QString kDeviceCookie = QStringLiteral("zorvdev");

// Short time-outs so that the failure cases stay quick.
struct ShortTimeouts : ::testing::Test
{
    // Only the first two time-out fields are given; the silent-server test shows the second is the
    // 1-second stall time.
    void SetUp() override { TExtChannel::setDefaultTimeouts({2, 1}); }
};

void forgetDeviceId()
{
    // Clears the settings group where the device id is stored, so the next channel makes a new
    // one.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, THVConfig::companyName(), QStringLiteral("_devid"))
        .clear();
}

// A port on 127.0.0.1 with nobody listening.
int freePort()
{
    // Binding to port 0 lets the kernel pick a free loopback port. getsockname reads it back, and
    // the socket is closed without listening, so a connect to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so sin_port is 0, the request for any port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string cookieHeader(const RecordedRequest &r)
{
    return r.header("Cookie");
}

} // namespace

using ChannelWire = ShortTimeouts;

TEST_F(ChannelWire, FirstRequestCarriesExactBodyHeadersAndDeviceCookie)
{
    // The stored id is cleared first, so the id checked below is freshly made.
    forgetDeviceId();
    RecordingServer server;
    TExtChannel chan(server.endpoint(), kDeviceCookie);

    // The two calls take tids 1 and 2.
    EXPECT_EQ(chan.invoke("tarefa", "getAuditBens", Json::array({1234})), Json("ok"));
    chan.invoke("tarefa", "put", Json::array({"a\xc3\xa7\xc3\xa3o/x\r\n\t"}));

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/app.direct");
    // Bodies are compared byte for byte, and the action is the module name plus API. In the second
    // body every non-ASCII character, the slash and the control characters are written as escapes.
    EXPECT_EQ(reqs[0].body, R"({"action":"tarefaAPI","method":"getAuditBens","type":"rpc","tid":1,"data":[1234]})");
    EXPECT_EQ(
        reqs[1].body,
        R"({"action":"tarefaAPI","method":"put","type":"rpc","tid":2,"data":["a\u00e7\u00e3o\/x\u000d\u000a\u0009"]})");
    // The content type ends in a semicolon, and the user agent carries the program file name and
    // the version.
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json; charset=utf-8;");
    EXPECT_EQ(reqs[0].header("User-Agent"),
              QStringLiteral("Halvoren (%1/" ZORV_VERSION "; linux)").arg(appid::programFileName()).toStdString());

    // A fresh id is an optional minus sign, digits, .linux and 24 digits.
    const QRegularExpression idShape(QStringLiteral("^-?\\d+\\.linux\\d{24}$"));
    EXPECT_TRUE(idShape.match(chan.deviceId()).hasMatch()) << chan.deviceId().toStdString();
    // The first request carries only the device cookie.
    EXPECT_EQ(cookieHeader(reqs[0]), "zorvdev=" + chan.deviceId().toStdString());
}

TEST_F(ChannelWire, DeviceIdIsKeptUntilTheStoredOneIsDeleted)
{
    forgetDeviceId();
    // The id is stored rather than made per channel: a second channel, even one with an empty
    // endpoint, reads the same id until the stored one is deleted.
    const QString first = TExtChannel(QString(), kDeviceCookie).deviceId();
    EXPECT_EQ(TExtChannel(QString(), kDeviceCookie).deviceId(), first);
    forgetDeviceId();
    EXPECT_NE(TExtChannel(QString(), kDeviceCookie).deviceId(), first);
}

TEST_F(ChannelWire, CloneCarriesHeadersAndCookiesButSharesNothingAfterwards)
{
    RecordingServer server;
    server.setAnswer([](const RecordedRequest &r, httplib::Response &res) {
        // The first call hands out the session; a call carrying the header gets a late cookie.
        if (r.header("Cookie").find("SESS=") == std::string::npos)
            res.set_header("Set-Cookie", "SESS=abc123; Path=/");
        else if (!r.header("X-Clone").empty())
            res.set_header("Set-Cookie", "LATE=1; Path=/");
        res.set_content(R"({"type":"rpc","result":1})", "application/json");
    });
    TExtChannel chan(server.endpoint(), kDeviceCookie);
    chan.invoke("appSession", "doAuth", Json::array({"u", "p", "o"}));
    chan.setHeader("Entidade", "7");

    // The clone starts with what the original holds at this point: the Entidade header, SESS from
    // the login and the device cookie. Changes made on either side afterwards stay on that side.
    auto clone = chan.createClone();
    clone->setHeader("X-Clone", "yes");
    // The clone's first call carries X-Clone and so gets LATE, which its second call must send
    // back.
    clone->invoke("tarefa", "getNovasTarefasUtilizador", Json::array());
    clone->invoke("tarefa", "getNovasTarefasUtilizador", Json::array());
    chan.invoke("tarefa", "getNovasTarefasUtilizador", Json::array());

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    const RecordedRequest &cloneFirst = reqs[1];
    // The clone counts tids from 1 on its own, while the original goes on from its login at tid 1
    // to 2.
    EXPECT_EQ(cloneFirst.json()["tid"], 1);
    EXPECT_EQ(reqs[2].json()["tid"], 2);
    EXPECT_EQ(cloneFirst.header("Entidade"), "7");
    EXPECT_NE(cookieHeader(cloneFirst).find("zorvdev=" + chan.deviceId().toStdString()), std::string::npos);
    EXPECT_NE(cookieHeader(cloneFirst).find("SESS=abc123"), std::string::npos);
    EXPECT_NE(cookieHeader(reqs[2]).find("LATE=1"), std::string::npos);

    const RecordedRequest &original = reqs[3];
    EXPECT_EQ(original.json()["tid"], 2);
    EXPECT_EQ(original.header("Entidade"), "7");
    // The original sees neither the clone's header nor the cookie the clone received.
    EXPECT_EQ(original.header("X-Clone"), "");
    EXPECT_EQ(cookieHeader(original).find("LATE="), std::string::npos);
}

TEST_F(ChannelWire, FailedAnswersRaiseAndTheChannelStaysUsable)
{
    struct Case
    {
        const char *what;
        int status;
        std::string body, contentType;
        bool serverError;    // EExtError rather than EExtCommunicationError
        std::string message; // exact, or only the start when it ends with "*"
    };
    // The exception row comes first because its answer carries tid 1, which matches only the
    // channel's first request; the later rows are refused for other reasons. Server errors raise
    // EExtError, with the server's text decoded from its JSON escape and otherwise unchanged.
    // Every other failure raises EExtCommunicationError, whose message starts with Communication
    // error.
    const std::vector<Case> cases = {
        {"exception answer", 200, R"({"type":"exception","tid":1,"message":"Tarefa 9 n\u00e3o existe"})",
         "application/json", true, "Tarefa 9 n\xc3\xa3o existe"},
        {"status 500", 500, "Internal error", "text/plain", false, "Communication error: 500 Internal error"},
        {"html page", 200, "<html><body>Proxy login</body></html>", "text/html", false,
         "Communication error: answer is not a JSON object (content type text/html): <html><body>Proxy login*"},
        {"empty body", 200, "", "text/plain", false, "Communication error: empty answer*"},
        {"JSON but no object", 200, "[1,2]", "application/json", false, "Communication error: answer is not*"},
        {"nested 200,000 deep", 200,
         R"({"type":"rpc","tid":1,"result":)" + std::string(200000, '[') + std::string(200000, ']') + "}",
         "application/json", false, "Communication error: answer refused: JSON nested deeper than 64 levels"},
    };
    RecordingServer server;
    TExtChannel chan(server.endpoint());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The handler holds the row by reference; it is replaced at the start of each pass, before
        // the row changes.
        server.setAnswer([&c](const RecordedRequest &, httplib::Response &res) {
            res.status = c.status;
            res.set_content(c.body, c.contentType.c_str());
        });
        try {
            chan.invoke("tarefa", "get", Json::array({9}));
            ADD_FAILURE() << "no error raised";
        } catch (const EExtError &e) {
            EXPECT_TRUE(c.serverError);
            EXPECT_EQ(e.message().toStdString(), c.message);
        } catch (const EExtCommunicationError &e) {
            EXPECT_FALSE(c.serverError);
            const std::string msg = e.message().toStdString();
            // A trailing * means only the text before it must match the start of the message.
            if (c.message.back() == '*')
                EXPECT_EQ(msg.substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1));
            else
                EXPECT_EQ(msg, c.message);
        }
        // After each failure a normal answer is set, and the same channel must read it.
        server.answerResult(Json{{"fine", true}});
        EXPECT_EQ(chan.invoke("tarefa", "get", Json::array({9})), (Json{{"fine", true}}));
    }
}

TEST_F(ChannelWire, NullResultAndMissingResultGiveNone)
{
    RecordingServer server;
    TExtChannel chan(server.endpoint());
    // An answer without result, and below one with result null, makes the call return a null value
    // rather than raise.
    server.setAnswer([](const RecordedRequest &, httplib::Response &res) {
        res.set_content(R"({"type":"rpc","tid":1})", "application/json");
    });
    EXPECT_TRUE(chan.invoke("tarefa", "doLogff", Json::array()).is_null());
    server.answerResult(nullptr);
    EXPECT_TRUE(chan.invoke("tarefa", "doLogff", Json::array()).is_null());
}

TEST_F(ChannelWire, AnswerWithManyMembersIsRead)
{
    RecordingServer server;
    TExtChannel chan(server.endpoint());
    std::string members;
    // Builds "m0":0,"m1":1 and so on, 300000 members in all.
    for (int i = 0; i < 300000; ++i)
        members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
    server.setAnswer([&members](const RecordedRequest &, httplib::Response &res) {
        res.set_content(R"({"type":"rpc","tid":1,"result":{)" + members + "}}", "application/json");
    });
    const Json result = chan.invoke("tarefa", "get", Json::array({9}));
    // All 300000 members must arrive, while nesting deeper than 64 levels is refused.
    ASSERT_EQ(result.size(), 300000u);
    EXPECT_EQ(result["m299999"], 299999);
}

TEST_F(ChannelWire, RefusedConnectionThenServerComesUp)
{
    // Nobody listens there yet, so the first call is refused.
    const int port = freePort();
    // Held by a unique_ptr so that reset can destroy the channel before server, which is declared
    // later and would otherwise be destroyed first.
    auto chan = std::make_unique<TExtChannel>(QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_THROW(chan->invoke("tarefa", "get", Json::array({1})), EExtCommunicationError);

    // A server then takes the same port, and the same channel must reach it without being made
    // again.
    RecordingServer server(port);
    ASSERT_TRUE(server.bound());
    EXPECT_EQ(chan->invoke("tarefa", "get", Json::array({1})), Json("ok"));
    // tid 2 shows the refused call still used up tid 1.
    EXPECT_EQ(server.last().json()["tid"], 2);
    chan.reset(); // hang up before the server stops
}

TEST_F(ChannelWire, SilentServerIsAbandonedAfterTheStallTime)
{
    RecordingServer server;
    // Only the first request sleeps 4 seconds, longer than the 1-second stall time; the second
    // gets its answer at once.
    server.setAnswer([&server](const RecordedRequest &, httplib::Response &res) {
        if (server.count() == 1)
            std::this_thread::sleep_for(std::chrono::seconds(4));
        res.set_content(R"({"type":"rpc","result":"late"})", "application/json");
    });
    TExtChannel chan(server.endpoint());
    const auto started = std::chrono::steady_clock::now();
    try {
        chan.invoke("tarefa", "get", Json::array({1}));
        ADD_FAILURE() << "no error raised";
    } catch (const EExtCommunicationError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Communication error: no data moved for 1 seconds, the request was abandoned"));
    }
    // 3.5 seconds is less than the 4-second sleep, so the call must have been abandoned, not
    // answered late.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    // The same channel must then get an answer again.
    EXPECT_EQ(chan.invoke("tarefa", "get", Json::array({1})), Json("late"));
}

TEST_F(ChannelWire, UploadSendsFieldsInOrderAndReadsAWrappedAnswer)
{
    const QString dir = test::freshDir(QStringLiteral("upload"));
    const QString file = dir + QStringLiteral("/foto 1.jpg");
    test::writeFile(file, "12345");
    RecordingServer server;
    // Requests without form parts get plain JSON. The upload gets its JSON inside a textarea of an
    // HTML page, with an &amp; that must be decoded.
    server.setAnswer([](const RecordedRequest &r, httplib::Response &res) {
        if (r.parts.empty())
            res.set_content(R"({"type":"rpc","result":"json"})", "application/json");
        else
            res.set_content(R"(<html><body><textarea>{"type":"rpc","result":{"success":true,"msg":"a &amp; b"}})"
                            R"(</textarea></body></html>)",
                            "text/html");
    });
    TExtChannel chan(server.endpoint());
    // A plain call first, so the upload takes tid 2.
    chan.invoke("tarefa", "get", Json::array({1}));

    const Json result =
        chan.invokeFileUpload("tarefa", "putTarefaBemFile", Json{{"Tarefa_id", 1234}, {"XRec_id", "ABC"}}, file);
    EXPECT_EQ(result, (Json{{"success", true}, {"msg", "a & b"}}));

    const RecordedRequest up = server.requests().at(1);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto &p : up.parts)
        fields.emplace_back(p.name, p.content);
    const std::string app = (appid::programFileName() + "/" ZORV_VERSION).toStdString();
    // The caller's fields come first. Then come the ext fields naming the call and its tid, the
    // size field, the file content, the app id and a last dimmy field, in exactly this order.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Tarefa_id", "1234"},        {"XRec_id", "ABC"},
        {"extAction", "tarefaAPI"},   {"extMethod", "putTarefaBemFile"},
        {"extType", "rpc"},           {"extTID", "2"},
        {"extUpload", "true"},        {"extDontEncode", "true"},
        {"MAX_FILE_SIZE", "1000005"}, {"Filedata", "12345"},
        {"x-halvo-app", app},         {"dimmy", "x"}};
    EXPECT_EQ(fields, expected);
    // The file part carries only the base name, space kept, and a generic binary content type.
    EXPECT_EQ(up.part("Filedata")->filename, "foto 1.jpg");
    EXPECT_EQ(up.part("Filedata")->contentType, "application/octet-stream");
    // rfind at position 0 checks that the header starts with the multipart prefix.
    EXPECT_EQ(up.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);

    // The next call is plain JSON again.
    EXPECT_EQ(chan.invoke("tarefa", "get", Json::array({1})), Json("json"));
    EXPECT_EQ(server.last().header("Content-Type"), "application/json; charset=utf-8;");
    // tid 3: the upload counted like any other call.
    EXPECT_EQ(server.last().json()["tid"], 3);
}

// A large upload answer in the hidden frame's page is read in one pass: the
// entities decode, and a page of megabytes does not take hours.
TEST(ExtAnswer, AWrappedAnswerOfMegabytesIsReadWhole)
{
    // 8 << 20 gives 8 MiB of 'a', set between entity-escaped quotes, angle brackets and an
    // ampersand.
    const std::string text(8 << 20, 'a');
    const QByteArray page = QByteArray("<html><body><textarea>{&quot;type&quot;:&quot;rpc&quot;,&quot;tid&quot;:3,") +
                            "&quot;result&quot;:&quot;&lt;" + QByteArray::fromStdString(text) +
                            "&amp;&gt;&quot;}</textarea></body></html>";
    // The third argument says the body is wrapped in the HTML page, and the fourth is the tid to
    // match; the entities come back as plain <, & and >.
    EXPECT_EQ(readExtAnswer(page, "text/html", true, 3), Json("<" + text + "&>"));
    // Not wrapped: the page is no answer.
    EXPECT_THROW(readExtAnswer(page, "text/html", false, 3), EExtCommunicationError);
}

// A batch is one request of calls with their own tids; each answer finds its
// call by tid, whatever the order, and a call the answer misses or that met an
// exception carries its own error.
TEST_F(ChannelWire, ABatchIsOneRequestAndEachAnswerFindsItsCall)
{
    RecordingServer server;
    server.setAnswer([](const RecordedRequest &, httplib::Response &res) {
        // Answers arrive in the order 3, 2, 99, 1. Tid 99 matches no call and must be ignored, and
        // no answer holds tid 4.
        res.set_content(R"([{"type":"rpc","tid":3,"result":{"success":true,"id":3}},)"
                        R"({"type":"exception","tid":2,"message":"Registo bloqueado"},)"
                        R"({"type":"rpc","tid":99,"result":"another request's"},)"
                        R"({"type":"rpc","tid":1,"result":{"success":true,"id":1}}])",
                        "application/json");
    });
    TExtChannel chan(server.endpoint());
    const std::vector<TExtCallOutcome> out =
        chan.invokeBatch(QStringLiteral("tarefa"), {{QStringLiteral("putTarefaBem"), Json::array({7, "a"})},
                                                    {QStringLiteral("putTarefaBem"), Json::array({7, "b"})},
                                                    {QStringLiteral("delTarefaBem"), Json::array({7, "c"})},
                                                    {QStringLiteral("delTarefaBem"), Json::array({7, "d"})}});
    ASSERT_EQ(server.requests().size(), 1u);
    // The calls go out in one JSON array, with tids 1 to 4 in call order.
    EXPECT_EQ(server.requests()[0].body,
              R"([{"action":"tarefaAPI","method":"putTarefaBem","type":"rpc","tid":1,"data":[7,"a"]},)"
              R"({"action":"tarefaAPI","method":"putTarefaBem","type":"rpc","tid":2,"data":[7,"b"]},)"
              R"({"action":"tarefaAPI","method":"delTarefaBem","type":"rpc","tid":3,"data":[7,"c"]},)"
              R"({"action":"tarefaAPI","method":"delTarefaBem","type":"rpc","tid":4,"data":[7,"d"]}])");
    ASSERT_EQ(out.size(), 4u);
    // Outcomes keep call order, not answer order.
    EXPECT_EQ(out[0].result(), Json({{"success", true}, {"id", 1}}));
    EXPECT_EQ(out[2].result(), Json({{"success", true}, {"id", 3}}));
    // Gives the class and message that a failed outcome raises, or no error.
    const auto errorOf = [](const TExtCallOutcome &o) {
        try {
            o.result();
        } catch (const Exception &e) {
            return QString::fromLatin1(e.className()) + QStringLiteral(": ") + e.message();
        }
        return QStringLiteral("no error");
    };
    EXPECT_EQ(errorOf(out[1]), QStringLiteral("EExtError: Registo bloqueado"));
    EXPECT_EQ(errorOf(out[3]), QStringLiteral("EExtCommunicationError: Communication error: the server's answer to "
                                              "the batch holds no answer for this call"));
    EXPECT_EQ(chan.tid(), 4) << "the next request goes on counting";
}

// An answer for the batch as a whole: a server that takes no batches answers
// with no list; no JSON or an HTTP error concern every call.
TEST_F(ChannelWire, AnAnswerForTheWholeBatchIsRaised)
{
    // An exception answer with a null tid, or a JSON value that is not a list, raises
    // EExtBatchRefused. A body that is not JSON, or an HTTP 500 even with a valid list, raises
    // EExtCommunicationError. Every message starts with the communication error prefix.
    const struct
    {
        int status;
        const char *body;
        const char *error; // the class raised
    } cases[] = {
        {200, R"({"type":"exception","tid":null,"message":"A batch may hold at most 25 calls"})", "EExtBatchRefused"},
        {200, R"("ok")", "EExtBatchRefused"},
        {200, "<html>Fatal error</html>", "EExtCommunicationError"},
        {500, R"([{"type":"rpc","tid":1,"result":1}])", "EExtCommunicationError"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        // A new server and channel per row, so no tid or cookie carries over.
        RecordingServer server;
        server.setAnswer([&c](const RecordedRequest &, httplib::Response &res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        TExtChannel chan(server.endpoint());
        try {
            chan.invokeBatch(QStringLiteral("tarefa"),
                             {{QStringLiteral("put"), Json::array({1})}, {QStringLiteral("put"), Json::array({2})}});
            ADD_FAILURE() << "no error raised";
        } catch (const Exception &e) {
            EXPECT_STREQ(e.className(), c.error) << e.message().toStdString();
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Communication error: "))) << e.message().toStdString();
        }
    }
}

TEST_F(ChannelWire, DownloadWritesTheFileAndAFailedOneLeavesNone)
{
    RecordingServer server;
    server.setAnswer([](const RecordedRequest &r, httplib::Response &res) {
        // Only this path is served; any other gets 404 with text, so a failed download can be
        // tested.
        if (r.path == "/files/t7.auditbens") {
            res.set_content("[{\"id\":1}]", "application/octet-stream");
        } else {
            res.status = 404;
            res.set_content("Not found", "text/plain");
        }
    });
    TExtChannel chan(server.endpoint());
    const QString dir = test::freshDir(QStringLiteral("download"));
    const QString dest = dir + QStringLiteral("/t7.auditbens");
    // An old file at the destination must be replaced by the first download and removed by the
    // failed one.
    test::writeFile(dest, "old content");

    chan.doDownload(server.endpoint() + QStringLiteral("/files/t7.auditbens"), dest);
    EXPECT_EQ(test::readFile(dest), "[{\"id\":1}]");

    try {
        chan.doDownload(server.endpoint() + QStringLiteral("/files/missing"), dest);
        ADD_FAILURE() << "no error raised";
    } catch (const EExtCommunicationError &e) {
        // The message holds the status and the body text.
        EXPECT_EQ(e.message(), QStringLiteral("Communication error: 404 Not found"));
    }
    // After a failed download no file is left at the destination, not even the old content.
    EXPECT_FALSE(QFile::exists(dest));

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The stream form writes into an open QIODevice, here an in-memory buffer.
    chan.doDownloadToStream(server.endpoint() + QStringLiteral("/files/t7.auditbens"), buffer);
    EXPECT_EQ(buffer.data(), "[{\"id\":1}]");
}

TEST(ChannelSetup, EndpointIsFixedAndGlobalsAreOwned)
{
    // A channel made without an endpoint takes the global one and adds /app.direct to it for its
    // requests.
    TExtChannel::setGlobalEndpoint(QStringLiteral("http://example.invalid/zorv"));
    auto owned = std::make_unique<TExtChannel>();
    TExtChannel *chan = owned.get();
    EXPECT_EQ(chan->requestUrl(), QStringLiteral("http://example.invalid/zorv/app.direct"));
    try {
        // Once set, the endpoint cannot be changed.
        chan->setEndpoint(QStringLiteral("http://other"));
        ADD_FAILURE() << "no error raised";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Endpoint is already assigned"));
    }
    // The global instance takes ownership, and getGlobalInstance returns the same object.
    TExtChannel::setGlobalInstance(std::move(owned));
    EXPECT_EQ(TExtChannel::getGlobalInstance(), chan);
    EXPECT_EQ(TExtChannel::getGlobalInstance()->endpoint(), QStringLiteral("http://example.invalid/zorv"));
    // Both globals are cleared at the end, so later tests start without them.
    TExtChannel::setGlobalInstance(nullptr);
    TExtChannel::setGlobalEndpoint(QString());
}

TEST_F(ChannelWire, HttpsEndpointRefusesAnUntrustedCertificate)
{
    const QString dir = test::freshDir(QStringLiteral("tls"));
    const QString cert = dir + QStringLiteral("/cert.pem"), key = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                              "/CN=127.0.0.1", "-keyout", key, "-out", cert});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "openssl could not make a certificate";

    httplib::SSLServer server(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
    server.Post("/app.direct", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"type":"rpc","result":"secret"})", "application/json");
    });
    // bind_to_any_port picks a free port. listen_after_bind blocks, so it runs on its own thread
    // while the channel connects from this one.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    // Loading the trust store and the handshake alone can take over a second on a busy
    // machine or under the sanitizers; the refusal is what this test is about.
    TExtChannel::setDefaultTimeouts({30, 30});
    {
        // The inner block destroys the channel before the server is stopped.
        TExtChannel chan(QStringLiteral("https://127.0.0.1:%1").arg(port));
        try {
            chan.invoke("appSession", "doAuth", Json::array({"u", "p", "o"}));
            ADD_FAILURE() << "a self-signed certificate was accepted";
        } catch (const EExtCommunicationError &e) {
            // The refusal must name the certificate in its message, so the result the server sends
            // must never come back.
            EXPECT_TRUE(e.message().contains(QStringLiteral("certificate"))) << e.what();
        }
    }
    // Back to the ShortTimeouts values for the tests that follow.
    TExtChannel::setDefaultTimeouts({2, 1});
    server.stop();
    // join waits for listen_after_bind to return once stop has been called.
    listener.join();
}
