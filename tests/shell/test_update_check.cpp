// The header's update check against zorv-server: " OK" for the running version, the
// offer to start the updater for any other, nothing when the server cannot be reached.
#include "foundation/app_id.h"
#include "foundation/log.h"
#include "server/server_harness.h"
#include "shell_fixtures.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <gtest/gtest.h>

using namespace zorv;
using namespace zorv::test;

namespace {

// The question expected when the server reports a version other than the running one and an
// updater file exists beside the program.
const QString kOffer =
    QStringLiteral("NOVA ACTUALIZAÇÃO DISPONÍVEL\r\rEstá disponível uma nova versão desta aplicação (versão 1.0.0.0) - "
                   "deseja executar o programa de instalação agora?\r\r(Pode actualizar manualmente mais tarde: "
                   "Execute o \"Refrex\" no grupo de programas \"ZORV\")");

// A context whose endpoint.ini names the server, with the real header.
class UpdateCheckTest : public ::testing::Test
{
protected:
    // Builds the application context in a fresh program folder whose endpoint.ini names domain,
    // with a fresh data directory through XDG_DATA_HOME.
    void startContext(const QString &domain)
    {
        program = freshDir(QStringLiteral("program"));
        writeFile(program + "/endpoint.ini", "domain=" + domain.toUtf8() + "\n");
        platform::setProgramFolderOverride(program);
        qputenv("XDG_DATA_HOME", freshDir(QStringLiteral("data")).toUtf8());
        log::init(QCoreApplication::applicationFilePath());
        // The factory is set before init so that the context creates the real header class, which
        // the qobject_cast below relies on.
        TAppCommon::setHeaderFactory([] { return std::make_unique<TCommonHeaderForm>(); });
        owned = TAppCommon::init(QStringLiteral("ZORVFieldApp"));
        app = owned.get();
        header = qobject_cast<TCommonHeaderForm *>(app->header.get());
        // The header is tied to a visible window; whether that window closes is how the tests see
        // the updater flow.
        mainWindow.show();
        header->setMainForm(&mainWindow);
    }
    // Starts a server whose version file for the application holds the given version, then points
    // the context at the server's port.
    void startServer(const QByteArray &version)
    {
        const QString data = freshDir(QStringLiteral("server"));
        writeFile(data + "/updates/zorvfieldapp.version", version + "\n");
        server = std::make_unique<ServerProcess>(data);
        ASSERT_GT(server->port(), 0);
        startContext(QStringLiteral("127.0.0.1:%1").arg(server->port()));
    }
    // The context is released first, then the factory and the folder override are cleared so later
    // tests begin without them.
    void TearDown() override
    {
        owned.reset();
        TAppCommon::setHeaderFactory(nullptr);
        platform::setProgramFolderOverride(QString());
    }
    // The "wup" lines of the day.
    QString wupLog() const
    {
        // Joins the text of every log file in the log folder whose name matches the wup pattern.
        QString text;
        for (const QString &f : QDir(log::folder()).entryList({QStringLiteral("*.wup.*.vlog")}))
            text += QString::fromUtf8(readFile(QDir(log::folder()).filePath(f)));
        return text;
    }
    bool waitForOutcome()
    {
        // The check has ended once a VersionResult line is logged, whether or not the server
        // answered.
        return waitUntil([&] { return wupLog().contains(QLatin1String("VersionResult: ")); });
    }

