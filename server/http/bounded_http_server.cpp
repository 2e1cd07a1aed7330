#include "server/http/bounded_http_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace zorv {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut in slices this long, so that stop() is noticed soon.
constexpr int kSliceMs = 100;
// Files kept free for the database, uploads and packages when connections fill the file limit.
constexpr long kReservedFiles = 64;
// A connection closed after an answer whose request body was left unread is
// drained this long, so that the peer gets the answer instead of a reset.
constexpr auto kLinger = std::chrono::seconds(2);

thread_local bool t_closeAfterAnswer = false;

std::string numericName(const sockaddr *addr, socklen_t len, int &port)
{
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    if (getnameinfo(addr, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    port = std::atoi(serv);
    return host;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// How a request's body is framed, as far as its head tells (and as httplib
// will read it: chunked before a length, no length no body).
struct Framing
{
    enum Kind
    {
        None,
        Length,
        Chunked
    } kind = None;
    std::uint64_t length = 0;
    bool expectContinue = false; // the client waits for "100 Continue" before it sends the body
};

Framing framingOf(std::string_view head)
{
    Framing f;
    bool chunked = false;
    bool hasEncoding = false;
    bool hasLength = false;
    size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const size_t start = at + 2;
        at = head.find("\r\n", start);
        const std::string_view line = head.substr(start, at == std::string_view::npos ? head.npos : at - start);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        // httplib reads the first of each.
        if (equalsNoCase(name, "Transfer-Encoding") && !hasEncoding) {
            hasEncoding = true;
            chunked = equalsNoCase(value, "chunked");
        } else if (equalsNoCase(name, "Content-Length") && !hasLength) {
            hasLength = true;
            std::uint64_t n = 0;
            for (char c : value) {
                if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                    n = 0; // httplib reads such a length as 0
                    break;
                }
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
            }
            f.length = n;
        } else if (equalsNoCase(name, "Expect"))
            f.expectContinue = equalsNoCase(value, "100-continue");
    }
    f.kind = chunked ? Framing::Chunked : hasLength ? Framing::Length : Framing::None;
    return f;
}

// Whether a chunked body that starts at `at` has wholly arrived. A malformed
// one counts as arrived: httplib's parser refuses it.
bool chunkedBodyArrived(const std::string &buf, size_t at)
{
    for (;;) {
        const size_t eol = buf.find("\r\n", at);
        if (eol == std::string::npos)
            return false;
        std::uint64_t size = 0;
        int digits = 0;
        for (size_t i = at; i < eol && std::isxdigit(static_cast<unsigned char>(buf[i])); ++i, ++digits) {
            if (digits == 15)
                return true;
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(buf[i])));
            size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (digits == 0)
            return true;
        at = eol + 2;
        if (size == 0) {
            // Trailer fields up to an empty line.
            for (;;) {
                const size_t end = buf.find("\r\n", at);
                if (end == std::string::npos)
                    return false;
                if (end == at)
                    return true;
                at = end + 2;
            }
        }
        if (buf.size() - at < size + 2)
            return false;
        at += size + 2;
    }
}

void raiseFileLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

long fileLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return 1L << 20;
    return static_cast<long>(lim.rlim_cur);
}

// One open connection. The event thread owns it while it waits for a request;
// a worker has it alone while it runs one.
struct Connection
{
    enum class State
    {
        Waiting,   // for a request head
        Gathering, // a small body after a complete head
        Working,   // a worker runs the request
        Lingering  // answered and closing; what still arrives is thrown away
    };

    int fd = -1;
    std::string address; // numeric client address: the key of the per-address limit
    int port = 0;
    State state = State::Waiting;
    std::string buf;    // received and not yet taken by a request; the current request begins at 0
    size_t scanned = 0; // how far the head's end was looked for
    size_t headEnd = 0; // the head's size once it has wholly arrived
    Framing framing;
    Clock::time_point waitStart;    // opened, or the previous answer sent
    Clock::time_point requestStart; // the first byte of the current request
    Clock::time_point lingerUntil;
    size_t served = 0;
};

