// The field program against zorv-server behind Debian's nginx with the site
// configuration the server's package ships: HTTPS with a certificate of the
// organisation's own CA, which the program trusts through endpoint.ini's caFile.
#include "core/test_login_support.h"
#include "platform/paths.h"
#include "remote/ext_channel.h"
#include "server/server_harness.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_rec.h"
#include "support/scripted_prompts.h"
#include "tasks/saved_record.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zorv;

namespace {

// Runs a program to its end; whether it succeeded (its output goes to the test's log otherwise).
bool run(const QString &program, const QStringList &args, const QString &folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                      << p.readAll().toStdString();
    return ok;
}

// A test CA and a certificate it signed for 127.0.0.1, in `folder`: ca.pem, server.pem, server.key.
bool makeCertificates(const QString &folder)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    test::writeFile(folder + "/server.ext", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                                            "extendedKeyUsage=serverAuth\n");
    return !openssl.isEmpty() &&
           run(openssl,
               QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=ZORV Test CA",
                               "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"},
               folder) &&
           run(openssl,
               QStringList{"req"} + ec +
                   QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
               folder) &&
           run(openssl,
               {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                "server.pem", "-days", "2", "-extfile", "server.ext"},
               folder);
}

// The packaged site with this test's ports and certificate; empty when one of them was not where expected.
QByteArray siteConfig(const QString &folder, int httpsPort, int httpPort, int serverPort)
{
    QByteArray site = test::readFile(QStringLiteral(ZORV_SOURCE_DIR "/packaging/server/nginx-zorv-server.conf"));
    const QList<std::pair<QByteArray, QByteArray>> changes = {
        {"server 127.0.0.1:8080;", "server 127.0.0.1:" + QByteArray::number(serverPort) + ";"},
        {"listen 443 ssl;", "listen 127.0.0.1:" + QByteArray::number(httpsPort) + " ssl;"},
        {"listen [::]:443 ssl;", ""},
        {"listen 80;", "listen 127.0.0.1:" + QByteArray::number(httpPort) + ";"},
        {"listen [::]:80;", ""},
        {"/etc/ssl/certs/zorv.example.org.pem", (folder + "/server.pem").toUtf8()},
        {"/etc/ssl/private/zorv.example.org.key", (folder + "/server.key").toUtf8()},
    };
    for (const auto &[from, to] : changes) {
        if (!site.contains(from))
            return {};
        site.replace(from, to);
    }
    return site;
}

TEST(TlsProxyRoundTrip, TheProgramLogsInDownloadsAndSynchronisesThroughNginxOverHttps)
{
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/local/sbin"});
    if (nginx.isEmpty())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs nginx-light)";
    ScriptedPrompts prompts;
    const QString root = test::freshDir(QStringLiteral("tls-proxy"));
    ASSERT_TRUE(makeCertificates(root));

    test::ServerProcess server(root + "/server", {"--seed", "demo", "--trusted-proxy", "127.0.0.1"});
    ASSERT_GT(server.port(), 0);
    const int httpsPort = test::closedPort();
    const QByteArray site = siteConfig(root, httpsPort, test::closedPort(), server.port());
    ASSERT_FALSE(site.isEmpty()) << "the packaged nginx site changed its form";
    test::writeFile(root + "/site.conf", site);
    const QByteArray temp = (root + "/nginx-temp/").toUtf8();
    test::writeFile(root + "/nginx.conf",
                    QByteArray(geteuid() == 0 ? "user root;\n" : "") + "pid " + root.toUtf8() +
                        "/nginx.pid;\nerror_log " + root.toUtf8() +
                        "/nginx-error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log " + root.toUtf8() +
                        "/nginx-access.log;\n  client_body_temp_path " + temp + "body;\n  proxy_temp_path " + temp +
                        "proxy;\n  fastcgi_temp_path " + temp + "fastcgi;\n  uwsgi_temp_path " + temp +
                        "uwsgi;\n  scgi_temp_path " + temp + "scgi;\n  include " + root.toUtf8() + "/site.conf;\n}\n");
    QDir().mkpath(root + "/nginx-temp");
    QProcess proxy;
    proxy.setProcessChannelMode(QProcess::MergedChannels);
    test::endWithTestProcess(proxy);
    proxy.start(nginx, {"-p", root, "-c", root + "/nginx.conf", "-e", root + "/nginx-error.log", "-g", "daemon off;"});
    ASSERT_TRUE(proxy.waitForStarted(10000));
    bool listening = false;
    for (int i = 0; i < 100 && !listening && proxy.state() == QProcess::Running; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(httpsPort));
        listening = probe.waitForConnected(100);
        if (!listening)
            QThread::msleep(50);
    }
    ASSERT_TRUE(listening) << proxy.readAll().toStdString() << test::readFile(root + "/nginx-error.log").toStdString();

    test::prepareProgramFolder(0);
    const QByteArray endpoint = "scheme=https\ndomain=127.0.0.1:" + QByteArray::number(httpsPort) + "\n";
    // Without its CA the program refuses the server: certificates are checked.
    test::writeFile(platform::programFolder() + "/endpoint.ini", endpoint);
    {
        auto app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        test::errorOf([&] { TCommonLogin(*app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo")); });
        EXPECT_FALSE(app->EntDB);
    }
    TExtChannel::setGlobalInstance(nullptr);
    test::writeFile(platform::programFolder() + "/endpoint.ini", endpoint + "caFile=" + root.toUtf8() + "/ca.pem\n");

    auto app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    TCommonLogin(*app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
    ASSERT_TRUE(app->EntDB);

    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    const QList<TTaskDownload::Item> offered = TTaskDownload::items(select.fetchAuditTasks());
    ASSERT_FALSE(offered.isEmpty());
    TTaskDownload(*app, *select.sv()).download(offered[0]);
    {
        TTarefaWorkspace ws(*app);
        ws.setTarefa_id(offered[0].id.toLongLong());
        ASSERT_GT(ws.mt->recordCount(), 0);
        const Json first = ws.tdb->query(QStringLiteral("SELECT id, numeroInventario FROM TXRec LIMIT 1"))["data"][0];
        auto rec = ws.tdb->getObject<TXRec>(QString::fromStdString(first["id"].get<std::string>()));
        ASSERT_TRUE(rec);
        rec->setAuditStatus(1);
        rec->setAuditDate(NowDT());
        rec->setAuditUser(app->User_id());
        rec->setAuditObs(QStringLiteral("Visto através do proxy"));
        const QString folder = pictureFolder(ws.folder, rec->numeroInventario());
        test::writeFile(folder + QStringLiteral("B0001_frente.jpg"), QByteArray(300 * 1024, 'j'));
        test::storeAsSaved(*ws.tdb, *rec, folder);
        TTarefaSync sync(*app, ws);
        EXPECT_TRUE(sync.process());
        EXPECT_TRUE(sync.errorLines().isEmpty()) << sync.errorLines().join('\n').toStdString();
    }
    app.reset();
    TExtChannel::setGlobalInstance(nullptr);
    platform::setProgramFolderOverride(QString());

    // Everything went through nginx.
    const QByteArray access = test::readFile(root + "/nginx-access.log");
    EXPECT_GE(access.count("POST /app.direct HTTP/1.1\" 200"), 4) << access.toStdString();
    proxy.terminate();
    proxy.waitForFinished(10000);
}

} // namespace
