// zorv-server: the reference application server of the field application.
#include "foundation/int_text.h"
#include "server/admin/admin_commands.h"
#include "server/admin/demo_seed.h"
#include "server/storage/server_db.h"
#include "server/zorv_server.h"

#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Shared by the signal handler, the watcher thread, which polls it every 100 ms, and main, which
// sets it once run() returns, so it is an atomic.
std::atomic<bool> g_stopRequested{false};

// The handler that was in place before qtMessage was installed; every message but the filtered one
// goes on to it, or straight to stderr when it is null.
QtMessageHandler g_qtMessages = nullptr;

// Qt's messages as Qt writes them, but one: the offscreen platform looks for a runtime folder that a
// service has no use for, and says so when the first PDF is made.
void qtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A prefix match, so only this one message is dropped, whatever follows it.
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (g_qtMessages)
        g_qtMessages(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// The handler does nothing but set the flag; stopping the server is left to the watcher thread in
// main.
void onSignal(int)
{
    g_stopRequested = true;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: zorv-server --data DIR [--database URI [--files DIR]] [--port N] [--bind ADDR] [--seed demo]\n"
                 "                   [--max-upload-mb N] [--session-idle-minutes N] [--web-session-days N]\n"
                 "                   [--request-seconds N]\n"
                 "                   [--connections-per-address N] [--login-burst N] [--logins-per-minute N]\n"
                 "                   [--reports-folder-mb N] [--trusted-proxy ADDR[/BITS]]... [--workers N]\n"
                 "                   [--queued-requests N] [--echo] [--quiet]\n"
                 "       zorv-server admin --data DIR [--database URI [--files DIR]] <command> ...   (zorv-server "
                 "admin --help lists them)\n"
                 "  --request-seconds N: the time a small request (a login, anything before a session)\n"
                 "  has to arrive whole (default 15). Larger bodies and answers need only keep moving:\n"
                 "  no byte for 30 s ends them.\n"
                 "  --connections-per-address N: open connections one client address may hold (default 64).\n"
                 "  --login-burst N, --logins-per-minute N: the password checks one client address may\n"
                 "  cause at once (default 10), and after that (default 180 a minute).\n"
                 "  --reports-folder-mb N: what the error report and the support request folders may\n"
                 "  hold each; the oldest files go first (default 256).\n"
                 "  --web-session-days N: a web view session ends N days after its login (default 7).\n"
                 "  --trusted-proxy ADDR[/BITS]: a proxy whose X-Forwarded-For and X-Forwarded-Proto are\n"
                 "  believed (repeatable); limits then count the client behind it.\n"
                 "  --workers N, --queued-requests N: threads that run requests (default 16), and whole\n"
                 "  requests that may wait for one (default 256); past them the answer is 503 at once.\n"
                 "  --database URI: a PostgreSQL database (postgresql://… or \"host=… dbname=…\") that\n"
                 "  several server processes may share, instead of the SQLite file in the data folder.\n"
                 "  --files DIR: the folder of the files every process must see (attachments, reports,\n"
                 "  support requests, update packages and their key); the data folder when not given.\n"
                 "  --seed demo fills an empty data folder with the demonstration organisation;\n"
                 "  its users' password is ZORV_DEMO_PASSWORD, \"demo\" when unset.\n");
}

// On failure `out` is left as it was; the caller tells success only by the return value.
bool parseNumber(const char *text, long long &out)
{
    const std::optional<qint64> n = zorv::parseInt64(std::string_view(text));
    if (n)
        out = *n;
    return n.has_value();
}

} // namespace

