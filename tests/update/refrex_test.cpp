// The updater window end to end against zorv-server: the check, the download with its
// progress, the signature, the installation, and every message the user sees.
#include "package_fixture.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "server/server_harness.h"
#include "update/refrex_main_form.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zorv;
using namespace zorv::test;
using refrex::TMainForm;

namespace {

QByteArray fakeProgram(const char *version)
{
    return QByteArray("\x7f"
                      "ELF fake program ") +
           platform::fileVersionMarker() + version + "\n more bytes";
}

struct Outcome
{
    QStringList infos;
    QStringList errors;
    QStringList progress; // Label2 texts as reported
    bool gaugeShownWhileDownloading = false;
    QString label1AtEnd;
};

class RefrexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        serverData = freshDir(QStringLiteral("server"));
        // The new version: a folder of files that the server packs and signs at its start.
        writeFile(serverData + "/updates/zorvfieldapp/ZORVFieldApp", fakeProgram("2.0.190.0"));
        writeFile(serverData + "/updates/zorvfieldapp/lib/data.txt", QByteArray(300000, 'n'));
        writeFile(serverData + "/updates/zorvfieldapp.version", "2.0.190.0\n");

        program = freshDir(QStringLiteral("program"));
        writeFile(program + "/ZORVFieldApp", fakeProgram("2.0.186.0"));
        writeFile(program + "/lib/data.txt", "old data");
        platform::setProgramFolderOverride(program);
    }
    void TearDown() override { platform::setProgramFolderOverride(QString()); }

    void startServer()
    {
        server = std::make_unique<ServerProcess>(serverData);
        ASSERT_GT(server->port(), 0);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server->port()); }
    QByteArray serverPublicKey() const { return readFile(serverData + "/updates/signing.pub").trimmed(); }
    void writeAppIni(const QByteArray &extra = {})
    {
        writeFile(program + "/app.ini", "id=zorvfieldapp\r\nexe=ZORVFieldApp\r\nurl=" + baseUrl().toUtf8() +
                                            "\r\npubkey=" + serverPublicKey() + "\r\n" + extra);
    }

    // Shows the window and waits until it has closed itself.
    Outcome runWindow()
    {
        Outcome out;
        TMainForm window;
        window.notify = [&](TMainForm::Notice kind, const QString &text) {
            (kind == TMainForm::Notice::Error ? out.errors : out.infos) << text;
        };
        bool finished = false;
        QObject::connect(&window, &TMainForm::finished, [&] { finished = true; });
        // The work runs inside the window's own event processing: a timer watches the labels.
        QString last;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (window.Label2->text() != last) {
                last = window.Label2->text();
                out.progress << last;
            }
            if (last.startsWith(QLatin1String("Downloading (")) && window.gauge->isVisible())
                out.gaugeShownWhileDownloading = true;
        });
        watch.start();
        window.show();
        QDeadlineTimer deadline(60000);
        while (!(finished && window.isHidden()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(finished && window.isHidden()) << "the window did not close";
        out.label1AtEnd = window.Label1->text();
        return out;
    }

    QString serverData;
    QString program;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(RefrexTest, NewVersionIsDownloadedVerifiedAndInstalled)
{
    startServer();
    writeAppIni();
    // The progress lines come from the window's own reports, so the labels are polled.
    const Outcome out = runWindow();
    EXPECT_EQ(out.errors, QStringList());
    EXPECT_EQ(out.infos, QStringList({"New update installed."}));
    EXPECT_EQ(out.label1AtEnd, QStringLiteral("Updating to ZORVFIELDAPP 2.0.186.0 to 2.0.190.0"));
    EXPECT_TRUE(out.gaugeShownWhileDownloading);
    EXPECT_TRUE(out.progress.contains(QStringLiteral("Contacting update server...")));
    EXPECT_TRUE(out.progress.contains(QStringLiteral("Download done")));
    EXPECT_TRUE(out.progress.contains(QStringLiteral("Installing update...")));
    EXPECT_EQ(out.progress.last(), QStringLiteral("Update OK"));

    EXPECT_EQ(readFile(program + "/ZORVFieldApp"), fakeProgram("2.0.190.0"));
    EXPECT_EQ(readFile(program + "/lib/data.txt"), QByteArray(300000, 'n'));
    EXPECT_EQ(platform::fileVersion(program + "/ZORVFieldApp"), QStringLiteral("2.0.190.0"));
    // The package and its signature went once installed.
    EXPECT_FALSE(QFileInfo::exists(program + "/zorvfieldapp.zip"));
    EXPECT_FALSE(QFileInfo::exists(program + "/zorvfieldapp.zip.sig"));

    // The query named the program as app.ini does, and the package was fetched by its id.
    const QByteArray log = server->outputWith("GET /zorvfieldapp.pkg.sig");
    EXPECT_TRUE(log.contains("GET /refrex.php 200 id=zorvfieldapp appver=2.0.186.0")) << log.constData();
    EXPECT_TRUE(log.contains("GET /zorvfieldapp.pkg 200"));

    // A second run finds the installed version current.
    const Outcome again = runWindow();
    EXPECT_EQ(again.infos, QStringList({"The application is already updated to the latest version (2.0.190.0)"}));
}

TEST_F(RefrexTest, InstalledVersionShowsAlreadyUpdatedAndChangesNothing)
{
    writeFile(serverData + "/updates/zorvfieldapp.version", "2.0.186.0\n");
    startServer();
    writeAppIni();
    const QMap<QString, QByteArray> before = snapshot(program);
    const Outcome out = runWindow();
    EXPECT_EQ(out.infos, QStringList({"The application is already updated to the latest version (2.0.186.0)"}));
    EXPECT_EQ(out.errors, QStringList());
    EXPECT_EQ(snapshot(program), before);
    EXPECT_FALSE(server->outputWith("GET /refrex.php").contains("GET /zorvfieldapp.pkg"));
}

TEST_F(RefrexTest, PackagesNotSignedByTheTrustedKeyAreRefused)
{
    startServer();
    const QString served = serverData + "/updates/zorvfieldapp.pkg";
    const QByteArray original = readFile(served);
    const QByteArray secret = readFile(serverData + "/updates/signing.key");
    const auto [otherSecret, otherPublic] = makeKeyPair();
    writeAppIni();
    const QMap<QString, QByteArray> before = snapshot(program);

    const struct
    {
        const char *what;
        std::function<void()> prepare;
        const char *error;
    } cases[] = {
        {"tampered",
         [&] {
             QByteArray bytes = original;
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             writeFile(served, bytes);
         },
         "signature does not verify"},
        {"signed by another key",
         [&] {
             writeFile(served, original);
             writeFile(served + ".sig", signFile(served, otherSecret));
         },
         "signature does not verify"},
        {"no signature", [&] { QFile::remove(served + ".sig"); },
         "update package signature download failed: 404: Not Found"},
        // Signed by the server's own key, yet it would write outside the program folder.
        {"entry outside the folder",
         [&] {
             makeZip(served, {{"ok.txt", "x"}, {"../x", "outside"}}, "4127");
             writeFile(served + ".sig", signFile(served, secret));
         },
         "Update package entry \"../x\" is outside the program folder."},
    };
    for (const auto &c : cases) {
        c.prepare();
        const Outcome out = runWindow();
        ASSERT_EQ(out.errors.size(), 1) << c.what;
        EXPECT_TRUE(out.errors[0].contains(QLatin1String(c.error))) << c.what << ": " << out.errors[0].toStdString();
        EXPECT_EQ(out.infos, QStringList()) << c.what;
        QMap<QString, QByteArray> after = snapshot(program);
        // A package refused before unpacking is not kept; one that failed to unpack may stay.
        after.remove("zorvfieldapp.zip");
        after.remove("zorvfieldapp.zip.sig");
        EXPECT_EQ(after, before) << c.what;
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(program).path() + "/x")) << c.what;
    }
}

