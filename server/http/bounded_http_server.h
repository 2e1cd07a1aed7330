#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zorv {

struct HttpLimits
{
    int keepAliveSeconds = 5;             // idle wait for the next request on an open connection
    int headSeconds = 5;                  // a request head must be complete this long after the wait began
    int ioTimeoutSeconds = 5;             // longest wait for the peer to send or take the next bytes
    int requestSeconds = 15;              // time for a request to arrive and its answer to leave...
    long long minBytesPerSecond = 16384;  // ...plus a second for each this many bytes moved
    int maxConnections = 20000;           // open connections in all (less when the file limit is lower)
    int maxConnectionsPerAddress = 64;    // open connections from one client address
    int workers = 16;                     // threads that run requests that have wholly arrived
    int bulkWorkers = 8;                  // threads that run requests whose large body is still arriving
    size_t maxHeadBytes = 32 * 1024;      // a request head (request line and header fields)
    size_t gatheredBodyBytes = 64 * 1024; // bodies up to this size arrive before a worker takes the request
};

// The HTTP server: cpp-httplib's request parsing, routing and answers, with a
// connection front end of our own. One thread waits on every open connection
// with epoll and hands a connection to a worker only when a whole request head
// (and a small body) has arrived; an idle or slow connection costs a few
// hundred bytes, never a thread. Requests whose large body is still arriving
// run on workers of their own, so slow uploads cannot take the workers that
// answer everything else. A connection that does not bring a complete
// head within headSeconds, a body that falls below minBytesPerSecond after
// requestSeconds, and connections beyond the per-address and total limits are
// closed. Each request moves within requestSeconds plus one second per
// minBytesPerSecond moved (a large upload on a slow line still gets through; a
// trickle does not), and stop() ends every connection's waits within a
// fraction of a second.
class BoundedHttpServer : public httplib::Server
{
public:
    explicit BoundedHttpServer(const HttpLimits &limits);
    ~BoundedHttpServer() override;

    // Binds and listens; answers the port (the chosen one for port 0), -1 when it cannot.
    int listenOn(const std::string &host, int port);
    // Serves until stop(); listenOn() first.
    void serve();
    // From any thread.
    void stop();

    // For the handlers of the request being answered, on its worker thread.
    // The connection closes after the answer instead of reading the request's
    // unread body as the next request.
    static void closeAfterAnswer();
    // The body of this request may hold at most `bytes` (chunk framing
    // included); reading past them fails and bodyRefused() turns true. Called
    // before the body is read (the pre-routing handler).
    static void limitBody(std::uint64_t bytes);
    static bool bodyRefused();

private:
    struct Impl;
    // httplib's parsing, routing and answer of one request read from `stream`.
    bool answer(httplib::Stream &stream, bool last, bool &closed);

    std::unique_ptr<Impl> d;
};

} // namespace zorv
