// What one caller may ask of the server: its own tasks only, numbers in range,
// bounded records, batches, answers and bodies (chunked too), a few password
// checks, and no holding workers with idle or slow connections.
#include "postgres_cluster.h"
#include "server/services/login_throttle.h"
#include "server_harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zorv;
using namespace zorv::test;

namespace {

// Whether the server closes the connection within `ms` without a word.
bool closedByServer(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, ms) > 0 && recv(fd, &byte, 1, 0) <= 0;
}

// A client that sends `head` and then one byte every quarter second, until the
// server closes the connection or the test ends.
class Trickler
{
public:
    Trickler(int port, std::string head) : m_fd(connectTo(port))
    {
        m_thread = std::thread([this, head] {
            if (m_fd < 0 || send(m_fd, head.data(), head.size(), MSG_NOSIGNAL) < 0)
                return;
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 250) > 0) {
                    char buf[4096];
                    if (recv(m_fd, buf, sizeof buf, 0) <= 0)
                        break; // closed by the server
                    continue;  // an answer; the close follows
                }
                if (send(m_fd, "a", 1, MSG_NOSIGNAL) < 0)
                    break;
            }
            m_cut = !m_stop;
        });
    }
    ~Trickler()
    {
        m_stop = true;
        m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    bool cutByServer() const { return m_cut; }

private:
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
};

const std::string kSlowHeaders = "POST /app.direct HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
const std::string kSlowBody = "POST /app.direct HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: 20000\r\n\r\n";

Json record(const Json &json)
{
    return {{"XRecData", {{"name", "Mesa"}, {"TipoFicha_id", 2}, {"numeroInventario", 5}}}, {"json", json}};
}

std::string rpc(const std::string &method, const Json &data, int tid = 1)
{
    return Json{{"action", "tarefaAPI"}, {"method", method}, {"type", "rpc"}, {"tid", tid}, {"data", data}}.dump();
}

class ServerLimits : public ::testing::TestWithParam<Backend>
{
protected:
    static void TearDownTestSuite() { servers.clear(); }
    void SetUp() override
    {
        server =
            servers.get(GetParam(), "srv-limits", {"--seed", "demo", "--request-seconds", "2", "--max-upload-mb", "1"});
        ASSERT_GT(server->port(), 0);
    }
    std::unique_ptr<Caller> loggedIn(const std::string &user, const std::string &ent = "7")
    {
        auto c = std::make_unique<Caller>(server->port());
        EXPECT_FALSE(isException(c->login(user, "demo", ent)));
        return c;
    }
    static ServersByBackend servers;
    ServerProcess *server = nullptr;
};
ServersByBackend ServerLimits::servers;
INSTANTIATE_TEST_SUITE_P(Backends, ServerLimits, ::testing::ValuesIn(backends()), backendName);

TEST_P(ServerLimits, ATaskAssignedToAUserIsRefusedToOthers)
{
    // 1201 is the demo user's; "tecnico" works for the same entity.
    const auto other = loggedIn("tecnico");
    const std::vector<std::pair<std::string, Json>> calls = {
        {"getAuditBens", {1201}},
        {"checkIn", {1201, "zorvfieldapp"}},
        {"putTarefaBem", {1201, "OTHER-1", record({{"Tipo_id", "Mesa"}})}},
        {"delTarefaBem", {1201, "OTHER-1"}},
        {"putTarefaTagStatus", {1201, {{"payload", Json::array()}}}},
        {"setTarefaStatus", {1201, 300, "terminada por outro"}},
        {"setTarefaStatusManual", {"1201", "0", "300"}},
    };
    for (const auto &[method, args] : calls) {
        const Json answer = other->tarefa(method, args);
        EXPECT_NE(messageOf(answer).find("A tarefa 1201 está atribuída a outro utilizador."), std::string::npos)
            << method << " -> " << answer.dump();
    }
    // Unassigned tasks stay open to every user of the entity.
    EXPECT_EQ(other->tarefa("getAuditBens", {1202})["type"], "rpc");

    const auto owner = loggedIn("demo");
    EXPECT_EQ(owner->tarefa("getAuditBens", {1201})["result"].size(), 240u);
    EXPECT_EQ(owner->tarefa("get", {1201})["result"]["status"], 0);

    // The list names the user's own tasks and the unassigned ones, not others'.
    const auto listed = [](Caller &c) {
        std::vector<qint64> ids;
        const Json answer = c.tarefa("getList", Json::array({nullptr}));
        for (const Json &t : answer["result"]["data"])
            ids.push_back(t["id"].get<qint64>());
        return ids;
    };
    const std::vector<qint64> othersList = listed(*other);
    EXPECT_EQ(std::count(othersList.begin(), othersList.end(), 1201), 0);
    EXPECT_EQ(std::count(othersList.begin(), othersList.end(), 1202), 1);
    const std::vector<qint64> ownersList = listed(*owner);
    EXPECT_EQ(std::count(ownersList.begin(), ownersList.end(), 1201), 1);
    EXPECT_EQ(std::count(ownersList.begin(), ownersList.end(), 1202), 1);
}

