/*
 * Serves HTTP on libmicrohttpd. Its polling threads read heads and bodies through the access
 * callback, and whole requests pass through a bounded queue to worker threads that route them with
 * HttpRouter. Each request is an Exchange that goes from Reading to Queued (connection suspended)
 * to Ready (connection resumed, answer queued on the next access call) to Answered; refusals go
 * straight to Answered. Each socket is a Conn kept in conns under connLock, and a sweeper thread
 * checks its deadline every 100 ms and shuts it down once it passes. Direct peers are counted per
 * connection, clients behind trusted proxies per request, and serve() blocks until stop().
 */
#include "server/http/http_server.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace zorv {

namespace {

using Clock = std::chrono::steady_clock;

// Deadlines are checked this often.
constexpr auto kSweep = std::chrono::milliseconds(100);
// A connection closed with input still unread is read (and the input thrown
// away) this long after its answer, so that the client gets the answer rather
// than a reset; at most this many at once.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr size_t kMaxLingering = 1024;
// Files kept free for the database, uploads and packages when connections fill the file limit.
constexpr long kReservedFiles = 64;
// sweepLoop cuts only when deadline < now, so this value is never cut.
constexpr std::int64_t kNever = INT64_MAX;

// Deadlines are steady-clock nanoseconds in an int64, so Conn::deadline can be an atomic that I/O
// threads write and the sweeper reads.
std::int64_t ticks(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::int64_t ticksIn(std::chrono::seconds s)
{
    return ticks(Clock::now() + s);
}

bool equalsNoCase(const std::string &a, const char *b)
{
    const size_t n = std::strlen(b);
    return a.size() == n && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool startsNoCase(const std::string &text, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return text.size() >= n && equalsNoCase(text.substr(0, n), prefix);
}

void raiseFileLimit()
{
    rlimit lim{};
    // Only the soft limit is raised, up to the hard one. A failure is ignored and fileLimit reads
    // whatever limit stands.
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

// One open connection, from its start to its close.
struct Conn
{
    // The descriptor libmicrohttpd owns. At -1 the connection is never cut or left lingering.
    int fd = -1;
    std::string peer;
    bool fromProxy = false;                     // the peer is a trusted proxy
    std::string counted;                        // the address this connection counts against, empty for a proxy
    // Written by begin, whole and completed on I/O threads, and read by the sweeper.
    std::atomic<std::int64_t> deadline{kNever}; // cut when it passes
    // Read and set only under connLock.
    bool cut = false;                           // shut down by the sweeper
    // Set by answerNow and refuseMidBody; read when the connection closes to decide on lingering.
    std::atomic<bool> linger{false};            // answered with input left unread
};

// One request, from its head to its answer.
struct Exchange
{
    enum class Stage
    {
        Reading,  // the body arrives
        Answered, // an answer is queued already (a refusal); the rest of the body is not read
        Queued,   // whole, waiting for or on a worker (the connection is suspended)
        Ready     // the worker's answer waits to be queued
    };

    MHD_Connection *connection = nullptr;
    Conn *conn = nullptr;
    httplib::Request req;
    // Replaced in begin before any body arrives.
    BodyRule rule{0, true};
    std::uint64_t received = 0;
    Stage stage = Stage::Reading;
    // Set in begin for POST. Without it, takeBody still counts the bytes against the rule but
    // stores none.
    bool keepBody = false;
    MHD_PostProcessor *form = nullptr; // multipart bodies
    // Points into req.files, a multimap whose elements stay in place as more are added.
    httplib::MultipartFormData *part = nullptr;
    // end() means no url-encoded field is in progress.
    httplib::Params::iterator param = req.params.end();
    Clock::time_point arrived = Clock::now(); // the head, then the whole request
    bool https = false;
    // Set only when begin counted the request; completed decrements it.
    std::string countedClient; // a proxied client's request, counted against its address until done
    // Built by run() on a worker and queued by access() in the Ready stage, back on
    // libmicrohttpd's thread.
    MHD_Response *answer = nullptr;
    unsigned answerStatus = 0;

    ~Exchange()
    {
        if (form)
            MHD_destroy_post_processor(form);
        if (answer)
            MHD_destroy_response(answer);
    }
};

// An answer's body for libmicrohttpd: a string, or httplib's content provider.
struct BodySource
{
    httplib::Response res;
    std::string buf; // what the provider wrote and libmicrohttpd has not taken yet
    size_t taken = 0;
    std::uint64_t offset = 0; // of the provider's next bytes
    bool done = false;
    bool failed = false;

    // libmicrohttpd asks for bytes from pos. A plain body is copied straight from res.body at pos.
    // With a provider, buf holds what one call wrote and taken counts how much has gone out. Once
    // buf is used up, the provider is called again at offset.
    static ssize_t read(void *cls, std::uint64_t pos, char *out, size_t max)
    {
        auto *s = static_cast<BodySource *>(cls);
        if (!s->res.content_provider_) {
            const std::string &body = s->res.body;
            if (pos >= body.size())
                return MHD_CONTENT_READER_END_OF_STREAM;
            const size_t n = std::min<size_t>(max, body.size() - static_cast<size_t>(pos));
            std::memcpy(out, body.data() + pos, n);
            return static_cast<ssize_t>(n);
        }
        // calls counts provider calls in a row that wrote nothing; past 1000 of them the stream
        // ends and the provider is marked unsuccessful.
        for (int calls = 0; s->taken == s->buf.size(); ++calls) {
            if (s->failed)
                return MHD_CONTENT_READER_END_WITH_ERROR;
            // The stream also ends when a declared length has been reached, even without
            // sink.done.
            if (s->done || (s->res.content_length_ > 0 && s->offset >= s->res.content_length_) || calls > 1000) {
                s->res.content_provider_success_ = !s->failed && calls <= 1000;
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
            s->buf.clear();
            s->taken = 0;
            httplib::DataSink sink;
            sink.write = [s](const char *data, size_t n) {
                s->buf.append(data, n);
                s->offset += n;
                return true;
            };
            sink.done = [s] { s->done = true; };
            // The sink only buffers, so it is always writable.
            sink.is_writable = [] { return true; };
            // Bytes still declared: with content_length_ 100 and offset 40 the provider is asked
            // for 60, and with no length for 0.
            const size_t length = s->res.content_length_ > s->offset ? s->res.content_length_ - s->offset : 0;
            if (!s->res.content_provider_(s->offset, length, sink))
                s->failed = true;
        }
        const size_t n = std::min(max, s->buf.size() - s->taken);
        std::memcpy(out, s->buf.data() + s->taken, n);
        s->taken += n;
        return static_cast<ssize_t>(n);
    }
    static void release(void *cls) { delete static_cast<BodySource *>(cls); }
};

// The answer for libmicrohttpd; takes the response's body.
MHD_Response *buildAnswer(httplib::Response &res, bool https)
{
    // Copied first because res may be moved into a BodySource below.
    const httplib::Headers headers = res.headers;
    MHD_Response *answer = nullptr;
    // Bodies under 64 KiB are copied into libmicrohttpd. Larger ones and providers are read
    // through a BodySource, which owns the moved response until release deletes it.
    if (!res.content_provider_ && res.body.size() < 64 * 1024) {
        answer = MHD_create_response_from_buffer(res.body.size(), res.body.data(), MHD_RESPMEM_MUST_COPY);
    } else {
        // A plain body gives its size, a provider with a fixed length and no chunking gives that
        // length, and anything else is MHD_SIZE_UNKNOWN.
        const std::uint64_t size = !res.content_provider_                                         ? res.body.size()
                                   : res.content_length_ > 0 && !res.is_chunked_content_provider_ ? res.content_length_
                                                                                                  : MHD_SIZE_UNKNOWN;
        auto *source = new BodySource{std::move(res), {}, 0, 0, false, false};
        answer = MHD_create_response_from_callback(size, 64 * 1024, &BodySource::read, source, &BodySource::release);
        if (!answer)
            delete source;
    }
    if (!answer)
        return nullptr;
    for (const auto &[name, value] : headers) {
        // The size given when the answer was created decides its framing, so these headers from
        // the handler are dropped.
        if (equalsNoCase(name, "Content-Length") || equalsNoCase(name, "Transfer-Encoding"))
            continue;
        // Behind a TLS proxy the browser's cookies travel over HTTPS only.
        if (https && equalsNoCase(name, "Set-Cookie") && value.find("; Secure") == std::string::npos) {
            MHD_add_response_header(answer, name.c_str(), (value + "; Secure").c_str());
            continue;
        }
        MHD_add_response_header(answer, name.c_str(), value.c_str());
    }
    return answer;
}

void plainAnswer(httplib::Response &res, int status, const std::string &text)
{
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

} // namespace

// State shared by libmicrohttpd's callbacks (cls is this Impl), the workers and the sweeper.
struct HttpServer::Impl
{
    explicit Impl(const HttpLimits &l) : limits(l) {}

    // libmicrohttpd's callbacks.
    static MHD_Result accept(void *cls, const sockaddr *addr, socklen_t len);
    static void connectionEvent(void *cls, MHD_Connection *c, void **socketContext,
                                MHD_ConnectionNotificationCode code);
    static MHD_Result access(void *cls, MHD_Connection *c, const char *url, const char *method, const char *version,
                             const char *upload, size_t *uploadSize, void **requestContext);
    static void completed(void *cls, MHD_Connection *c, void **requestContext, MHD_RequestTerminationCode code);
    static MHD_Result formField(void *cls, MHD_ValueKind kind, const char *key, const char *filename,
                                const char *contentType, const char *encoding, const char *data, std::uint64_t off,
                                size_t size);

    // Callback for url-encoded forms; each field goes into req.params.
    static MHD_Result formParam(void *cls, MHD_ValueKind kind, const char *key, const char *filename,
                                const char *contentType, const char *encoding, const char *data, std::uint64_t off,
                                size_t size);
    MHD_Result begin(Exchange &x, MHD_Connection *c, const char *url, const char *method, const char *version);
    bool framingFault(MHD_Connection *c, int &status, std::string &why) const;
    MHD_Result takeBody(Exchange &x, const char *data, size_t size);
    MHD_Result refuseMidBody(Exchange &x, httplib::Response &res);
    void whole(Exchange &x);
    MHD_Result answerNow(Exchange &x, httplib::Response &res, bool closeAfter);
    void run(Exchange &x);
    void workerLoop();
    void sweepLoop();
    void log(const httplib::Request &req, const httplib::Response &res) const
    {
        if (logger)
            logger(req, res);
    }

    HttpLimits limits;
    HttpRouter router;
    std::function<BodyRule(const httplib::Request &)> bodyRule;
    std::function<void(const httplib::Request &, httplib::Response &, const BodyRule &)> refusal;
    std::function<void(const httplib::Request &, const httplib::Response &)> logger;
    std::function<void(const httplib::Request &, httplib::Response &, std::exception_ptr)> onException;

    int listenFd = -1;
    MHD_Daemon *daemon = nullptr;
    // Read without a lock by workers, the sweeper and the I/O threads.
    std::atomic<bool> stopping{false};
    std::mutex stopLock;
    std::condition_variable stopSignal;

    // Connections and what each address holds; the sweeper's view.
    std::mutex connLock;
    // Keyed by the Conn itself, as a set: completed checks that a Conn is still alive before it
    // touches it.
    std::unordered_map<Conn *, Conn *> conns;
    // Keyed by addressGroup; an entry is erased when it falls to zero.
    std::unordered_map<std::string, int> perAddress;
    long long refusedByAddress = 0;
    std::string lastRefusedAddress;
    // Duplicated descriptors being drained, each with the time to give up; used under connLock
    // and, after the sweeper is joined, by serve().
    std::vector<std::pair<int, Clock::time_point>> lingering;

    std::mutex queueLock;
    std::condition_variable queueReady;
    std::deque<Exchange *> queue;
    // Set by a worker that finds the queue empty after stop; whole() then answers 503 at once.
    bool queueClosed = false;
    std::vector<std::thread> workers;
    std::thread sweeper;
};

HttpServer::HttpServer(const HttpLimits &limits) : d(std::make_unique<Impl>(limits)) {}

HttpServer::~HttpServer()
{
    // Non-negative only while serve() has not handed the socket to libmicrohttpd.
    if (d->listenFd >= 0)
        close(d->listenFd);
}

HttpRouter &HttpServer::router()
{
    return d->router;
}

void HttpServer::setBodyRule(std::function<BodyRule(const httplib::Request &)> rule)
{
    d->bodyRule = std::move(rule);
}

void HttpServer::setRefusal(std::function<void(const httplib::Request &, httplib::Response &, const BodyRule &)> r)
{
    d->refusal = std::move(r);
}

void HttpServer::setLogger(std::function<void(const httplib::Request &, const httplib::Response &)> logger)
{
    d->logger = std::move(logger);
}

void HttpServer::setExceptionHandler(
    std::function<void(const httplib::Request &, httplib::Response &, std::exception_ptr)> h)
{
    d->onException = std::move(h);
}

// Each address getaddrinfo yields is tried until one binds and listens. The port is read back with
// getsockname, so port 0 gives the one the kernel chose. A later successful call closes and
// replaces the earlier socket.
int HttpServer::listenOn(const std::string &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *ai = found; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        // Lets the port be bound again while old connections on it sit in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return -1;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    char serv[NI_MAXSERV] = {};
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr *>(&addr), len, nullptr, 0, serv, sizeof serv, NI_NUMERICSERV) != 0) {
        close(fd);
        return -1;
    }
    if (d->listenFd >= 0)
        close(d->listenFd);
    d->listenFd = fd;
    return std::atoi(serv);
}

void HttpServer::serve()
{
    Impl &s = *d;
    // Without a socket, or after stop(), it returns at once.
    if (s.listenFd < 0 || s.stopping)
        return;
    raiseFileLimit();
    // With maxConnections 20000 and a file limit of 1024, the daemon takes 1024 - 64 = 960
    // connections. It never takes fewer than 16.
    const auto maxConnections =
        static_cast<unsigned>(std::max(16L, std::min<long>(s.limits.maxConnections, fileLimit() - kReservedFiles)));
    // Suspend and resume let a connection wait while a worker runs its request.
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    s.daemon =
        MHD_start_daemon(flags, 0, &Impl::accept, &s, &Impl::access, &s, MHD_OPTION_LISTEN_SOCKET, s.listenFd,
                         MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(std::max(1, s.limits.ioThreads)),
                         MHD_OPTION_CONNECTION_LIMIT, maxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
                         static_cast<unsigned>(std::max(1, s.limits.idleSeconds)), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                         s.limits.maxHeadBytes * 2, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_NOTIFY_CONNECTION,
                         &Impl::connectionEvent, &s, MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, &s, MHD_OPTION_END);
    if (!s.daemon)
        return;
    // From here the destructor leaves the socket alone.
    s.listenFd = -1; // libmicrohttpd's now
    for (int i = 0; i < std::max(1, s.limits.workers); ++i)
        s.workers.emplace_back([&s] { s.workerLoop(); });
    s.sweeper = std::thread([&s] { s.sweepLoop(); });
    {
        std::unique_lock lock(s.stopLock);
        s.stopSignal.wait(lock, [&s] { return s.stopping.load(); });
    }
    // Requests still queued are answered 503; those running end first.
    s.queueReady.notify_all();
    // Workers are joined before MHD_stop_daemon because run() still resumes the daemon's
    // connections. A worker returns only once the queue is empty.
    for (auto &t : s.workers)
        t.join();
    s.workers.clear();
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
    // The sweeper sees stopping within one 100 ms sleep.
    s.sweeper.join();
    // The sweeper has ended, so the list is read here without connLock.
    for (const auto &[fd, until] : s.lingering)
        close(fd);
    s.lingering.clear();
}

void HttpServer::stop()
{
    {
        // Set under stopLock so serve() cannot check the flag and then miss the notify.
        std::lock_guard lock(d->stopLock);
        d->stopping = true;
    }
    d->stopSignal.notify_all();
    // Wakes idle workers so they see stopping.
    d->queueReady.notify_all();
}

MHD_Result HttpServer::Impl::accept(void *cls, const sockaddr *addr, socklen_t len)
{
    auto &s = *static_cast<Impl *>(cls);
    const std::string peer = numericAddress(addr, len);
    // Proxies are not counted per connection; begin counts their clients per request.
    if (s.limits.trustedProxies.contains(peer))
        return MHD_YES;
    std::lock_guard lock(s.connLock);
    const auto it = s.perAddress.find(addressGroup(peer));
    // The count already held is compared: with a limit of 64 and 64 open, the 65th is refused. The
    // count itself rises in connectionEvent.
    if (it != s.perAddress.end() && it->second >= s.limits.maxConnectionsPerAddress) {
        ++s.refusedByAddress;
        s.lastRefusedAddress = peer;
        return MHD_NO;
    }
    return MHD_YES;
}

void HttpServer::Impl::connectionEvent(void *cls, MHD_Connection *c, void **socketContext,
                                       MHD_ConnectionNotificationCode code)
{
    auto &s = *static_cast<Impl *>(cls);
    // Other codes mean the connection closed.
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *conn = new Conn;
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
            conn->fd = info->connect_fd;
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
            sockaddr_storage addr{};
            const sockaddr *from = info->client_addr;
            // Only the bytes of the address's own family are copied.
            const socklen_t len = from->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            std::memcpy(&addr, from, len);
            conn->peer = numericAddress(reinterpret_cast<sockaddr *>(&addr), len);
        }
        conn->fromProxy = s.limits.trustedProxies.contains(conn->peer);
        // The first head is due headSeconds after the connection starts.
        conn->deadline = ticksIn(std::chrono::seconds(s.limits.headSeconds));
        std::lock_guard lock(s.connLock);
        if (!conn->fromProxy) {
            conn->counted = addressGroup(conn->peer);
            ++s.perAddress[conn->counted];
        }
        s.conns.emplace(conn, conn);
        *socketContext = conn;
        return;
    }
    auto *conn = static_cast<Conn *>(*socketContext);
    if (!conn)
        return;
    *socketContext = nullptr;
    std::lock_guard lock(s.connLock);
    // The Conn leaves conns under connLock before it is deleted, so the sweeper never sees a freed
    // one.
    s.conns.erase(conn);
    if (!conn->counted.empty()) {
        const auto it = s.perAddress.find(conn->counted);
        if (it != s.perAddress.end() && --it->second <= 0)
            s.perAddress.erase(it);
    }
    // libmicrohttpd closes the socket after this: a copy of it keeps the
    // connection open while what the client still sends is read away.
    int unread = 0;
    // It lingers only when the sweeper did not cut it, the server is not stopping, an answer left
    // input unread or bytes are pending, and fewer than kMaxLingering sockets already linger.
    if (conn->fd >= 0 && !conn->cut && !s.stopping &&
        (conn->linger || (ioctl(conn->fd, FIONREAD, &unread) == 0 && unread > 0)) &&
        s.lingering.size() < kMaxLingering) {
        const int copy = fcntl(conn->fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) {
            // Ending the write side lets the client see the end of the answer while reads go on.
            shutdown(copy, SHUT_WR);
            s.lingering.emplace_back(copy, Clock::now() + kLinger);
        }
    }
    delete conn;
}

// Called on the head, on each body piece and once more when the body ends. The first call, with no
// context, creates the Exchange.
MHD_Result HttpServer::Impl::access(void *cls, MHD_Connection *c, const char *url, const char *method,
                                    const char *version, const char *upload, size_t *uploadSize, void **requestContext)
{
    auto &s = *static_cast<Impl *>(cls);
    auto *x = static_cast<Exchange *>(*requestContext);
    if (!x) {
        x = new Exchange;
        *requestContext = x;
        return s.begin(*x, c, url, method, version);
    }
    switch (x->stage) {
    case Exchange::Stage::Reading:
        if (*uploadSize > 0) {
            const MHD_Result go = s.takeBody(*x, upload, *uploadSize);
            *uploadSize = 0;
            return go;
        }
        // Still Reading with nothing new means the body has ended.
        s.whole(*x);
        return MHD_YES;
    case Exchange::Stage::Answered:
        *uploadSize = 0; // the rest of a refused body is thrown away
        return MHD_YES;
    case Exchange::Stage::Queued:
        return MHD_YES;
    case Exchange::Stage::Ready: {
        // Runs on libmicrohttpd's thread after run() resumed the connection.
        const MHD_Result queued = MHD_queue_response(c, x->answerStatus, x->answer);
        MHD_destroy_response(x->answer);
        x->answer = nullptr;
        x->stage = Exchange::Stage::Answered;
        return queued;
    }
    }
    return MHD_NO;
}

// RFC 9112: one way to frame a body, and one length.
bool HttpServer::Impl::framingFault(MHD_Connection *c, int &status, std::string &why) const
{
    struct Seen
    {
        int lengths = 0;
        int encodings = 0;
        std::string length;
        std::string encoding;
    } seen;
    MHD_get_connection_values(
        c, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *value) {
            auto &seen = *static_cast<Seen *>(cls);
            const std::string name = key ? key : "";
            if (equalsNoCase(name, "Content-Length")) {
                ++seen.lengths;
                seen.length = value ? value : "";
            } else if (equalsNoCase(name, "Transfer-Encoding")) {
                ++seen.encodings;
                seen.encoding = value ? value : "";
            }
            return MHD_YES;
        },
        &seen);
    if (seen.lengths > 0 && seen.encodings > 0) {
        status = 400;
        why = "both Content-Length and Transfer-Encoding";
    } else if (seen.lengths > 1) {
        status = 400;
        why = "more than one Content-Length";
    } else if (seen.lengths == 1 && (seen.length.empty() || seen.length.size() > 19 ||
                                     seen.length.find_first_not_of("0123456789") != std::string::npos)) {
        status = 400;
        why = "an invalid Content-Length";
    } else if (seen.encodings > 1 || (seen.encodings == 1 && !equalsNoCase(seen.encoding, "chunked"))) {
        status = 501;
        why = "a transfer coding other than chunked";
    } else {
        return false;
    }
    return true;
}

