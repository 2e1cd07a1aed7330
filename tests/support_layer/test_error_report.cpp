/*
 * Tests of THVErrorReporter: how report names are built, which elements the XML report holds, and
 * how reports are stored, kept and uploaded. elementsOf flattens a report into path=text strings
 * for its leaf elements, and names keeps just the paths, so whole layouts compare as lists. The
 * upload tests use a SupportContext together with either a real server process, a recording server
 * answering with a chosen status, or an address on a closed port. Each of them calls
 * waitForUploader before looking at the folders, since uploads run in the background.
 */
#include "foundation/exception.h"
#include "server/server_harness.h"
#include "support/recording_server.h"
#include "support_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

// Leaf elements of a report as path=text, in document order ("appid/version=2.0.186.0").
QStringList elementsOf(const QByteArray &xml)
{
    // One open element: its name, the text gathered so far, and whether a child element has
    // started inside it.
    struct Open
    {
        QString name, text;
        bool hasChild = false;
    };
    QStringList out;
    QList<Open> stack;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            // A start tag marks its parent as non-leaf, so only leaves are emitted.
            if (!stack.isEmpty())
                stack.last().hasChild = true;
            stack.append({r.name().toString(), QString()});
        } else if (r.isCharacters() && !stack.isEmpty()) {
            // Text may arrive in several chunks, which are joined here; whitespace between tags of
            // a non-leaf is gathered too but never emitted.
            stack.last().text += r.text();
        } else if (r.isEndElement()) {
            const Open top = stack.takeLast();
            if (!top.hasChild) {
                QStringList path;
                // After takeLast the stack holds only ancestors; starting at index 1 drops the
                // root, so <root><appid><version>v</version></appid></root> gives appid/version=v.
                for (qsizetype i = 1; i < stack.size(); ++i)
                    path << stack.at(i).name;
                path << top.name;
                out << path.join(QLatin1Char('/')) + QLatin1Char('=') + top.text;
            }
        }
    }
    // A parse error fails the test but still returns the elements read before it.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return out;
}

QStringList names(const QStringList &elements)
{
    QStringList out;
    for (const QString &e : elements)
        out << e.section(QLatin1Char('='), 0, 0);
    return out;
}

TEST(ErrorReport, NameNamesTheApplicationVersionTimeAndARandomSuffix)
{
    // A fixed time gives a fixed middle part, date then time to the second as in 20140521.143005,
    // followed by the given suffix 1517.
    const QDateTime when(QDate(2014, 5, 21), QTime(14, 30, 5));
    const struct
    {
        QString code, appId, expected;
    } cases[] = {
        {QStringLiteral("ZRV"), QStringLiteral("zorvfieldapp"), QStringLiteral("ZRVFieldApp")},
        {QStringLiteral("???"), QStringLiteral("zorvfieldapp"), QStringLiteral("zorvfieldapp")},
        {QStringLiteral("???"), QString(), appid::programName()},
    };
    for (const auto &c : cases) {
        appid::setProductCode(c.code);
        appid::setApplicationName(QStringLiteral("FieldApp"));
        appid::setApplicationId(c.appId);
        EXPECT_EQ(THVErrorReporter::reportName(when, 1517), QStringLiteral("err_") + c.expected + QStringLiteral("_") +
                                                                appid::version() +
                                                                QStringLiteral("_20140521.143005.1517"));
    }
    // Restores the identity that the shape check below expects.
    appid::setProductCode(QStringLiteral("ZRV"));
    appid::setApplicationId(QStringLiteral("zorvfieldapp"));
    // Captures the four-digit random suffix of names built from the current time.
    const QRegularExpression shape(QStringLiteral(R"(^err_ZRVFieldApp_[0-9.]+_\d{8}\.\d{6}\.(\d{4})$)"));
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString name = THVErrorReporter::reportName();
        const auto m = shape.match(name);
        ASSERT_TRUE(m.hasMatch()) << name.toStdString();
        // The suffix must stay within 1024 to 2047.
        EXPECT_GE(m.captured(1).toInt(), 1024);
        EXPECT_LE(m.captured(1).toInt(), 2047);
        seen.insert(name);
    }
    // Within one second only the suffix tells reports apart.
    EXPECT_GT(seen.size(), 10);
}

