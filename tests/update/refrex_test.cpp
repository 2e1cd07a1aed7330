// The updater window end to end against zorv-server: the check, the signed manifest,
// the download with its progress, the installation, and every message the user sees.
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

// Builds the program file's bytes with platform::fileVersionMarker() followed by the version text,
// so platform::fileVersion reads that version back from the file, as the first test's check of the
// installed file shows.
QByteArray fakeProgram(const char *version)
{
    return QByteArray("\x7f"
                      "ELF fake program ") +
           platform::fileVersionMarker() + version + "\n more bytes";
}

// What one run of the window leaves to check: every notice split by kind, each change of Label2's
// text in the order seen, whether the gauge showed during a download line, and Label1's final
// text.
struct Outcome
{
    QStringList infos;
    QStringList errors;
    QStringList progress; // Label2 texts as reported
    // Set by the watch timer while Label2 starts with "Downloading (" and the gauge is visible;
    // once true it stays true even after the gauge hides.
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
        // The .version file is what the server announces to a query; the refusal cases rewrite it
        // while the server runs, and the next query reports the new text.
        writeFile(serverData + "/updates/zorvfieldapp.version", "2.0.190.0\n");
        // Another program that the same server signs.
        writeFile(serverData + "/updates/otherapp/other.bin", "another program");
        writeFile(serverData + "/updates/otherapp.version", "3.0.0.0\n");

