/*
 * Tests for TSupportRequest and the support helpers around it. They cover the checks on the start
 * page and how an Exception becomes a subject, a message, priorities and an "Error info" page.
 * They also check that the request file is a MIME message that Python's standard email parser
 * reads without defects, along with quoted-printable encoding, reading the server's answer,
 * uploading to a test server, keeping logged secrets out of the HTML, XML and error report, and
 * the order of the information pages with a bounded log tail. Tests that use a server start the
 * ServerProcess first and then hand its port to test::SupportContext; the others pass port 0.
 */
#include "core/login.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "server/server_harness.h"
#include "store/x_session_info.h"
#include "support/mht_writer.h"
#include "support/secrets.h"
#include "support/support_request.h"
#include "support_fixture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

// What Python's email package makes of a request file.
QJsonObject parseWithPython(const QString &path)
{
    // The script prints one JSON object: whether the message is multipart, its top-level content
    // type, how many parse defects Python recorded, and for each part its type, file name,
    // transfer encoding, decoded text (only when the content decodes to str) and decoded length.
    static const char *script = R"(
import email, json, sys
from email import policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
parts = []
for p in msg.iter_parts():
    body = p.get_content()
    parts.append({'type': p.get_content_type(), 'filename': p.get_filename() or '',
                  'encoding': p['Content-Transfer-Encoding'] or '',
                  'text': body if isinstance(body, str) else '', 'size': len(body)})
print(json.dumps({'multipart': msg.is_multipart(), 'type': msg.get_content_type(),
                  'defects': len(msg.defects), 'parts': parts}))
)";
    QProcess python;
    // The script runs through -c, so the file path after it becomes sys.argv[1]; python3 must be
    // on the PATH.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    // EXPECT rather than ASSERT because the function returns a value. On a timeout or a nonzero
    // exit the test is marked failed, stderr goes into the message, and unparsable output yields
    // an empty object, so the caller's checks fail instead of reading garbage.
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QByteArray tinyJpeg()
{
    // A small solid-colour image saved as JPEG at quality 40 gives real image/jpeg bytes while
    // keeping the request file small; its byte count is what the base64 part must decode back to.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    // The QBuffer writes straight into jpeg, which must outlive it; it does, since both are locals
    // and jpeg is returned after save.
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 40);
    return jpeg;
}

TSupportRequest filledRequest()
{
    // All start fields are set, with a non-ASCII company and a message holding a newline and angle
    // brackets. The single AddInfo page captioned "System" is the one later tests reach through
    // ai.first().
    TSupportRequest r;
    r.name = QStringLiteral("Ana Lopes");
    r.company = QStringLiteral("Câmara");
    r.email = QStringLiteral("ana@camara.pt");
    r.subject = QStringLiteral("Etiquetas repetidas");
    r.message = QStringLiteral("Linha 1\nLinha <2>");
    r.AddInfo(QStringLiteral("System"), QStringLiteral("Local Computer: pc1"));
    return r;
}

// Each row sets only subject, name and email and expects the first problem validateStart reports,
// where an empty string means the page is accepted; the two email rows show that a missing dot
// after the '@' and a missing '@' are both rejected.
TEST(SupportRequest, StartPageNeedsSubjectNameAndAValidEmail)
{
    const struct
    {
        QString subject, name, email, problem;
    } cases[] = {
        {"", "Ana", "a@b.pt", "The field \"subject\" cannot be empty"},
        {"Erro", "", "a@b.pt", "The field \"name\" cannot be empty"},
        {"Erro", "Ana", "", "The field \"email\" cannot be empty"},
        {"Erro", "Ana", "a@bpt", "Invalid email address"},
        {"Erro", "Ana", "ab.pt", "Invalid email address"},
        {"Erro", "Ana", "a@b.pt", ""},
    };
    for (const auto &c : cases) {
        TSupportRequest r;
        r.subject = c.subject;
        r.name = c.name;
        r.email = c.email;
        // The email is streamed into the failure message to tell the rows apart.
        EXPECT_EQ(r.validateStart(), c.problem) << c.email.toStdString();
    }
}

