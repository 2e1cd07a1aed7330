// An organisation's own data through the whole cycle: a fresh server folder
// (no demonstration) filled with zorv-server admin, its register audited in
// the field program, and the audit back out in the task's export.
#include "core/test_login_support.h"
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

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

const QString kSamples = QStringLiteral(ZORV_SOURCE_DIR "/server/samples/");

// Runs `zorv-server admin --data DIR ...`; answers its output, failing the test on a refusal.
QString admin(const QString &data, const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(test::serverProgram(), QStringList{"admin", "--data", data} + args);
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(RegisterRoundTrip, AnImportedRegisterIsAuditedInTheFieldAndComesBackInTheExport)
{
    ScriptedPrompts prompts;
    const QString root = test::freshDir(QStringLiteral("round-trip"));
    const QString data = root + QStringLiteral("/server");
    admin(data, {"add-entity", "--id", "5", "--name", "Município de Exemplo"});
    admin(data, {"add-user", "--login", "campo", "--name", "Equipa de Campo", "--entity", "5"}, "campo-2026\n");
    admin(data, {"load-forms", "--entity", "5", "--file", kSamples + "forms-demo.json"});
    EXPECT_EQ(admin(data, {"import-register", "--entity", "5", "--file", kSamples + "register-500.csv", "--name",
                           "Auditoria 2026", "--user", "campo"}),
              QStringLiteral("task 1 \"Auditoria 2026\": 500 assets imported\n"));

    test::ServerProcess server(data, {});
    ASSERT_GT(server.port(), 0);
    test::prepareProgramFolder(server.port());
    auto app = std::make_unique<TAppCommon>(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    TCommonLogin(*app, view).doLogin(QStringLiteral("campo"), QStringLiteral("campo-2026"));
    ASSERT_TRUE(app->EntDB);

    TTaskSelect select(*app, TExtChannel::getGlobalInstance());
    const QList<TTaskDownload::Item> offered = TTaskDownload::items(select.fetchAuditTasks());
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].name, QStringLiteral("Auditoria 2026"));
    EXPECT_EQ(offered[0].bens, QStringLiteral("500"));
    TTaskDownload(*app, *select.sv()).download(offered[0]);
    {
        TTarefaWorkspace ws(*app);
        ws.setTarefa_id(1);
        ASSERT_EQ(ws.mt->recordCount(), 500);
        EXPECT_EQ(ws.countPendingSync(), 0);

        // The first asset of the register, audited as the editor leaves it, with a photo.
        const QString id = QString::fromStdString(
            ws.tdb->query(QStringLiteral("SELECT id FROM TXRec WHERE numeroInventario='90001'"))["data"][0]["id"]
                .get<std::string>());
        auto rec = ws.tdb->getObject<TXRec>(id);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->etiq(), QStringLiteral("700001"));
        EXPECT_EQ(rec->json.value("marca", ""), "Lenovo");
        rec->setAuditStatus(1);
        rec->setAuditDate(NowDT());
        rec->setAuditUser(app->User_id());
        rec->setAuditObs(QStringLiteral("Encontrado no arquivo; etiqueta legível"));
        rec->json["estado"] = "Razoável";
        const QString folder = pictureFolder(ws.folder, 90001);
        test::writeFile(folder + QStringLiteral("B0001_frente.jpg"), QByteArray(1200, 'j'));
        test::storeAsSaved(*ws.tdb, *rec, folder);
        TTarefaSync sync(*app, ws);
        EXPECT_TRUE(sync.process());
        EXPECT_TRUE(sync.errorLines().isEmpty()) << sync.errorLines().join('\n').toStdString();
    }
    app.reset();
    TExtChannel::setGlobalInstance(nullptr);
    platform::setProgramFolderOverride(QString());

    admin(data, {"export-task", "--task", "1", "--out", root + "/export"});
    const QStringList lines = QString::fromUtf8(test::readFile(root + "/export/records.csv")).split("\r\n");
    ASSERT_EQ(lines.size(), 502) << "the header, 500 records and the empty end";
    const QString audited = lines.filter(QRegularExpression("^90001,")).value(0);
    EXPECT_TRUE(audited.contains(",Razoável,")) << audited.toStdString();
    EXPECT_TRUE(audited.contains(",1,") && audited.contains(",\"Encontrado no arquivo; etiqueta legível\",1,1,"))
        << audited.toStdString();
    EXPECT_TRUE(audited.endsWith(",item90001/B0001_frente.jpg")) << audited.toStdString();
    EXPECT_EQ(test::readFile(root + "/export/files/item90001/B0001_frente.jpg").size(), 1200);
    const QString untouched = lines.filter(QRegularExpression("^90002,")).value(0);
    EXPECT_TRUE(untouched.endsWith(",0,,,0,0,,")) << untouched.toStdString();
}

} // namespace