// What a worker leaves for the event thread when it is done with a request.
enum class Next
{
    Keep,   // wait for the next request
    Linger, // closing after an answer, the body left unread
    Close
};

// A connection's bytes for httplib: first what the event thread gathered, then
// the socket. Every wait ends at the request's deadline, at the I/O timeout,
// or when the server stops, whichever comes first. The body ends where its
// framing or its limit says.
class RequestStream final : public httplib::Stream
{
public:
    RequestStream(Connection &c, const HttpLimits &limits, std::uint64_t bodyLimit, std::function<bool()> stopping)
        : m_c(c), m_limits(limits), m_bodyLimit(bodyLimit), m_stopping(std::move(stopping)), m_start(c.requestStart),
          m_moved(static_cast<long long>(c.buf.size()))
    {
    }

    bool failed() const { return m_failed; }
    bool bodyRefused() const { return m_bodyRefused; }
    void limitBody(std::uint64_t bytes) { m_bodyLimit = bytes; }
    // Drops what the request took; what is left begins the next request.
    void keepUnread() { m_c.buf.erase(0, m_pos); }

    bool is_readable() const override { return m_pos < m_c.buf.size() || waitFor(POLLIN, ioUntil()); }
    bool is_writable() const override { return waitFor(POLLOUT, ioUntil()); }