TEST(SupportRequest, AnErrorFillsSubjectMessagePrioritiesAndItsPage)
{
    TSupportRequest r;
    // The message is set before setError so the test can see the error line appended after a
    // newline rather than replacing the text.
    r.message = QStringLiteral("Ao gravar");
    r.setError(Exception(QStringLiteral("Etiqueta já usada")));
    // The subject is built as "<class>: <message>", here with the class name Exception.
    EXPECT_EQ(r.subject, QStringLiteral("Exception: Etiqueta já usada"));
    EXPECT_EQ(r.message, QStringLiteral("Ao gravar\nERROR: Etiqueta já usada (Exception)"));
    EXPECT_EQ(r.PRI, QStringLiteral("40"));
    EXPECT_EQ(r.SEV, QStringLiteral("70"));
    // Each line of the details block is separated by a bare CR, not LF, between two rows of thirty
    // dashes.
    EXPECT_EQ(r.exceptionDetails, QStringLiteral("------------------------------\rClass: Exception\rMessage: Etiqueta "
                                                 "já usada\r------------------------------"));
    // A default request has no pages, so a size of one shows that setError adds exactly one page.
    ASSERT_EQ(r.ai.size(), 1);
    EXPECT_EQ(r.ai.first().caption, QStringLiteral("Error info"));
}

TEST(SupportRequest, RequestFileIsAMimeMessagePythonReads)
{
    test::SupportContext context(0);
    // Both passes build a valid MIME file; the screenshot is always present, and sendScreenshot
    // alone decides whether a third part appears.
    for (const bool withScreenshot : {true, false}) {
        TSupportRequest r = filledRequest();
        r.screenshot = tinyJpeg();
        r.sendScreenshot = withScreenshot;
        // The user edited the page on "Other info".
        r.ai.first().text = QStringLiteral("edited by the user: nothing <secret> here\nsecond line");
        // freshDir gives each pass its own folder; CreateMHT returns the path it wrote, which is
        // what Python parses.
        const QString path = r.CreateMHT(test::freshDir(QStringLiteral("mht")) + QStringLiteral("/req.mht"));

        const QJsonObject mime = parseWithPython(path);
        EXPECT_TRUE(mime.value("multipart").toBool());
        EXPECT_EQ(mime.value("type").toString(), QStringLiteral("multipart/mixed"));
        // Zero defects means Python found every header and boundary well formed.
        EXPECT_EQ(mime.value("defects").toInt(), 0);
        const QJsonArray parts = mime.value("parts").toArray();
        // The parts come in a fixed order: the XML, then the HTML page, then the optional JPEG.
        ASSERT_EQ(parts.size(), withScreenshot ? 3 : 2);
        const QJsonObject xml = parts.at(0).toObject();
        EXPECT_EQ(xml.value("type").toString(), QStringLiteral("text/xml"));
        EXPECT_EQ(xml.value("filename").toString(), QStringLiteral("bugtrack.xml"));
        EXPECT_EQ(xml.value("encoding").toString(), QStringLiteral("quoted-printable"));
        EXPECT_TRUE(xml.value("text").toString().contains(QStringLiteral("<summary>Etiquetas repetidas</summary>")));
        // The project address is not one of the fields filledRequest sets, yet it appears in the
        // XML.
        EXPECT_TRUE(xml.value("text").toString().contains(QStringLiteral("<projectemail>suporte@zorv.example")));
        const QString html = parts.at(1).toObject().value("text").toString();
        EXPECT_EQ(parts.at(1).toObject().value("type").toString(), QStringLiteral("text/html"));
        EXPECT_TRUE(html.contains(QStringLiteral("edited by the user: nothing &lt;secret&gt; here<br>\nsecond line")))
            << html.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("<div id=\"sct21\" class=\"additsection\">")));
        EXPECT_TRUE(html.contains(QStringLiteral("<td class=\"valuecell\">Ana Lopes (Câmara) - email: ana@camara.pt")));
        // No setError call was made, so the priority row shows 30=normal.
        EXPECT_TRUE(html.contains(QStringLiteral("<td class=\"valuecell\">30=normal</td>")));
        // Rows whose value is empty are left out of the page; filledRequest sets no phone.
        EXPECT_FALSE(html.contains(QStringLiteral(">Phone<"))) << "an empty value has no row";
        if (withScreenshot) {
            const QJsonObject shot = parts.at(2).toObject();
            EXPECT_EQ(shot.value("type").toString(), QStringLiteral("image/jpeg"));
            EXPECT_EQ(shot.value("encoding").toString(), QStringLiteral("base64"));
            // Python's length of the decoded part equals the JPEG's byte count, so the base64
            // decodes back to exactly the same bytes.
            EXPECT_EQ(shot.value("size").toInt(), r.screenshot.size());
        }
        // CreateMHT also leaves bugtrack.xml in the application's log folder; the path is formed
        // by plain concatenation, which relies on logfolder ending in a separator.
        EXPECT_TRUE(QFileInfo::exists(context.app->appdata->logfolder + QStringLiteral("bugtrack.xml")));
    }
}

