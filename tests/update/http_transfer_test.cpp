/*
 * Tests the HTTP helpers against an in-process cpp-httplib server on the loopback address.
 * RawServer registers an upload route that records the request's Content-Type and each multipart
 * part, a route with a 100 000-byte body and a 404 route. It binds to a free port, runs the
 * listener on its own thread, and waits until the server reports it is running. The server thread
 * fills the recorded fields, and the test reads them only after the blocking client call has
 * returned. The tests check the exact multipart body and boundary form, that posting sends the
 * whole stream and splits the reply into lines, and how a GET reports a 404, a refused connection
 * and an oversized answer.
 */
#include "update/http_transfer.h"

#include <QBuffer>
#include <QRegularExpression>
#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

using namespace zorv;

namespace {

// A loopback server that keeps the last request's raw body and headers.
class RawServer
{
public:
    RawServer()
    {
        // The content-reader form of the handler: the first callback opens a new part when its
        // headers arrive, and the second appends that part's data to the last part.
        m_http.Post("/upload",
                    [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
                        // Read as plain bytes even when the type says multipart: the exact body is what counts.
                        if (req.is_multipart_form_data()) {
                            reader(
                                [&](const httplib::MultipartFormData &part) {
                                    parts.push_back(part);
                                    return true;
                                },
                                [&](const char *data, size_t len) {
                                    parts.back().content.append(data, len);
                                    return true;
                                });
                        }
                        contentType = req.get_header_value("Content-Type");
                        // Two CRLF-ended lines, which the client is expected to split into two
                        // entries.
                        res.set_content("RESULT=OK\r\nTICKET=7\r\n", "text/plain");
                    });
        m_http.Get("/big", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(100000, 'x'), "text/plain");
        });
        m_http.Get("/missing", [](const httplib::Request &, httplib::Response &res) {
            res.status = 404;
            res.set_content("not here\n", "text/plain");
        });
        // The system picks a free port; listen_after_bind blocks, so it runs on the thread.
        port = m_http.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_http.listen_after_bind(); });
        // Waiting here stops the first request from racing the listener's start.
        while (!m_http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RawServer()
    {
        // stop() makes listen_after_bind return, so join() cannot hang.
        m_http.stop();
        m_thread.join();
    }
    QString url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }

    int port = 0;
    std::string contentType;
    std::vector<httplib::MultipartFormData> parts;

private:
    httplib::Server m_http;
    std::thread m_thread;
};

TEST(HttpTransfer, MultipartBodyIsWrittenToTheByte)
{
    // A fixed boundary makes the body comparable byte for byte; the content holds a CRLF to show
    // it is copied as it is.
    const QByteArray body = multipartFileBody("0A1B2C3D_Synapse_boundary", QStringLiteral("ERRORFILE"),
                                              QStringLiteral("r1.hverror"), QByteArray("<x>\r\n</x>"));
    EXPECT_EQ(body, QByteArray("--0A1B2C3D_Synapse_boundary\r\n"
                               "content-disposition: form-data; name=\"ERRORFILE\"; filename=\"r1.hverror\"\r\n"
                               "Content-Type: Application/octet-string\r\n\r\n"
                               "<x>\r\n</x>"
                               "\r\n--0A1B2C3D_Synapse_boundary--\r\n"));
    // Over 20 calls, every generated boundary is eight upper-case hex digits followed by the fixed
    // suffix.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}_Synapse_boundary$"))
                        .match(QString::fromLatin1(multipartBoundary()))
                        .hasMatch());
}

TEST(HttpTransfer, PostFileSendsTheWholeStreamFromItsStartAndReadsTheAnswerLines)
{
    RawServer server;
    QByteArray content("report body");
    QBuffer source(&content);
    source.open(QIODevice::ReadOnly);
    // From offset 5 only "body" is left, yet the server must receive all of "report body".
    source.seek(5); // the whole stream goes, not what is left of it
    // The pre-filled "old" entry shows that the reply replaces the list rather than being appended
    // to it.
    QStringList lines{"old"};
    ASSERT_TRUE(
        httpPostFile(server.url("/upload"), QStringLiteral("ERRORFILE"), QStringLiteral("r1.hverror"), lines, source));
    EXPECT_EQ(lines, QStringList({"RESULT=OK", "TICKET=7"}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^multipart/form-data; boundary=[0-9A-F]{8}_Synapse_boundary$"))
                    .match(QString::fromStdString(server.contentType))
                    .hasMatch())
        << server.contentType;
    // The server parsed exactly one part, with the name, file name and type given to the call.
    ASSERT_EQ(server.parts.size(), 1u);
    EXPECT_EQ(server.parts[0].name, "ERRORFILE");
    EXPECT_EQ(server.parts[0].filename, "r1.hverror");
    EXPECT_EQ(server.parts[0].content_type, "Application/octet-string");
    EXPECT_EQ(server.parts[0].content, "report body");
}

TEST(HttpTransfer, GetLinesCompletesOnAnyAnswerAndFailsWithoutOne)
{
    RawServer server;
    QStringList lines{"kept"};
    // A 404 reply still counts as an answer; its body "not here\n" becomes a single line.
    EXPECT_TRUE(httpGetLines(server.url("/missing"), lines));
    EXPECT_EQ(lines, QStringList({"not here"}));

    // Nothing listens on a port that was just closed.
    int closedPort = 0;
    {
        // Destroying the server at the end of the block frees its port, so a connection to it is
        // refused.
        RawServer gone;
        closedPort = gone.port;
    }
    lines = QStringList{"kept"};
    EXPECT_FALSE(httpGetLines(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort), lines));
    // After a failure the list keeps its earlier contents.
    EXPECT_EQ(lines, QStringList({"kept"}));

    // An answer past the limit is no answer.
    THttpOptions small;
    // /big sends 100 000 bytes, far over this 1000-byte limit.
    small.maxBytes = 1000;
    EXPECT_FALSE(httpGetLines(server.url("/big"), lines, small));
    QByteArray got;
    QBuffer dest(&got);
    dest.open(QIODevice::WriteOnly);
    // completed and ok() are kept apart: the exchange finished, but the status is not a success.
    const THttpResult missing = httpGet(server.url("/missing"), dest);
    EXPECT_TRUE(missing.completed);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.statusText, QStringLiteral("Not Found"));
}

} // namespace