    ssize_t read(char *ptr, size_t size) override
    {
        const std::uint64_t at = m_base + m_pos;
        std::uint64_t allowed = size;
        if (at >= m_c.headEnd) {
            // A request with neither a length nor chunks has no body.
            if (m_c.framing.kind == Framing::None)
                return 0;
            const std::uint64_t end = m_c.headEnd + m_bodyLimit;
            if (at >= end) {
                m_bodyRefused = true;
                m_failed = true;
                return -1;
            }
            allowed = std::min<std::uint64_t>(allowed, end - at);
        } else {
            allowed = std::min<std::uint64_t>(allowed, m_c.headEnd - at);
        }
        if (m_pos == m_c.buf.size()) {
            if (!waitFor(POLLIN, ioUntil()))
                return -1;
            m_base += m_pos;
            m_pos = 0;
            m_c.buf.clear();
            // Large reads go straight to the caller.
            if (allowed >= kChunk) {
                const ssize_t n = moved(recvSome(ptr, static_cast<size_t>(allowed)));
                if (n > 0)
                    m_base += static_cast<std::uint64_t>(n);
                return n;
            }
            m_c.buf.resize(kChunk);
            const ssize_t n = moved(recvSome(m_c.buf.data(), kChunk));
            m_c.buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
            if (n <= 0)
                return n;
        }
        const size_t n = std::min<size_t>(static_cast<size_t>(allowed), m_c.buf.size() - m_pos);
        std::memcpy(ptr, m_c.buf.data() + m_pos, n);
        m_pos += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        // The answer gets its own allowance: the time the handler took is not the client's.
        if (!m_answering) {
            m_answering = true;
            m_start = Clock::now();
            m_moved = 0;
        }
        for (;;) {
            if (!waitFor(POLLOUT, ioUntil()))
                return -1;
            const ssize_t n = send(m_c.fd, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            return moved(n);
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_c.address;
        port = m_c.port;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getsockname(m_c.fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            ip = numericName(reinterpret_cast<sockaddr *>(&addr), len, port);
    }
    socket_t socket() const override { return m_c.fd; }

private:
    static constexpr size_t kChunk = 16 * 1024;

    ssize_t recvSome(char *into, size_t size)
    {
        for (;;) {
            const ssize_t n = recv(m_c.fd, into, size, 0);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return n;
            if (!waitFor(POLLIN, ioUntil()))
                return -1;
        }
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
            pollfd p{m_c.fd, events, 0};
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

    Connection &m_c;
    const HttpLimits &m_limits;
    std::uint64_t m_bodyLimit;
    std::function<bool()> m_stopping;
    Clock::time_point m_start;
    long long m_moved;
    std::uint64_t m_base = 0; // bytes of the request dropped from the buffer before m_c.buf[0]
    size_t m_pos = 0;         // read position in m_c.buf
    mutable bool m_failed = false;
    bool m_bodyRefused = false;
    bool m_answering = false;
};

thread_local RequestStream *t_stream = nullptr;

} // namespace

struct BoundedHttpServer::Impl
{
    Impl(BoundedHttpServer &owner, const HttpLimits &limits)
        : owner(owner), limits(limits), epollFd(epoll_create1(EPOLL_CLOEXEC)),
          wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }
    ~Impl()
    {
        for (int fd : {listenFd, epollFd, wakeFd})
            if (fd >= 0)
                close(fd);
    }

    // Event thread.
    void acceptAll();
    void admit(int fd, const sockaddr *addr, socklen_t len);
    bool evictOldestWaiting();
    void onReadable(Connection &c);
    void advance(Connection &c);
    bool bodyArrived(const Connection &c) const;
    void dispatch(Connection &c);
    void takeReturned();
    void sweep();
    void closeConnection(int fd);
    void watch(Connection &c);
    void refuseHead(Connection &c);

    // Workers.
    void workerLoop(std::deque<Connection *> &queue, std::condition_variable &signal);
    Next runOne(Connection &c);

    void wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    BoundedHttpServer &owner;
    HttpLimits limits;
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    size_t maxConnections = 0;
    bool acceptPaused = false;
    Clock::time_point acceptPausedUntil;

    std::unordered_map<int, std::unique_ptr<Connection>> conns;
    char chunk[16 * 1024];
    std::unordered_map<std::string, int> perAddress;
    long long refusedByAddress = 0;
    std::string lastRefusedAddress;
    Clock::time_point lastRefusalNote;

    std::mutex queueLock;
    std::condition_variable queueReady;
    std::deque<Connection *> ready; // the whole request has arrived
    std::condition_variable bulkReady;
    std::deque<Connection *> bulk; // a large body is still arriving
    std::vector<std::pair<Connection *, Next>> returned;
    std::vector<std::thread> workers;
};

BoundedHttpServer::BoundedHttpServer(const HttpLimits &limits) : d(std::make_unique<Impl>(*this, limits)) {}

BoundedHttpServer::~BoundedHttpServer()
{
    for (auto &[fd, c] : d->conns)
        close(fd);
}

void BoundedHttpServer::closeAfterAnswer()
{
    t_closeAfterAnswer = true;
}

void BoundedHttpServer::limitBody(std::uint64_t bytes)
{
    if (t_stream)
        t_stream->limitBody(bytes);
}

bool BoundedHttpServer::bodyRefused()
{
    return t_stream && t_stream->bodyRefused();
}

bool BoundedHttpServer::answer(httplib::Stream &stream, bool last, bool &closed)
{
    return process_request(stream, last, closed, nullptr);
}

int BoundedHttpServer::listenOn(const std::string &host, int port)
{
    // The listening socket is made by httplib, so that it counts as running:
    // it writes the answers that come from a content provider (files sent a
    // piece at a time) only while it holds a listening socket. The connections
    // on it are accepted here.
    int fd = -1;
    set_socket_options([&fd](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        fd = sock;
    });
    const int bound = port == 0 ? bind_to_any_port(host) : bind_to_port(host, port) ? port : -1;
    if (bound <= 0 || fd < 0)
        return -1;
    if (::listen(fd, SOMAXCONN) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
        fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        close(fd);
        return -1;
    }
    if (d->listenFd >= 0)
        close(d->listenFd);
    d->listenFd = fd;
    return bound;
}

void BoundedHttpServer::serve()
{
    Impl &s = *d;
    if (s.listenFd < 0 || s.epollFd < 0 || s.wakeFd < 0)
        return;
    raiseFileLimit();
    s.maxConnections =
        static_cast<size_t>(std::max(16L, std::min<long>(s.limits.maxConnections, fileLimit() - kReservedFiles)));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = s.listenFd;
    epoll_ctl(s.epollFd, EPOLL_CTL_ADD, s.listenFd, &ev);
    ev.data.fd = s.wakeFd;
    epoll_ctl(s.epollFd, EPOLL_CTL_ADD, s.wakeFd, &ev);
    for (int i = 0; i < std::max(1, s.limits.workers); ++i)
        s.workers.emplace_back([&s] { s.workerLoop(s.ready, s.queueReady); });
    for (int i = 0; i < std::max(1, s.limits.bulkWorkers); ++i)
        s.workers.emplace_back([&s] { s.workerLoop(s.bulk, s.bulkReady); });

    std::vector<epoll_event> events(256);
    auto nextSweep = Clock::now();
    while (!s.stopping) {
        const int n = epoll_wait(s.epollFd, events.data(), static_cast<int>(events.size()), kSliceMs);
        for (int i = 0; i < n && !s.stopping; ++i) {
            const int fd = events[static_cast<size_t>(i)].data.fd;
            if (fd == s.listenFd) {
                s.acceptAll();
            } else if (fd == s.wakeFd) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = ::read(s.wakeFd, &count, sizeof count);
                s.takeReturned();
            } else if (const auto it = s.conns.find(fd); it != s.conns.end()) {
                s.onReadable(*it->second);
            }
        }
        if (Clock::now() >= nextSweep) {
            s.sweep();
            nextSweep = Clock::now() + std::chrono::milliseconds(kSliceMs);
        }
    }

    // Workers see the stop in their next wait; the requests they run end at once.
    {
        std::lock_guard lock(s.queueLock);
        s.ready.clear();
        s.bulk.clear();
    }
    s.queueReady.notify_all();
    s.bulkReady.notify_all();
    for (auto &t : s.workers)
        t.join();
    s.workers.clear();
    s.returned.clear();
    for (auto &[fd, c] : s.conns)
        close(fd);
    s.conns.clear();
    s.perAddress.clear();
    close(s.listenFd);
    s.listenFd = -1;
}

void BoundedHttpServer::stop()
{
    d->stopping = true;
    d->wake();
    d->queueReady.notify_all();
    d->bulkReady.notify_all();
}

void BoundedHttpServer::Impl::acceptAll()
{
    for (int i = 0; i < 256; ++i) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            admit(fd, reinterpret_cast<sockaddr *>(&addr), len);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if ((errno == EMFILE || errno == ENFILE) && evictOldestWaiting())
            continue;
        if (errno == EMFILE || errno == ENFILE) {
            // Nothing to give up: stop listening a moment rather than spin on the waiting peer.
            epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
            acceptPaused = true;
            acceptPausedUntil = Clock::now() + std::chrono::milliseconds(kSliceMs);
        }
        return;
    }
}

