/*
 * Tests the log module. It writes a main file in the program's logs folder, plus one file per
 * category and day in a folder that can be changed, with optional time stamps, object prefixes,
 * exception blocks and a size limit. The fixture points the program folder at a fresh folder,
 * fixes the clock at one moment through setClockForTest, and calls log::init. TearDown undoes the
 * clock, time-stamp, disabled and program-folder settings, because they outlast each test. Tests
 * that move category files call setFolder and then recreateMainFile after init.
 */
#include "foundation/exception.h"
#include "foundation/log.h"
#include "platform/paths.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>

using namespace zorv;
using zorv::test::freshDir;
using zorv::test::readFile;
using zorv::test::writeFile;

namespace {

struct Widget
{
    const char *className() const { return "TWidget"; }
};

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        programDir = freshDir("prog");
        platform::setProgramFolderOverride(programDir);
        // The clock must be fixed before init, so that file names and stamps use that day.
        setDay(QDate(2026, 12, 12));
        log::init(programDir + "/ZORVFieldApp");
    }
    void TearDown() override
    {
        log::setClockForTest({});
        log::setTimestamps(false);
        log::setDisabled(false);
        platform::setProgramFolderOverride(QString());
    }
    void setDay(const QDate &day)
    {
        // A fixed time with milliseconds makes every stamp predictable, down to ".006".
        const QDateTime at(day, QTime(15, 4, 5, 6));
        log::setClockForTest([at] { return at; });
    }
    QString mainFile() const { return programDir + "/logs/ZORVFieldApp.vlog"; }

    QString programDir;
};

TEST_F(LogTest, InitCreatesEmptyMainFileInProgramLogsFolder)
{
    // mainFile returns native separators; the main file exists after init and is empty.
    EXPECT_EQ(QDir::fromNativeSeparators(log::mainFile()), mainFile());
    EXPECT_TRUE(QFileInfo::exists(mainFile()));
    EXPECT_EQ(QFileInfo(mainFile()).size(), 0);
}

TEST_F(LogTest, ProgramWithExtensionNamesMainAndCategoryFiles)
{
    // The ".exe" extension is dropped from both the main and the category file names.
    log::init(programDir + "/refrex.exe");
    LogCat("wup", "x");
    EXPECT_TRUE(QFileInfo::exists(programDir + "/logs/refrex.vlog"));
    EXPECT_TRUE(QFileInfo::exists(programDir + "/logs/refrex.wup.20261212.vlog"));
}

TEST_F(LogTest, LinesEndWithCrLfAndCarryTheTimeStampWhenOn)
{
    LogText("plain");
    log::setTimestamps(true);
    LogText("stamped \u00e7");
    // The stamp is followed by two spaces, and the text is written as UTF-8, "ç" becoming bytes C3
    // A7.
    EXPECT_EQ(readFile(mainFile()), QByteArray("plain\r\nSat 26/12/12 15:04:05.006  stamped \xc3\xa7\r\n"));
}

TEST_F(LogTest, CategoryLinesGoToOneFilePerDayInTheCurrentFolder)
{
    const QString appLogs = freshDir("applogs") + "/Logs";
    log::setFolder(appLogs);
    log::recreateMainFile();

    // Category files go to the folder that was set, one per day; lines with no category, or an
    // empty one, go to the main file. That file stays in the program's logs folder.
    LogCat("workflow", "first");
    setDay(QDate(2026, 12, 13));
    LogCat("workflow", "second");
    LogText("uncategorised");
    LogCat("", "empty category");

    EXPECT_EQ(readFile(appLogs + "/ZORVFieldApp.workflow.20261212.vlog"), QByteArray("first\r\n"));
    EXPECT_EQ(readFile(appLogs + "/ZORVFieldApp.workflow.20261213.vlog"), QByteArray("second\r\n"));
    EXPECT_EQ(readFile(mainFile()), QByteArray("uncategorised\r\nempty category\r\n"));
    EXPECT_FALSE(QFileInfo::exists(appLogs + "/ZORVFieldApp.vlog"));
}

// The update check logs from its thread while start-up moves the category files.
TEST_F(LogTest, WorkerLinesAreKeptWhileTheMainThreadMovesTheFolder)
{
    // The worker writes 400 lines while the main thread switches folders 400 times. Every line
    // must land whole in one of the two files.
    const QString first = freshDir("first"), second = freshDir("second");
    log::setFolder(first);
    constexpr int kLines = 400;
    std::thread worker([] {
        for (int i = 0; i < kLines; ++i)
            LogCat("wup", QStringLiteral("line %1 of the update check").arg(i));
    });
    for (int i = 0; i < kLines; ++i)
        log::setFolder(i % 2 ? first : second);
    worker.join();

    const QByteArray all =
        readFile(first + "/ZORVFieldApp.wup.20261212.vlog") + readFile(second + "/ZORVFieldApp.wup.20261212.vlog");
    EXPECT_EQ(all.count("\r\n"), kLines);
    EXPECT_EQ(all.count(" of the update check\r\n"), kLines);
}