TEST_P(ServerLimits, NumbersOutOfRangeAreRefusedNotTruncated)
{
    const auto c = loggedIn("demo");
    const qint64 tarefa = c->tarefa("newTarefa", {"lev", "estados"})["result"]["id"];

    // 4294967596 is 300 (terminated) in the low 32 bits.
    const Json status = c->tarefa("setTarefaStatus", {tarefa, 4294967596LL, ""})["result"];
    EXPECT_EQ(status["success"], false);
    EXPECT_EQ(status["msg"], "Estado de tarefa desconhecido: 4294967596");
    EXPECT_EQ(c->tarefa("setTarefaStatusManual", {std::to_string(tarefa), "0", "4294967596"})["result"]["success"],
              false);
    EXPECT_EQ(c->tarefa("get", {tarefa})["result"]["status"], 0);

    // Beyond the signed 64-bit range a number would wrap to a negative one.
    const Json wrapped = c->post(rpc("setTarefaStatus", Json::parse("[18446744073709551615, 300, \"\"]")));
    EXPECT_NE(messageOf(wrapped).find("argument 1 (Tarefa_id) must be an integer"), std::string::npos)
        << wrapped.dump();
}

TEST_P(ServerLimits, RecordsBatchesAndAnonymousBodiesAreBounded)
{
    const auto c = loggedIn("demo");
    // Megabytes go both ways below: a loaded machine may take longer than httplib's default 5 s.
    c->http().set_read_timeout(60, 0);
    c->http().set_write_timeout(60, 0);
    const qint64 tarefa = c->tarefa("newTarefa", {"lev", "limites"})["result"]["id"];

    const Json big =
        c->tarefa("putTarefaBem", {tarefa, "BIG", record({{"Tipo_id", "Mesa"}, {"obs", std::string(70000, 'x')}})});
    EXPECT_NE(messageOf(big).find("; o máximo é 65536."), std::string::npos) << messageOf(big);
    Json members = {{"Tipo_id", "Mesa"}};
    for (int i = 0; i < 300000; ++i)
        members["m" + std::to_string(i)] = i;
    EXPECT_TRUE(isException(c->tarefa("putTarefaBem", {tarefa, "WIDE", record(members)})));
    EXPECT_EQ(c->tarefa("putTarefaBem",
                        {tarefa, "FITS",
                         record({{"Tipo_id", "Mesa"}, {"obs", std::string(40000, 'x')}})})["result"]["success"],
              true);
    EXPECT_EQ(c->tarefa("getTarefaBens", {{{"Tarefa_id", tarefa}}})["result"].size(), 1u);

    const auto batch = [&](int calls) {
        std::string body = "[";
        for (int i = 0; i < calls; ++i)
            body += (i ? "," : "") + rpc("getAuditBens", {1202}, i + 1);
        return c->post(body + "]");
    };
    EXPECT_EQ(batch(25).size(), 25u);
    EXPECT_EQ(messageOf(batch(26)), "A batch may hold at most 25 calls, this one holds 26");

    // Without a session only a small body is taken, and a large one is not even read.
    Caller anonymous(server->port());
    const std::string padded = Json{{"action", "appSessionAPI"},
                                    {"method", "doAuth"},
                                    {"type", "rpc"},
                                    {"tid", 1},
                                    {"data", {"demo", "demo", std::string(40000, 'x')}}}
                                   .dump();
    EXPECT_EQ(messageOf(anonymous.post(padded)), "A request before login may hold at most 32768 bytes; log in first");
    const int fd = connectTo(server->port());
    const std::string head = "POST /app.direct HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: 60000000\r\n\r\n";
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_NE(answer.find("before login"), std::string::npos) << answer;
}

