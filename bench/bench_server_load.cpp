// A login's answer time and zorv-server's memory while 1,000 idle and 64 slow
// connections are held open, against the same login on the quiet server (same
// server, same run). The server runs as its own process, so that its memory is
// its own; the connections come from many loopback addresses (127.0.0.0/8), as
// they would from many machines, so that the per-address limit does not simply
// refuse them. Connections the server closes are opened again at once.
//
//   build/bench/bench_server_load [--idle N] [--slow N] [--logins N]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Connections per source address stay under the server's per-address limit (64).
constexpr int kIdlePerAddress = 50;
constexpr int kSlowPerAddress = 8;

std::string loopback(int block, int n)
{
    return "127.0." + std::to_string(block + n / 250) + "." + std::to_string(1 + n % 250);
}

// A connection to the server from the given loopback address; -1 when it fails.
int connectFrom(const std::string &source, int port, bool nonBlocking)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (nonBlocking)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

struct ServerChild
{
    pid_t pid = -1;
    int port = 0;
    fs::path dir;

    explicit ServerChild(const fs::path &program)
    {
        dir = fs::temp_directory_path() / ("zorv-load-" + std::to_string(Clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
        const fs::path out = dir.string() + ".out";
        const std::string data = dir.string();
        const char *argv[] = {program.c_str(), "--data", data.c_str(), "--port", "0",
                              "--seed",        "demo",   "--quiet",    nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char **>(argv), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The first line names the port.
        for (int i = 0; i < 600 && pid > 0 && port == 0; ++i) {
            std::ifstream in(out);
            std::string line;
            std::getline(in, line);
            const auto at = line.find("http://127.0.0.1:");
            if (at != std::string::npos && line.find('/', at + 17) != std::string::npos)
                port = std::atoi(line.c_str() + at + 17);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~ServerChild()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove(dir.string() + ".out", ec);
    }

    // A line of /proc/<pid>/status ("VmRSS", "VmHWM") in megabytes.
    double memoryMb(const char *field) const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(std::string(field) + ":", 0) == 0)
                return std::atof(line.c_str() + std::strlen(field) + 1) / 1024.0;
        return 0;
    }
    std::string fileLimit() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Max open files", 0) == 0)
                return line.substr(26);
        return "?";
    }
};

// One login over a new connection from `source`: seconds to the whole answer, or -1.
double timedLogin(int port, const std::string &source)
{
    const std::string body =
        R"({"action":"appSessionAPI","method":"doAuth","type":"rpc","tid":1,"data":["demo","demo","bench"]})";
    const std::string request = "POST /app.direct HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    const auto start = Clock::now();
    const int fd = connectFrom(source, port, false);
    if (fd < 0)
        return -1;
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[16 * 1024];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A session cookie means a real login, not a refusal.
    return answer.find("ZORVSESSID=") != std::string::npos ? seconds : -1;
}

// The hostile crowd: idle connections that send nothing, and slow ones that
// send a head or a body a byte at a time. Whatever the server closes is opened
// again, so that the numbers hold for as long as the load runs.
class Crowd
{
public:
    Crowd(int port, int idle, int slow) : m_port(port)
    {
        for (int i = 0; i < idle; ++i)
            m_conns.push_back({loopback(10, i / kIdlePerAddress), Kind::Idle});
        for (int i = 0; i < slow; ++i)
            m_conns.push_back({loopback(20, i / kSlowPerAddress), i % 2 ? Kind::SlowHead : Kind::SlowBody});
        for (auto &c : m_conns)
            open(c);
        m_thread = std::thread([this] { run(); });
    }
    ~Crowd()
    {
        m_stop = true;
        m_thread.join();
        for (auto &c : m_conns)
            if (c.fd >= 0)
                close(c.fd);
    }
    int open() const
    {
        return static_cast<int>(std::count_if(m_conns.begin(), m_conns.end(), [](const Conn &c) { return c.fd >= 0; }));
    }
    long long reopened() const { return m_reopened; }

private:
    enum class Kind
    {
        Idle,
        SlowHead,
        SlowBody
    };
    struct Conn
    {
        std::string source;
        Kind kind;
        int fd = -1;
    };

    void open(Conn &c)
    {
        c.fd = connectFrom(c.source, m_port, true);
        if (c.fd < 0)
            return;
        const std::string head = c.kind == Kind::SlowBody
                                     ? "POST /app.direct HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                       "application/json\r\nContent-Length: 20000\r\n\r\n"
                                 : c.kind == Kind::SlowHead ? "POST /app.direct HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                            : "";
        if (!head.empty()) [[maybe_unused]]
            const ssize_t n = send(c.fd, head.data(), head.size(), MSG_NOSIGNAL);
    }

