// A login's answer time and zorv-server's memory while 1,000 idle and 64 slow
// connections are held open, and while 128 connections keep sending malformed
// request heads, against the same login on the quiet server (same server,
// same run). The server runs as its own process, so that its memory is
// its own; the connections come from many loopback addresses (127.0.0.0/8), as
// they would from many machines, so that the per-address limit does not simply
// refuse them. Connections the server closes are opened again at once.
//
//   build/bench/bench_server_load [--idle N] [--slow N] [--logins N]
#include "bench/server_child.h"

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

namespace {

using namespace zorv::bench;
using Clock = std::chrono::steady_clock;

// Connections per source address stay under the server's per-address limit (64).
constexpr int kIdlePerAddress = 50;
constexpr int kSlowPerAddress = 8;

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
    Crowd(int port, int idle, int slow, int malformed = 0) : m_port(port)
    {
        for (int i = 0; i < malformed; ++i)
            m_conns.push_back({loopback(40, i), Kind::Malformed});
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
        SlowBody,
        Malformed // a head whose Content-Length is no number (one parser once read it as 0, another as 30000)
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
                                 : c.kind == Kind::Malformed
                                     ? "POST /app.direct HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 30000x\r\n\r\n"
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
                    if (c.fd >= 0 && (c.kind == Kind::SlowHead || c.kind == Kind::SlowBody)) [[maybe_unused]]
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

    ServerChild server;
    if (server.port <= 0) {
        std::fprintf(stderr, "zorv-server did not start\n");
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
    Logins malformed;
    long long malformedRounds = 0;
    {
        Crowd crowd(server.port, 0, 0, 128);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        runLogins("login/128-malformed-heads", server.port, logins, malformed);
        malformedRounds = crowd.reopened();
    }
    benchmark::Shutdown();

    std::printf("\nconnections held open by the crowd: %d of %d (%lld closed by the server and opened again)\n", held,
                idle + slow, reopened);
    std::printf("login, quiet server:  mean %.3f s, worst %.3f s\n", quiet.mean(), quiet.worst());
    std::printf("login, under load:    mean %.3f s, worst %.3f s (ratio of the means %.2f)\n", loaded.mean(),
                loaded.worst(), quiet.mean() > 0 ? loaded.mean() / quiet.mean() : 0.0);
    std::printf("login, 128 connections sending malformed heads (%lld answered and sent again): mean %.3f s, worst "
                "%.3f s (ratio of the means %.2f)\n",
                malformedRounds, malformed.mean(), malformed.worst(),
                quiet.mean() > 0 ? malformed.mean() / quiet.mean() : 0.0);
    std::printf("server memory (RSS): quiet %.1f MB, with the crowd %.1f MB (%.1f KB per held connection), after the "
                "logins under load %.1f MB, peak %.1f MB\n",
                quietRss, crowdRss, held > 0 ? (crowdRss - quietRss) * 1024.0 / held : 0.0, loadedRss,
                server.memoryMb("VmHWM"));
    return 0;
}
