#pragma once

#include <httplib.h>

namespace zorv {

struct HttpLimits
{
    int keepAliveSeconds = 5;            // idle wait for the next request on an open connection
    int ioTimeoutSeconds = 5;            // longest wait for the peer to send or take the next bytes
    int requestSeconds = 15;             // time for a request to arrive and its answer to leave...
    long long minBytesPerSecond = 16384; // ...plus a second for each this many bytes moved
};

// cpp-httplib's server with deadlines. httplib waits up to its read timeout for
// each next piece of a request, so a client sending a byte every few seconds
// held a worker for as long as it liked, and eight of them stopped the server
// answering anyone. Here each request must move within requestSeconds plus one
// second per minBytesPerSecond moved (a large upload on a slow line still gets
// through; a trickle does not), and stop() ends every connection's waits within
// a fraction of a second.
class BoundedHttpServer : public httplib::Server
{
public:
    explicit BoundedHttpServer(const HttpLimits &limits) : m_limits(limits) {}

    // Called from a handler that answers without reading the request's body:
    // the connection closes after the answer instead of reading the body as
    // the next request.
    static void closeAfterAnswer();

private:
    bool process_and_close_socket(socket_t sock) override;
    bool stopping() const;

    HttpLimits m_limits;
};

} // namespace zorv
