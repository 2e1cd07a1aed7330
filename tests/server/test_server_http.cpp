// How the server reads HTTP from outside: one framing of each request (RFC
// 9112), answers that arrive even when input is left unread, slow but steady
// uploads accepted, heads from a crowd that never finish not delaying others,
// 503 when the workers have too much, and the client behind a trusted proxy.
#include "server_harness.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <vector>

using namespace zorv;
using namespace zorv::test;

namespace {

// The status codes of the answers in `bytes`, in order.
std::vector<int> statusesIn(const std::string &bytes)
{
    std::vector<int> statuses;
    for (size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1))
        statuses.push_back(std::atoi(bytes.c_str() + at + 9));
    return statuses;
}

const std::string kClosingPing = "GET /__ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

class ServerHttp : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server = new ServerProcess(freshDir("srv-http")); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_GT(server->port(), 0); }
    static ServerProcess *server;
};
ServerProcess *ServerHttp::server = nullptr;

TEST_F(ServerHttp, EachRequestHasOneFramingAndABadOneClosesTheConnection)
{
    struct Case
    {
        const char *what;
        std::string bytes; // sent at once, then a ping that asks to close
        int status;        // of the first answer
        int served;        // answers below 400, the ping's included when the connection stayed open
    };
    // Served as a request, it would add an answer.
    const std::string smuggled = "GET /__ping HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string longLine = "X-Long: " + std::string(100 * 1024, 'a') + "\r\n";
    const std::vector<Case> cases = {
        {"two requests in a row", smuggled + smuggled, 200, 3},
        {"a GET's body is read and thrown away, never served",
         "GET /__ping HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
             smuggled,
         200, 2},
        {"a chunked body",
         "POST /logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 303, 2},
        {"Content-Length with Transfer-Encoding",
         "POST /logout HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
             smuggled,
         400, 0},
        {"two Content-Lengths",
         "POST /logout HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc" + smuggled, 400, 0},
        {"the same Content-Length twice",
         "POST /logout HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc" + smuggled, 400, 0},
        {"a Content-Length that is not a number",
         "POST /app.direct HTTP/1.1\r\nHost: x\r\nContent-Length: 30000x\r\n\r\n" + smuggled, 400, 0},
        {"a transfer coding before chunked",
         "POST /logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + smuggled, 501, 0},
        {"a chunk size with 0x",
         "POST /logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0x10000\r\n" + smuggled, 400, 0},
        {"a chunk size of 17 digits",
         "POST /logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nabc\r\n", 413, 0},
        {"a header line past the limit", "GET /__ping HTTP/1.1\r\nHost: x\r\n" + longLine + "\r\n", 431, 0},
        {"a header line without a colon", "GET /__ping HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", 400, 0},
    };
    for (const Case &k : cases) {
        const int fd = connectTo(server->port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, k.bytes + kClosingPing)) << k.what;
        const std::string answer = readToEnd(fd);
        close(fd);
        const std::vector<int> statuses = statusesIn(answer);
        ASSERT_FALSE(statuses.empty()) << k.what;
        EXPECT_EQ(statuses.front(), k.status) << k.what << ":\n" << answer.substr(0, 400);
        EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(), [](int s) { return s < 400; }), k.served)
            << k.what << ":\n"
            << answer.substr(0, 400);
        if (k.status >= 400) {
            EXPECT_NE(answer.find("Connection: close"), std::string::npos) << k.what;
        }
    }
}

TEST_F(ServerHttp, AnAnswerArrivesWhenTheRequestIsLeftUnread)
{
    // Refused at its head; a megabyte of body follows that nobody reads.
    const int fd = connectTo(server->port());
    const std::string head = "POST /nothing-here HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n";
    ASSERT_TRUE(sendAll(fd, head + std::string(1024 * 1024, 'x')));
    const std::string answer = readToEnd(fd);
    close(fd);
    EXPECT_EQ(statusesIn(answer), std::vector<int>{413}) << answer.substr(0, 300);
}