int main(int argc, char **argv)
{
    // The audit report's PDF sets its text in the system's fonts, which Qt reaches through a
    // QGuiApplication; a server has no screen, so it runs on the offscreen platform. Qt's own
    // command-line options are not the server's: it sees only the program's name.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Installed before QGuiApplication is built, so messages written while Qt starts up already
    // pass through the filter.
    g_qtMessages = qInstallMessageHandler(qtMessage);
    // Qt keeps a reference to argc, so this count must outlive `qt`; set to 1, it makes Qt read
    // only argv[0].
    int qtArgc = 1;
    QGuiApplication qt(qtArgc, argv);
    // Qt took the system's locale; numbers and text are read and written as before, in "C".
    std::setlocale(LC_ALL, "C");
    // "admin" counts only as the first argument; everything after it goes to runAdmin, and the Qt
    // application still exists for those commands.
    if (argc > 1 && std::string(argv[1]) == "admin")
        return zorv::runAdmin(std::vector<std::string>(argv + 2, argv + argc), std::cin, std::cout, std::cerr);
    zorv::ServerSettings settings;
    bool seed = false;
    // An option that takes a value consumes it (++i) only when the value is there and in range;
    // otherwise the option falls through to the last branch, which names the option itself as
    // unexpected and exits with 2. For example, "--port 70000" reports "--port".
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        long long n = 0;
        if (arg == "--data" && hasValue) {
            settings.dataDir = argv[++i];
        } else if (arg == "--database" && hasValue) {
            settings.database = argv[++i];
        } else if (arg == "--files" && hasValue) {
            settings.filesDir = argv[++i];
        } else if (arg == "--port" && hasValue && parseNumber(argv[i + 1], n) && n >= 0 && n <= 65535) {
            settings.port = static_cast<int>(n);
            ++i;
        } else if (arg == "--bind" && hasValue) {
            settings.bind = argv[++i];
        } else if (arg == "--seed" && hasValue && std::string(argv[i + 1]) == "demo") {
            seed = true;
            ++i;
        } else if (arg == "--max-upload-mb" && hasValue && parseNumber(argv[i + 1], n) && n > 0) {
            // Megabytes to bytes: 5 gives 5 × 1024 × 1024 = 5242880.
            settings.maxUploadBytes = n * 1024 * 1024;
            ++i;
        } else if (arg == "--session-idle-minutes" && hasValue && parseNumber(argv[i + 1], n) && n > 0) {
            // Minutes to seconds: 30 gives 1800.
            settings.sessionIdleSeconds = n * 60;
            ++i;
        } else if (arg == "--web-session-days" && hasValue && parseNumber(argv[i + 1], n) && n > 0 && n <= 3650) {
            // Days to seconds: 7 gives 604800; the 3650-day cap keeps the product small.
            settings.webSessionSeconds = n * 24 * 3600;
            ++i;
        } else if (arg == "--request-seconds" && hasValue && parseNumber(argv[i + 1], n) && n > 0 && n <= 3600) {
            settings.http.smallBodySeconds = static_cast<int>(n);
            ++i;
        } else if (arg == "--connections-per-address" && hasValue && parseNumber(argv[i + 1], n) && n > 0 &&
                   n <= 100000) {
            settings.http.maxConnectionsPerAddress = static_cast<int>(n);
            ++i;
        } else if (arg == "--login-burst" && hasValue && parseNumber(argv[i + 1], n) && n > 0 && n <= 100000) {
            settings.loginBurst = static_cast<int>(n);
            ++i;
        } else if (arg == "--logins-per-minute" && hasValue && parseNumber(argv[i + 1], n) && n > 0 && n <= 6000000) {
            // Per minute to per second: the default 180 gives 3.0.
            settings.loginsPerSecond = static_cast<double>(n) / 60;
            ++i;
        } else if (arg == "--reports-folder-mb" && hasValue && parseNumber(argv[i + 1], n) && n > 0) {
            settings.anonymousFolderBytes = n * 1024 * 1024;
            ++i;
        } else if (arg == "--trusted-proxy" && hasValue && settings.http.trustedProxies.add(argv[i + 1])) {
            ++i;
        } else if (arg == "--workers" && hasValue && parseNumber(argv[i + 1], n) && n > 0 && n <= 1024) {
            settings.http.workers = static_cast<int>(n);
            ++i;
        } else if (arg == "--queued-requests" && hasValue && parseNumber(argv[i + 1], n) && n > 0 && n <= 1000000) {
            settings.http.queuedRequests = static_cast<int>(n);
            ++i;
        } else if (arg == "--echo") {
            settings.echoRoute = true;
        } else if (arg == "--quiet") {
            settings.requestLog = false;
        } else {
            std::fprintf(stderr, "zorv-server: unexpected argument \"%s\"\n", arg.c_str());
            usage();
            return 2;
        }
    }
    // --data is the one required option; when it is missing the usage goes to stderr and the exit
    // code is 2.
    if (settings.dataDir.empty()) {
        usage();
        return 2;
    }

    try {
        zorv::ZorvServer server(settings);
        if (seed) {
            const char *pw = std::getenv("ZORV_DEMO_PASSWORD");
            // A set but empty ZORV_DEMO_PASSWORD counts as unset and gives "demo".
            zorv::seedDemo(server.db(), settings.sharedDir(), pw && *pw ? pw : "demo");
        }
        // The port is bound before anything is printed, so the printed port is the one actually in
        // use.
        const int port = server.bind();
        std::printf("zorv-server serving http://%s:%d/ (data %s)\n", settings.bind.c_str(), port,
                    settings.dataDir.string().c_str());
        // Flushed so the line shows at once even when stdout is a pipe rather than a terminal.
        std::fflush(stdout);

        // Handlers go in only after binding; until then SIGINT and SIGTERM keep their default
        // action and end the process.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        // Set by main once run() returns; after calling stop(), the watcher waits 100 × 100 ms =
        // 10 s for it.
        std::atomic<bool> finished{false};
        // The watcher holds `server` by reference and is joined before `server` goes out of scope.
        std::thread watcher([&server, &finished] {
            while (!g_stopRequested)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            server.stop();
            // Connections end within a moment of stop(); a call that still does not
            // return must not keep the process alive (SQLite keeps the data whole).
            for (int i = 0; i < 100 && !finished; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!finished) {
                std::fprintf(stderr, "zorv-server: calls still running 10 s after the stop request; ending anyway\n");
                // _Exit ends the process at once, without destructors or atexit handlers.
                std::_Exit(1);
            }
        });
        server.run();
        finished = true;
        // Also raised so that, when run() ended without a signal, the watcher leaves its polling
        // loop, calls stop() and finds `finished` already true.
        g_stopRequested = true;
        watcher.join();
        std::printf("zorv-server stopped\n");
        return 0;
    } catch (const std::exception &e) {
        // Failures in construction, seeding, binding or serving all end with exit code 1.
        std::fprintf(stderr, "zorv-server: %s\n", e.what());
        return 1;
    }
}
