#pragma once

// Builders of the answers a broken or hostile server gives, shared by the
// tests that play them against the channel and against the program's windows.

#include "support/raw_answer_server.h"

#include <QRegularExpression>
#include <QString>
#include <string>

namespace zorv::test {

// The "tid" of an Ext Direct request ("0" when there is none, as in an upload's form fields "extTID").
inline std::string tidOf(const std::string &request)
{
    static const QRegularExpression json(QStringLiteral("\"tid\":(\\d+)"));
    static const QRegularExpression form(QStringLiteral("name=\"extTID\"\\r\\n\\r\\n(\\d+)"));
    const QString text = QString::fromStdString(request);
    QRegularExpressionMatch m = json.match(text);
    if (!m.hasMatch())
        m = form.match(text);
    return m.hasMatch() ? m.captured(1).toStdString() : "0";
}

// A sound Ext Direct answer body carrying `result` (JSON text).
inline std::string okBody(const std::string &request, const std::string &result)
{
    return R"({"type":"rpc","tid":)" + tidOf(request) + R"(,"result":)" + result + "}";
}

inline std::string ok(const std::string &request, const std::string &result)
{
    return RawAnswerServer::http(200, okBody(request, result));
}

// An Ext Direct exception answer; `message` is JSON text, empty for none.
inline std::string exceptionBody(const std::string &request, const std::string &message)
{
    return R"({"type":"exception","tid":)" + tidOf(request) + (message.empty() ? "" : ",\"message\":" + message) + "}";
}

inline RawAnswer raw(std::string bytes)
{
    return RawAnswer{std::move(bytes)};
}

inline RawAnswer json(int status, const std::string &body, const std::string &type = "application/json")
{
    return raw(RawAnswerServer::http(status, body, type));
}

// The head of a 200 answer, for answers that go wrong after it.
inline const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

inline RawAnswer resetAnswer()
{
    RawAnswer a;
    a.reset = true;
    return a;
}

// A head promising a body, then `bytes` of filler trickled one a `delayMs`.
inline RawAnswer trickleAnswer(size_t bytes, int delayMs)
{
    RawAnswer a = raw(kHead + "Content-Length: " + std::to_string(bytes) + "\r\nConnection: close\r\n\r\n");
    a.fillerBytes = bytes;
    a.chunkBytes = 1;
    a.chunkDelayMs = delayMs;
    return a;
}

// A head promising a body, then nothing for `ms`.
inline RawAnswer silenceAnswer(int ms)
{
    RawAnswer a = raw(kHead + "Content-Length: 100\r\n\r\n");
    a.holdMs = ms;
    return a;
}

// A 200 answer of `bytes` bytes of filler.
inline RawAnswer hugeAnswer(size_t bytes, bool withLength = true)
{
    RawAnswer a = raw(kHead + (withLength ? "Content-Length: " + std::to_string(bytes) + "\r\n" : std::string()) +
                      "Connection: close\r\n\r\n");
    a.fillerBytes = bytes;
    return a;
}

inline RawAnswer redirectAnswer(const std::string &location, int status = 302)
{
    return raw("HTTP/1.1 " + std::to_string(status) + " Found\r\nLocation: " + location +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

} // namespace zorv::test
