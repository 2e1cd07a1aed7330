/*
 * Relays loopback TCP connections to a server through a proxy that delays and throttles each
 * direction separately. The constructor binds a listening socket on a free loopback port and
 * starts an accept thread. For each client, that thread opens a fresh connection to the upstream
 * port and creates two Pipes, one per direction. Each Pipe has a reader thread, which stamps
 * incoming chunks with the time they may leave, and a writer thread, which sleeps until that time
 * and forwards them. The byte and request counters are atomics that the benchmark reads while
 * traffic flows; the destructor sets the stop flag and joins every thread.
 */
#pragma once

// A slow mobile link on loopback: a TCP proxy in front of a server that adds
// half the chosen round trip to each direction and lets each direction carry
// at most the chosen bytes a second. Counts the bytes each way and the HTTP
// requests. POSIX only; for benchmarks.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zorv::bench {

class DelayProxy
{
public:
    using Clock = std::chrono::steady_clock;

    // Half the round trip goes each way: with a 200 ms round trip, every chunk waits 100 ms on top
    // of its transmission time. If bind or listen fails, the constructor returns early, so port()
    // stays 0 and no thread is started.
    DelayProxy(int upstreamPort, std::chrono::milliseconds roundTrip, double bytesPerSecond)
        : m_upstream(upstreamPort), m_oneWay(roundTrip / 2), m_rate(bytesPerSecond)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname
        // reads it back below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listen, 16) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    // The acceptor is joined first so that no pipes are added while the pipe threads are joined.
    // Each reader notices m_stop within one 100 ms poll, queues its end chunk and so also releases
    // its writer. Each socket is the "from" of exactly one Pipe (client up, server down), so
    // closing every "from" closes each socket once.
    ~DelayProxy()
    {
        m_stop = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (std::thread &t : m_threads)
            if (t.joinable())
                t.join();
        for (const Pipe &p : m_pipes)
            ::close(p.from);
        ::close(m_listen);
    }
    DelayProxy(const DelayProxy &) = delete;
    DelayProxy &operator=(const DelayProxy &) = delete;

    int port() const { return m_port; }
    long long bytesUp() const { return m_up.load(); }
    long long bytesDown() const { return m_down.load(); }
    long long requests() const { return m_requests.load(); }
    // Each counter is zeroed on its own, typically between the phases of a benchmark.
    void resetCounters()
    {
        m_up = 0;
        m_down = 0;
        m_requests = 0;
    }

private:
    struct Chunk
    {
        std::string bytes; // empty: the sender closed its side
        // When the writer may send the chunk: after the link has carried it, plus the one-way
        // delay.
        Clock::time_point due;
    };
    // One direction of one connection: read as it comes, written when the link has carried it.
    struct Pipe
    {
        int from = -1;
        int to = -1;
        bool upward = false;
        std::mutex lock;
        std::condition_variable ready;
        std::deque<Chunk> queue;
        // When the simulated link finishes carrying everything queued so far; chunks arriving
        // earlier wait for it.
        Clock::time_point linkFree = Clock::now();
        std::string tail; // the end of the last chunk, for requests split across chunks
    };

    // The 100 ms poll timeout bounds how long a stop request waits to be seen.
    void acceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(m_upstream));
            if (::connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            // Disables Nagle's algorithm on both sockets so that only the simulated delay is
            // added.
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // The Pipes live in a std::list, so their addresses stay valid as more are added; each
            // pipe thread holds a pointer to its own Pipe.
            std::lock_guard guard(m_threadsLock);
            auto &up = m_pipes.emplace_back();
            up.from = client;
            up.to = server;
            up.upward = true;
            auto &down = m_pipes.emplace_back();
            down.from = server;
            down.to = client;
            // Every connection gets four threads: a reader and a writer for each direction.
            for (Pipe *pipe : {&up, &down}) {
                m_threads.emplace_back([this, pipe] { readLoop(*pipe); });
                m_threads.emplace_back([this, pipe] { writeLoop(*pipe); });
            }
        }
    }

    void readLoop(Pipe &p)
    {
        char buf[16384];
        for (;;) {
            pollfd fd{p.from, POLLIN, 0};
            const int n = ::poll(&fd, 1, 100);
            // On stop, a poll timeout falls through with got = 0, which ends the pipe the same way
            // EOF or an error does.
            if (n == 0 && !m_stop)
                continue;
            const ssize_t got = n > 0 ? ::recv(p.from, buf, sizeof buf, 0) : 0;
            std::lock_guard guard(p.lock);
            const auto now = Clock::now();
            if (got <= 0) {
                // The end chunk is due only after the data already in flight, so the peer sees the
                // close after the last byte.
                p.queue.push_back({std::string(), std::max(now, p.linkFree) + m_oneWay});
                p.ready.notify_one();
                return;
            }
            std::string bytes(buf, static_cast<size_t>(got));
            count(p, bytes);
            // The link carries the chunk once it has carried what came before.
            const auto start = std::max(now, p.linkFree);
            // With m_rate = 1,000,000 bytes a second, a 16,384-byte read occupies the link for
            // 16.384 ms.
            p.linkFree = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(got) / m_rate));
            p.queue.push_back({std::move(bytes), p.linkFree + m_oneWay});
            p.ready.notify_one();
        }
    }

    // Sleeps outside the lock, so the reader keeps queueing while a chunk waits for its due time.
    void writeLoop(Pipe &p)
    {
        for (;;) {
            Chunk c;
            {
                std::unique_lock guard(p.lock);
                p.ready.wait(guard, [&] { return !p.queue.empty(); });
                c = std::move(p.queue.front());
                p.queue.pop_front();
            }
            std::this_thread::sleep_until(c.due);
            if (c.bytes.empty()) {
                ::shutdown(p.to, SHUT_WR);
                return;
            }
            size_t sent = 0;
            // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error instead of
            // SIGPIPE. On an error, the rest of the chunk is dropped.
            while (sent < c.bytes.size()) {
                const ssize_t n = ::send(p.to, c.bytes.data() + sent, c.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        }
    }

    // Runs under p.lock from readLoop. Only upward traffic is searched for request lines.
    void count(Pipe &p, const std::string &bytes)
    {
        (p.upward ? m_up : m_down) += static_cast<long long>(bytes.size());
        if (!p.upward)
            return;
        static const std::string head = "POST /app.direct HTTP/1.1\r\n";
        const std::string seen = p.tail + bytes;
        for (size_t at = seen.find(head); at != std::string::npos; at = seen.find(head, at + 1))
            if (at + head.size() > p.tail.size())
                ++m_requests;
        // Keeps the last 26 bytes (the header length minus one), so a header split across two
        // reads is seen whole in the next search, and no complete header fits in the tail to be
        // counted twice.
        p.tail = seen.substr(seen.size() > head.size() ? seen.size() - head.size() + 1 : 0);
    }

    int m_upstream;
    Clock::duration m_oneWay;
    double m_rate;
    int m_listen = -1;
    int m_port = 0;
    std::atomic_bool m_stop{false};
    std::atomic<long long> m_up{0}, m_down{0}, m_requests{0};
    std::thread m_acceptor;
    std::mutex m_threadsLock;
    // std::list keeps every Pipe at a fixed address for the threads that refer to it.
    std::list<Pipe> m_pipes;
    std::list<std::thread> m_threads;
};

} // namespace zorv::bench