TEST(ErrorReport, DocumentHoldsTheErrorTheApplicationAndTheMachine)
{
    appid::setProductCode(QStringLiteral("ZRV"));
    appid::setApplicationName(QStringLiteral("FieldApp"));
    appid::setApplicationId(QStringLiteral("zorvfieldapp"));
    // The message holds <, > and &; the report still parses and element 0 shows the same text, so
    // the writer escaped them.
    const Exception error(QStringLiteral("Etiqueta <já> usada & gravada"));
    const QStringList full = elementsOf(
        THVErrorReporter::reportXml(&error, QStringLiteral("global unhandled exception"), QStringLiteral("err_x")));
    // The exact order of every leaf path is part of the expected format.
    EXPECT_EQ(names(full), (QStringList{"message", "class", "comment", "error-uniqueid", "appid/appid", "appid/apprel",
                                        "appid/version", "appid/exename", "appid/ws1id", "misc/builderplatform",
                                        "misc/buildersettings", "windows/version", "windows/rcompany", "windows/ruser",
                                        "windows/pc", "windows/un", "windows/biosname"}));
    EXPECT_EQ(full.at(0), QStringLiteral("message=Etiqueta <já> usada & gravada"));
    EXPECT_EQ(full.at(1), QStringLiteral("class=Exception"));
    EXPECT_EQ(full.at(2), QStringLiteral("comment=global unhandled exception"));
    EXPECT_EQ(full.at(3), QStringLiteral("error-uniqueid=err_x"));
    EXPECT_EQ(full.at(4), QStringLiteral("appid/appid=ZRV"));
    EXPECT_EQ(full.at(8), QStringLiteral("appid/ws1id=zorvfieldapp"));
    // Index 14 in that order is windows/pc.
    EXPECT_EQ(full.at(14), QStringLiteral("windows/pc=") + platform::computerName());

    // No error object and no comment.
    const QStringList bare = elementsOf(THVErrorReporter::reportXml(nullptr, QString(), QStringLiteral("err_y")));
    EXPECT_EQ(bare.at(0), QStringLiteral("message=-not an exception-"));
    EXPECT_EQ(bare.at(1), QStringLiteral("class=null"));
    EXPECT_EQ(bare.at(2), QStringLiteral("error-uniqueid=err_y"));
    EXPECT_FALSE(names(bare).contains(QStringLiteral("comment")));
}

TEST(ErrorReport, UnsentReportsWaitForTheNextError)
{
    // A real server process on a fresh data folder; a port of 0 means it did not start.
    test::ServerProcess server(test::freshDir(QStringLiteral("server")));
    ASSERT_GT(server.port(), 0);
    test::SupportContext context(server.port());

    // The first error happens while the server cannot be reached.
    THVErrorReporter::setServerAddress(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()));
    const Exception first(QStringLiteral("primeiro erro"));
    THVErrorReporter::ReportError(&first, QStringLiteral("global unhandled exception"));
    THVErrorReporter::waitForUploader();
    const QStringList waiting = context.reports(context.programLogs());
    ASSERT_EQ(waiting.size(), 1);

    // The next one, with the server back, sends both.
    THVErrorReporter::setServerAddress(QString());
    // A report with no error and no comment still sends every waiting report along with itself.
    THVErrorReporter::ReportError(nullptr, QString());
    THVErrorReporter::waitForUploader();
    EXPECT_EQ(context.reports(context.programLogs()), QStringList());
    const QString stored = server.dataDir() + QStringLiteral("/errorreports/");
    const QStringList received = context.reports(stored);
    ASSERT_EQ(received.size(), 2);
    // The waiting report keeps its name on the server, and its content is checked too.
    EXPECT_TRUE(received.contains(waiting.first()));
    const QString firstReport = QString::fromUtf8(test::readFile(stored + waiting.first()));
    EXPECT_TRUE(firstReport.contains(QStringLiteral("<message>primeiro erro</message>"))) << firstReport.toStdString();
}

