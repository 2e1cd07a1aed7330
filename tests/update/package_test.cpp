/*
 * Tests the package installer. packageEntryPath normalises entry names and refuses any that leave
 * the folder. installPackage unpacks a password-protected ZIP, given as an open file and a byte
 * count, into the program folder through a staging folder, and every failure must leave the folder
 * exactly as it was. A journal kept in the staging folder lets recoverInterruptedInstall restore a
 * folder after a process died partway, while journals naming anything outside plain in-folder
 * paths are set aside untouched. The fixture builds a small program folder, records it as `before`
 * and places the package in a separate download folder; `refused` runs an install and checks that
 * it changed nothing.
 */
#include "package_fixture.h"
#include "update/package_installer.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zorv;
using namespace zorv::test;

namespace {

// The same password is used to build the packages and to install them.
const QByteArray kPassword = "4127";

class PackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program = freshDir(QStringLiteral("program"));
        writeFile(program + "/ZORVFieldApp", "old program");
        writeFile(program + "/lib/data.txt", "old data");
        writeFile(program + "/app.ini", "id=zorvfieldapp\nexe=ZORVFieldApp\n");
        // The old program gets its execute bits like a real installed binary.
        QFile::setPermissions(program + "/ZORVFieldApp", QFile::permissions(program + "/ZORVFieldApp") |
                                                             QFileDevice::ExeOwner | QFileDevice::ExeUser);
        // Taken after every setup file is written, so refused installs are compared with the full
        // starting folder.
        before = snapshot(program);
        package = freshDir(QStringLiteral("download")) + "/zorvfieldapp.zip";
    }
    void install(const TPackageInstallOptions &extra = {})
    {
        TPackageInstallOptions options = extra;
        // Whatever the caller passed, the password is always set to the one the packages were made
        // with.
        options.password = QString::fromLatin1(kPassword);
        QFile file(package);
        file.open(QIODevice::ReadOnly);
        // The installer reads from an open device for a given byte count, not from a path.
        installPackage(file, file.size(), program, options);
    }
    // The program folder without what a refused recovery set aside.
    QMap<QString, QByteArray> programFiles() const
    {
        QMap<QString, QByteArray> files = snapshot(program);
        // Set-aside folders are named with the staging name plus a ".rejected-" suffix, so this
        // prefix test drops them too.
        files.removeIf([](const auto &file) { return file.key().startsWith(packageStagingName()); });
        return files;
    }
    // The error of an install that must change nothing.
    QString refused(const TPackageInstallOptions &extra = {})
    {
        const QString error = errorOf([&] { install(extra); });
        // Besides returning the error, each call checks that the folder matches `before` and that
        // no staging folder is left.
        EXPECT_EQ(snapshot(program), before);
        EXPECT_FALSE(QFileInfo::exists(program + "/" + packageStagingName()));
        return error;
    }
    std::vector<ZipEntry> goodEntries() const
    {
        // Replaces the executable (mode 0100755) and a data file, adds a file in a new nested
        // folder and a new top-level file; app.ini is not in the package.
        return {{"ZORVFieldApp", "new program", 0100755},
                {"lib/data.txt", "new data"},
                {"lib/extra/new.txt", "added"},
                {"README.txt", "read me"}};
    }

    QString program;
    QString package;
    QMap<QString, QByteArray> before;
};

TEST(PackageEntryPath, KeepsNamesInsideTheFolderAndRefusesTheRest)
{
    // Leading "./" and doubled slashes are dropped and backslashes become slashes; ".." is allowed
    // inside a name but refused as a path component, as are absolute paths, drive letters and any
    // colon.
    const struct
    {
        const char *name;
        const char *path; // nullptr: refused
    } cases[] = {
        {"a.txt", "a.txt"},
        {"lib/b.dll", "lib/b.dll"},
        {"./lib//c.txt", "lib/c.txt"},
        {"lib\\d.txt", "lib/d.txt"},
        {"dots..in..name.txt", "dots..in..name.txt"},
        {"../x", nullptr},
        {"lib/../../x", nullptr},
        {"lib\\..\\..\\x", nullptr},
        {"..", nullptr},
        {"/etc/passwd", nullptr},
        {"\\Windows\\x.dll", nullptr},
        {"C:\\x.dll", nullptr},
        {"c:x.dll", nullptr},
        {"a/b:stream", nullptr},
    };
    for (const auto &c : cases) {
        if (c.path)
            EXPECT_EQ(packageEntryPath(QString::fromLatin1(c.name)), QLatin1String(c.path)) << c.name;
        else
            EXPECT_THROW(packageEntryPath(QString::fromLatin1(c.name)), EPackageError) << c.name;
    }
}