TEST_F(RefrexTest, SettingsAndServerFailuresEndInTheirMessages)
{
    writeFile(serverData + "/updates/other.version", "1.0\n");
    startServer();
    const QByteArray url = "url=" + baseUrl().toUtf8() + "\n";
    const struct
    {
        const char *what;
        QByteArray ini; // empty: no app.ini
        QStringList errors;
    } cases[] = {
        {"no app.ini", {}, {"File " + QDir::toNativeSeparators(program + "/app.ini") + " not found."}},
        {"no id", "exe=ZORVFieldApp\n" + url, {"Appid missing."}},
        {"no exe", "id=zorvfieldapp\n" + url, {"Undefined app main EXE."}},
        {"unreachable server",
         "id=zorvfieldapp\nexe=ZORVFieldApp\nurl=http://127.0.0.1:1/\n",
         {"An error ocurred while trying to update, check communications."}},
        // The server knows no such program: no version line, no message.
        {"no version line", "id=unknownprog\nexe=ZORVFieldApp\n" + url, {}},
    };
    for (const auto &c : cases) {
        QFile::remove(program + "/app.ini");
        if (!c.ini.isEmpty())
            writeFile(program + "/app.ini", c.ini);
        const Outcome out = runWindow();
        EXPECT_EQ(out.errors, c.errors) << c.what;
        EXPECT_EQ(out.infos, QStringList()) << c.what;
    }
    EXPECT_FALSE(server->outputWith("id=unknownprog").contains(".pkg"));
}

TEST(FileVersion, TheBuiltFieldApplicationCarriesItsVersion)
{
    EXPECT_EQ(platform::fileVersion(appBinary()), QStringLiteral(ZORV_TEST_VERSION));
    // The updater itself only looks for markers, it carries none.
    EXPECT_EQ(platform::fileVersion(refrexBinary()), QString());
}

} // namespace
