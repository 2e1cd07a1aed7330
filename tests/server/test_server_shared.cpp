// Several server processes on one PostgreSQL database: what one of them
// knows, every other one knows.
#include "postgres_cluster.h"
#include "server_harness.h"

#include <gtest/gtest.h>

using namespace zorv;
using namespace zorv::test;

namespace {

TEST(ServerProcesses, ShareSessionsAndTheLoginAllowance)
{
    const QString first = freshDir("srv-shared-1"), second = freshDir("srv-shared-2");
    const std::string database = databaseFor(Backend::Postgres, first);
    ASSERT_FALSE(database.empty());
    const QStringList args = {"--seed", "demo", "--login-burst", "3", "--logins-per-minute", "1"};
    ServerProcess a(first, args, database), b(second, args, database);
    ASSERT_GT(a.port(), 0);
    ASSERT_GT(b.port(), 0);

    // A session opened on one process is good on the other, and ends there for both.
    Caller onA(a.port());
    ASSERT_EQ(onA.login("demo", "demo")["type"], "rpc");
    Caller onB(b.port());
    onB.cookie = onA.cookie;
    onB.entidade = onA.entidade;
    EXPECT_EQ(onB.call("appSessionAPI", "getSessionInfo", Json::array())["type"], "rpc");
    onB.call("appSessionAPI", "doLogff", Json::array());
    EXPECT_TRUE(isException(onA.call("appSessionAPI", "getSessionInfo", Json::array())));

    // One allowance per address across the processes: the first login above took one of three.
    const std::string wrong = "Nome de utilizador ou palavra-passe incorrectos.";
    EXPECT_EQ(messageOf(loginFrom(a.port(), "127.0.0.1", "errada")), wrong);
    EXPECT_EQ(messageOf(loginFrom(b.port(), "127.0.0.1", "errada")), wrong);
    EXPECT_EQ(messageOf(loginFrom(a.port(), "127.0.0.1", "demo")).rfind("Demasiadas tentativas", 0), 0u);
    EXPECT_EQ(messageOf(loginFrom(b.port(), "127.0.0.1", "demo")).rfind("Demasiadas tentativas", 0), 0u);
    EXPECT_EQ(loginFrom(b.port(), "127.0.0.2", "demo")["type"], "rpc");
}

} // namespace
