#include "server/bounded_http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut in slices this long, so that stop() is noticed soon.
constexpr int kSliceMs = 100;

thread_local bool t_closeAfterAnswer = false;

void peerName(socket_t sock, bool local, std::string &ip, int &port)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int rc = local ? getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len)
                         : getpeername(sock, reinterpret_cast<sockaddr *>(&addr), &len);
    if (rc != 0)
        return;
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<sockaddr *>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

// One connection's socket, read through a buffer (httplib reads header lines a
// byte at a time). Every wait ends at the current request's deadline, at the
// I/O timeout, or when the server stops, whichever comes first.
class DeadlineStream final : public httplib::Stream
{
public:
    DeadlineStream(socket_t sock, const HttpLimits &limits, std::function<bool()> stopping)
        : m_sock(sock), m_limits(limits), m_stopping(std::move(stopping))
    {
    }

    // Waits for the first bytes of the next request, without a request deadline.
    bool awaitRequest()
    {
        if (m_pos < m_len)
            return true;
        return waitFor(POLLIN, Clock::now() + std::chrono::seconds(m_limits.keepAliveSeconds));
    }
    void startRequest()
    {
        m_start = Clock::now();
        m_moved = 0;
        m_failed = false;
    }
    // Whether a read or write of this request failed or timed out. httplib may
    // still call the request answered (with a 400 it could not send), but the
    // connection is past use.
    bool failed() const { return m_failed; }

    bool is_readable() const override { return m_pos < m_len || waitFor(POLLIN, ioUntil()); }
    bool is_writable() const override { return waitFor(POLLOUT, ioUntil()); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_pos == m_len) {
            if (!waitFor(POLLIN, ioUntil()))
                return -1;
            // Large reads go straight to the caller.
            if (size >= sizeof m_buf)
                return moved(recvSome(ptr, size));
            const ssize_t n = moved(recvSome(m_buf, sizeof m_buf));
            if (n <= 0)
                return n;
            m_pos = 0;
            m_len = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, m_len - m_pos);
        std::memcpy(ptr, m_buf + m_pos, n);
        m_pos += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!waitFor(POLLOUT, ioUntil()))
            return -1;
        ssize_t n;
        do
            n = send(m_sock, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return moved(n);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { peerName(m_sock, false, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { peerName(m_sock, true, ip, port); }
    socket_t socket() const override { return m_sock; }

private:
    ssize_t recvSome(char *into, size_t size)
    {
        ssize_t n;
        do
            n = recv(m_sock, into, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }
    ssize_t moved(ssize_t n)
    {
        if (n > 0)
            m_moved += n;
        else
            m_failed = true;
        return n;
    }

    Clock::time_point deadline() const
    {
        const long long rate = std::max(1LL, m_limits.minBytesPerSecond);
        return m_start + std::chrono::seconds(m_limits.requestSeconds) +
               std::chrono::milliseconds(m_moved * 1000 / rate);
    }
    Clock::time_point ioUntil() const
    {
        return std::min(deadline(), Clock::now() + std::chrono::seconds(m_limits.ioTimeoutSeconds));
    }

    bool waitFor(short events, Clock::time_point until) const
    {
        for (;;) {
            if (m_stopping()) {
                m_failed = true;
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                m_failed = true;
                return false;
            }
            pollfd p{m_sock, events, 0};
            const int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
            // A hang-up or error counts as ready: the next recv or send reports it.
            if (rc > 0)
                return true;
            if (rc < 0 && errno != EINTR) {
                m_failed = true;
                return false;
            }
        }
    }

    socket_t m_sock;
    const HttpLimits &m_limits;
    std::function<bool()> m_stopping;
    Clock::time_point m_start = Clock::now();
    long long m_moved = 0;
    mutable bool m_failed = false;
    char m_buf[16 * 1024];
    size_t m_pos = 0;
    size_t m_len = 0;
};

} // namespace

void BoundedHttpServer::closeAfterAnswer()
{
    t_closeAfterAnswer = true;
}

bool BoundedHttpServer::stopping() const
{
    // stop() gives up the listening socket first; the workers end after.
    return svr_sock_ == INVALID_SOCKET;
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock)
{
    DeadlineStream stream(sock, m_limits, [this] { return stopping(); });
    bool ok = false;
    t_closeAfterAnswer = false;
    for (size_t left = keep_alive_max_count_; left > 0 && !stopping(); --left) {
        if (!stream.awaitRequest())
            break;
        stream.startRequest();
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!ok || closed || stream.failed() || t_closeAfterAnswer)
            break;
    }
    if (t_closeAfterAnswer) {
        // Closing with the unread body still queued would reset the connection,
        // and the peer could lose the answer: say we are done, then drain a little.
        shutdown(sock, SHUT_WR);
        char sink[16 * 1024];
        for (int i = 0; i < 10 && !stopping(); ++i) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, kSliceMs) > 0 && recv(sock, sink, sizeof sink, 0) <= 0)
                break;
        }
        t_closeAfterAnswer = false;
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return ok;
}

} // namespace zorv
