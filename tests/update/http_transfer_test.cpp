#include "update/http_transfer.h"

#include "support/recording_server.h"

#include <QBuffer>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

// Answers /upload with result lines, /big with 100,000 bytes and anything else with 404.
struct RawServer : test::RecordingServer
{
    RawServer()
        : RecordingServer(0, [](const test::RecordedRequest &req, httplib::Response &res) {
              if (req.path == "/upload") {
                  res.set_content("RESULT=OK\r\nTICKET=7\r\n", "text/plain");
              } else if (req.path == "/big") {
                  res.set_content(std::string(100000, 'x'), "text/plain");
              } else {
                  res.status = 404;
                  res.set_content("not here\n", "text/plain");
              }
          })
    {
    }
    QString url(const char *path) const { return endpoint() + QLatin1String(path); }
};

TEST(HttpTransfer, MultipartBodyIsWrittenToTheByte)
{
    const QByteArray body = multipartFileBody("0A1B2C3D_Synapse_boundary", QStringLiteral("ERRORFILE"),
                                              QStringLiteral("r1.hverror"), QByteArray("<x>\r\n</x>"));
    EXPECT_EQ(body, QByteArray("--0A1B2C3D_Synapse_boundary\r\n"
                               "content-disposition: form-data; name=\"ERRORFILE\"; filename=\"r1.hverror\"\r\n"
                               "Content-Type: Application/octet-string\r\n\r\n"
                               "<x>\r\n</x>"
                               "\r\n--0A1B2C3D_Synapse_boundary--\r\n"));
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
    source.seek(5); // the whole stream goes, not what is left of it
    QStringList lines{"old"};
    ASSERT_TRUE(
        httpPostFile(server.url("/upload"), QStringLiteral("ERRORFILE"), QStringLiteral("r1.hverror"), lines, source));
    EXPECT_EQ(lines, QStringList({"RESULT=OK", "TICKET=7"}));
    const test::RecordedRequest got = server.last();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^multipart/form-data; boundary=[0-9A-F]{8}_Synapse_boundary$"))
                    .match(QString::fromStdString(got.header("Content-Type")))
                    .hasMatch())
        << got.header("Content-Type");
    ASSERT_EQ(got.parts.size(), 1u);
    EXPECT_EQ(got.parts[0].name, "ERRORFILE");
    EXPECT_EQ(got.parts[0].filename, "r1.hverror");
    EXPECT_EQ(got.parts[0].contentType, "Application/octet-string");
    EXPECT_EQ(got.parts[0].content, "report body");
}

TEST(HttpTransfer, GetLinesCompletesOnAnyAnswerAndFailsWithoutOne)
{
    RawServer server;
    QStringList lines{"kept"};
    EXPECT_TRUE(httpGetLines(server.url("/missing"), lines));
    EXPECT_EQ(lines, QStringList({"not here"}));

    // Nothing listens on a port that was just closed.
    int closedPort = 0;
    {
        RawServer gone;
        closedPort = gone.port();
    }
    lines = QStringList{"kept"};
    EXPECT_FALSE(httpGetLines(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort), lines));
    EXPECT_EQ(lines, QStringList({"kept"}));

    // An answer past the limit is no answer.
    THttpOptions small;
    small.maxBytes = 1000;
    EXPECT_FALSE(httpGetLines(server.url("/big"), lines, small));
    QByteArray got;
    QBuffer dest(&got);
    dest.open(QIODevice::WriteOnly);
    const THttpResult missing = httpGet(server.url("/missing"), dest);
    EXPECT_TRUE(missing.completed);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.statusText, QStringLiteral("Not Found"));
}

} // namespace