TEST_F(LogTest, MainFileIsEmptiedOnlyWhenLargerThanFiveMillionBytes)
{
    struct Case
    {
        qint64 size;
        bool emptied;
    };
    // At exactly 5,000,000 bytes the file is kept and appended to (5,000,006). One byte more and
    // it is emptied first, leaving only the 6 bytes of "next\r\n".
    for (const Case c : {Case{5000000, false}, Case{5000001, true}}) {
        SCOPED_TRACE(c.size);
        writeFile(mainFile(), QByteArray(c.size, 'x'));
        LogText("next");
        const qint64 expected = c.emptied ? 6 : c.size + 6;
        EXPECT_EQ(QFileInfo(mainFile()).size(), expected);
        EXPECT_TRUE(readFile(mainFile()).endsWith("next\r\n"));
    }
}

TEST_F(LogTest, DisabledWritesNothing)
{
    const QString appLogs = freshDir("applogs");
    log::setFolder(appLogs);
    // Once disabled, none of the four entry points writes a file.
    log::setDisabled(true);
    LogText("a");
    LogCat("sync", "b");
    LogObj(static_cast<const Widget *>(nullptr), "c");
    LogError("here", Exception("boom"));
    EXPECT_EQ(QFileInfo(mainFile()).size(), 0);
    EXPECT_TRUE(QDir(appLogs).entryList(QDir::Files).isEmpty());
}

TEST_F(LogTest, CategoryLinesWithoutFolderAreDropped)
{
    const QString work = freshDir("cwd");
    const QString saved = QDir::currentPath();
    QDir::setCurrent(work);
    // With no folder set, category lines are dropped rather than written to the working directory.
    log::setFolder(QString());
    LogCat("workflow", "nowhere");
    QDir::setCurrent(saved);
    EXPECT_TRUE(QDir(work).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(LogTest, ObjectPrefixNamesClassAndSignedAddressOrNil)
{
    Widget widget;
    LogObj(&widget, "with object");
    LogObj(static_cast<const Widget *>(nullptr), "no object");
    LogCatObj("layout", &widget, "in category");

    // The address is printed as a signed 64-bit decimal; a null object gives "[nil]".
    const QString address = QString::number(static_cast<qint64>(reinterpret_cast<std::intptr_t>(&widget)));
    EXPECT_EQ(QString::fromUtf8(readFile(mainFile())), "[TWidget @" + address + "] with object\r\n[nil] no object\r\n");
    EXPECT_EQ(QString::fromUtf8(readFile(programDir + "/logs/ZORVFieldApp.layout.20261212.vlog")),
              "[TWidget @" + address + "] in category\r\n");
}

TEST_F(LogTest, ErrorBlockHasFiveStampedLines)
{
    log::setTimestamps(true);
    LogError("TMainForm.save", EConvertError("'x' is not a valid integer value"));
    const QStringList lines = QString::fromUtf8(readFile(mainFile())).split("\r\n", Qt::SkipEmptyParts);
    const QStringList expected{"--- EXCEPTION ---", "An error ocurred in: TMainForm.save", "class: EConvertError",
                               "mesg.: 'x' is not a valid integer value", "-----------------"};
    ASSERT_EQ(lines.size(), expected.size());
    // All five lines of the block carry the stamp.
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "Sat 26/12/12 15:04:05.006  " + expected[i]);

    log::setTimestamps(false);
    // Standard exceptions are named by their C++ class.
    LogError("loader", std::out_of_range("index 7"));
    EXPECT_TRUE(readFile(mainFile()).endsWith("class: std::out_of_range\r\nmesg.: index 7\r\n-----------------\r\n"));
}

TEST_F(LogTest, AHugeMessageIsCutToABoundedLine)
{
    LogError("channel", Exception(QString(1000000, 'x')));
    const QString text = QString::fromUtf8(readFile(mainFile()));
    EXPECT_LT(text.size(), 9000);
    // The count covers the whole line: 1,000,000 characters plus the 7 of the "mesg.: " label.
    EXPECT_TRUE(text.contains("xxx... (1000007 characters in all)\r\n-----------------\r\n"))
        << text.right(80).toStdString();
}

TEST_F(LogTest, UnwritableProgramFolderLosesMainLinesButKeepsCategoryLines)
{
    // A plain file named "logs" stops the folder from being created, even for root.
    const QString blocked = freshDir("blocked");
    writeFile(blocked + "/logs", "not a folder");
    platform::setProgramFolderOverride(blocked);
    log::init(blocked + "/ZORVFieldApp");
    const QString appLogs = freshDir("applogs");
    log::setFolder(appLogs);
    log::recreateMainFile();

    LogText("lost");
    LogError("somewhere", std::runtime_error("lost too"));
    LogCat("workflow", "kept");

    // Main lines are lost, but category lines still reach the folder that was set.
    EXPECT_FALSE(QFileInfo(log::mainFile()).isFile());
    EXPECT_EQ(readFile(appLogs + "/ZORVFieldApp.workflow.20261212.vlog"), QByteArray("kept\r\n"));
}

} // namespace
