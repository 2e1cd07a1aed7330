#pragma once

#include "server/http/client_address.h"
#include "server/http/http_router.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zorv {

struct HttpLimits
{
    int headSeconds = 5;        // a request head must be whole this long after the connection opened or the last answer
    int smallBodySeconds = 15;  // a request with a small body (before login): its head and body within this
    int idleSeconds = 30;       // a body or an answer that moves no byte this long is cut
    int maxConnections = 20000; // open connections in all (less when the file limit is lower)
    int maxConnectionsPerAddress = 64; // open connections (requests, behind a proxy) of one client
    int ioThreads = 4;                 // threads that read requests and send answers
    int workers = 16;                  // threads that run requests that have wholly arrived
    int queuedRequests = 256;          // whole requests waiting for a worker; past them the answer is 503
    int queueSeconds = 10;             // a request that waited this long since it arrived is answered 503
    size_t maxHeadBytes = 32 * 1024;   // a request head (request line and header fields)
    TrustedProxies trustedProxies;     // whose X-Forwarded-For and X-Forwarded-Proto are taken
};

// How large a request's body may grow, decided from its head.
struct BodyRule
{
    std::uint64_t bytes;
    bool beforeLogin; // the bound is the small one of a caller without a session
};

// The HTTP server: libmicrohttpd reads, frames and bounds every request (one
// parser, RFC 9112 framing) with a few I/O threads over epoll; a request that
// has wholly arrived goes to a bounded queue of workers that run the routes.
// httplib's Request and Response carry the request and its answer to and from
// the handlers. An idle or slow connection costs memory, never a thread.
// A request head must arrive within headSeconds; a small body (before login)
// with it within smallBodySeconds; larger bodies and answers only need to keep
// moving (idleSeconds), so a slow but steady link gets through. Past the queue
// the answer is 503 with Retry-After, at once.
class HttpServer
{
public:
    explicit HttpServer(const HttpLimits &limits);
    ~HttpServer();

    HttpRouter &router();
    // Decides each request's body bound from its head, on an I/O thread: keep it quick.
    void setBodyRule(std::function<BodyRule(const httplib::Request &)> rule);
    // The answer to a body past its bound (the connection closes after it).
    void setRefusal(std::function<void(const httplib::Request &, httplib::Response &, const BodyRule &)> refusal);
    // Called once per answered request, on the thread that answered it.
    void setLogger(std::function<void(const httplib::Request &, const httplib::Response &)> logger);
    void setExceptionHandler(std::function<void(const httplib::Request &, httplib::Response &, std::exception_ptr)> h);

    // Binds and listens; answers the port (the chosen one for port 0), -1 when it cannot.
    int listenOn(const std::string &host, int port);
    // Serves until stop(); listenOn() first.
    void serve();
    // From any thread.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace zorv
