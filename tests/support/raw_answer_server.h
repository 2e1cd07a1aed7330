#pragma once

// A listener on 127.0.0.1 that answers each request with raw bytes chosen by
// the test: anything a broken or hostile server could send, down to a slow
// trickle or a reset connection. One connection at a time; POSIX only.

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zorv::test {

struct RawAnswer
{
    std::string bytes;      // written as they are
    size_t fillerBytes = 0; // then this many bytes of "x"
    size_t chunkBytes = 0;  // > 0: written this many bytes at a time...
    int chunkDelayMs = 0;   // ...with this pause between
    bool reset = false;     // no answer: the connection is reset
    int holdMs = 0;         // keep the connection open this long after writing
    bool keepOpen = false;  // the answer leaves the connection open for the next request
};

class RawAnswerServer
{
public:
    // Gets the whole request (head and body) and gives its answer.
    using Script = std::function<RawAnswer(const std::string &request)>;

    explicit RawAnswerServer(Script script) : m_script(std::move(script))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_listen, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~RawAnswerServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    RawAnswerServer(const RawAnswerServer &) = delete;
    RawAnswerServer &operator=(const RawAnswerServer &) = delete;

    int port() const { return m_port; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // A plain HTTP answer around a body.
    static std::string http(int status, const std::string &body, const std::string &type = "application/json")
    {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    bool waitReadable(int fd) const
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    std::string readRequest(int fd) const
    {
        std::string req;
        char buf[65536];
        size_t need = std::string::npos;
        while (req.size() < need && waitReadable(fd)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            req.append(buf, static_cast<size_t>(n));
            const size_t head = req.find("\r\n\r\n");
            if (head != std::string::npos && need == std::string::npos) {
                size_t length = 0;
                for (const char *name : {"Content-Length:", "content-length:"})
                    if (const size_t at = req.find(name); at != std::string::npos && at < head)
                        length = std::strtoull(req.c_str() + at + std::strlen(name), nullptr, 10);
                need = head + 4 + length;
            }
        }
        return req;
    }
    bool send(int fd, const char *data, size_t size) const
    {
        while (size > 0 && !m_stop) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return size == 0;
    }
    // Waits, but no longer than the client stays connected.
    void pause(int fd, int ms) const
    {
        for (int waited = 0; waited < ms && !m_stop; waited += 10) {
            pollfd p{fd, POLLIN, 0};
            char c;
            if (::poll(&p, 1, 10) > 0 && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                return;
        }
    }
    void answer(int fd, const RawAnswer &a) const
    {
        if (a.reset) {
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return;
        }
        if (!send(fd, a.bytes.data(), a.bytes.size()))
            return;
        const std::string filler(a.chunkBytes > 0 ? a.chunkBytes : a.fillerBytes, 'x');
        for (size_t sent = 0; sent < a.fillerBytes; sent += filler.size()) {
            if (!send(fd, filler.data(), std::min(filler.size(), a.fillerBytes - sent)))
                return;
            if (a.chunkDelayMs > 0)
                pause(fd, a.chunkDelayMs);
        }
        pause(fd, a.holdMs);
    }
    void run()
    {
        while (waitReadable(m_listen)) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            for (;;) {
                const std::string request = readRequest(fd);
                if (request.empty())
                    break;
                const RawAnswer a = m_script(request);
                answer(fd, a);
                if (!a.keepOpen || a.reset)
                    break;
            }
            ::close(fd);
        }
    }

    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

} // namespace zorv::test