TEST(SupportRequest, QuotedPrintableKeepsLinesShortAndEscapesWhatItMust)
{
    // 200 identical bytes on one line force soft line breaks.
    const QByteArray long_(200, 'a');
    const QByteArray encoded = quotedPrintable(long_ + "\r\nx=1 \r\nção");
    for (const QByteArray &line : encoded.split('\n'))
        EXPECT_LE(line.size(), 77) << line.toStdString(); // 76 and the CR
    // "x=1 " becomes "x=3D1=20": '=' is always escaped, and a space right before a hard CRLF is
    // escaped so it survives transport, while the CRLF itself is kept.
    EXPECT_TRUE(encoded.contains("\r\nx=3D1=20\r\n"));
    // Non-ASCII text is escaped byte by byte in UTF-8: ç is C3 A7 and ã is C3 A3, while the plain
    // 'o' stays literal.
    EXPECT_TRUE(encoded.endsWith("=C3=A7=C3=A3o"));
}

TEST(SupportRequest, ServerAnswerWithoutOkIsARefusal)
{
    const struct
    {
        QByteArray answer;
        QString error;
    } cases[] = {
        {"RESULT=OK\r\nTICKET=1\r\n", "<no error>"},
        {"TICKET=1\r\n", "Error while sending:  - the server did not accept this support request."},
        {"RESULT=ERROR\r\nERR=too big\r\n",
         "Error while sending: too big - the server did not accept this support request."},
    };
    // errorOf gives the text of what the call threw, or "<no error>". Only an answer containing
    // RESULT=OK is accepted; an ERR value goes between "sending:" and " - the server...", so when
    // there is none, two spaces are left.
    for (const auto &c : cases)
        EXPECT_EQ(test::errorOf([&] { TSupportRequest::checkAnswer(c.answer); }), c.error);
}

TEST(SupportRequest, SentRequestIsStoredByTheServer)
{
    // The server starts first so its port can be handed to the support context that sendRequest
    // uses.
    test::ServerProcess server(test::freshDir(QStringLiteral("server")));
    ASSERT_GT(server.port(), 0);
    test::SupportContext context(server.port());
    TSupportRequest r = filledRequest();
    r.screenshot = tinyJpeg();
    QStringList progress;
    // The callback collects each progress text sendRequest reports, in order; only the first and
    // last are fixed, and the middle ones are only required to be present.
    r.sendRequest([&](const QString &text) { progress << text; });

    EXPECT_EQ(progress.first(), QStringLiteral("Creating support request file..."));
    EXPECT_TRUE(progress.contains(QStringLiteral("Preparing upload...")));
    EXPECT_TRUE(progress.contains(QStringLiteral("Uploading")));
    EXPECT_EQ(progress.last(), QStringLiteral("Done"));
    const QStringList stored =
        QDir(server.dataDir() + QStringLiteral("/support")).entryList({QStringLiteral("*.mht")}, QDir::Files);
    // A fresh server folder makes "exactly one" mean this upload alone.
    ASSERT_EQ(stored.size(), 1);
    // Next to each .mht the server writes a .txt of the same base name describing the request.
    const QString about = QString::fromUtf8(test::readFile(server.dataDir() + QStringLiteral("/support/") +
                                                           QString(stored.first()).replace(".mht", ".txt")));
    // The stored subject is the request's subject with "(ZRV.FieldApp)" appended.
    EXPECT_TRUE(about.contains(QStringLiteral("subj=Etiquetas repetidas (ZRV.FieldApp)"))) << about.toStdString();
    EXPECT_TRUE(about.contains(QStringLiteral("altemail=suporte@zorv.example")));
    EXPECT_TRUE(about.contains(QStringLiteral("DUMMY=XXX")));
}

