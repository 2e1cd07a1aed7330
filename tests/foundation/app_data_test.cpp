/*
 * Tests THVAppData, which builds an application folder under a base folder chosen by two flags,
 * creates Temp and Logs beneath it, empties Temp when built and when destroyed, and names
 * temporary files. Every folder path is compared in native separators and ends with a separator.
 * Base folders come from test::homeRoot(), under which the test environment provides data, cache,
 * common and config folders.
 */
#include "foundation/app_data.h"
#include "foundation/exception.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace zorv;
using zorv::test::homeRoot;
using zorv::test::writeFile;

namespace {

QString native(const QString &path)
{
    // THVAppData returns native paths, so expected paths are converted before comparing.
    return QDir::toNativeSeparators(path);
}

TEST(AppDataTest, FolderFlagsChooseTheBaseFolder)
{
    struct Case
    {
        bool common;
        bool local;
        QString base;
    };
    // Neither flag picks data, local picks cache, common picks common. The backslash in the
    // application name becomes a folder level, as in ".../ZORVFieldApp/Default/".
    const Case cases[] = {{false, false, homeRoot() + "/data/"},
                          {false, true, homeRoot() + "/cache/"},
                          {true, false, homeRoot() + "/common/"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base.toStdString());
        THVAppData data("ZORVFieldApp\\Default", "Halvoren", c.common, c.local);
        const QString app = native(c.base + "Halvoren/ZORVFieldApp/Default/");
        EXPECT_EQ(data.appFolder, app);
        EXPECT_EQ(data.tempFolder, app + "Temp" + QDir::separator());
        EXPECT_EQ(data.logfolder, app + "Logs" + QDir::separator());
        EXPECT_TRUE(QFileInfo(data.tempFolder).isDir());
        EXPECT_TRUE(QFileInfo(data.logfolder).isDir());
    }
}

TEST(AppDataTest, BothFlagsAreRefused)
{
    try {
        // Setting both flags is refused in the constructor with this Exception message.
        THVAppData data("X", "Halvoren", true, true);
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), "THVAppData: cannot specify commonAppData and localAppData at the same time");
    }
}

TEST(AppDataTest, TempIsEmptiedAtCreationAndDestructionKeepingSubFolders)
{
    // Files are removed at construction and again at destruction, even nested or hidden ones,
    // while every subfolder is kept.
    const QString temp = homeRoot() + "/data/Halvoren/TempCase/Temp/";
    writeFile(temp + "old.jpg", "x");
    writeFile(temp + "sub/deeper/.hidden", "x");
    {
        THVAppData data("TempCase", "Halvoren", false, false);
        EXPECT_FALSE(QFileInfo::exists(temp + "old.jpg"));
        EXPECT_FALSE(QFileInfo::exists(temp + "sub/deeper/.hidden"));
        EXPECT_TRUE(QFileInfo(temp + "sub/deeper").isDir());
        writeFile(temp + "sub/this-run.jpg", "x");
    }
    EXPECT_FALSE(QFileInfo::exists(temp + "sub/this-run.jpg"));
    EXPECT_TRUE(QFileInfo(temp + "sub").isDir());
}

TEST(AppDataTest, TempFileNameIsTimeStampedUnusedAndNotCreated)
{
    THVAppData data("Names", "Halvoren", false, false);
    // The name is the temp folder plus a time stamp to the millisecond, then a number of at most
    // 1000 and the extension. The file itself is not created.
    const QString name = data.getTempFN("jpg");
    EXPECT_TRUE(name.startsWith(data.tempFolder));
    const QString file = name.mid(data.tempFolder.size());
    static const QRegularExpression form(R"(^\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{3}-(\d{1,4})\.jpg$)");
    const auto match = form.match(file);
    ASSERT_TRUE(match.hasMatch()) << file.toStdString();
    EXPECT_LE(match.captured(1).toInt(), 1000);
    EXPECT_FALSE(QFileInfo::exists(name));
}

} // namespace