MHD_Result HttpServer::Impl::begin(Exchange &x, MHD_Connection *c, const char *url, const char *method,
                                   const char *version)
{
    x.connection = c;
    // The Conn stored by connectionEvent's start notification.
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
        x.conn = static_cast<Conn *>(info->socket_context);
    httplib::Request &req = x.req;
    req.method = method ? method : "";
    req.path = url ? url : "";
    req.target = req.path;
    req.version = version ? version : "";
    MHD_get_connection_values(
        c, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *value) {
            static_cast<httplib::Request *>(cls)->headers.emplace(key ? key : "", value ? value : "");
            return MHD_YES;
        },
        &req);
    MHD_get_connection_values(
        c, MHD_GET_ARGUMENT_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *value) {
            static_cast<httplib::Request *>(cls)->params.emplace(key ? key : "", value ? value : "");
            return MHD_YES;
        },
        &req);
    const std::string peer = x.conn ? x.conn->peer : std::string();
    req.remote_addr = limits.trustedProxies.clientOf(peer, req.get_header_value("X-Forwarded-For"));
    if (x.conn && x.conn->fromProxy)
        x.https = equalsNoCase(req.get_header_value("X-Forwarded-Proto"), "https");
    if (x.conn)
        x.conn->deadline = kNever;

    httplib::Response res;
    int status = 0;
    std::string why;
    if (framingFault(c, status, why)) {
        plainAnswer(res, status, "The request's framing is not accepted: " + why + ".\n");
        // A body with doubtful framing cannot be skipped reliably, so the connection closes after
        // the answer.
        return answerNow(x, res, true);
    }
    // Behind a proxy, what each client may hold is counted by request.
    if (x.conn && x.conn->fromProxy) {
        std::lock_guard lock(connLock);
        int &held = perAddress[addressGroup(req.remote_addr)];
        // held is created at zero when absent. If a limit of zero refuses it, the fresh entry is
        // erased so no zero count stays behind.
        if (held >= limits.maxConnectionsPerAddress) {
            ++refusedByAddress;
            lastRefusedAddress = req.remote_addr;
            if (held == 0)
                perAddress.erase(addressGroup(req.remote_addr));
            res.set_header("Retry-After", "1");
            plainAnswer(res, 429, "Too many requests from this address at once.\n");
            return answerNow(x, res, false);
        }
        ++held;
        x.countedClient = addressGroup(req.remote_addr);
    }
    // With no rule, the size is unlimited and beforeLogin is false.
    x.rule = bodyRule ? bodyRule(req) : BodyRule{UINT64_MAX, false};
    const std::string length = req.get_header_value("Content-Length");
    // framingFault has already checked any Content-Length, so stoull here gets only digits.
    if (!length.empty() && std::stoull(length) > x.rule.bytes) {
        // Declared too large: refused before a byte of it is read.
        if (refusal)
            refusal(req, res, x.rule);
        else
            plainAnswer(res, 413, "The request is too large.\n");
        return answerNow(x, res, true);
    }
    // A small request comes whole within its time; a larger body need only keep moving.
    if (x.rule.beforeLogin && x.conn)
        x.conn->deadline = ticks(x.arrived + std::chrono::seconds(limits.smallBodySeconds));
    // Only a POST's body is kept; any other's is read and thrown away.
    x.keepBody = req.method == "POST";
    if (x.keepBody && startsNoCase(req.get_header_value("Content-Type"), "multipart/form-data")) {
        // Fails when the Content-Type gives no boundary.
        x.form = MHD_create_post_processor(c, 64 * 1024, &Impl::formField, &x);
        if (!x.form) {
            plainAnswer(res, 400, "The form's boundary is missing.\n");
            return answerNow(x, res, true);
        }
    }
    return MHD_YES;
}

