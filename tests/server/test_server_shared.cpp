// Several server processes on one PostgreSQL database and one folder of
// shared files: what one of them knows, every other one knows.
#include "postgres_cluster.h"
#include "server/storage/server_db.h"
#include "server_harness.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace zorv;
using namespace zorv::test;

namespace {

TEST(ServerProcesses, ShareSessionsFilesTheLoginAllowanceAndTheReportsBound)
{
    const QString first = freshDir("srv-shared-1"), second = freshDir("srv-shared-2"), files = freshDir("srv-files");
    const std::string database = databaseFor(Backend::Postgres, first);
    ASSERT_FALSE(database.empty());
    const QStringList args = {"--seed",  "demo", "--login-burst",       "3", "--logins-per-minute", "1",
                              "--files", files,  "--reports-folder-mb", "1"};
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

    // A record sent to one and its file sent to the other are one record with its file.
    const Json rec = {{"XRecData", {{"name", "Mesa"}, {"numeroInventario", 5}, {"TipoFicha_id", 2}}},
                      {"json", {{"Tipo_id", "Mesa"}, {"localizacao", "Sala 1"}}}};
    const qint64 bem = onA.tarefa("putTarefaBem", {1202, "SHARED-1", rec})["result"]["id"];
    ASSERT_GT(bem, 0);
    EXPECT_EQ(onB.upload(1202, "SHARED-1", "frente.jpg", "JPEG-BYTES")["result"]["success"], true);
    EXPECT_EQ(readFile(files + QString("/files/t1202/b%1/frente.jpg").arg(bem)), QByteArray("JPEG-BYTES"));
    EXPECT_EQ(onA.tarefa("refreshCounters", {"1202"})["result"]["numFiles"], 1);
    // One signing key pair for both: the second process found the first's.
    EXPECT_TRUE(QFile::exists(files + "/updates/signing.key"));
    EXPECT_FALSE(QFile::exists(first + "/updates") || QFile::exists(second + "/updates"));
    onB.call("appSessionAPI", "doLogff", Json::array());
    EXPECT_TRUE(isException(onA.call("appSessionAPI", "getSessionInfo", Json::array())));

    // One allowance per address across the processes: the first login above took one of three.
    const std::string wrong = "Nome de utilizador ou palavra-passe incorrectos.";
    EXPECT_EQ(messageOf(loginFrom(a.port(), "127.0.0.1", "errada")), wrong);
    EXPECT_EQ(messageOf(loginFrom(b.port(), "127.0.0.1", "errada")), wrong);
    EXPECT_EQ(messageOf(loginFrom(a.port(), "127.0.0.1", "demo")).rfind("Demasiadas tentativas", 0), 0u);
    EXPECT_EQ(messageOf(loginFrom(b.port(), "127.0.0.1", "demo")).rfind("Demasiadas tentativas", 0), 0u);
    EXPECT_EQ(loginFrom(b.port(), "127.0.0.2", "demo")["type"], "rpc");

    // One bound for the reports both receive at once: each makes room in its turn, counting what the other stored.
    const auto send = [](int port, char fill) {
        for (int i = 0; i < 6; ++i) {
            const std::string id = std::string(1, fill) + std::to_string(i);
            httplib::MultipartFormDataItems form = {{"ERRORFILE", std::string(300 * 1024, fill), id, ""}};
            auto res = httplib::Client("127.0.0.1", port).Post(("/errorreport.php?id=" + id).c_str(), form);
            EXPECT_TRUE(res && res->status == 200) << id;
        }
    };
    std::thread toA(send, a.port(), 'A'), toB(send, b.port(), 'B');
    toA.join();
    toB.join();
    qint64 held = 0;
    int kept = 0;
    for (const auto &entry : std::filesystem::directory_iterator(files.toStdString() + "/errorreports")) {
        held += static_cast<qint64>(entry.file_size());
        ++kept;
    }
    EXPECT_EQ(kept, 3);
    EXPECT_LE(held, 1024 * 1024);
    EXPECT_EQ(ServerDb(database).value("SELECT bytes FROM anonymous_folders WHERE folder='errorreports'"), held);
}

} // namespace

namespace {

TEST(ServerProcesses, StartedTogetherOnAnEmptyDatabaseBothComeUpSeededOnce)
{
    const QString dirs[] = {freshDir("srv-together-1"), freshDir("srv-together-2")};
    const std::string database = databaseFor(Backend::Postgres, dirs[0]);
    ASSERT_FALSE(database.empty());
    QProcess servers[2];
    for (int i = 0; i < 2; ++i) {
        servers[i].setProgram(serverProgram());
        servers[i].setArguments({"--data", dirs[i], "--port", "0", "--database", QString::fromStdString(database),
                                 "--seed", "demo", "--quiet"});
        servers[i].setProcessChannelMode(QProcess::MergedChannels);
        endWithTestProcess(servers[i]);
    }
    for (QProcess &server : servers)
        server.start();
    for (QProcess &server : servers) {
        QByteArray out;
        while (!out.contains("serving http://") && server.state() != QProcess::NotRunning)
            if (server.waitForReadyRead(60000))
                out += server.readAll();
            else
                break;
        EXPECT_TRUE(out.contains("serving http://")) << out.toStdString();
        server.terminate();
        server.waitForFinished(10000);
    }
    EXPECT_EQ(ServerDb(database).value("SELECT count(*) FROM users WHERE login='demo'"), 1);
}

} // namespace

