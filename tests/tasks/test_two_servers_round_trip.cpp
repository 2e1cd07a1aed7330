// Two zorv-server processes on one PostgreSQL database and one files folder,
// behind nginx with the packaged site (round robin over both). The field
// program audits a whole register and synchronises; one process is killed in
// the middle of the run while it works on a request of the program's: a batch
// of records some of which it has stored, or a photo it has received. The next
// run finishes on the other process, with the same session, and the server
// holds every record and every photo once, as the program has them.
#include "core/test_login_support.h"
#include "platform/paths.h"
#include "remote/ext_channel.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_rec.h"
#include "support/nginx_proxy.h"
#include "support/private_postgres.h"
#include "support/scripted_prompts.h"
#include "tasks/saved_record.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <sstream>
#include <thread>

using namespace zorv;

namespace {

const QString kSamples = QStringLiteral(ZORV_SOURCE_DIR "/server/samples/");

// Runs `zorv-server admin --data DIR --database DB --files DIR ...`; its output, failing the test on a refusal.
QString admin(const QStringList &where, const QStringList &args, const QByteArray &input = {})
{
    return test::adminOutput(where + args, input);
}

// The rows a query answers, each its columns as text.
std::vector<std::vector<std::string>> rowsOf(const std::string &database, const std::string &sql)
{
    std::vector<std::vector<std::string>> rows;
    PGconn *c = PQconnectdb(database.c_str());
    PGresult *r = PQexec(c, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(c);
    for (int i = 0; i < PQntuples(r); ++i) {
        rows.emplace_back();
        for (int j = 0; j < PQnfields(r); ++j)
            rows.back().push_back(PQgetvalue(r, i, j));
    }
    PQclear(r);
    PQfinish(c);
    return rows;
}

std::string valueOf(const std::string &database, const std::string &sql)
{
    const auto rows = rowsOf(database, sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

// Whether the process `pid` has ended (a zombie not yet collected has).
bool ended(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

// The value of the session cookie among a channel's cookie lines.
QString sessionCookie(const QStringList &cookies)
{
    for (const QString &line : cookies)
        if (const QStringList cells = line.split('\t'); cells.size() >= 7 && cells[5] == "ZORVSESSID")
            return cells[6];
    return {};
}

// Where the run is when a process is killed: sending the records (in batches)
// or the photos (one a request).
enum class KillDuring
{
    Records,
    Photos
};

class TwoServersRoundTrip : public ::testing::TestWithParam<KillDuring>
{
};

TEST_P(TwoServersRoundTrip, AProcessKilledInTheMiddleOfASynchronisationLosesNothingAndRepeatsNothing)
{
    if (test::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs nginx-light)";
    test::PostgresCluster *cluster = test::PostgresCluster::shared();
    ASSERT_TRUE(cluster) << test::PostgresCluster::error().toStdString();
    constexpr int kRecords = 500, kPhotos = 20;

    ScriptedPrompts prompts;
    const QString root = test::freshDir(QStringLiteral("two-servers"));
    const QString files = root + "/files";
    const std::string database = cluster->database(root);
    const QStringList where = {"--data", root + "/admin", "--database", QString::fromStdString(database), "--files",
                               files};
    admin(where, {"add-entity", "--id", "5", "--name", "Município de Exemplo"});
    admin(where, {"add-user", "--login", "campo", "--name", "Equipa de Campo", "--entity", "5"}, "campo-2026\n");
    admin(where, {"load-forms", "--entity", "5", "--file", kSamples + "forms-demo.json"});
    ASSERT_TRUE(admin(where, {"import-register", "--entity", "5", "--file", kSamples + "register-500.csv", "--name",
                              "Auditoria 2026", "--user", "campo"})
                    .endsWith(": 500 assets imported\n"));

    // Each process names itself to the database, so that the test sees which one waits there.
    const QStringList serverArgs = {"--files", files, "--trusted-proxy", "127.0.0.1"};
    std::map<std::string, std::unique_ptr<test::ServerProcess>> servers;
    for (const char *name : {"zorv-a", "zorv-b"}) {
        servers[name] = std::make_unique<test::ServerProcess>(root + "/" + name, serverArgs,
                                                              database + " application_name=" + name);
        ASSERT_GT(servers[name]->port(), 0);
    }
    ASSERT_EQ(test::makeTestCertificates(root), QString());
    const int httpsPort = test::closedPort();
    const QByteArray site = test::packagedSite(
        QStringLiteral(ZORV_SOURCE_DIR),
        {httpsPort, true, test::closedPort(), {servers["zorv-a"]->port(), servers["zorv-b"]->port()}, root});
    ASSERT_FALSE(site.isEmpty()) << "the packaged nginx site changed its form";
    test::NginxProcess proxy(root + "/nginx", site, httpsPort);
    ASSERT_EQ(proxy.error(), QString());

    test::prepareProgramFolder(0);
    test::writeFile(platform::programFolder() + "/endpoint.ini",
                    "scheme=https\ndomain=127.0.0.1:" + QByteArray::number(httpsPort) + "\ncaFile=" + root.toUtf8() +
                        "/ca.pem\n");
    auto app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    TCommonLogin(*app, view).doLogin(QStringLiteral("campo"), QStringLiteral("campo-2026"));
    ASSERT_TRUE(app->EntDB);
    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    const QList<TTaskDownload::Item> offered = TTaskDownload::items(select.fetchAuditTasks());
    ASSERT_EQ(offered.size(), 1);
    TTaskDownload(*app, *select.sv()).download(offered[0]);
    const qint64 tarefa = offered[0].id.toLongLong();
    const std::string t = std::to_string(tarefa);

    // Every asset audited, every 25th with a photo of its own.
    std::map<std::pair<qint64, QString>, QByteArray> photos; // by inventory number and file name
    std::vector<qint64> numbers, withPhoto;                  // in the order the run sends them
    std::string killed;
    {
        TTarefaWorkspace ws(*app);
        ws.setTarefa_id(tarefa);
        ASSERT_EQ(ws.mt->recordCount(), kRecords);
        const Json rows = ws.tdb->query(QStringLiteral("SELECT id FROM TXRec ORDER BY numeroInventario"))["data"];
        ASSERT_EQ(rows.size(), size_t(kRecords));
        for (size_t i = 0; i < rows.size(); ++i) {
            auto rec = ws.tdb->getObject<TXRec>(QString::fromStdString(rows[i]["id"].get<std::string>()));
            ASSERT_TRUE(rec);
            rec->setAuditStatus(1);
            rec->setAuditDate(NowDT());
            rec->setAuditUser(app->User_id());
            rec->setAuditObs(QStringLiteral("Visto %1").arg(rec->numeroInventario()));
            const QString folder = pictureFolder(ws.folder, rec->numeroInventario());
            numbers.push_back(rec->numeroInventario());
            if (i % (kRecords / kPhotos) == 0) {
                QByteArray photo(100 * 1024 + static_cast<int>(i) * 97, Qt::Uninitialized);
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(photo.data()),
                                                      photo.size() / sizeof(quint32));
                test::writeFile(folder + "B0001_frente.jpg", photo);
                photos[{rec->numeroInventario(), QStringLiteral("B0001_frente.jpg")}] = photo;
                withPhoto.push_back(rec->numeroInventario());
            }
            test::storeAsSaved(*ws.tdb, *rec, folder);
        }
        ASSERT_EQ(photos.size(), size_t(kPhotos));
        TExtChannel &channel = ws.channel ? *ws.channel : *TExtChannel::getGlobalInstance();
        const QString session = sessionCookie(channel.cookies());
        ASSERT_FALSE(session.isEmpty());

        // Half-way through the records (or the photos), the row of an asset a few
        // calls ahead is held in the database. The process that receives that
        // asset's call does what comes before it (a batch's earlier records, the
        // photo's bytes) and waits for the row; it is killed there, and the row let
        // go. nginx answers that request 502 and does not pass it on (a POST that
        // reached a process); the later ones go to the process that is left.
        const bool duringRecords = GetParam() == KillDuring::Records;
        const qint64 held = duringRecords ? numbers[kRecords / 2 + 4] : withPhoto[kPhotos / 2 + 4];
        const qint64 from = duringRecords ? kRecords / 2 : kRecords + kPhotos / 2;
        std::thread killer;
        TTarefaSync first(*app, ws);
        first.onChange = [&](TTarefaSync::Change what) {
            if (what != TTarefaSync::Change::Summary || killer.joinable() || first.counters().XOK < from)
                return;
            PGconn *lock = PQconnectdb(database.c_str());
            PQclear(PQexec(lock, "BEGIN"));
            PGresult *r = PQexec(lock, ("SELECT id FROM bens WHERE tarefa_id=" + t +
                                        " AND numero_inventario=" + std::to_string(held) + " FOR UPDATE")
                                           .c_str());
            EXPECT_EQ(PQntuples(r), 1) << PQerrorMessage(lock);
            PQclear(r);
            killer = std::thread([&, lock] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (killed.empty() && std::chrono::steady_clock::now() < deadline) {
                    killed = valueOf(database, "SELECT application_name FROM pg_stat_activity WHERE "
                                               "wait_event_type='Lock' AND application_name LIKE 'zorv-%'");
                    if (killed.empty())
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                if (const auto it = servers.find(killed); it != servers.end()) {
                    it->second->killNow();
                    while (!ended(it->second->pid()) && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                PQclear(PQexec(lock, "ROLLBACK"));
                PQfinish(lock);
            });
        };
        std::map<std::string, qsizetype> served;
        for (auto &[name, server] : servers)
            served[name] = server->outputWith("POST /app.direct 200").count("POST /app.direct 200");
        EXPECT_FALSE(first.process());
        ASSERT_TRUE(killer.joinable()) << "the run never came half-way";
        killer.join();
        ASSERT_TRUE(servers.count(killed)) << "no process waited for the held row";
        for (auto &[name, server] : servers)
            EXPECT_GT(server->outputWith("POST /app.direct 200").count("POST /app.direct 200"), served[name])
                << name << " served its share of the run (round robin)";
        const QStringList failed = first.errorLines();
        EXPECT_EQ(failed.size(), duringRecords ? first.batchSize : 1) << failed.join('\n').toStdString();
        EXPECT_EQ(failed.filter("502").size(), failed.size()) << failed.join('\n').toStdString();
        EXPECT_EQ(first.counters().XOK, kRecords + kPhotos - failed.size());

        // The next run sends what was not confirmed, on the process that is left, in the same session.
        TTarefaSync second(*app, ws);
        EXPECT_TRUE(second.process());
        EXPECT_TRUE(second.errorLines().isEmpty()) << second.errorLines().join('\n').toStdString();
        EXPECT_EQ(second.counters().XOK, failed.size());
        EXPECT_EQ(ws.countPendingSync(), 0);
        EXPECT_EQ(sessionCookie(channel.cookies()), session);
    }
    EXPECT_EQ(prompts.count(Prompts::Kind::Password), 0) << "no new login was asked for";
    // The killed process started again, as its service is, clears what it had begun (a photo half-received).
    servers[killed] = std::make_unique<test::ServerProcess>(root + "/" + QString::fromStdString(killed), serverArgs,
                                                            database + " application_name=" + killed);
    ASSERT_GT(servers[killed]->port(), 0);
    app.reset();
    TExtChannel::setGlobalInstance(nullptr);
    platform::setProgramFolderOverride(QString());
    EXPECT_EQ(valueOf(database, "SELECT count(*) FROM sessions"), "1");
    EXPECT_EQ(proxy.accessLog().count("\"POST /app.direct HTTP/1.1\" 502"), 1);

    // Every record once, as audited.
    EXPECT_EQ(rowsOf(database, "SELECT count(*), count(DISTINCT xrec_id), count(DISTINCT numero_inventario), "
                               "sum(deleted) FROM bens WHERE tarefa_id=" +
                                   t),
              (std::vector<std::vector<std::string>>{{"500", "500", "500", "0"}}));
    EXPECT_EQ(valueOf(database, "SELECT count(*) FROM bens WHERE tarefa_id=" + t +
                                    " AND xrec_data::json->>'auditStatus'='1' AND "
                                    "xrec_data::json->>'auditObs'='Visto '||numero_inventario"),
              "500");

    // Every photo once, byte for byte, in the shared folder, and nothing else there.
    const auto stored = rowsOf(database, "SELECT b.numero_inventario, f.filename, f.size, b.id FROM bem_files f "
                                         "JOIN bens b ON b.id=f.bem_id WHERE b.tarefa_id=" +
                                             t + " ORDER BY 1, 2");
    ASSERT_EQ(stored.size(), photos.size());
    for (const auto &row : stored) {
        const auto photo = photos.find({std::stoll(row[0]), QString::fromStdString(row[1])});
        ASSERT_NE(photo, photos.end()) << row[0] << " " << row[1];
        EXPECT_EQ(row[2], std::to_string(photo->second.size()));
        EXPECT_EQ(test::readFile(files + "/files/t" + QString::number(tarefa) + "/b" + QString::fromStdString(row[3]) +
                                 "/" + QString::fromStdString(row[1])),
                  photo->second)
            << row[0];
    }
    QStringList onDisk;
    for (QDirIterator it(files + "/files", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        onDisk << it.next().mid(files.size());
    EXPECT_EQ(onDisk.size(), kPhotos) << onDisk.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(KillDuring, TwoServersRoundTrip, ::testing::Values(KillDuring::Records, KillDuring::Photos),
                         [](const ::testing::TestParamInfo<KillDuring> &info) {
                             return info.param == KillDuring::Records ? "Records" : "Photos";
                         });

} // namespace