MHD_Result HttpServer::Impl::takeBody(Exchange &x, const char *data, size_t size)
{
    // Every piece counts, kept or not. With rule.bytes 1000, pieces of 600 and 500 reach 1100 and
    // the second piece is refused.
    x.received += size;
    if (x.received > x.rule.bytes) {
        httplib::Response res;
        if (refusal)
            refusal(x.req, res, x.rule);
        else
            plainAnswer(res, 413, "The request is too large.\n");
        return refuseMidBody(x, res);
    }
    if (!x.keepBody)
        return MHD_YES;
    if (x.form) {
        if (MHD_post_process(x.form, data, size) != MHD_YES) {
            httplib::Response res;
            plainAnswer(res, 400, "The form could not be read.\n");
            return refuseMidBody(x, res);
        }
        return MHD_YES;
    }
    x.req.body.append(data, size);
    return MHD_YES;
}

// libmicrohttpd sends an answer queued while a body arrives only once the body
// has wholly arrived, and a refused body may never end: the answer goes out
// here, and the connection closes (lingering, so that the answer arrives).
MHD_Result HttpServer::Impl::refuseMidBody(Exchange &x, httplib::Response &res)
{
    res.set_header("Connection", "close");
    log(x.req, res);
    x.stage = Exchange::Stage::Answered;
    // With no socket to write to, the connection is simply dropped.
    if (!x.conn || x.conn->fd < 0)
        return MHD_NO;
    x.conn->linger = true;
    const char *reason = MHD_get_reason_phrase_for(static_cast<unsigned>(res.status));
    // The status line and headers are written by hand, with a Content-Length of the body actually
    // sent.
    std::string answer = "HTTP/1.1 " + std::to_string(res.status) + " " + (reason ? reason : "") + "\r\n";
    for (const auto &[name, value] : res.headers)
        if (!equalsNoCase(name, "Content-Length") && !equalsNoCase(name, "Transfer-Encoding"))
            answer += name + ": " + value + "\r\n";
    answer += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n" + res.body;
    const auto until = Clock::now() + std::chrono::seconds(2);
    // It tries for at most two seconds, waiting up to 100 ms whenever the socket is full.
    for (size_t sent = 0; sent < answer.size() && Clock::now() < until;) {
        const ssize_t n = send(x.conn->fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{x.conn->fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            break;
        }
    }
    // MHD_NO closes the connection; linger, set above, keeps the socket open to read away the
    // rest.
    return MHD_NO;
}

MHD_Result HttpServer::Impl::formField(void *cls, MHD_ValueKind, const char *key, const char *filename,
                                       const char *contentType, const char *, const char *data, std::uint64_t off,
                                       size_t size)
{
    auto &x = *static_cast<Exchange *>(cls);
    // Offset 0 marks a new field's data. Every field, with or without a filename, becomes a part
    // in req.files.
    if (off == 0 || !x.part) {
        httplib::MultipartFormData part;
        part.name = key ? key : "";
        part.filename = filename ? filename : "";
        part.content_type = contentType ? contentType : "";
        x.part = &x.req.files.emplace(part.name, std::move(part))->second;
    }
    x.part->content.append(data ? data : "", data ? size : 0);
    return MHD_YES;
}

MHD_Result HttpServer::Impl::formParam(void *cls, MHD_ValueKind, const char *key, const char *, const char *,
                                       const char *, const char *data, std::uint64_t off, size_t size)
{
    auto &x = *static_cast<Exchange *>(cls);
    // Offset 0 starts a new parameter; later pieces append to the same one.
    if (off == 0 || x.param == x.req.params.end())
        x.param = x.req.params.emplace(key ? key : "", std::string());
    x.param->second.append(data ? data : "", data ? size : 0);
    return MHD_YES;
}

// The whole request has arrived: to a worker, or 503 when they have too much.
void HttpServer::Impl::whole(Exchange &x)
{
    if (x.conn)
        x.conn->deadline = kNever;
    // Its wait for a worker counts from here: a slow upload has not waited in the queue.
    x.arrived = Clock::now();
    // A form's fields become parameters; its body stays as it came (a JSON body may be labelled a form).
    if (x.keepBody && !x.form && !x.req.body.empty() &&
        startsNoCase(x.req.get_header_value("Content-Type"), "application/x-www-form-urlencoded")) {
        // Parse errors are ignored; the parameters read so far are kept.
        if (MHD_PostProcessor *fields = MHD_create_post_processor(x.connection, 16 * 1024, &Impl::formParam, &x)) {
            MHD_post_process(fields, x.req.body.data(), x.req.body.size());
            MHD_destroy_post_processor(fields);
        }
    }
    {
        std::lock_guard lock(queueLock);
        // The queue holds at least one request. The connection is suspended before the push, so a
        // worker's resume cannot come before the suspend.
        if (!queueClosed && queue.size() < static_cast<size_t>(std::max(1, limits.queuedRequests))) {
            x.stage = Exchange::Stage::Queued;
            MHD_suspend_connection(x.connection);
            queue.push_back(&x);
            queueReady.notify_one();
            return;
        }
    }
    httplib::Response res;
    res.set_header("Retry-After", "2");
    plainAnswer(res, 503, "The server is busy; try again in a moment.\n");
    // The answer goes out now without closing, since the body has been read in full.
    answerNow(x, res, false);
}

MHD_Result HttpServer::Impl::answerNow(Exchange &x, httplib::Response &res, bool closeAfter)
{
    // linger makes the close keep the socket until the unread body is drained.
    if (closeAfter) {
        res.set_header("Connection", "close");
        if (x.conn)
            x.conn->linger = true;
    }
    log(x.req, res);
    x.stage = Exchange::Stage::Answered;
    MHD_Response *answer = buildAnswer(res, x.https);
    if (!answer)
        return MHD_NO;
    const MHD_Result queued = MHD_queue_response(x.connection, static_cast<unsigned>(res.status), answer);
    MHD_destroy_response(answer);
    return queued;
}

// Runs on a worker. A request that waited longer than queueSeconds since whole(), or arrives
// during stop, gets 503 instead of its handler.
void HttpServer::Impl::run(Exchange &x)
{
    httplib::Response res;
    const auto waited = Clock::now() - x.arrived;
    if (stopping || waited > std::chrono::seconds(limits.queueSeconds)) {
        res.set_header("Retry-After", "2");
        plainAnswer(res, 503, "The server is busy; try again in a moment.\n");
    } else {
        try {
            if (!router.route(x.req, res))
                res.status = 404;
        } catch (...) {
            // Whatever the handler left in the response is discarded.
            res = httplib::Response();
            if (onException)
                onException(x.req, res, std::current_exception());
            else
                plainAnswer(res, 500, "Internal server error\n");
        }
    }
    log(x.req, res);
    x.answerStatus = static_cast<unsigned>(res.status);
    x.answer = buildAnswer(res, x.https);
    // If the answer cannot be built, an empty 500 is queued instead.
    if (!x.answer) {
        x.answerStatus = 500;
        x.answer = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    }
    // Ready is set before the resume, so the next access call finds the answer.
    x.stage = Exchange::Stage::Ready;
    MHD_resume_connection(x.connection);
}

void HttpServer::Impl::workerLoop()
{
    for (;;) {
        Exchange *x = nullptr;
        {
            std::unique_lock lock(queueLock);
            // After stop, each worker keeps taking queued requests and returns only when the queue
            // is empty.
            queueReady.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) {
                queueClosed = true;
                return;
            }
            x = queue.front();
            queue.pop_front();
        }
        run(*x);
    }
}