namespace {

// The mark in a lock file's name (".part-<mark>.lock").
QString markOf(const QString &lockFile)
{
    return lockFile.mid(6, lockFile.size() - 6 - 5);
}

TEST(ServerProcesses, AStartingProcessRemovesTheFilesThatEndedProcessesBeganAndNoOthers)
{
    const QString files = freshDir("srv-begun-files");
    const QString dirs[] = {freshDir("srv-begun-1"), freshDir("srv-begun-2"), freshDir("srv-begun-3")};
    const std::string database = databaseFor(Backend::Postgres, dirs[0]);
    ASSERT_FALSE(database.empty());
    const QStringList args = {"--files", files};
    const auto locks = [&] { return QDir(files).entryList({".part-*.lock"}, QDir::Files | QDir::Hidden); };

    // Each process holds a lock file named after the mark its temporary files carry.
    ServerProcess running(dirs[0], args, database);
    ASSERT_GT(running.port(), 0);
    ASSERT_EQ(locks().size(), 1);
    const QString runningMark = markOf(locks()[0]);
    auto killed = std::make_unique<ServerProcess>(dirs[1], args, database);
    ASSERT_GT(killed->port(), 0);
    ASSERT_EQ(locks().size(), 2);
    QStringList others = locks();
    others.removeAll(".part-" + runningMark + ".lock");
    ASSERT_EQ(others.size(), 1);
    const QString killedMark = markOf(others[0]);
    ASSERT_NE(killedMark, runningMark);

    // Files each had begun where uploads, reports and update files are written; one process is killed.
    const auto begun = [&](const QString &mark) {
        return QStringList{files + "/files/.part-" + mark + "-0123456789ab",
                           files + "/errorreports/.part-" + mark + "-0123456789ab",
                           files + "/.part-" + mark + "-0123456789ab"};
    };
    for (const QString &path : begun(runningMark) + begun(killedMark))
        writeFile(path, "half");
    killed->killNow();
    killed.reset();

    // The next process to start removes the killed one's files and lock, and leaves the running one's.
    ServerProcess next(dirs[2], args, database);
    ASSERT_GT(next.port(), 0);
    for (const QString &path : begun(killedMark))
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    for (const QString &path : begun(runningMark))
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(locks().size(), 2);
    EXPECT_TRUE(locks().filter(killedMark).isEmpty());
    EXPECT_FALSE(locks().filter(runningMark).isEmpty());
    EXPECT_TRUE(next.outputWith("removed 3 temporary files").contains("removed 3 temporary files"));
}

} // namespace

namespace {

// Processes in zones twenty hours apart write in turn: the kept times are in
// the order they were written, and each process shows them in its own zone.
TEST(ServerProcesses, InDifferentTimeZonesKeepTimesInTheOrderTheyWereWritten)
{
    const QString first = freshDir("srv-zones-1"), second = freshDir("srv-zones-2");
    const std::string database = databaseFor(Backend::Postgres, first);
    ASSERT_FALSE(database.empty());
    ServerProcess east(first, {"--seed", "demo"}, database, QStringLiteral("EAST-10")),
        west(second, {"--seed", "demo"}, database, QStringLiteral("WEST+10"));
    ASSERT_GT(east.port(), 0);
    ASSERT_GT(west.port(), 0);
    Caller onEast(east.port()), onWest(west.port());
    ASSERT_EQ(onEast.login("demo", "demo")["type"], "rpc");
    ASSERT_EQ(onWest.login("demo", "demo")["type"], "rpc");
    const Json rec = {{"XRecData", {{"name", "Mesa"}, {"numeroInventario", 5}, {"TipoFicha_id", 2}}},
                      {"json", {{"Tipo_id", "Mesa"}, {"localizacao", "Sala 1"}}}};
    const qint64 tarefa = onEast.tarefa("newTarefa", {"lev", "fusos"})["result"]["id"];
    ASSERT_GT(tarefa, 0);
    Caller *const writers[] = {&onEast, &onWest, &onEast, &onWest};
    for (size_t i = 0; i < std::size(writers); ++i)
        ASSERT_EQ(writers[i]->tarefa("putTarefaBem", {tarefa, "Z" + std::to_string(i), rec})["result"]["success"], true)
            << i;

    // Sorted by the kept text (a tie within a second goes by the order of the ids): the order of writing.
    ServerDb db(database);
    auto q = db.query("SELECT xrec_id FROM bens WHERE tarefa_id=? ORDER BY updated, id", {sqlInt(tarefa)});
    std::string order;
    while (q->step())
        order += q->text(0).toStdString() + " ";
    EXPECT_EQ(order, "Z0 Z1 Z2 Z3 ");

    // The same record, as each process shows it: twenty hours apart.
    const auto shown = [tarefa](Caller &c) {
        const Json rows = c.tarefa("getTarefaBens", {{{"Tarefa_id", tarefa}}})["result"];
        QDateTime at = QDateTime::fromString(QString::fromStdString(rows.at(0).value("recDate", "")),
                                             QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        at.setTimeSpec(Qt::UTC); // the shown fields as they are, to count the hours between them
        return at;
    };
    const QDateTime inEast = shown(onEast), inWest = shown(onWest);
    ASSERT_TRUE(inEast.isValid() && inWest.isValid());
    EXPECT_EQ(inWest.secsTo(inEast), 20 * 3600);
}

} // namespace