TEST_P(ServerLimits, ABatchChecksOnePasswordAndItsAnswerIsBounded)
{
    // 25 logins in one request: one password is checked, the others are refused unread.
    std::string logins = "[";
    for (int i = 0; i < 25; ++i)
        logins += (i ? "," : "") + Json{{"action", "appSessionAPI"},
                                        {"method", "doAuth"},
                                        {"type", "rpc"},
                                        {"tid", i + 1},
                                        {"data", {"demo", "errada", "x"}}}
                                       .dump();
    Caller anonymous(server->port());
    const Json refused = anonymous.post(logins + "]");
    ASSERT_EQ(refused.size(), 25u) << refused.dump();
    EXPECT_EQ(messageOf(refused[0]), "Nome de utilizador ou palavra-passe incorrectos.");
    for (size_t i = 1; i < refused.size(); ++i)
        EXPECT_EQ(messageOf(refused[i]), "A request may hold at most one appSessionAPI.doAuth call") << i;

    // 25 reads of a task of 30 records of 60 KB would answer 45 MB: the answer stops past 32 MB.
    const auto c = loggedIn("demo");
    c->http().set_read_timeout(120, 0);
    const qint64 tarefa = c->tarefa("newTarefa", {"lev", "resposta grande"})["result"]["id"];
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(c->tarefa("putTarefaBem",
                            {tarefa, "BIG-" + std::to_string(i),
                             record({{"Tipo_id", "Mesa"}, {"obs", std::string(60000, 'x')}})})["result"]["success"],
                  true);
    std::string reads = "[";
    for (int i = 0; i < 25; ++i)
        reads += (i ? "," : "") + rpc("getTarefaBens", {{{"Tarefa_id", tarefa}}}, i + 1);
    const Json answers = c->post(reads + "]");
    ASSERT_EQ(answers.size(), 25u);
    size_t served = 0;
    while (served < answers.size() && answers[served]["type"] == "rpc")
        ++served;
    // Each read answers about 1.8 MB: the bound falls after the 18th.
    EXPECT_GE(served, 17u);
    EXPECT_LE(served, 20u);
    for (size_t i = served; i < answers.size(); ++i) {
        EXPECT_EQ(messageOf(answers[i]), "The batch's answer grew past 33554432 bytes; this call was not run") << i;
        EXPECT_EQ(answers[i]["tid"], i + 1);
    }
}

TEST_P(ServerLimits, BodiesAreBoundedWhileTheyArriveChunkedOrNot)
{
    const auto c = loggedIn("demo");
    struct Case
    {
        const char *what;
        std::string path;
        bool session;
        bool chunked;
        size_t bytes; // sent, and the body never ends: the answer must not wait for it
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"chunked, no session", "/app.direct", false, true, 100 * 1024,
         "A request before login may hold at most 32768 bytes; log in first"},
        {"chunked, past the upload limit", "/app.direct", true, true, 3 * 1024 * 1024,
         "O pedido excede o tamanho m\\u00e1ximo permitido (1048576 bytes)"},
        {"declared past the upload limit", "/app.direct", true, false, 0,
         "O pedido excede o tamanho m\\u00e1ximo permitido (1048576 bytes)"},
        {"chunked error report past its limit", "/errorreport.php", false, true, 6 * 1024 * 1024, "HTTP/1.1 413"},
    };
    for (const Case &k : cases) {
        const int fd = connectTo(server->port());
        std::string head = "POST " + k.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        head += k.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: 3000000\r\n";
        if (k.session)
            head += "Cookie: " + c->cookie + "\r\nEntidade: 7\r\n";
        std::string body;
        const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
        while (body.size() < k.bytes)
            body += chunk;
        ASSERT_TRUE(sendAll(fd, head + "\r\n" + body)) << k.what;
        const std::string answer = readToEnd(fd);
        close(fd);
        EXPECT_NE(answer.find(k.answer), std::string::npos) << k.what << ": " << answer.substr(0, 300);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << k.what;
    }

    // A chunked body within its bound is read as any other.
    const std::string doAuth =
        R"({"action":"appSessionAPI","method":"doAuth","type":"rpc","tid":1,"data":["demo","demo","chunked"]})";
    const int fd = connectTo(server->port());
    std::string request = "POST /app.direct HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                          "Connection: close\r\n\r\n";
    for (size_t at = 0; at < doAuth.size(); at += 40) {
        const std::string piece = doAuth.substr(at, 40);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        request += size + piece + "\r\n";
    }
    ASSERT_TRUE(sendAll(fd, request + "0\r\n\r\n"));
    const std::string answer = readToEnd(fd);
    close(fd);
    EXPECT_NE(answer.find("Set-Cookie: ZORVSESSID="), std::string::npos) << answer.substr(0, 300);
}