TEST(ErrorReport, AProgramFolderThatCannotBeWrittenSendsReportsToTheDataLogsFolder)
{
    test::SupportContext context(0);
    // A file where the "logs" folder should be: no folder can be made there.
    QDir(platform::programFolder() + QStringLiteral("logs")).removeRecursively();
    test::writeFile(platform::programFolder() + QStringLiteral("logs"), "not a folder");
    THVErrorReporter::setServerAddress(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()));

    // With the program logs folder unusable, reports go to the data log folder.
    EXPECT_EQ(THVErrorReporter::reportFolder(), context.app->appdata->logfolder);
    THVErrorReporter::ReportError(nullptr, QStringLiteral("x"));
    THVErrorReporter::waitForUploader();
    EXPECT_EQ(context.reports(context.app->appdata->logfolder).size(), 1);
    // That fallback folder is also among the folders scanned for uploads, so reports left there
    // are sent later.
    EXPECT_TRUE(THVErrorReporter::uploadFolders().contains(context.app->appdata->logfolder));
}

// Only an answer that says the server took the report removes it; a server
// without the page (404) or failing (500) leaves it for the next upload.
TEST(ErrorReport, AReportIsDeletedOnlyWhenTheServerTookIt)
{
    test::SupportContext context(0);
    // Each status gets a fresh recording server that answers every request with it; only 200 is
    // expected to delete the report.
    const struct
    {
        int status;
        bool kept;
    } cases[] = {{404, true}, {500, true}, {200, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        test::RecordingServer server(0, [&](const test::RecordedRequest &, httplib::Response &res) {
            res.status = c.status;
            res.set_content("answer", "text/plain");
        });
        THVErrorReporter::setServerAddress(server.endpoint());
        THVErrorReporter::ReportError(nullptr, QStringLiteral("x"));
        THVErrorReporter::waitForUploader();
        // One request per case, since kept reports are removed at the end of each pass.
        EXPECT_EQ(server.count(), 1u);
        const QStringList waiting = context.reports(context.programLogs());
        EXPECT_EQ(waiting.size(), c.kept ? 1 : 0);
        // Removing kept reports lets the next case start with an empty folder and upload only its
        // own report.
        for (const QString &name : waiting)
            QFile::remove(context.programLogs() + name);
    }
}

// Reports that cannot be delivered wait, but not without end: beyond 200 of
// them or 50 MB the oldest are removed, with a log line.
TEST(ErrorReport, WaitingReportsAreBoundedByNumberAndSize)
{
    test::SupportContext context(0);
    THVErrorReporter::setServerAddress(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()));
    const QString logs = context.programLogs();
    // Old files dated ten days back, one second apart, so file i is older than file i+1 and the
    // removal order is known.
    const QDateTime old = QDateTime::currentDateTime().addDays(-10);
    // Zero-padded names, e.g. err_old_007.hverror, keep name order equal to age order.
    const auto name = [](int i) { return QStringLiteral("err_old_%1.hverror").arg(i, 3, 10, QLatin1Char('0')); };
    constexpr qint64 kMB = 1024 * 1024;
    // By number: 202 old files plus the new report make 203, three over 200, so files 0 to 2 go.
    // By size: three 20 MB files make 60 MB, over 50, and removing the oldest leaves 40 MB plus
    // the new report.
    const struct
    {
        const char *name;
        int count;
        qint64 size;
        int removed; // the oldest ones
    } cases[] = {{"by number", 202, 10, 3}, {"by size", 3, 20 * kMB, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty logs folder.
        QDir(logs).removeRecursively();
        QDir().mkpath(logs);
        for (int i = 0; i < c.count; ++i) {
            QFile f(logs + name(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // resize sets the size without writing content.
            f.resize(c.size);
            f.setFileTime(old.addSecs(i), QFileDevice::FileModificationTime);
        }
        THVErrorReporter::ReportError(nullptr, QStringLiteral("x"));
        THVErrorReporter::waitForUploader();
        const QStringList left = context.reports(logs);
        // The new report stays, and only the removed old ones are missing.
        EXPECT_EQ(left.size(), c.count + 1 - c.removed);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(left.contains(name(i)), i >= c.removed) << i;
        // Only the log line for the last removed file is checked, with its path in native
        // separators.
        EXPECT_TRUE(test::mainLogText().contains(QStringLiteral("error report removed unsent, beyond the limit: ") +
                                                 QDir::toNativeSeparators(logs + name(c.removed - 1))))
            << test::mainLogText().right(2000).toStdString();
    }
}

} // namespace
