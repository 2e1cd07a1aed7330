/*
 * Records every request that reaches a local HTTP server and answers each one through a callback
 * the test can replace at any time. The constructor registers catch-all POST and GET handlers,
 * binds the port, and starts a thread that runs the server's listen loop. Both handlers build a
 * RecordedRequest with start() and pass it to finish(), which stores it and then produces the
 * answer. The server thread and the test share the stored requests and the answer callback, and
 * m_mutex guards both.
 */
#pragma once

// The one small HTTP server of the tests, on 127.0.0.1: it keeps what each request
// carried (the raw target, the raw body of JSON calls, the parts of multipart forms
// in the order they came) and answers as the test tells it.

#include "foundation/json.h"

#include <QString>
#include <chrono>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <vector>

namespace zorv::test {

struct RecordedPart
{
    // content is filled in chunk by chunk as the multipart reader delivers data for this part.
    std::string name, filename, contentType, content;
};

struct RecordedRequest
{
    std::string method, path, target, body;
    httplib::Headers headers;
    std::vector<RecordedPart> parts;

    // Returns the first value stored under the name; a missing header and an empty one both give
    // an empty string.
    std::string header(const char *name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    Json json() const { return Json::parse(body); }
    // The Ext Direct tid of the call (JSON body or the "extTID" form field), 0 when none.
    qint64 tid() const
    {
        // The extTID form field wins over the body; atoll gives 0 when its text is not a number.
        if (const RecordedPart *t = part("extTID"))
            return std::atoll(t->content.c_str());
        // Parses without throwing, so a body that is not JSON, or has no integer tid, gives 0
        // instead of failing the handler.
        const Json call = Json::parse(body, nullptr, false);
        return call.is_object() && call.value("tid", Json()).is_number_integer() ? call["tid"].get<qint64>() : 0;
    }
    const RecordedPart *part(const std::string &name) const
    {
        for (const auto &p : parts)
            if (p.name == name)
                return &p;
        return nullptr;
    }
};

class RecordingServer
{
public:
    using Answer = std::function<void(const RecordedRequest &, httplib::Response &)>;

    // port 0: any free port. Without an answer every call gets the result "ok".
    explicit RecordingServer(int port = 0, Answer answer = {}) : m_answer(std::move(answer))
    {
        m_server.Post(
            ".*", [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
                RecordedRequest rec = start(req);
                if (req.is_multipart_form_data()) {
                    // The first callback opens a part with empty content; the second appends each
                    // chunk to the newest part, so every chunk lands in the part whose header came
                    // just before it.
                    reader(
                        [&](const httplib::MultipartFormData &part) {
                            rec.parts.push_back({part.name, part.filename, part.content_type, {}});
                            return true;
                        },
                        [&](const char *data, size_t len) {
                            rec.parts.back().content.append(data, len);
                            return true;
                        });
                } else {
                    reader([&](const char *data, size_t len) {
                        rec.body.append(data, len);
                        return true;
                    });
                }
                finish(rec, res);
            });
        // GET requests are recorded with an empty body and no parts.
        m_server.Get(".*", [this](const httplib::Request &req, httplib::Response &res) { finish(start(req), res); });
        // A requested port that cannot be bound leaves m_port at -1, and bound() then reports
        // false.
        m_port = port ? (m_server.bind_to_port("127.0.0.1", port) ? port : -1) : m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the server is listening so the test's first request is not refused; the wait
        // is skipped when binding failed, since the loop could then never end.
        while (m_port > 0 && !m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RecordingServer()
    {
        // stop() must come first: listen_after_bind blocks the thread until the server stops, so
        // join would otherwise never return.
        m_server.stop();
        m_thread.join();
    }
    RecordingServer(const RecordingServer &) = delete;
    RecordingServer &operator=(const RecordingServer &) = delete;

    bool bound() const { return m_port > 0; }
    int port() const { return m_port; }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    void setAnswer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    // Every later call answered with this result.
    void answerResult(const Json &result)
    {
        // The result is captured by value, and each answer echoes the tid of the call it replies
        // to.
        setAnswer([result](const RecordedRequest &req, httplib::Response &res) {
            res.set_content(Json({{"type", "rpc"}, {"tid", req.tid()}, {"result", result}}).dump(), "application/json");
        });
    }
    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so the test can read it while the server thread keeps appending.
        return m_requests;
    }
    RecordedRequest last() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests.empty() ? RecordedRequest() : m_requests.back();
    }
    size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }

private:
    static RecordedRequest start(const httplib::Request &req)
    {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        rec.headers = req.headers;
        return rec;
    }
    void finish(const RecordedRequest &rec, httplib::Response &res)
    {
        Answer answer;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(rec);
            // The callback is copied under the lock and run outside it, so an answer can call
            // requests() or setAnswer() without deadlocking on the mutex.
            answer = m_answer;
        }
        if (answer)
            answer(rec, res);
        else
            res.set_content(Json({{"type", "rpc"}, {"tid", rec.tid()}, {"result", "ok"}}).dump(), "application/json");
    }

    mutable std::mutex m_mutex;
    Answer m_answer;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
    std::vector<RecordedRequest> m_requests;
};

} // namespace zorv::test
