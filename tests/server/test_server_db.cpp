// The server's database seam: transactions that keep a check and its write
// together, readers that never wait for a writer, and the rules for a
// transaction begun inside another.

#include "postgres_cluster.h"
#include "server/server_error.h"
#include "server/storage/server_db.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zorv {
namespace {

class ServerDbTest : public ::testing::TestWithParam<test::Backend>
{
protected:
    void SetUp() override
    {
        const QString dir = test::freshDir(QStringLiteral("server-db"));
        const std::string database = test::databaseFor(GetParam(), dir);
        db = std::make_unique<ServerDb>(serverDatabase(dir.toStdString(), database));
        task = db->insert("INSERT INTO tarefas(entidade_id, name, tipo_tarefa, status, created, updated) "
                          "VALUES(7, 'counter', 'lev', 0, '', '')");
    }
    qint64 status() { return db->value("SELECT status FROM tarefas WHERE id=?", {sqlInt(task)}); }

    std::unique_ptr<ServerDb> db;
    qint64 task = 0;
};
INSTANTIATE_TEST_SUITE_P(Backends, ServerDbTest, ::testing::ValuesIn(test::backends()), test::backendName);

// Several threads each read a value, as a check does (the row held for the
// write), and write it back one higher: no increment may be lost.
TEST_P(ServerDbTest, AReadAndItsWriteInOneTransactionLoseNoUpdate)
{
    const int threads = 4, rounds = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                DbTransaction tr(*db);
                const qint64 seen = db->value(
                    (std::string("SELECT status FROM tarefas WHERE id=?") + db->dialect().forUpdate()).c_str(),
                    {sqlInt(task)});
                db->exec("UPDATE tarefas SET status=? WHERE id=?", {sqlInt(seen + 1), sqlInt(task)});
                tr.commit();
            }
        });
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(status(), threads * rounds);
}

// Threads that ask for blocks of numbers at once are each given their own.
TEST_P(ServerDbTest, BlocksOfIdsNeverOverlap)
{
    const int threads = 4, rounds = 20, size = 7;
    std::vector<std::vector<qint64>> firsts(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i)
                firsts[t].push_back(db->reserveIds("audit_bem_id", size));
        });
    for (auto &w : workers)
        w.join();
    std::vector<qint64> all;
    for (const auto &f : firsts)
        all.insert(all.end(), f.begin(), f.end());
    std::sort(all.begin(), all.end());
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i] - all[i - 1], size) << "blocks starting at " << all[i - 1] << " and " << all[i];
}

// A reader on another thread goes on while a write transaction is open, and sees what was committed before it.
TEST_P(ServerDbTest, ReadersDoNotWaitForAnOpenWriteTransaction)
{
    std::promise<void> written, release;
    std::thread writer([&] {
        DbTransaction tr(*db);
        db->exec("UPDATE tarefas SET status=5 WHERE id=?", {sqlInt(task)});
        written.set_value();
        release.get_future().wait();
        tr.commit();
    });
    written.get_future().wait();
    auto read = std::async(std::launch::async, [&] {
        const DbTransaction tr(*db, DbTransaction::Kind::Read);
        return status();
    });
    const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    writer.join();
    ASSERT_TRUE(answered) << "the reader waited for the writer";
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(status(), 5);
}

TEST_P(ServerDbTest, ATransactionInsideAnotherJoinsIt)
{
    {
        // A write inside a read one is refused: it could fail only when another writer came first.
        const DbTransaction read(*db, DbTransaction::Kind::Read);
        EXPECT_THROW(DbTransaction(*db, DbTransaction::Kind::Write), std::logic_error);
        EXPECT_THROW(db->exec("UPDATE tarefas SET status=1"), std::logic_error);
    }
    {
        // The inner one's writes are the outer one's: they stay when the outer commits.
        DbTransaction outer(*db);
        {
            DbTransaction inner(*db);
            db->exec("UPDATE tarefas SET status=2 WHERE id=?", {sqlInt(task)});
            inner.commit();
        }
        outer.commit();
    }
    EXPECT_EQ(status(), 2);
    {
        // An inner one that ends uncommitted takes the outer one's writes with it.
        DbTransaction outer(*db);
        db->exec("UPDATE tarefas SET status=3 WHERE id=?", {sqlInt(task)});
        {
            const DbTransaction inner(*db);
        }
        EXPECT_THROW(outer.commit(), EServerError);
    }
    EXPECT_EQ(status(), 2);
}

} // namespace
} // namespace zorv