        program = freshDir(QStringLiteral("program"));
        writeFile(program + "/ZORVFieldApp", fakeProgram("2.0.186.0"));
        writeFile(program + "/lib/data.txt", "old data");
        // The window reads app.ini from this folder and installs into it; TearDown clears the
        // override so later tests see the default folder again.
        platform::setProgramFolderOverride(program);
    }
    void TearDown() override { platform::setProgramFolderOverride(QString()); }

    void startServer()
    {
        server = std::make_unique<ServerProcess>(serverData, QStringList());
        // A port of 0 or less means the server process did not come up.
        ASSERT_GT(server->port(), 0);
    }
    QString updates() const { return serverData + "/updates/"; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server->port()); }
    // Trimmed so the key is a single value on app.ini's pubkey line.
    QByteArray serverPublicKey() const { return readFile(serverData + "/updates/signing.pub").trimmed(); }
    // Writes app.ini with CRLF line ends: the id, the executable, the running server's URL and its
    // public key, then any extra lines. baseUrl dereferences server, so startServer must come
    // first.
    void writeAppIni(const QByteArray &extra = {})
    {
        writeFile(program + "/app.ini", "id=zorvfieldapp\r\nexe=ZORVFieldApp\r\nurl=" + baseUrl().toUtf8() +
                                            "\r\npubkey=" + serverPublicKey() + "\r\n" + extra);
    }

    // Shows the window and waits until it has closed itself.
    Outcome runWindow()
    {
        Outcome out;
        // A new window for each call, destroyed on return, so a second run in the same test starts
        // from nothing.
        TMainForm window;
        // Every notice lands in out instead of on screen, split by kind, so tests compare the
        // exact texts shown.
        window.notify = [&](TMainForm::Notice kind, const QString &text) {
            (kind == TMainForm::Notice::Error ? out.errors : out.infos) << text;
        };
        bool finished = false;
        QObject::connect(&window, &TMainForm::finished, [&] { finished = true; });
        // The work runs inside the window's own event processing: a timer watches the labels.
        QString last;
        QTimer watch;
        // An interval of 0 fires on each pass of the event loop, so a Label2 text shown only
        // briefly is still caught; only changes are appended, so a text repeated without change
        // appears once.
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
        // The 60 s cap ends the wait if the window never closes; the loop needs both the finished
        // signal and the hidden window before it stops.
        QDeadlineTimer deadline(60000);
        while (!(finished && window.isHidden()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // EXPECT rather than ASSERT, so Label1 is still read and the outcome returned after a
        // timeout.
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
    // Label1 names the id in capitals with the installed version from the program file and the
    // announced one.
    EXPECT_EQ(out.label1AtEnd, QStringLiteral("Updating to ZORVFIELDAPP 2.0.186.0 to 2.0.190.0"));
    EXPECT_TRUE(out.gaugeShownWhileDownloading);
    EXPECT_TRUE(out.progress.contains(QStringLiteral("Contacting update server...")));
    EXPECT_TRUE(out.progress.contains(QStringLiteral("Download done")));
    EXPECT_TRUE(out.progress.contains(QStringLiteral("Installing update...")));
    EXPECT_EQ(out.progress.last(), QStringLiteral("Update OK"));

    // The program file and the data file now hold exactly the bytes packed by the server.
    EXPECT_EQ(readFile(program + "/ZORVFieldApp"), fakeProgram("2.0.190.0"));
    EXPECT_EQ(readFile(program + "/lib/data.txt"), QByteArray(300000, 'n'));
    EXPECT_EQ(platform::fileVersion(program + "/ZORVFieldApp"), QStringLiteral("2.0.190.0"));
    // The package went once installed.
    EXPECT_FALSE(QFileInfo::exists(program + "/zorvfieldapp.zip"));

    // The query named the program as app.ini does, and the signed manifest was fetched. (The server
    // writes its log lines from several workers, so their order is not the order of the requests.)
    const QByteArray log = server->outputWith("GET /zorvfieldapp.pkg 200");
    // The query carries the id from app.ini and the version read from the installed program file.
    EXPECT_TRUE(log.contains("GET /refrex.php 200 id=zorvfieldapp appver=2.0.186.0")) << log.constData();
    EXPECT_TRUE(log.contains("GET /zorvfieldapp.pkg.manifest 200")) << log.constData();
    EXPECT_TRUE(log.contains("GET /zorvfieldapp.pkg.manifest.sig 200")) << log.constData();

    // A second run finds the installed version current.
    const Outcome again = runWindow();
    EXPECT_EQ(again.infos, QStringList({"The application is already updated to the latest version (2.0.190.0)"}));
}

TEST_F(RefrexTest, InstalledVersionShowsAlreadyUpdatedAndChangesNothing)
{
    // Announced before the server starts: the same version as the installed program.
    writeFile(serverData + "/updates/zorvfieldapp.version", "2.0.186.0\n");
    startServer();
    writeAppIni();
    // snapshot maps each file under the program folder to its bytes, so any write, addition or
    // removal shows in the comparison.
    const QMap<QString, QByteArray> before = snapshot(program);
    const Outcome out = runWindow();
    EXPECT_EQ(out.infos, QStringList({"The application is already updated to the latest version (2.0.186.0)"}));
    EXPECT_EQ(out.errors, QStringList());
    EXPECT_EQ(snapshot(program), before);
    // After the query, no package request appears in the log.
    EXPECT_FALSE(server->outputWith("GET /refrex.php").contains("GET /zorvfieldapp.pkg"));
}

TEST_F(RefrexTest, UpdatesThatAreNotThisProgramsSignedNextVersionAreRefused)
{
    // The four files the server serves for each program id: the package, its signature, the
    // manifest and the manifest's signature.
    const QStringList kinds = {".pkg", ".pkg.sig", ".pkg.manifest", ".pkg.manifest.sig"};
    const auto served = [&](const QString &id) {
        QMap<QString, QByteArray> set;
        for (const QString &kind : kinds)
            set[kind] = readFile(updates() + id + kind);
        return set;
    };
    // Earlier packages of the program, signed by the same key at earlier starts of the server.
    QMap<QString, QMap<QString, QByteArray>> earlier;
    // Each start of a server packs and signs the folder as it stands, so the set read right after
    // belongs to that version and is signed with the same key as the current one.
    for (const char *version : {"2.0.180.0", "2.0.186.0"}) {
        writeFile(updates() + "zorvfieldapp/ZORVFieldApp", fakeProgram(version));
        writeFile(updates() + "zorvfieldapp.version", QByteArray(version) + "\n");
        ServerProcess once(serverData, {});
        ASSERT_GT(once.port(), 0);
        earlier[version] = served("zorvfieldapp");
    }
    // Back to the newest version before the server that stays running starts.
    writeFile(updates() + "zorvfieldapp/ZORVFieldApp", fakeProgram("2.0.190.0"));
    writeFile(updates() + "zorvfieldapp.version", "2.0.190.0\n");
    startServer();
    const QMap<QString, QByteArray> current = served("zorvfieldapp");
    const QMap<QString, QByteArray> other = served("otherapp");
    // The server's own signing key, used to sign manifests written by the test itself.
    const QByteArray secret = readFile(updates() + "signing.key");
    const auto [otherSecret, otherPublic] = makeKeyPair();
    // Writes a set over the zorvfieldapp files, so the running server hands those bytes out at the
    // next request.
    const auto serve = [&](const QMap<QString, QByteArray> &set) {
        for (auto it = set.begin(); it != set.end(); ++it)
            writeFile(updates() + "zorvfieldapp" + it.key(), it.value());
    };
    const auto announce = [&](const QByteArray &version) {
        writeFile(updates() + "zorvfieldapp.version", version + "\n");
    };
    // A folder beside the program folder whose file must survive every case untouched.
    const QString outside = freshDir(QStringLiteral("outside"));
    writeFile(outside + "/victim.txt", "keep me");

    writeAppIni();
    // Taken once; every case must leave the program folder exactly like this.
    const QMap<QString, QByteArray> before = snapshot(program);
    const struct
    {
        const char *what;
        std::function<void()> prepare;
        const char *message; // the one message shown
    } cases[] = {
        {"an older signed package replayed under a newer announced version", [&] { serve(earlier["2.0.180.0"]); },
         "The update manifest names version 2.0.180.0, not the announced 2.0.190.0. Nothing was installed."},
        {"an older signed package announced as what it is",
         [&] {
             serve(earlier["2.0.180.0"]);
             announce("2.0.180.0");
         },
         "The update manifest names version 2.0.180.0, which is not newer than the installed 2.0.186.0. Nothing was "
         "installed."},
        {"the same version again",
         [&] {
             serve(earlier["2.0.186.0"]);
             announce("02.0.186.0");
         },
         "which is not newer than the installed 2.0.186.0"},
        {"another program's signed package", [&] { serve(other); },
         "The update manifest is for the program \"otherapp\", not \"zorvfieldapp\". Nothing was installed."},
        {"a manifest of another id",
         [&] {
             // Our package stays, but the manifest and its signature are the other program's, both
             // validly signed.
             writeFile(updates() + "zorvfieldapp.pkg.manifest", other[".pkg.manifest"]);
             writeFile(updates() + "zorvfieldapp.pkg.manifest.sig", other[".pkg.manifest.sig"]);
         },
         "is for the program \"otherapp\""},
        {"a package swapped after its manifest was made",
         [&] { writeFile(updates() + "zorvfieldapp.pkg", other[".pkg"]); }, "The update package has "},
        // The download stops at the size the manifest names.
        {"a package grown after its manifest was made",
         [&] { writeFile(updates() + "zorvfieldapp.pkg", current[".pkg"] + "more"); },
         "The update package is larger than its manifest says ("},
        {"a package changed after its manifest was made",
         [&] {
             // Flips the lowest bit of the middle byte: the size still matches the manifest, so
             // only the SHA-256 check can refuse it.
             QByteArray bytes = current[".pkg"];
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             writeFile(updates() + "zorvfieldapp.pkg", bytes);
         },
         "The update package's SHA-256 is "},
        {"a missing manifest", [&] { QFile::remove(updates() + "zorvfieldapp.pkg.manifest"); },
         "The update of zorvfieldapp comes without a signed manifest (404: Not Found). Nothing was installed."},
        {"a manifest edited after signing",
         [&] {
             // An extra line after signing, so the text no longer matches its signature.
             writeFile(updates() + "zorvfieldapp.pkg.manifest",
                       QByteArray(current[".pkg.manifest"]).replace("id=zorvfieldapp", "id=zorvfieldapp\nid2=x"));
         },
         "The update manifest's signature does not verify"},
        {"a manifest signed by another key",
         [&] {
             // A correct manifest with a signature from a key app.ini does not name.
             writeFile(updates() + "zorvfieldapp.pkg.manifest.sig", signText(current[".pkg.manifest"], otherSecret));
         },
         "The update manifest's signature does not verify"},
        // Signed with the server's own key, yet it would write outside the program folder.
        {"a signed package with an entry outside the folder",
         [&] {
             makeZip(updates() + "zorvfieldapp.pkg", {{"ok.txt", "x"}, {"../x", "outside"}}, "4127");
             // The manifest matches this zip and is signed with the server's key, so only the
             // entry path check is left to refuse it.
             const QByteArray manifest =
                 manifestOf("zorvfieldapp", "2.0.190.0", readFile(updates() + "zorvfieldapp.pkg"));
             writeFile(updates() + "zorvfieldapp.pkg.manifest", manifest);
             writeFile(updates() + "zorvfieldapp.pkg.manifest.sig", signText(manifest, secret));
         },
         "Update package entry \"../x\" is outside the program folder."},
        // A journal planted in the program folder: nothing outside is removed at start.
        {"a bad journal line at start",
         [&] {
             // A journal line naming the outside file by a relative path that climbs out of the
             // program folder.
             writeFile(program + "/.refrex-install/journal",
                       "A ../" + QFileInfo(outside).fileName().toUtf8() + "/victim.txt\n");
             // Announces the installed version, so the run ends with the already-updated message
             // and no download.
             announce("2.0.186.0");
         },
         "The application is already updated to the latest version (2.0.186.0)"},
    };
    for (const auto &c : cases) {
        // Every case starts from the current signed set and announcement; prepare then changes
        // only what it tests.
        serve(current);
        announce("2.0.190.0");
        c.prepare();
        const Outcome out = runWindow();
        // Errors and infos together, so a case that shows both a refusal and a success notice
        // fails the count.
        const QStringList shown = out.errors + out.infos;
        ASSERT_EQ(shown.size(), 1) << c.what << ": " << shown.join('|').toStdString();
        EXPECT_TRUE(shown[0].contains(QLatin1String(c.message))) << c.what << ": " << shown[0].toStdString();

        // Byte for byte as before, the package not kept; a refused journal is only set aside.
        QMap<QString, QByteArray> after = snapshot(program);
        // A refused journal is renamed to a .refrex-install.rejected- name; those files are
        // dropped before comparing.
        after.removeIf([](const auto &file) { return file.key().startsWith(".refrex-install.rejected-"); });
        EXPECT_EQ(after, before) << c.what;
        // An entry "../x" would land in the program folder's parent, which is what
        // QFileInfo(program).path() gives.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(program).path() + "/x")) << c.what;
        EXPECT_EQ(readFile(outside + "/victim.txt"), "keep me") << c.what;
    }
}

TEST_F(RefrexTest, SettingsAndServerFailuresEndInTheirMessages)
{
    writeFile(serverData + "/updates/other.version", "1.0\n");
    startServer();
    // LF line ends here, where writeAppIni uses CRLF.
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
    // app.ini is removed before each case, so the first case runs with none and later ones see
    // only their own text.
    for (const auto &c : cases) {
        QFile::remove(program + "/app.ini");
        // An empty ini stands for no file at all, as the field's comment says.
        if (!c.ini.isEmpty())
            writeFile(program + "/app.ini", c.ini);
        const Outcome out = runWindow();
        EXPECT_EQ(out.errors, c.errors) << c.what;
        // No case shows an info notice, not even the one with no version line.
        EXPECT_EQ(out.infos, QStringList()) << c.what;
    }
    // The unknown id never led to a package request.
    EXPECT_FALSE(server->outputWith("id=unknownprog").contains(".pkg"));
}

TEST(FileVersion, TheBuiltFieldApplicationCarriesItsVersion)
{
    // ZORV_TEST_VERSION is the version the build gave the field application.
    EXPECT_EQ(platform::fileVersion(appBinary()), QStringLiteral(ZORV_TEST_VERSION));
    // The updater itself only looks for markers, it carries none.
    EXPECT_EQ(platform::fileVersion(refrexBinary()), QString());
}

} // namespace