TEST_P(ServerLimits, SlowClientsDoNotKeepOthersWaiting)
{
    // More slow connections than the server has workers, sending headers or a body a byte at a time.
    std::vector<std::unique_ptr<Trickler>> slow;
    for (int i = 0; i < 12; ++i)
        slow.push_back(std::make_unique<Trickler>(server->port(), i % 2 ? kSlowHeaders : kSlowBody));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    Caller c(server->port());
    c.http().set_read_timeout(30, 0);
    const Json login = c.login("demo", "demo");
    ASSERT_TRUE(login.is_object() && login["type"] == "rpc") << login.dump();
    EXPECT_EQ(c.tarefa("getNovasTarefasUtilizador", Json::array())["type"], "rpc");

    const auto allCut = [&] {
        return std::all_of(slow.begin(), slow.end(), [](const auto &t) { return t->cutByServer(); });
    };
    for (int i = 0; i < 100 && !allCut(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(allCut());
}

TEST(ServerConnections, IdleConnectionsAreLimitedPerAddressAndClosedWithoutARequest)
{
    ServerProcess server(freshDir("srv-conns"), {"--seed", "demo", "--connections-per-address", "8"});
    ASSERT_GT(server.port(), 0);
    // Far more idle connections than workers, from many addresses, eight from each.
    std::vector<int> idle;
    for (int i = 0; i < 400; ++i)
        idle.push_back(connectTo(server.port(), "127.0.9." + std::to_string(1 + i / 8)));
    ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
    // A ninth from one address is closed at once.
    const int ninth = connectTo(server.port(), "127.0.9.1");
    EXPECT_TRUE(closedByServer(ninth, 5000));
    close(ninth);

    // Others are answered meanwhile.
    EXPECT_EQ(loginFrom(server.port(), "127.0.0.1", "demo")["type"], "rpc");

    // Without a request head within a few seconds, the server lets them go.
    for (int fd : idle) {
        EXPECT_TRUE(closedByServer(fd, 15000));
        close(fd);
    }
}

// The allowance per address is kept in the database.
class ServerLogins : public ::testing::TestWithParam<Backend>
{
};
INSTANTIATE_TEST_SUITE_P(Backends, ServerLogins, ::testing::ValuesIn(backends()), backendName);

TEST_P(ServerLogins, PasswordChecksAreRationedPerAddress)
{
    const QString dir = freshDir("srv-logins");
    ServerProcess server(dir, {"--seed", "demo", "--login-burst", "3", "--logins-per-minute", "6"},
                         databaseFor(GetParam(), dir));
    ASSERT_GT(server.port(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(messageOf(loginFrom(server.port(), "127.0.0.1", "errada")),
                  "Nome de utilizador ou palavra-passe incorrectos.");
    // The allowance is spent: even the right password is refused, without being checked.
    const std::string refused = messageOf(loginFrom(server.port(), "127.0.0.1", "demo"));
    EXPECT_EQ(refused.rfind("Demasiadas tentativas de entrada a partir deste endereço; tente de novo dentro de ", 0),
              0u)
        << refused;
    // Another address has its own.
    EXPECT_EQ(loginFrom(server.port(), "127.0.0.2", "demo")["type"], "rpc");
}

// The allowance refills at its rate, up to the burst and no further; the
// time until the next check is told rounded up.
TEST(LoginThrottle, TheAllowanceRefillsAtItsRateUpToTheBurst)
{
    using namespace std::chrono_literals;
    LoginThrottle throttle(0.5, 2); // two at once, then one every 2 s
    const LoginThrottle::Clock::time_point start = LoginThrottle::Clock::now();
    const struct
    {
        std::chrono::milliseconds at;
        bool allowed;
        int retryAfter;
    } steps[] = {{0ms, true, 0},     {0ms, true, 0}, {0ms, false, 2}, {1500ms, false, 1}, {2000ms, true, 0},
                 {2000ms, false, 2}, {60s, true, 0}, {60s, true, 0},  {60s, false, 2}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.at.count());
        int retryAfter = 0;
        EXPECT_EQ(throttle.allow("10.0.0.1", retryAfter, start + s.at), s.allowed);
        EXPECT_EQ(retryAfter, s.retryAfter);
    }
}

// An IPv6 client is its /64; the addresses remembered are bounded, the one unseen longest going first.
TEST(LoginThrottle, ClientsAreIpv6Slash64sAndTheirNumberIsBounded)
{
    LoginThrottle throttle(0.001, 1, 2);
    int retryAfter = 0;
    EXPECT_TRUE(throttle.allow("2001:db8:1:2::1", retryAfter));
    EXPECT_FALSE(throttle.allow("2001:db8:1:2:ffff::9", retryAfter)) << "the same /64";
    EXPECT_TRUE(throttle.allow("2001:db8:1:3::1", retryAfter)) << "another /64";
    EXPECT_TRUE(throttle.allow("192.0.2.1", retryAfter)) << "a third client: the first is forgotten";
    EXPECT_TRUE(throttle.allow("2001:db8:1:2::7", retryAfter)) << "forgotten, its allowance is whole again";
    EXPECT_FALSE(throttle.allow("192.0.2.1", retryAfter)) << "still remembered";
}

TEST(ServerStop, EndsPromptlyWithRequestsInProgress)
{
    ServerProcess server(freshDir("srv-stop"));
    ASSERT_GT(server.port(), 0);
    std::vector<std::unique_ptr<Trickler>> slow;
    for (int i = 0; i < 4; ++i)
        slow.push_back(std::make_unique<Trickler>(server.port(), kSlowBody));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(server.terminate(8000));
}

} // namespace