void BoundedHttpServer::Impl::admit(int fd, const sockaddr *addr, socklen_t len)
{
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->address = numericName(addr, len, c->port);
    int &fromThere = perAddress[c->address];
    if (fromThere >= limits.maxConnectionsPerAddress) {
        ++refusedByAddress;
        lastRefusedAddress = c->address;
        close(fd);
        return;
    }
    if (conns.size() >= maxConnections && !evictOldestWaiting()) {
        if (fromThere == 0)
            perAddress.erase(c->address);
        close(fd);
        return;
    }
    ++fromThere;
    const int yes = 1;
    // Answers go out at once instead of waiting for the peer's delayed acknowledgement.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    c->waitStart = Clock::now();
    Connection &ref = *c;
    conns.emplace(fd, std::move(c));
    watch(ref);
}

void BoundedHttpServer::Impl::watch(Connection &c)
{
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c.fd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, c.fd, &ev);
}

// Makes room when connections fill the limit: the one that has waited longest
// for its request head goes first.
bool BoundedHttpServer::Impl::evictOldestWaiting()
{
    Connection *oldest = nullptr;
    for (auto &[fd, c] : conns)
        if (c->state == Connection::State::Waiting && (!oldest || c->waitStart < oldest->waitStart))
            oldest = c.get();
    if (!oldest)
        return false;
    closeConnection(oldest->fd);
    return true;
}

