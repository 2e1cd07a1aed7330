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
#include "support/nginx_proxy.h"
#include "support/scripted_prompts.h"
#include "tasks/saved_record.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

TEST(TlsProxyRoundTrip, TheProgramLogsInDownloadsAndSynchronisesThroughNginxOverHttps)
{
    if (test::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs nginx-light)";
    ScriptedPrompts prompts;
    const QString root = test::freshDir(QStringLiteral("tls-proxy"));
    // makeTestCertificates returns an empty string on success and the error text otherwise.
    ASSERT_EQ(test::makeTestCertificates(root), QString());

    test::ServerProcess server(root + "/server", {"--seed", "demo", "--trusted-proxy", "127.0.0.1"});
    ASSERT_GT(server.port(), 0);
    const int httpsPort = test::closedPort();
    const QByteArray site = test::packagedSite(QStringLiteral(ZORV_SOURCE_DIR),
                                               {httpsPort, true, test::closedPort(), {server.port()}, root});
    // An empty site means packagedSite could not fill in the packaged configuration.
    ASSERT_FALSE(site.isEmpty()) << "the packaged nginx site changed its form";
    test::NginxProcess proxy(root, site, httpsPort);
    ASSERT_EQ(proxy.error(), QString());

    test::prepareProgramFolder(0);
    const QByteArray endpoint = "scheme=https\ndomain=127.0.0.1:" + QByteArray::number(httpsPort) + "\n";
    // Without its CA the program refuses the server: certificates are checked.
    test::writeFile(platform::programFolder() + "/endpoint.ini", endpoint);
    {
        auto app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
        test::RecordingLoginView view;
        // errorOf swallows the refusal; what matters is that EntDB stays empty.
        test::errorOf([&] { TCommonLogin(*app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo")); });
        EXPECT_FALSE(app->EntDB);
    }
    // Cleared between the two logins, just as the fixtures' teardown clears it.
    TExtChannel::setGlobalInstance(nullptr);
    // The same endpoint as before, plus a caFile line pointing at the test CA.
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
        // The workspace is scoped so that it and the sync are destroyed before app.reset.
        TTarefaWorkspace ws(*app);
        ws.setTarefa_id(offered[0].id.toLongLong());
        ASSERT_GT(ws.mt->recordCount(), 0);
        // query returns an object whose "data" array holds rows; the id comes back as a string.
        const Json first = ws.tdb->query(QStringLiteral("SELECT id, numeroInventario FROM TXRec LIMIT 1"))["data"][0];
        auto rec = ws.tdb->getObject<TXRec>(QString::fromStdString(first["id"].get<std::string>()));
        ASSERT_TRUE(rec);
        rec->setAuditStatus(1);
        rec->setAuditDate(NowDT());
        rec->setAuditUser(app->User_id());
        rec->setAuditObs(QStringLiteral("Visto através do proxy"));
        const QString folder = pictureFolder(ws.folder, rec->numeroInventario());
        test::writeFile(folder + QStringLiteral("B0001_frente.jpg"), QByteArray(300 * 1024, 'j'));
        // storeAsSaved records the audited record together with its 300 KiB photo folder, so the
        // sync below sends both.
        test::storeAsSaved(*ws.tdb, *rec, folder);
        TTarefaSync sync(*app, ws);
        EXPECT_TRUE(sync.process());
        EXPECT_TRUE(sync.errorLines().isEmpty()) << sync.errorLines().join('\n').toStdString();
    }
    // Teardown happens before the access log is read.
    app.reset();
    TExtChannel::setGlobalInstance(nullptr);
    platform::setProgramFolderOverride(QString());

    // Everything went through nginx.
    const QByteArray access = proxy.accessLog();
    // At least four 200 answers to POST /app.direct in nginx's own log show that the calls went
    // through the proxy.
    EXPECT_GE(access.count("POST /app.direct HTTP/1.1\" 200"), 4) << access.toStdString();
}

} // namespace
