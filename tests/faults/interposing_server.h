#pragma once

// Stands between the program and a real zorv-server: every request is passed
// on and its answer passed back, except the calls of the one method the test
// has armed, which get the test's bad answer instead. The program under test
// talks to it as to its server. POSIX only.

#include "foundation/json.h"
#include "support/bad_answers.h"

#include <arpa/inet.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv::test {

// What the real server answered to the request, for answers made from it.
class Upstream
{
public:
    explicit Upstream(int port) : m_port(port) {}

    // The real server's whole answer to the request (empty when it gave none).
    std::string forward(const std::string &request) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_port));
        std::string answer;
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            const std::string req = closingRequest(request);
            size_t sent = 0;
            while (sent < req.size()) {
                const ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            // The server ends the connection after its answer; a login may take
            // a while on a busy machine, a silent minute is the end.
            char buf[65536];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 60000) <= 0)
                    break;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                answer.append(buf, static_cast<size_t>(n));
            }
        }
        if (fd >= 0)
            ::close(fd);
        return answer;
    }

    // The "result" of the real server's answer to an Ext Direct request (null when there is none).
    Json result(const std::string &request) const
    {
        const std::string answer = forward(request);
        const size_t head = answer.find("\r\n\r\n");
        const Json doc =
            Json::parse(head == std::string::npos ? std::string() : answer.substr(head + 4), nullptr, false);
        return doc.is_object() ? doc.value("result", Json()) : Json();
    }

private:
    // The request with "Connection: close", so that its answer ends where the connection does.
    static std::string closingRequest(const std::string &request)
    {
        const size_t headEnd = request.find("\r\n\r\n");
        if (headEnd == std::string::npos)
            return request;
        std::string head = request.substr(0, headEnd);
        std::string out;
        size_t at = 0;
        while (at <= head.size()) {
            size_t eol = head.find("\r\n", at);
            if (eol == std::string::npos)
                eol = head.size();
            const std::string line = head.substr(at, eol - at);
            if (line.size() < 11 || strncasecmp(line.c_str(), "connection:", 11) != 0)
                out += line + "\r\n";
            at = eol + 2;
        }
        return out + "Connection: close\r\n\r\n" + request.substr(headEnd + 4);
    }

    int m_port;
};

class InterposingServer
{
public:
    // Makes the bad answer to one request; may ask the real server first.
    using Answer = std::function<RawAnswer(const std::string &request, const Upstream &upstream)>;

    explicit InterposingServer(int upstreamPort)
        : m_upstream(upstreamPort), m_server([this](const std::string &request) { return handle(request); })
    {
    }

    int port() const { return m_server.port(); }
    const Upstream &upstream() const { return m_upstream; }

    // From now on the calls of `method` (an Ext Direct method, or the method
    // an upload names) get `answer`.
    void arm(const std::string &method, Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_method = method;
        m_answer = std::move(answer);
        m_played = 0;
    }
    // Every call reaches the real server again.
    void disarm()
    {
        std::lock_guard lock(m_mutex);
        m_method.clear();
        m_answer = nullptr;
    }
    // How many bad answers were played since arm().
    int played() const
    {
        std::lock_guard lock(m_mutex);
        return m_played;
    }

private:
    bool matches(const std::string &request) const
    {
        return !m_method.empty() &&
               (request.find("\"method\":\"" + m_method + "\"") != std::string::npos ||
                request.find("name=\"extMethod\"\r\n\r\n" + m_method + "\r\n") != std::string::npos);
    }
    RawAnswer handle(const std::string &request)
    {
        Answer answer;
        {
            std::lock_guard lock(m_mutex);
            if (matches(request)) {
                answer = m_answer;
                ++m_played;
            }
        }
        if (answer)
            return answer(request, m_upstream);
        return raw(m_upstream.forward(request));
    }

    Upstream m_upstream;
    mutable std::mutex m_mutex;
    std::string m_method;
    Answer m_answer;
    int m_played = 0;
    RawAnswerServer m_server; // last: its thread stops before the rest goes
};

} // namespace zorv::test