void BoundedHttpServer::Impl::closeConnection(int fd)
{
    const auto it = conns.find(fd);
    if (it == conns.end())
        return;
    const auto count = perAddress.find(it->second->address);
    if (count != perAddress.end() && --count->second <= 0)
        perAddress.erase(count);
    close(fd); // also leaves the epoll set
    conns.erase(it);
}

void BoundedHttpServer::Impl::onReadable(Connection &c)
{
    if (c.state == Connection::State::Working)
        return; // a worker has it
    if (c.state == Connection::State::Lingering) {
        char sink[16 * 1024];
        const ssize_t n = recv(c.fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            closeConnection(c.fd);
        return;
    }
    const size_t room = limits.maxHeadBytes + limits.gatheredBodyBytes;
    const size_t had = c.buf.size();
    if (had >= room) {
        advance(c);
        return;
    }
    // Read through the event thread's buffer: a connection keeps only what it sent.
    const ssize_t n = recv(c.fd, chunk, std::min(sizeof chunk, room - had), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        // Gone before a whole request arrived.
        closeConnection(c.fd);
        return;
    }
    c.buf.append(chunk, static_cast<size_t>(n));
    if (had == 0)
        c.requestStart = Clock::now();
    advance(c);
}

// Moves a waiting connection on with what it has received: a whole head (and
// a small body) goes to a worker, a head past its size is refused.
void BoundedHttpServer::Impl::advance(Connection &c)
{
    if (c.state == Connection::State::Waiting) {
        if (c.buf.empty())
            return;
        const size_t end = c.buf.find("\r\n\r\n", c.scanned);
        if (end == std::string::npos) {
            c.scanned = c.buf.size() < 3 ? 0 : c.buf.size() - 3;
            if (c.buf.size() > limits.maxHeadBytes)
                refuseHead(c);
            return;
        }
        c.headEnd = end + 4;
        if (c.headEnd > limits.maxHeadBytes) {
            refuseHead(c);
            return;
        }
        c.framing = framingOf(std::string_view(c.buf).substr(0, c.headEnd));
        // Bodies that will not fit what is gathered go on at once: the
        // handlers may refuse them by their declared size before they come.
        const bool gathered =
            c.framing.kind == Framing::None || (c.framing.kind == Framing::Length && c.framing.length == 0);
        const bool large = c.framing.kind == Framing::Length && c.framing.length > limits.gatheredBodyBytes;
        if (gathered || large || c.framing.expectContinue) {
            dispatch(c);
            return;
        }
        c.state = Connection::State::Gathering;
    }
    if (c.state == Connection::State::Gathering &&
        (bodyArrived(c) || c.buf.size() - c.headEnd >= limits.gatheredBodyBytes))
        dispatch(c);
}

bool BoundedHttpServer::Impl::bodyArrived(const Connection &c) const
{
    if (c.framing.kind == Framing::Length)
        return c.buf.size() - c.headEnd >= c.framing.length;
    return chunkedBodyArrived(c.buf, c.headEnd);
}

void BoundedHttpServer::Impl::refuseHead(Connection &c)
{
    static const char kAnswer[] = "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                                  "Content-Length: 0\r\n\r\n";
    [[maybe_unused]] const ssize_t n = send(c.fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
    closeConnection(c.fd);
}

void BoundedHttpServer::Impl::dispatch(Connection &c)
{
    epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
    c.state = Connection::State::Working;
    const bool whole = c.framing.kind == Framing::None || bodyArrived(c);
    {
        std::lock_guard lock(queueLock);
        (whole ? ready : bulk).push_back(&c);
    }
    (whole ? queueReady : bulkReady).notify_one();
}

void BoundedHttpServer::Impl::takeReturned()
{
    std::vector<std::pair<Connection *, Next>> done;
    {
        std::lock_guard lock(queueLock);
        done.swap(returned);
    }
    const auto now = Clock::now();
    for (auto [c, next] : done) {
        if (next == Next::Close) {
            closeConnection(c->fd);
            continue;
        }
        watch(*c);
        if (next == Next::Linger) {
            // Say we are done, then read what is still coming until the peer closes.
            shutdown(c->fd, SHUT_WR);
            c->state = Connection::State::Lingering;
            c->lingerUntil = now + kLinger;
            continue;
        }
        c->state = Connection::State::Waiting;
        if (c->buf.empty())
            std::string().swap(c->buf); // an idle connection holds no buffer
        c->waitStart = now;
        c->requestStart = now;
        c->scanned = 0;
        c->headEnd = 0;
        c->framing = {};
        // A request sent right behind the last one may be here already.
        advance(*c);
    }
}

void BoundedHttpServer::Impl::sweep()
{
    const auto now = Clock::now();
    const long long rate = std::max(1LL, limits.minBytesPerSecond);
    std::vector<int> expired;
    for (auto &[fd, c] : conns) {
        Clock::time_point until = Clock::time_point::max();
        switch (c->state) {
        case Connection::State::Waiting:
            until = c->waitStart + std::chrono::seconds(c->buf.empty() ? limits.keepAliveSeconds : limits.headSeconds);
            break;
        case Connection::State::Gathering:
            until = c->requestStart + std::chrono::seconds(limits.requestSeconds) +
                    std::chrono::milliseconds(static_cast<long long>(c->buf.size()) * 1000 / rate);
            break;
        case Connection::State::Lingering:
            until = c->lingerUntil;
            break;
        case Connection::State::Working:
            break;
        }
        if (now >= until)
            expired.push_back(fd);
    }
    for (int fd : expired)
        closeConnection(fd);

    if (acceptPaused && now >= acceptPausedUntil) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listenFd;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev);
        acceptPaused = false;
    }
    // One line now and then, not one per refused connection.
    if (refusedByAddress > 0 && now - lastRefusalNote >= std::chrono::seconds(10)) {
        std::fprintf(stderr, "refused %lld connection(s) past %d per client address (the last from %s)\n",
                     refusedByAddress, limits.maxConnectionsPerAddress, lastRefusedAddress.c_str());
        refusedByAddress = 0;
        lastRefusalNote = now;
    }
}

void BoundedHttpServer::Impl::workerLoop(std::deque<Connection *> &queue, std::condition_variable &signal)
{
    for (;;) {
        Connection *c = nullptr;
        {
            std::unique_lock lock(queueLock);
            signal.wait(lock, [this, &queue] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            c = queue.front();
            queue.pop_front();
        }
        const Next next = runOne(*c);
        {
            std::lock_guard lock(queueLock);
            returned.emplace_back(c, next);
        }
        wake();
    }
}

Next BoundedHttpServer::Impl::runOne(Connection &c)
{
    RequestStream stream(c, limits, owner.payload_max_length_, [this] { return stopping.load(); });
    t_stream = &stream;
    t_closeAfterAnswer = false;
    const bool last = stopping || ++c.served >= owner.keep_alive_max_count_;
    bool closed = false;
    const bool ok = owner.answer(stream, last, closed);
    t_stream = nullptr;
    stream.keepUnread();
    const bool linger = t_closeAfterAnswer || stream.bodyRefused();
    t_closeAfterAnswer = false;
    if (stopping || (!linger && (!ok || closed || last || stream.failed())))
        return Next::Close;
    return linger ? Next::Linger : Next::Keep;
}

} // namespace zorv
