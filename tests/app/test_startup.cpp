// Starts the real program the way a user does and checks what it leaves on disk.
#include "shell/instance_limit.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The folders of one program run. exitCode stays -1 when the program did not finish in time.
struct Run
{
    QString home;
    QString program;
    QString cwd;
    int exitCode = -1;

    QString dataFolder(const QString &server) const
    {
        // The data folder lies under XDG_DATA_HOME, set to home/data, with one subfolder per
        // server name.
        return home + QStringLiteral("/data/Halvoren/ZORVFieldApp/") + server + QLatin1Char('/');
    }
    QString runtime() const { return home + QStringLiteral("/runtime"); }
    QString mainLog() const
    {
        // The main log is read from the program folder, not the data folder.
        return QString::fromUtf8(zorv::test::readFile(program + QStringLiteral("/logs/ZORVFieldApp.vlog")));
    }
};

// Points home, data and config at the run's fresh folders, so nothing from the real user is read
// or written.
QProcessEnvironment programEnvironment(const Run &run)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), run.home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), run.home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), run.home + QStringLiteral("/config"));
    env.insert(QStringLiteral("ZORV_PROGRAM_DIR"), run.program);
    // The copies counted by the instance limit are this run's alone, whatever
    // else runs on the machine.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run.runtime());
    return env;
}

// `running` copies of the program are taken to run already.
Run startProgram(const QByteArray &endpointIni, bool logMarker, int running = 0)
{
    Run run;
    run.home = zorv::test::freshDir(QStringLiteral("home"));
    run.program = zorv::test::freshDir(QStringLiteral("program"));
    run.cwd = zorv::test::freshDir(QStringLiteral("cwd"));
    QDir().mkpath(run.runtime());
    // Owner-only permissions are what the XDG spec requires of a runtime folder.
    QFile::setPermissions(run.runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The limit objects are held until this function returns, so they count as running copies for
    // the whole child run; 4 is the limit they are made with.
    std::vector<std::unique_ptr<zorv::TInstanceLimit>> copies;
    for (int i = 0; i < running; ++i)
        copies.push_back(std::make_unique<zorv::TInstanceLimit>(run.runtime(), QStringLiteral("ZORVFieldApp"), 4));
    // With no endpoint.ini, the program uses the "Default" server folder, as the first case of
    // CreatesDataFolderPerServer expects.
    if (!endpointIni.isEmpty())
        zorv::test::writeFile(run.program + QStringLiteral("/endpoint.ini"), endpointIni);
    // The marker goes in the working directory, which is what StartupLinesNeedTheMarkerFile relies
    // on.
    if (logMarker)
        zorv::test::writeFile(run.cwd + QStringLiteral("/ENABLELOGS2.INI"), "");

    QProcessEnvironment env = programEnvironment(run);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Makes the program quit by itself 200 ms after starting, so each run ends without a user.
    env.insert(QStringLiteral("ZORV_QUIT_AFTER_MS"), QStringLiteral("200"));

    QProcess proc;
    zorv::test::endWithTestProcess(proc);
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(run.cwd);
    proc.start(zorv::test::appBinary(), {});
    // A kill after the 30 s wait leaves exitCode at -1, which fails each test's ASSERT_EQ on 0.
    if (proc.waitForFinished(30000))
        run.exitCode = proc.exitCode();
    else
        proc.kill();
    return run;
}

// A server address that refuses at once: no name lookup, no waiting.
QString closedServer()
{
    // Static, so the closed port is found once and every test uses the same address.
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

// The fifth copy ends at once without a trace; the copies counted are those of
// this run's own runtime folder, not of whatever else runs on the machine.
TEST(Startup, TheInstanceLimitCountsTheCopiesOfItsOwnRuntimeFolder)
{
    const struct
    {
        int running;
        bool starts;
    } cases[] = {{4, false}, {3, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.running);
        const auto run = startProgram(endpointIniFor(closedServer()), false, c.running);
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(QFileInfo(run.dataFolder(closedServer()) + "app.zorvdb").isFile(), c.starts);
    }
}

TEST(Startup, StartupLinesNeedTheMarkerFile)
{
    const auto quiet = startProgram(endpointIniFor(closedServer()), false);
    ASSERT_EQ(quiet.exitCode, 0);
    // Without the marker file, neither startup line is written.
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

// When the X server goes away Qt ends the program with exit(1); nothing may
// crash on the way out (no static owns a widget).
TEST(Startup, TheDisplayGoingAwayEndsTheProgramWithoutACrash)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    int display = 0;
    // Picks a display number from 300 to 899 whose socket does not exist yet.
    do
        display = 300 + static_cast<int>(QRandomGenerator::global()->bounded(600));
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)));
    QProcess x;
    x.start(xvfb, {QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(x.waitForStarted());
    const QDeadlineTimer xUp(10000);
    // Waits up to 10 s for the X server's socket to appear.
    while (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) && !xUp.hasExpired())
        QThread::msleep(50);

    ::Run run;
    run.home = zorv::test::freshDir(QStringLiteral("home"));
    run.program = zorv::test::freshDir(QStringLiteral("program"));
    run.cwd = zorv::test::freshDir(QStringLiteral("cwd"));
    // Port 1 on localhost refuses the connection.
    zorv::test::writeFile(run.program + QStringLiteral("/endpoint.ini"), "domain=127.0.0.1:1\n");
    zorv::test::writeFile(run.cwd + QStringLiteral("/ENABLELOGS2.INI"), "");
    QProcessEnvironment env = programEnvironment(run);
    // A real X display and no quit timer, so the program keeps running until the display
    // disappears.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(run.cwd);
    program.start(zorv::test::appBinary(), {});
    ASSERT_TRUE(program.waitForStarted());

    // The login panel is up once its footer line is logged.
    const QDeadlineTimer shown(20000);
    // Polls the log for up to 20 s.
    while (!run.mainLog().contains(QStringLiteral("footer info: ")) && !shown.hasExpired())
        QThread::msleep(50);
    ASSERT_TRUE(run.mainLog().contains(QStringLiteral("footer info: "))) << run.mainLog().toStdString();

    x.kill();
    x.waitForFinished();
    ASSERT_TRUE(program.waitForFinished(20000));
    // NormalExit rules out a crash signal. Exit code 1 is Qt's exit when the display is lost.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 1);
}

} // namespace
