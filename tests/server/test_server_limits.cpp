// What one caller may ask of the server: its own tasks only, numbers in range,
// bounded records, batches and anonymous bodies, and no holding workers with a
// slow connection.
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

int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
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

class ServerLimits : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new ServerProcess(freshDir("srv-limits"), {"--seed", "demo", "--request-seconds", "2"});
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_GT(server->port(), 0); }
    std::unique_ptr<Caller> loggedIn(const std::string &user, const std::string &ent = "7")
    {
        auto c = std::make_unique<Caller>(server->port());
        EXPECT_FALSE(isException(c->login(user, "demo", ent)));
        return c;
    }
    static ServerProcess *server;
};
ServerProcess *ServerLimits::server = nullptr;

TEST_F(ServerLimits, ATaskAssignedToAUserIsRefusedToOthers)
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
}

TEST_F(ServerLimits, NumbersOutOfRangeAreRefusedNotTruncated)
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

TEST_F(ServerLimits, RecordsBatchesAndAnonymousBodiesAreBounded)
{
    const auto c = loggedIn("demo");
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

TEST_F(ServerLimits, SlowClientsDoNotKeepOthersWaiting)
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
