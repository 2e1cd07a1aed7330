// Raw bytes from a client reach zorv-server's HTTP layer (libmicrohttpd and
// what fills the requests for the routes): whatever arrives, the server
// answers HTTP or closes, never crashes, and keeps answering the next client.
#include "fuzz/fuzz_input.h"
#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The single server every input talks to, built once as a function-local static in the entry point
// and left running on its own thread for the rest of the process.
struct Server
{
    // The body rule and routes are set up before listenOn and serve, so the very first client
    // already sees the full route table.
    Server()
    {
        zorv::HttpLimits limits;
        limits.headSeconds = 2;
        limits.smallBodySeconds = 2;
        limits.ioThreads = 2;
        limits.workers = 2;
        limits.trustedProxies.add("127.0.0.0/8");
        http = std::make_unique<zorv::HttpServer>(limits);
        http->setBodyRule([](const httplib::Request &req) {
            // Only /big gets 1024 * 1024 = 1048576 bytes and false in the second field; every
            // other path gets 4096 bytes and true.
            return zorv::BodyRule{req.path == "/big" ? 1024u * 1024 : 4096u, req.path != "/big"};
        });
        zorv::HttpRouter &routes = http->router();
        routes.Get("/__ping",
                   [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
        // Everything the layer filled in, so that it is all read.
        routes.Post(R"(/(\w+))", [](const httplib::Request &req, httplib::Response &res) {
            // Each field is appended so that the layer's parsing of every part is actually read;
            // answering with the total size makes the response depend on all of them.
            std::string seen = req.matches[1].str() + req.remote_addr + req.body;
            for (const auto &[name, value] : req.params)
                seen += name + value;
            for (const auto &[name, part] : req.files)
                seen += name + part.filename + part.content_type + part.content;
            res.set_content(std::to_string(seen.size()), "text/plain");
        });
        routes.Get("/stream", [](const httplib::Request &, httplib::Response &res) {
            // The provider writes 10 bytes per call at offsets 0, 10, ..., 2990, which is 300
            // writes and 3000 bytes, then ends the stream at offset 3000; returning true each time
            // keeps the stream going.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink &sink) {
                if (offset < 3000)
                    sink.write("0123456789", 10);
                else
                    sink.done();
                return true;
            });
        });
        // Port 0 lets the system pick a free port, and listenOn returns the chosen one. A result
        // of 0 or less traps here, before any input is sent.
        port = http->listenOn("127.0.0.1", 0);
        FUZZ_CHECK(port > 0);
        // serve is started on a thread of its own; the thread is never joined and lives until the
        // fuzzing process exits.
        thread = std::thread([this] { http->serve(); });
    }
    std::unique_ptr<zorv::HttpServer> http;
    int port = 0;
    std::thread thread;
};

// Sends `bytes`, closes the sending side and reads until the server closes.
std::string roundTrip(int port, const std::string &bytes)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    timeval wait{10, 0};
    // Without this timeout, a server that neither answers nor closes would stall the fuzzer; after
    // 10 seconds recv fails and the loop keeps what it has read.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    for (size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL turns a write to a connection the server already closed into an error
        // return instead of SIGPIPE; the loop then stops and still reads whatever answer arrived.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    // Closing only the sending side tells the server no more request bytes will come while leaving
    // the socket open to receive its answer.
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[16 * 1024];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    close(fd);
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Server server;
    const std::string answer = roundTrip(server.port, fuzzBytes(data, size));
    // An empty answer means the server closed without replying, which is allowed; anything else
    // must begin with an HTTP/1.x status line.
    FUZZ_CHECK(answer.empty() || answer.rfind("HTTP/1.", 0) == 0);
    // The server still answers an ordinary request.
    const std::string ping = roundTrip(server.port, "GET /__ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    FUZZ_CHECK(ping.rfind("HTTP/1.1 200", 0) == 0);
    return 0;
}