    ScriptedPrompts prompts;
    QString program;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<TAppCommon> owned;
    TAppCommon *app = nullptr;
    TCommonHeaderForm *header = nullptr;
    QWidget mainWindow;
};

TEST_F(UpdateCheckTest, RunningVersionAddsOkToTheVersionLabel)
{
    // The server reports exactly the running version.
    startServer(appid::version().toUtf8());
    header->startUpdateCheck();
    // The version label gains " OK" once the server confirms the version, and no prompt is shown.
    ASSERT_TRUE(waitUntil([&] { return header->Label1->text().endsWith(QLatin1String(" OK")); }));
    EXPECT_EQ(header->Label1->text(), QStringLiteral("V ") + appid::version() + QStringLiteral(" OK"));
    EXPECT_TRUE(prompts.entries().isEmpty());
    EXPECT_TRUE(wupLog().contains(QStringLiteral("VersionResult: version=") + appid::version()));
    // The server's log line shows that the request carried the lowercased application id and the
    // running version.
    EXPECT_TRUE(server->outputWith("GET /refrex.php3")
                    .contains("GET /refrex.php3 200 id=zorvfieldapp appver=" + appid::version().toUtf8()));
}

TEST_F(UpdateCheckTest, OtherVersionOffersTheUpdaterEvenWhenOlder)
{
    // Any version other than the running one counts as new, including this older one.
    startServer("1.0.0.0");
    // An updater file beside the program turns the announcement into a question.
    writeFile(program + "/refrex", "#!/bin/sh\n");
    prompts.answerQuestion(false);
    header->startUpdateCheck();
    ASSERT_TRUE(waitUntil([&] { return prompts.count(Prompts::Kind::Question) == 1; }));
    EXPECT_EQ(prompts.entries().first(), (ScriptedPrompts::Entry{Prompts::Kind::Question, "ZORV Field App", kOffer}));
    // No: nothing changes.
    QCoreApplication::processEvents();
    EXPECT_EQ(header->Label1->text(), QStringLiteral("V ") + appid::version());
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST_F(UpdateCheckTest, YesStartsTheUpdaterBesideTheProgramAndCloses)
{
    startServer("1.0.0.0");
    // A stand-in updater that leaves a mark when it runs.
    const QString updater = program + "/refrex";
    writeFile(updater, "#!/bin/sh\ntouch \"$(dirname \"$0\")/refrex-started\"\n");
    // The script must be executable for the updater to start.
    QFile::setPermissions(updater, QFile::permissions(updater) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    prompts.answerQuestion(true);
    header->startUpdateCheck();
    // Yes closes the main window and starts the updater, which then creates its mark file next to
    // itself.
    ASSERT_TRUE(waitUntil([&] { return !mainWindow.isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(program + "/refrex-started"); }));

    // An updater that cannot be started: the program says so and stays open.
    TCommonHeaderForm other;
    QWidget window;
    window.show();
    other.setMainForm(&window);
    // Removing the execute permission makes the start fail.
    QFile::setPermissions(updater, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    prompts.answerQuestion(true);
    other.refrexresult(QStringLiteral("3.0.0.0"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    // The error names the updater's full path, and the window stays visible.
    EXPECT_EQ(prompts.texts(Prompts::Kind::Error),
              QStringList({QStringLiteral("Não foi possível executar o programa de instalação \"") + updater + "\"."}));
}

// An installed package has no updater beside the program: the new version is
// announced, with no offer to run an updater that is not there.
TEST_F(UpdateCheckTest, WithoutUpdaterTheNewVersionIsOnlyAnnounced)
{
    startServer("1.0.0.0");
    // No updater file is written here, so an information box is expected instead of a question.
    header->startUpdateCheck();
    ASSERT_TRUE(waitUntil([&] { return prompts.count(Prompts::Kind::Information) == 1; }));
    EXPECT_EQ(prompts.entries(),
              QList<ScriptedPrompts::Entry>({{Prompts::Kind::Information, "ZORV Field App",
                                              QStringLiteral("NOVA ACTUALIZAÇÃO DISPONÍVEL\r\rEstá disponível uma "
                                                             "nova versão desta aplicação (versão 1.0.0.0). Esta "
                                                             "instalação é actualizada pelo gestor de pacotes do "
                                                             "sistema: peça ao administrador deste computador que a "
                                                             "instale.")}}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST_F(UpdateCheckTest, UnreachableServerChangesNothing)
{
    // A server started and stopped inside this scope leaves a port that nothing listens on any
    // more.
    int closedPort = 0;
    {
        const QString data = freshDir(QStringLiteral("gone"));
        ServerProcess gone(data, {});
        closedPort = gone.port();
    }
    startContext(QStringLiteral("127.0.0.1:%1").arg(closedPort));
    header->startUpdateCheck();
    // The VersionResult log line is the only sign that the check has finished.
    ASSERT_TRUE(waitForOutcome());
    QCoreApplication::processEvents();
    // The label keeps the bare version, with no " OK".
    EXPECT_EQ(header->Label1->text(), QStringLiteral("V ") + appid::version());
    EXPECT_TRUE(prompts.entries().isEmpty());
    EXPECT_TRUE(mainWindow.isVisible());
}

} // namespace