TEST_F(PackageTest, InstallReplacesAndAddsFilesAndLeavesNothingBehind)
{
    makeZip(package, goodEntries(), kPassword);
    install();
    // app.ini comes through unchanged because the package does not name it.
    QMap<QString, QByteArray> expected = before;
    expected["ZORVFieldApp"] = "new program";
    expected["lib/data.txt"] = "new data";
    expected["lib/extra/new.txt"] = "added";
    expected["README.txt"] = "read me";
    EXPECT_EQ(snapshot(program), expected);
    // The execute bit comes from the entry's Unix mode in the ZIP.
    EXPECT_TRUE(QFileInfo(program + "/ZORVFieldApp").isExecutable());
    EXPECT_FALSE(QFileInfo::exists(program + "/" + packageStagingName()));
}

TEST_F(PackageTest, UnsafeOrBrokenPackagesChangeNothing)
{
    const struct
    {
        const char *what;
        std::vector<ZipEntry> entries;
        QByteArray password;
        const char *error;
    } cases[] = {
        {"climbs out", {{"new.txt", "x"}, {"../x", "outside"}}, kPassword, "outside the program folder"},
        {"absolute", {{"/tmp/zorv-abs", "outside"}}, kPassword, "outside the program folder"},
        {"link", {{"new.txt", "x"}, {"lib/link", "/etc/passwd", 0120777}}, kPassword, "is a link"},
        {"wrong password", goodEntries(), "9999", "Cannot "},
        {"file over a folder", {{"new.txt", "x"}, {"lib", "a file where a folder is"}}, kPassword, "folder"},
    };
    for (const auto &c : cases) {
        makeZip(package, c.entries, c.password);
        // refused() runs a second time only to print the message, and that run also checks that
        // nothing changed.
        EXPECT_TRUE(refused().contains(QLatin1String(c.error))) << c.what << ": " << refused().toStdString();
    }
    // The "../x" entry would have landed in the program folder's parent.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(program).path() + "/x"));
}

TEST_F(PackageTest, TruncatedPackageChangesNothing)
{
    makeZip(package, goodEntries(), kPassword);
    QByteArray bytes = readFile(package);
    // Three cuts: just before the end of the archive, halfway, and after only 10 bytes.
    for (const qsizetype keep : {bytes.size() - 30, bytes.size() / 2, qsizetype(10)}) {
        writeFile(package, bytes.left(keep));
        EXPECT_NE(refused(), QStringLiteral("<no error>")) << keep;
    }
    // A corrupted byte inside the data: the entry's check fails.
    bytes[60] = static_cast<char>(bytes[60] ^ 0x55);
    writeFile(package, bytes);
    EXPECT_NE(refused(), QStringLiteral("<no error>"));
}

TEST_F(PackageTest, FailureWhileMovingFilesPutsBackWhatWasMoved)
{
    makeZip(package, goodEntries(), kPassword);
    TPackageInstallOptions options;
    // afterEachMove receives how many files have been moved so far; throwing after the third
    // forces a rollback of the three, and the error text is passed through unchanged.
    options.afterEachMove = [](int moved) {
        if (moved == 3)
            throw EPackageError(QStringLiteral("disk full"));
    };
    EXPECT_EQ(refused(options), QStringLiteral("disk full"));
}

TEST_F(PackageTest, InstallKilledWhileMovingFilesIsPutBackOnTheNextStart)
{
    makeZip(package, goodEntries(), kPassword);
    // A child process can die through _exit, which skips destructors and rollback, leaving the
    // half-done state and its journal on disk for the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TPackageInstallOptions options;
        options.password = QString::fromLatin1(kPassword);
        options.afterEachMove = [](int moved) {
            if (moved == 2)
                _exit(9); // the process dies half-way, nothing is rolled back
        };
        try {
            QFile file(package);
            file.open(QIODevice::ReadOnly);
            installPackage(file, file.size(), program, options);
        } catch (...) {
        }
        // The child reaches exit 0 only if the hook never fired; the parent requires status 9.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    // The program file was already replaced when the child died, so there is something to recover.
    EXPECT_NE(snapshot(program).value("ZORVFieldApp"), before.value("ZORVFieldApp")); // half-way indeed

    // true means a journal was found and undone; the second call finds none and returns false.
    EXPECT_TRUE(recoverInterruptedInstall(program));
    EXPECT_EQ(snapshot(program), before);
    EXPECT_FALSE(recoverInterruptedInstall(program));
}