// Called once per request that had an Exchange; it releases the per-client count and frees the
// Exchange.
void HttpServer::Impl::completed(void *cls, MHD_Connection *, void **requestContext, MHD_RequestTerminationCode)
{
    auto &s = *static_cast<Impl *>(cls);
    auto *x = static_cast<Exchange *>(*requestContext);
    *requestContext = nullptr;
    if (!x)
        return;
    std::lock_guard lock(s.connLock);
    if (!x->countedClient.empty()) {
        const auto it = s.perAddress.find(x->countedClient);
        if (it != s.perAddress.end() && --it->second <= 0)
            s.perAddress.erase(it);
    }
    // The next request's head is due within its time.
    if (x->conn && s.conns.count(x->conn))
        x->conn->deadline = ticksIn(std::chrono::seconds(s.limits.headSeconds));
    delete x;
}

// Every 100 ms it cuts connections past their deadline, drains lingering sockets, and reports
// refusals at most every 10 s.
void HttpServer::Impl::sweepLoop()
{
    auto lastNote = Clock::now();
    while (!stopping) {
        std::this_thread::sleep_for(kSweep);
        const auto now = Clock::now();
        std::lock_guard lock(connLock);
        for (auto &[key, conn] : conns) {
            if (!conn->cut && conn->fd >= 0 && conn->deadline.load() < ticks(now)) {
                // libmicrohttpd sees the end of the stream and closes it; the
                // socket stays ours to touch until its close notification.
                shutdown(conn->fd, SHUT_RDWR);
                conn->cut = true;
            }
        }
        std::vector<std::pair<int, Clock::time_point>> still;
        for (const auto &[fd, until] : lingering) {
            char sink[16 * 1024];
            ssize_t n = 0;
            while ((n = recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
            }
            // End of stream (n == 0) or a real error closes the copy now; otherwise it waits until
            // its time runs out.
            const bool waiting = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            if (waiting && now < until)
                still.emplace_back(fd, until);
            else
                close(fd);
        }
        lingering.swap(still);
        // One line now and then, not one per refused connection.
        if (refusedByAddress > 0 && now - lastNote >= std::chrono::seconds(10)) {
            std::fprintf(stderr, "refused %lld connection(s) past %d per client address (the last from %s)\n",
                         refusedByAddress, limits.maxConnectionsPerAddress, lastRefusedAddress.c_str());
            refusedByAddress = 0;
            lastNote = now;
        }
    }
}

} // namespace zorv
