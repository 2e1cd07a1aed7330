// Two zorv-server processes on one PostgreSQL database and one files folder,
// behind nginx with the packaged site (round robin over both). The field
// program audits a whole register and synchronises; one process is killed in
// the middle of the run with a request of the program's in its hands. The next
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
    QProcess p;
    p.start(test::serverProgram(), QStringList{"admin"} + where + args);
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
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

// Whether a connection accepted on 127.0.0.1:`port` holds bytes its server has
// not read yet: a request is waiting in the hands of that server.
bool requestWaitingAt(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    const QString local = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues;
        const auto colon = queues.find(':');
        if (QString::fromStdString(localAddress).endsWith(local) && state == "01" && colon != std::string::npos &&
            std::stoll(queues.substr(colon + 1), nullptr, 16) > 0)
            return true;
    }
    return false;
}

// The value of the session cookie among a channel's cookie lines.
QString sessionCookie(const QStringList &cookies)
{
    for (const QString &line : cookies)
        if (const QStringList cells = line.split('\t'); cells.size() >= 7 && cells[5] == "ZORVSESSID")
            return cells[6];
    return {};
}

TEST(TwoServersRoundTrip, AProcessKilledInTheMiddleOfASynchronisationLosesNothingAndRepeatsNothing)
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

    const QStringList serverArgs = {"--files", files, "--trusted-proxy", "127.0.0.1"};
    test::ServerProcess a(root + "/a", serverArgs, database), b(root + "/b", serverArgs, database);
    ASSERT_GT(a.port(), 0);
    ASSERT_GT(b.port(), 0);
    ASSERT_EQ(test::makeTestCertificates(root), QString());
    const int httpsPort = test::closedPort();
    const QByteArray site = test::packagedSite(QStringLiteral(ZORV_SOURCE_DIR),
                                               {httpsPort, true, test::closedPort(), {a.port(), b.port()}, root});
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

    // Every asset audited, every 25th with a photo of its own.
    std::map<std::pair<qint64, QString>, QByteArray> photos; // by inventory number and file name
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
            if (i % (kRecords / kPhotos) == 0) {
                QByteArray photo(100 * 1024 + static_cast<int>(i) * 97, Qt::Uninitialized);
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(photo.data()),
                                                      photo.size() / sizeof(quint32));
                test::writeFile(folder + "B0001_frente.jpg", photo);
                photos[{rec->numeroInventario(), QStringLiteral("B0001_frente.jpg")}] = photo;
            }
            test::storeAsSaved(*ws.tdb, *rec, folder);
        }
        ASSERT_EQ(photos.size(), size_t(kPhotos));
        TExtChannel &channel = ws.channel ? *ws.channel : *TExtChannel::getGlobalInstance();
        const QString session = sessionCookie(channel.cookies());
        ASSERT_FALSE(session.isEmpty());

        // Half-way through the photos, process b stops where it is; once nginx has
        // handed it the program's next request (its bytes wait in b's socket), b is
        // killed. nginx answers that request 502 and does not pass it on (a POST
        // that reached a process); the later ones go to a.
        std::thread killer;
        std::atomic<bool> caught{false};
        TTarefaSync first(*app, ws);
        first.onChange = [&](TTarefaSync::Change what) {
            if (what != TTarefaSync::Change::Summary || killer.joinable() ||
                first.counters().XOK < kRecords + kPhotos / 2)
                return;
            ::kill(static_cast<pid_t>(b.pid()), SIGSTOP);
            killer = std::thread([&caught, pid = b.pid(), port = b.port()] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!requestWaitingAt(port) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                caught = requestWaitingAt(port);
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            });
        };
        const qsizetype servedByB = b.outputWith("POST /app.direct 200").count("POST /app.direct 200");
        EXPECT_FALSE(first.process());
        EXPECT_GT(b.outputWith("POST /app.direct 200").count("POST /app.direct 200"), servedByB)
            << "round robin: b served its share of the run until it was stopped";
        ASSERT_TRUE(killer.joinable()) << "the run never came half-way through the photos";
        killer.join();
        EXPECT_TRUE(caught) << "no request of the program reached process b after it stopped";
        EXPECT_EQ(first.errorLines().size(), 1) << first.errorLines().join('\n').toStdString();
        EXPECT_TRUE(first.errorLines().value(0).contains("502")) << first.errorLines().join('\n').toStdString();
        EXPECT_EQ(first.counters().XOK, kRecords + kPhotos - 1);

        // The next run sends what was not confirmed, on the process that is left, in the same session.
        TTarefaSync second(*app, ws);
        EXPECT_TRUE(second.process());
        EXPECT_TRUE(second.errorLines().isEmpty()) << second.errorLines().join('\n').toStdString();
        EXPECT_EQ(second.counters().XOK, 1);
        EXPECT_EQ(ws.countPendingSync(), 0);
        EXPECT_EQ(sessionCookie(channel.cookies()), session);
    }
    EXPECT_EQ(prompts.count(Prompts::Kind::Password), 0) << "no new login was asked for";
    app.reset();
    TExtChannel::setGlobalInstance(nullptr);
    platform::setProgramFolderOverride(QString());
    EXPECT_EQ(valueOf(database, "SELECT count(*) FROM sessions"), "1");
    EXPECT_EQ(proxy.accessLog().count("\"POST /app.direct HTTP/1.1\" 502"), 1);

    // Every record once, as audited.
    const std::string t = std::to_string(tarefa);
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

} // namespace
