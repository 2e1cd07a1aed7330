// What the channel makes of answers that zorv-server never gives: each ends in
// a clear, bounded message (or, where the answer is odd but sound, its result),
// and the same channel then makes its next call as if nothing had happened.
#include "remote/ext_channel.h"
#include "support/bad_answers.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace zorv;
using test::RawAnswer;
using test::RawAnswerServer;

namespace {

using test::json;
using test::kHead;
using test::ok;
using test::okBody;
using test::raw;
using test::tidOf;

// One malformed or odd server answer and what the channel must make of it.
struct BadAnswer
{
    const char *name;
    // Builds the raw answer from the request text, so a case that needs the matching tid can take
    // it with tidOf.
    std::function<RawAnswer(const std::string &request)> answer;
    const char *expected; // part of the error message; "=" + JSON: the call succeeds with that result
};

// Built once, on first use, and shared by every pass of the loop; the lambdas keep no state
// between calls.
const std::vector<BadAnswer> &badAnswers()
{
    // Each error row names text the message must contain. The rows show that control characters in
    // echoed values, such as a tid or a content type, turn into ?. They show that a byte order
    // mark is skipped, that an answer without tid or without result is still accepted, and that a
    // result of any JSON kind is passed through.
    static const std::vector<BadAnswer> cases = {
        {"empty body", [](auto &) { return json(200, ""); }, "empty answer"},
        {"blank body", [](auto &) { return json(200, " \r\n\t "); }, "empty answer"},
        {"empty body with 500", [](auto &) { return json(500, ""); }, "500"},
        {"HTML error page",
         [](auto &) {
             // The 100000 spaces make the page far longer than the 400 characters the message may
             // hold, while the start of the page must still appear in it.
             return json(500,
                         "<html><body><h1>Internal Server Error</h1>" + std::string(100000, ' ') + "</body></html>",
                         "text/html");
         },
         "Communication error: 500 <html><body><h1>Internal Server Error</h1>"},
        {"HTML page with 200",
         [](auto &) { return json(200, "<!DOCTYPE html><html><title>Login</title></html>", "text/html"); },
         "answer is not a JSON object (content type text/html): <!DOCTYPE html>"},
        {"proxy 502", [](auto &) { return json(502, "Bad Gateway", "text/plain"); }, "502 Bad Gateway"},
        {"404", [](auto &) { return json(404, "Not Found", "text/plain"); }, "404 Not Found"},
        {"401 with JSON", [](auto &) { return json(401, R"({"success":false})"); }, "401"},
        {"204 no content", [](auto &) { return raw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"); },
         "empty answer"},
        {"redirect to another host",
         [](auto &) {
             // Redirects, whether to another host or to the same one, are not followed; the status
             // is reported as an error.
             return raw("HTTP/1.1 302 Found\r\nLocation: http://evil.example/app.direct\r\nContent-Length: "
                        "0\r\nConnection: close\r\n\r\n");
         },
         "302"},
        {"redirect to the same host",
         [](auto &) {
             return raw("HTTP/1.1 301 Moved\r\nLocation: /other\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
         },
         "301"},
        {"truncated JSON",
         [](auto &r) { return json(200, R"({"type":"rpc","tid":)" + tidOf(r) + R"(,"result":{"a":)"); },
         "answer is not a JSON object"},
        {"JSON with trailing junk", [](auto &r) { return json(200, okBody(r, "1") + "xyz"); },
         "answer is not a JSON object"},
        {"JSON array", [](auto &) { return json(200, "[]"); }, "answer is not a JSON object"},
        {"JSON string", [](auto &) { return json(200, R"("ok")"); }, "answer is not a JSON object"},
        {"JSON number", [](auto &) { return json(200, "42"); }, "answer is not a JSON object"},
        {"JSON null", [](auto &) { return json(200, "null"); }, "answer is not a JSON object"},
        {"exception with message",
         [](auto &r) { return json(200, R"({"type":"exception","tid":)" + tidOf(r) + R"(,"message":"Sem acesso"})"); },
         "Sem acesso"},
        {"exception without message",
         [](auto &r) { return json(200, R"({"type":"exception","tid":)" + tidOf(r) + "}"); },
         "the server reported an error without a message"},
        {"exception with an object as message",
         [](auto &r) { return json(200, R"({"type":"exception","tid":)" + tidOf(r) + R"(,"message":{"text":"x"}})"); },
         "text"},
        {"exception with a huge message",
         [](auto &r) {
             // The one answer allowed a message above 400 characters: the loop raises its bound to
             // 200000 when the text holds mmmm.
             return json(200, R"({"type":"exception","tid":)" + tidOf(r) + R"(,"message":")" +
                                  std::string(200000, 'm') + "\"}");
         },
         "mmmm"},
        {"no result member", [](auto &r) { return json(200, R"({"type":"rpc","tid":)" + tidOf(r) + "}"); }, "=null"},
        {"result of another kind", [](auto &r) { return raw(ok(r, R"("not an object")")); }, "=\"not an object\""},
        {"wrong tid", [](auto &) { return json(200, R"({"type":"rpc","tid":999,"result":1})"); },
         "the answer belongs to another request (tid 999"},
        {"tid as text", [](auto &) { return json(200, R"({"type":"rpc","tid":"abc","result":1})"); },
         "the answer belongs to another request (tid \"abc\""},
        {"tid with a control character",
         [](auto &) { return json(200, std::string(R"({"type":"rpc","tid":"a)") + "\x7f" + R"(b","result":1})"); },
         "the answer belongs to another request (tid \"a?b\""},
        {"content type of a kilobyte with control characters",
         [](auto &) { return json(200, "<html></html>", "text/html\x7f" + std::string(1000, 'x')); },
         "answer is not a JSON object (content type text/html?xxx"},
        {"no tid", [](auto &) { return json(200, R"({"type":"rpc","result":7})"); }, "=7"},
        {"invalid UTF-8",
         [](auto &r) { return json(200, R"({"type":"rpc","tid":)" + tidOf(r) + ",\"result\":\"a\xff\xfe\x80z\"}"); },
         "answer is not a JSON object"},
        {"NUL bytes", [](auto &) { return json(200, std::string("{\"type\":\0\0\"rpc\"}", 17)); },
         "answer is not a JSON object"},
        {"byte order mark", [](auto &r) { return json(200, "\xEF\xBB\xBF" + okBody(r, "1")); }, "=1"},
        {"deep nesting",
         [](auto &r) {
             // 100000 nested arrays must be stopped by the depth limit rather than parsed.
             return json(200, R"({"type":"rpc","tid":)" + tidOf(r) + R"(,"result":)" + std::string(100000, '[') +
                                  std::string(100000, ']') + "}");
         },
         "answer refused"},
        {"number out of range", [](auto &r) { return raw(ok(r, "1e400")); }, "answer is not a JSON object"},
        {"huge body", [](auto &) { return test::hugeAnswer(5000000); }, "larger than 1 MB"},
        {"huge body without length", [](auto &) { return test::hugeAnswer(5000000, false); }, "larger than 1 MB"},
        {"length longer than the body",
         [](auto &) { return raw(kHead + "Content-Length: 500\r\nConnection: close\r\n\r\n{\"type\":"); },
         "Communication error"},
        {"garbage length", [](auto &) { return raw(kHead + "Content-Length: -12abc\r\nConnection: close\r\n\r\n{}"); },
         "Communication error"},
        {"broken chunks",
         [](auto &) {
             // ZZ is not a hex chunk size, so the chunked body cannot be read.
             return raw(kHead + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\nZZ\r\nabc\r\n0\r\n\r\n");
         },
         "Communication error"},
        {"gzip that is not gzip",
         [](auto &) {
             // Four bytes that are not a gzip stream, sent under a gzip content encoding.
             return raw(kHead + "Content-Encoding: gzip\r\nContent-Length: 4\r\nConnection: close\r\n\r\n{}{}");
         },
         "Communication error"},
        {"not HTTP", [](auto &) { return raw("SSH-2.0-OpenSSH_9.2\r\n"); }, "Communication error"},
        {"only a continue", [](auto &) { return raw("HTTP/1.1 100 Continue\r\n\r\n"); }, "Communication error"},
        {"reset before answering", [](auto &) { return test::resetAnswer(); }, "Communication error"},
        {"closed after the head", [](auto &) { return raw(kHead + "Content-Length: 100\r\n\r\n"); },
         "Communication error"},
        {"head then silence", [](auto &) { return test::silenceAnswer(5000); }, "no data moved for 1 seconds"},
        {"slow trickle", [](auto &) { return test::trickleAnswer(3000, 300); },
         "fewer than 8 bytes a second moved for 1 seconds"},
        {"header line of a megabyte",
         [](auto &r) {
             // substr(17) skips the length of an "HTTP/1.1 200 OK" status line plus CR LF, so the
             // megabyte header sits between a fresh status line and the rest of the normal answer.
             return raw("HTTP/1.1 200 OK\r\nX-Junk: " + std::string(1 << 20, 'j') + "\r\n" + ok(r, "1").substr(17));
         },
         "Communication error"},
    };
    return cases;
}

TEST(BadAnswers, EachEndsInAClearMessageAndTheChannelGoesOn)
{
    // The defaults are saved here and put back at the end. With these values a call ends after 1
    // second without data or below 8 bytes a second, and a body above 1 << 20 bytes, 1 MB, is
    // refused; the expected messages quote those numbers.
    const TExtTimeouts saved = TExtChannel::defaultTimeouts();
    TExtChannel::setDefaultTimeouts({2, 1, 8, 1 << 20});
    // Guards against the table losing rows unnoticed.
    ASSERT_GE(badAnswers().size(), 40u);
    for (const BadAnswer &c : badAnswers()) {
        SCOPED_TRACE(c.name);
        // A new server per case. A call to method good always gets a normal answer, so the
        // recovery call below is answered apart from the bad one.
        RawAnswerServer server([&](const std::string &request) {
            if (request.find("\"method\":\"good\"") != std::string::npos)
                return raw(ok(request, R"("fine")"));
            return c.answer(request);
        });
        // One channel per case, used for the bad call and then for the good call after it.
        TExtChannel chan(QString::fromStdString(server.endpoint()));
        const std::string expected = c.expected;
        try {
            const Json result = chan.invoke(QStringLiteral("tarefa"), QStringLiteral("bad"), Json::array({1001}));
            // Reaching this line means the call succeeded, which only rows starting with = allow;
            // the dump shows what came back when it should not have.
            EXPECT_EQ(expected.substr(0, 1), "=") << "succeeded with " << result.dump().substr(0, 200);
            if (expected.substr(0, 1) == "=") {
                // The text after = is parsed as JSON and must equal the result.
                EXPECT_EQ(result, Json::parse(expected.substr(1)));
            }
        } catch (const Exception &e) {
            const QString message = e.message();
            // An error is wrong for a row that expects success.
            EXPECT_NE(expected.substr(0, 1), "=") << message.left(300).toStdString();
            EXPECT_TRUE(message.contains(QString::fromStdString(expected))) << message.left(300).toStdString();
            // The user reads it: bounded and without control characters.
            EXPECT_LE(message.size(), message.contains(QStringLiteral("mmmm")) ? 200000 : 400);
            // Line feed, 0x0a, is left out of the class, so it is the only control character the
            // message may hold.
            EXPECT_FALSE(message.contains(QRegularExpression(QStringLiteral("[\\x00-\\x09\\x0b-\\x1f\\x7f]"))));
        }
        // The same channel must then answer the good call, which shows the bad answer left no
        // broken state behind.
        try {
            EXPECT_EQ(chan.invoke(QStringLiteral("tarefa"), QStringLiteral("good"), Json::array()), Json("fine"));
        } catch (const Exception &e) {
            // Caught so that a failed recovery is reported and the loop goes on with the next
            // case.
            ADD_FAILURE() << "the next call failed: " << e.message().toStdString();
        }
    }
    TExtChannel::setDefaultTimeouts(saved);
}

} // namespace