TEST_F(ServerHttp, ASlowButSteadyUploadIsAccepted)
{
    Caller c(server->port());
    ASSERT_FALSE(isException(c.login("demo", "demo")));
    const qint64 tarefa = c.tarefa("newTarefa", {"lev", "ligação lenta"})["result"]["id"];
    // Four records of 60 KB in one batch, sent at 8 KB a second (an EDGE uplink): about 30 s.
    std::string batch = "[";
    for (int i = 0; i < 4; ++i)
        batch += std::string(i ? "," : "") +
                 Json{{"action", "tarefaAPI"},
                      {"method", "putTarefaBem"},
                      {"type", "rpc"},
                      {"tid", i + 1},
                      {"data",
                       {tarefa,
                        "SLOW-" + std::to_string(i),
                        {{"XRecData", {{"name", "Mesa"}, {"TipoFicha_id", 2}, {"numeroInventario", 5}}},
                         {"json", {{"Tipo_id", "Mesa"}, {"obs", std::string(60000, 'x')}}}}}}}
                     .dump();
    batch += "]";
    const int fd = connectTo(server->port());
    ASSERT_TRUE(sendAll(fd, "POST /app.direct HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: " + c.cookie +
                                "\r\nEntidade: 7\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(batch.size()) + "\r\n\r\n"));
    for (size_t at = 0; at < batch.size(); at += 1024) {
        ASSERT_TRUE(sendAll(fd, batch.substr(at, 1024))) << "cut after " << at << " bytes";
        std::this_thread::sleep_for(std::chrono::milliseconds(125));
    }
    const std::string answer = readToEnd(fd);
    close(fd);
    const auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    const Json results = Json::parse(answer.substr(body + 4), nullptr, false);
    ASSERT_EQ(results.size(), 4u) << answer.substr(0, 400);
    for (const Json &r : results)
        EXPECT_EQ(r["result"]["success"], true) << r.dump();
}

TEST_F(ServerHttp, HeadsThatNeverEndFromACrowdDoNotDelayOthers)
{
    // From 128 other addresses: a head that declares a body that never comes, and a head that never ends.
    std::vector<int> crowd;
    for (int i = 0; i < 128; ++i) {
        const int fd = connectTo(server->port(), "127.0.3." + std::to_string(1 + i));
        ASSERT_GE(fd, 0);
        sendAll(fd, i % 2 ? "POST /app.direct HTTP/1.1\r\nHost: x\r\nContent-Length: 30000\r\n\r\n"
                          : "POST /app.direct HTTP/1.1\r\nHost: x\r\nX-Slow: ");
        crowd.push_back(fd);
    }
    // The listening socket hands connections over in the order they came, so the
    // ping's is taken only after the whole crowd's: no wait is needed for it to be in place.
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectTo(server->port());
    ASSERT_TRUE(sendAll(fd, kClosingPing));
    const std::string answer = readToEnd(fd);
    close(fd);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(statusesIn(answer), std::vector<int>{200});
    // The old front end made it wait 14 s; a loaded machine takes well under a second or two.
    EXPECT_LT(waited, std::chrono::seconds(3));
    for (int c : crowd)
        close(c);
}

TEST(ServerQueue, PastTheQueueTheAnswerIs503AtOnce)
{
    // One worker and one place in the queue: of eight logins at once (each a memory-hard hash), most get 503.
    ServerProcess server(freshDir("srv-queue"), {"--seed", "demo", "--workers", "1", "--queued-requests", "1"});
    ASSERT_GT(server.port(), 0);
    std::vector<std::thread> callers;
    std::vector<std::string> answers(8);
    for (size_t i = 0; i < answers.size(); ++i)
        callers.emplace_back(
            [&, i] { answers[i] = rawLoginFrom(server.port(), "127.0.4." + std::to_string(1 + i), "demo"); });
    for (auto &t : callers)
        t.join();
    int served = 0;
    int busy = 0;
    for (const std::string &a : answers) {
        const std::vector<int> statuses = statusesIn(a);
        ASSERT_EQ(statuses.size(), 1u) << a;
        if (statuses[0] == 200)
            ++served;
        if (statuses[0] == 503) {
            ++busy;
            EXPECT_NE(a.find("Retry-After: "), std::string::npos) << a;
        }
    }
    EXPECT_GE(served, 1);
    EXPECT_GE(busy, 1);
    EXPECT_EQ(served + busy, 8);
}

TEST(ServerProxy, OnlyATrustedProxyNamesTheClient)
{
    ServerProcess server(freshDir("srv-proxy"), {"--seed", "demo", "--trusted-proxy", "127.0.5.0/24", "--login-burst",
                                                 "2", "--logins-per-minute", "1"});
    ASSERT_GT(server.port(), 0);
    const std::string refusedPrefix = "Demasiadas tentativas de entrada";
    const auto forwarded = [](const std::string &chain) { return "X-Forwarded-For: " + chain + "\r\n"; };
    // Through the proxy, two wrong passwords spend 198.51.100.7's allowance (the proxy's own hop is skipped)...
    for (int i = 0; i < 2; ++i)
        loginFrom(server.port(), "127.0.5.1", "errada", forwarded("198.51.100.7, 127.0.5.2"));
    EXPECT_EQ(
        messageOf(loginFrom(server.port(), "127.0.5.1", "demo", forwarded("198.51.100.7"))).rfind(refusedPrefix, 0),
        0u);
    // ...not another client's behind the same proxy, nor one that claims an address it was not given.
    EXPECT_EQ(loginFrom(server.port(), "127.0.5.1", "demo", forwarded("198.51.100.7, 203.0.113.4"))["type"], "rpc");
    // Anyone else's X-Forwarded-For is not believed: the peer is the client.
    for (int i = 0; i < 2; ++i)
        loginFrom(server.port(), "127.0.6.1", "errada", forwarded("192.0.2.1"));
    EXPECT_EQ(messageOf(loginFrom(server.port(), "127.0.6.1", "demo", forwarded("192.0.2.2"))).rfind(refusedPrefix, 0),
              0u);

    // A cookie set for a client that came over HTTPS says so; an untrusted peer's claim changes nothing.
    const std::string https = "X-Forwarded-Proto: https\r\n";
    const std::string secure = rawLoginFrom(server.port(), "127.0.5.3", "demo", https);
    EXPECT_NE(secure.find("Set-Cookie: ZORVSESSID="), std::string::npos) << secure.substr(0, 400);
    EXPECT_NE(secure.find("; Secure"), std::string::npos) << secure.substr(0, 400);
    const std::string plain = rawLoginFrom(server.port(), "127.0.7.1", "demo", https);
    EXPECT_NE(plain.find("Set-Cookie: ZORVSESSID="), std::string::npos) << plain.substr(0, 400);
    EXPECT_EQ(plain.find("; Secure"), std::string::npos) << plain.substr(0, 400);
}

} // namespace