TEST_F(PackageTest, InstallUnpacksTheBytesThatWereCheckedNotWhatTheNameHoldsLater)
{
    makeZip(package, goodEntries(), kPassword);
    // This handle stays on the original file while the name is later removed and reused, since an
    // open file stays readable after it is unlinked.
    QFile checked(package);
    ASSERT_TRUE(checked.open(QIODevice::ReadOnly));
    const qint64 size = checked.size();
    // After the check, bytes are added to the same file and then another package takes its name.
    {
        QFile same(package);
        ASSERT_TRUE(same.open(QIODevice::Append));
        same.write(QByteArray(100, 'j'));
    }
    makeZip(package + ".other", {{"ZORVFieldApp", "swapped program"}, {"../x", "outside"}}, kPassword);
    ASSERT_TRUE(QFile::remove(package));
    ASSERT_TRUE(QFile::rename(package + ".other", package));

    TPackageInstallOptions options;
    options.password = QString::fromLatin1(kPassword);
    // Only `size` bytes are read from the open handle, so the 100 appended bytes and the swapped
    // package with its "../x" entry are never seen.
    installPackage(checked, size, program, options);
    EXPECT_EQ(readFile(program + "/ZORVFieldApp"), "new program");
    EXPECT_EQ(readFile(program + "/lib/extra/new.txt"), "added");
}

TEST_F(PackageTest, AJournalNamingAnythingButPathsInsideTheFolderIsSetAsideNotFollowed)
{
    // `up` assumes freshDir creates this folder beside the program folder, so "../name" reaches it
    // from inside.
    const QString outside = freshDir(QStringLiteral("outside"));
    writeFile(outside + "/victim.txt", "keep me");
    const QByteArray up = "../" + QFileInfo(outside).fileName().toUtf8();
    // A link inside the program folder that points at the outside folder, used by the "through a
    // link" journal.
    ASSERT_TRUE(QFile::link(outside, program + "/linked"));
    const QString staging = program + "/" + packageStagingName();

    const struct
    {
        const char *what;
        QByteArray journal; // empty: the staging folder is a link to the outside folder
    } cases[] = {
        {"climbs out", "A " + up + "/victim.txt\n"},
        {"climbs out after a folder", "A lib/../" + up + "/victim.txt\n"},
        {"absolute", "A " + outside.toUtf8() + "/victim.txt\n"},
        {"put back over a file outside", "R " + up + "/victim.txt\n"},
        {"through a link", "A linked/victim.txt\n"},
        {"unknown kind of line", "D lib/data.txt\n"},
        {"the staging folder itself", "A " + packageStagingName().toUtf8() + "/new/x\n"},
        // Nothing is done at all, not even the good lines before the bad one.
        {"a good line before a bad one", "A lib/data.txt\nA " + up + "/victim.txt\n"},
        {"staging folder is a link", ""},
    };
    for (const auto &c : cases) {
        // The empty-journal case replaces the staging folder with a link to the outside folder.
        if (c.journal.isEmpty())
            ASSERT_TRUE(QFile::link(outside, staging));
        else
            writeFile(staging + "/journal", c.journal);
        // Every one of these journals is refused, and nothing in it is carried out.
        EXPECT_FALSE(recoverInterruptedInstall(program)) << c.what;

        EXPECT_EQ(readFile(outside + "/victim.txt"), "keep me") << c.what;
        EXPECT_EQ(programFiles(), before) << c.what;
        // Kept for a person to look at, under another name.
        const QStringList aside =
            QDir(program).entryList({packageStagingName() + ".rejected-*"}, QDir::AllEntries | QDir::Hidden);
        // Exactly one set-aside entry, since the one from the previous case is deleted at the end
        // of each pass.
        ASSERT_EQ(aside.size(), 1) << c.what;
        // isSymLink is checked too, because exists() is false for a link whose target is missing.
        EXPECT_FALSE(QFileInfo(staging).exists() || QFileInfo(staging).isSymLink()) << c.what;
        const QString asidePath = program + "/" + aside[0];
        if (c.journal.isEmpty()) {
            EXPECT_TRUE(QFileInfo(asidePath).isSymLink()) << c.what;
            // QFile::remove deletes the link itself and leaves the outside folder it points to.
            QFile::remove(asidePath);
        } else {
            EXPECT_EQ(readFile(asidePath + "/journal"), c.journal) << c.what;
            QDir(asidePath).removeRecursively();
        }
    }
}

} // namespace
