/*
 * Helpers shared by the test programs: a temporary home root set once from main, per-test folders
 * below it, whole-file reads and writes, and lookup of the built programs. It also covers child
 * processes tied to the life of the test process, a loopback port with no listener, capture of
 * error messages, and event pumping with screenshots. g_root stays empty until setHomeRoot runs,
 * so freshDir depends on main having set it first.
 */
#include "support/test_env.h"

#include "foundation/exception.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv::test {

static QString g_root;

void setHomeRoot(const QString &root)
{
    g_root = root;
}
QString homeRoot()
{
    return g_root;
}

QString freshDir(const QString &name)
{
    // The first 8 hex digits of a random UUID keep repeated names apart, e.g. freshDir("server")
    // gives <root>/t/server-<8 hex digits>; a failed mkpath is not reported.
    const QString path = g_root + "/t/" + name + "-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(path);
    return path;
}

void writeFile(const QString &path, const QByteArray &content)
{
    // The parent folder is made first; a failed open writes nothing and reports nothing, and
    // Truncate drops any earlier content.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file reads as an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static QString program(const char *envName, const QString &inBuildTree)
{
    const QString fromEnv = qEnvironmentVariable(envName);
    // A non-empty environment variable wins; otherwise the compile-time ZORV_BINARY_DIR is joined
    // with the relative path.
    return fromEnv.isEmpty() ? QStringLiteral(ZORV_BINARY_DIR) + inBuildTree : fromEnv;
}

QString serverBinary()
{
    return program("ZORV_SERVER_BIN", QStringLiteral("/server/zorv-server"));
}

QString appBinary()
{
    return program("ZORV_APP_BIN", QStringLiteral("/app/ZORVFieldApp"));
}

QString refrexBinary()
{
    return program("ZORV_REFREX_BIN", QStringLiteral("/app/refrex"));
}

void endWithTestProcess(QProcess &process)
{
    const pid_t parent = getpid();
    // The parent pid is captured by value here, because getpid() in the child after fork returns
    // the child's own pid.
    process.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec. A parent already gone before
        // the request took effect would never send the signal.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
    });
}

void startTestChild(QProcess &child, const QString &name, const QProcessEnvironment &env)
{
    child.setProcessEnvironment(env);
    // Re-runs the current test executable, limited by the gtest filter to the one named test;
    // setProcessEnvironment replaces the child's whole environment with env.
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--gtest_filter=") + name});
    endWithTestProcess(child);
    child.start();
}

int closedPort()
{
    // A port the system just gave out and took back: nothing listens on it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back; any
    // failure leaves the result at 0.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    // Closing releases the socket, so connections to the returned port are refused.
    if (fd >= 0)
        close(fd);
    return port;
}

QString errorOf(const std::function<void()> &action)
{
    try {
        // Only std::exception-derived errors are caught and turned into text by exceptionMessage;
        // a normal return gives the fixed marker string.
        action();
    } catch (const std::exception &e) {
        return exceptionMessage(e);
    }
    return QStringLiteral("<no error>");
}

void settle(int ms)
{
    QDeadlineTimer until(ms);
    // Pumps the event loop in slices of at most 20 ms until the deadline, so timers and paints
    // queued meanwhile get handled.
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void shootScreen(const QString &name, int ms)
{
    settle(ms);
    // Expects ZORV_SCREENSHOT_DIR to be set; the external import command grabs the root window,
    // and a non-zero exit fails the current test without stopping it.
    const QString path = qEnvironmentVariable("ZORV_SCREENSHOT_DIR") + QLatin1Char('/') + name + ".png";
    EXPECT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}),
              0);
}

} // namespace zorv::test
