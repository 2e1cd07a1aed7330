// Starts the real program the way a user does and checks what it leaves on disk.
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Run
{
    QString home;
    QString program;
    QString cwd;
    int exitCode = -1;

    QString dataFolder(const QString &server) const
    {
        return home + QStringLiteral("/data/Halvoren/ZORVFieldApp/") + server + QLatin1Char('/');
    }
    QString mainLog() const
    {
        return QString::fromUtf8(zorv::test::readFile(program + QStringLiteral("/logs/ZORVFieldApp.vlog")));
    }
};

Run startProgram(const QByteArray &endpointIni, bool logMarker)
{
    Run run;
    run.home = zorv::test::freshDir(QStringLiteral("home"));
    run.program = zorv::test::freshDir(QStringLiteral("program"));
    run.cwd = zorv::test::freshDir(QStringLiteral("cwd"));
    if (!endpointIni.isEmpty())
        zorv::test::writeFile(run.program + QStringLiteral("/endpoint.ini"), endpointIni);
    if (logMarker)
        zorv::test::writeFile(run.cwd + QStringLiteral("/ENABLELOGS2.INI"), "");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), run.home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), run.home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), run.home + QStringLiteral("/config"));
    env.insert(QStringLiteral("ZORV_PROGRAM_DIR"), run.program);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZORV_QUIT_AFTER_MS"), QStringLiteral("200"));

    QProcess proc;
    zorv::test::endWithTestProcess(proc);
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(run.cwd);
    proc.start(zorv::test::appBinary(), {});
    if (proc.waitForFinished(30000))
        run.exitCode = proc.exitCode();
    else
        proc.kill();
    return run;
}

// A server address that refuses at once: no name lookup, no waiting.
QString closedServer()
{
    static const QString server = QStringLiteral("127.0.0.1:%1").arg(zorv::test::closedPort());
    return server;
}

QByteArray endpointIniFor(const QString &server)
{
    return "domain=" + server.toUtf8() + "\n";
}

TEST(Startup, CreatesDataFolderPerServer)
{
    const struct
    {
        QByteArray ini;
        QString server;
    } cases[] = {{QByteArray(), QStringLiteral("Default")}, {endpointIniFor(closedServer()), closedServer()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server.toStdString());
        const auto run = startProgram(c.ini, false);
        ASSERT_EQ(run.exitCode, 0);
        const QString folder = run.dataFolder(c.server);
        EXPECT_TRUE(QFileInfo(folder + "Temp").isDir());
        EXPECT_TRUE(QFileInfo(folder + "Logs").isDir());
        EXPECT_TRUE(QFileInfo(folder + "app.zorvdb").isFile());
    }
}

TEST(Startup, StartupLinesNeedTheMarkerFile)
{
    const auto quiet = startProgram(endpointIniFor(closedServer()), false);
    ASSERT_EQ(quiet.exitCode, 0);
    EXPECT_FALSE(quiet.mainLog().contains(QStringLiteral("AppData folder=")));
    EXPECT_FALSE(quiet.mainLog().contains(QStringLiteral("domain fetched from endpoint.ini: ")));

    const auto verbose = startProgram(endpointIniFor(closedServer()), true);
    ASSERT_EQ(verbose.exitCode, 0);
    const QString log = verbose.mainLog();
    EXPECT_TRUE(log.contains(QStringLiteral("domain fetched from endpoint.ini: ") + closedServer()))
        << log.toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("AppData folder=") + QDir::toNativeSeparators(verbose.dataFolder(closedServer()))));
    EXPECT_TRUE(log.contains(QStringLiteral("AppData temp=")));
}

} // namespace