TEST(SupportRequest, SecretsStayOutOfReportsAndRequests)
{
    test::ServerProcess server(test::freshDir(QStringLiteral("server")));
    ASSERT_GT(server.port(), 0);
    test::SupportContext context(server.port());
    // A real login: the channel holds the session cookie, the session the credential hash.
    test::writeFile(platform::programFolder() + QStringLiteral("autologin.ini"), "un=demo\npw=demo-Pa55\n");
    test::RecordingLoginView view;
    {
        TCommonLogin login(*context.app, view);
        login.doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
    }
    ASSERT_TRUE(context.app->sInfo);
    const QString hash = context.app->sInfo->cred();
    QString cookie;
    // cookies() returns lines in the tab-separated cookie-file layout, where the seventh field
    // (section index 6) is the value.
    for (const QString &line : TExtChannel::getGlobalInstance()->cookies())
        if (line.contains(QStringLiteral("ZORVSESSID")))
            cookie = line.section(QLatin1Char('\t'), 6);
    ASSERT_FALSE(cookie.isEmpty());

    // Whatever wrote them, they are in the log now.
    LogText(QStringLiteral("request Cookie: ZORVSESSID=") + cookie + QStringLiteral("; other=1"));
    LogText(QStringLiteral("stored credential ") + hash);
    LogText(QStringLiteral("autologin pw=demo-Pa55 and password: hunter2"));
    LogText(QStringLiteral("{\"password\": \"s3cr3t\", \"token\":\"tok-99\"}"));
    LogText(QStringLiteral("a line that stays"));

    TSupportRequest r = filledRequest();
    // collectAdditionalInfo includes the log tail, which is the route by which the logged secrets
    // could reach the HTML and the XML.
    for (const TSupportInfoPage &page : collectAdditionalInfo())
        r.AddInfo(page.caption, page.text);
    // The exception text carries the password as well, and setError copies it into the subject,
    // the message and the error page.
    const Exception error(QStringLiteral("login with demo-Pa55 failed"));
    r.setError(error);
    const QString html = r.html();
    const QString xml = QString::fromUtf8(r.bugtrackXml());
    // The report is given the cookie in its context text, a third way for a secret to get in.
    const QString report = QString::fromUtf8(
        THVErrorReporter::reportXml(&error, QStringLiteral("session ") + cookie, QStringLiteral("x")));

    // This positive check proves the log tail really reached the page, so the absence checks below
    // mean something.
    EXPECT_TRUE(html.contains(QStringLiteral("a line that stays")));
    for (const QString &secret : {cookie, hash, QStringLiteral("demo-Pa55"), QStringLiteral("hunter2"),
                                  QStringLiteral("s3cr3t"), QStringLiteral("tok-99")}) {
        EXPECT_FALSE(html.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(xml.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(report.contains(secret)) << secret.toStdString();
    }
}

TEST(SupportRequest, InformationPagesComeInOrderAndTheLogTailIsBounded)
{
    test::SupportContext context(0);
    // The plugin is installed only around the call and reset to nullptr afterwards, so other tests
    // collect pages without it.
    setSupportAppPlugin(zorvFieldSupportPlugin);
    const QList<TSupportInfoPage> pages = collectAdditionalInfo();
    setSupportAppPlugin(nullptr);
    QStringList captions;
    for (const TSupportInfoPage &p : pages)
        captions << p.caption;
    // The plugin's page comes first, ahead of every built-in page.
    EXPECT_EQ(captions, (QStringList{"ZORVFieldSpecific", "System", "Display", "Environment", "Log file (tail)",
                                     "app.Builder Platform", "app.Builder Settings"}));
    EXPECT_TRUE(pages.at(0).text.startsWith(QStringLiteral("thisApp.domain:127.0.0.1:")) ||
                pages.at(0).text.startsWith(QStringLiteral("thisApp.domain:")));
    EXPECT_TRUE(
        pages.at(0).text.contains(QStringLiteral("thisApp.appdata.appFolder:") + context.app->appdata->appFolder));
    EXPECT_TRUE(pages.at(1).text.startsWith(QStringLiteral("Local Computer: ") + platform::computerName()));

    const QString path = test::freshDir(QStringLiteral("tail")) + QStringLiteral("/big.vlog");
    // The file is 20000 'x' bytes plus "the end", 20007 bytes in all; logTail keeps only the last
    // 8192 characters, so the result is exactly 8192 long and ends with "the end".
    test::writeFile(path, QByteArray(20000, 'x') + "the end");
    EXPECT_EQ(logTail(path).size(), 8192);
    EXPECT_TRUE(logTail(path).endsWith(QStringLiteral("the end")));
    // A missing file does not throw; the text names the missing path inside parentheses.
    EXPECT_EQ(logTail(path + QStringLiteral(".none")),
              QStringLiteral("The log file does not exist (") + path + QStringLiteral(".none)"));
}

} // namespace