    void run()
    {
        auto nextByte = Clock::now();
        std::vector<pollfd> polls;
        while (!m_stop) {
            polls.clear();
            for (const auto &c : m_conns)
                polls.push_back({c.fd, POLLIN, 0});
            poll(polls.data(), polls.size(), 50);
            for (size_t i = 0; i < m_conns.size(); ++i) {
                Conn &c = m_conns[i];
                if (c.fd < 0) {
                    open(c);
                    continue;
                }
                if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[4096];
                const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                if (n > 0 || (n < 0 && errno == EAGAIN))
                    continue;
                close(c.fd);
                c.fd = -1;
                ++m_reopened;
                open(c);
            }
            if (Clock::now() >= nextByte) {
                for (auto &c : m_conns)
                    if (c.fd >= 0 && c.kind != Kind::Idle) [[maybe_unused]]
                        const ssize_t n = send(c.fd, c.kind == Kind::SlowHead ? "X" : " ", 1, MSG_NOSIGNAL);
                nextByte = Clock::now() + std::chrono::milliseconds(200);
            }
        }
    }

    int m_port;
    std::vector<Conn> m_conns;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_reopened{0};
    std::thread m_thread;
};

// The file limit this process needs for the crowd, raised when it is lower.
void checkFileLimit(int needed)
{
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    std::printf("ulimit -n: soft %llu, hard %llu", static_cast<unsigned long long>(lim.rlim_cur),
                static_cast<unsigned long long>(lim.rlim_max));
    if (lim.rlim_cur < static_cast<rlim_t>(needed)) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, static_cast<rlim_t>(needed) * 2);
        setrlimit(RLIMIT_NOFILE, &lim);
        getrlimit(RLIMIT_NOFILE, &lim);
        std::printf(" (raised to %llu for %d connections)", static_cast<unsigned long long>(lim.rlim_cur), needed);
    }
    std::printf("\n");
}

struct Logins
{
    std::vector<double> seconds;
    double mean() const
    {
        double sum = 0;
        for (double s : seconds)
            sum += s;
        return seconds.empty() ? 0 : sum / static_cast<double>(seconds.size());
    }
    double worst() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
};

// Logins, each from an address of its own (the server allows each address a few per second).
void runLogins(const char *name, int port, int count, Logins &out)
{
    static int next = 0;
    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark(name,
                                 [port, &out](benchmark::State &state) {
                                     for (auto _ : state) {
                                         const double seconds = timedLogin(port, loopback(30, next++));
                                         if (seconds < 0) {
                                             state.SkipWithError("the login got no session");
                                             return;
                                         }
                                         out.seconds.push_back(seconds);
                                         state.SetIterationTime(seconds);
                                         // Spread over the time the crowd churns.
                                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                     }
                                 })
        ->Iterations(count)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::ConsoleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    int idle = 1000;
    int slow = 64;
    int logins = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--idle")
            idle = std::atoi(argv[i + 1]);
        else if (arg == "--slow")
            slow = std::atoi(argv[i + 1]);
        else if (arg == "--logins")
            logins = std::max(1, std::atoi(argv[i + 1]));
    }
    checkFileLimit(idle + slow + 64);

    const fs::path program = fs::canonical("/proc/self/exe").parent_path().parent_path() / "server" / "zorv-server";
    ServerChild server(program);
    if (server.port <= 0) {
        std::fprintf(stderr, "zorv-server did not start (%s)\n", program.c_str());
        return 1;
    }
    std::printf("zorv-server pid %d, port %d, its file limit: %s\n", static_cast<int>(server.pid), server.port,
                server.fileLimit().c_str());

    Logins quiet;
    runLogins("login/quiet", server.port, logins, quiet);
    const double quietRss = server.memoryMb("VmRSS");

    Logins loaded;
    double crowdRss = 0;
    double loadedRss = 0;
    int held = 0;
    long long reopened = 0;
    {
        Crowd crowd(server.port, idle, slow);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        held = crowd.open();
        crowdRss = server.memoryMb("VmRSS");
        runLogins("login/1000-idle-64-slow", server.port, logins, loaded);
        loadedRss = server.memoryMb("VmRSS");
        reopened = crowd.reopened();
    }
    benchmark::Shutdown();

    std::printf("\nconnections held open by the crowd: %d of %d (%lld closed by the server and opened again)\n", held,
                idle + slow, reopened);
    std::printf("login, quiet server:  mean %.3f s, worst %.3f s\n", quiet.mean(), quiet.worst());
    std::printf("login, under load:    mean %.3f s, worst %.3f s (ratio of the means %.2f)\n", loaded.mean(),
                loaded.worst(), quiet.mean() > 0 ? loaded.mean() / quiet.mean() : 0.0);
    std::printf("server memory (RSS): quiet %.1f MB, with the crowd %.1f MB (%.1f KB per held connection), after the "
                "logins under load %.1f MB, peak %.1f MB\n",
                quietRss, crowdRss, held > 0 ? (crowdRss - quietRss) * 1024.0 / held : 0.0, loadedRss,
                server.memoryMb("VmHWM"));
    return 0;
}
