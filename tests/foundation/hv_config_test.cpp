/*
 * Tests THVConfig, which keeps settings as "name=value" lines in Params and loads and saves them
 * through a per-application settings file under the config folder. Names are matched without
 * regard to case, and backslashes in a name mark nested groups. Typed getters and setters convert
 * through text, numbers following the user's locale. CSV mode and PHP serialisation are further
 * text forms of the same lines. Each test takes a fresh application key from uniqueApp so that no
 * stored value carries over.
 */
#include "foundation/hv_config.h"
#include "support/test_env.h"

#include "qt_print.h"
#include <QFileInfo>
#include <QLocale>
#include <QUuid>

#include <gtest/gtest.h>

using namespace zorv;

namespace {

// A settings key of its own per test, so no test sees another's values.
QString uniqueApp()
{
    // Id128 gives 32 hex digits with no braces or hyphens; the first 8 are enough to keep keys
    // apart.
    return "cfg" + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

QString stored(const QString &app, const QString &name)
{
    // A fresh instance sees only what SaveData wrote to the file, not another instance's Params.
    THVConfig config(app);
    config.LoadData();
    return config.Get(name);
}

TEST(HVConfigTest, SavedValuesComeBackFromTheSettingsFile)
{
    const QString app = uniqueApp();
    {
        THVConfig config(app);
        config.LoadData();
        config.Put("data\\name", "Ana Ol\u00edvia");
        config.Put("counters\\requests", "3");
        config.Put("resolution\\USB/Cam 2", "640x480");
        config.Put("a\\b\\c", "deep");
        config.SaveData();
    }
    EXPECT_TRUE(QFileInfo::exists(test::homeRoot() + "/config/Halvoren/" + app + ".conf"));

    THVConfig config(app);
    config.LoadData();
    // Exactly the four saved names come back, with nothing added by loading.
    EXPECT_EQ(config.Params.size(), 4);
    EXPECT_EQ(config.Get("DATA\\Name"), "Ana Ol\u00edvia");
    EXPECT_EQ(config.GetInt("counters\\requests"), 3);
    EXPECT_EQ(config.Get("resolution\\USB/Cam 2"), "640x480");
    EXPECT_EQ(config.Get("a\\b\\c"), "deep");
    // An absent name reads as empty text.
    EXPECT_EQ(config.Get("data\\absent"), "");
}

TEST(HVConfigTest, PuttingEmptyTextForgetsTheNameButKeepsTheStoredValue)
{
    const QString app = uniqueApp();
    THVConfig first(app);
    first.Put("data\\phone", "912345678");
    first.SaveData();

    THVConfig second(app);
    second.LoadData();
    // Empty text removes the line from Params, and SaveData leaves the stored phone in place, so
    // saving writes only names still present.
    second.Put("data\\phone", "");
    EXPECT_TRUE(second.Params.isEmpty());
    second.Put("data\\email", "a@b.pt");
    second.SaveData();

    EXPECT_EQ(stored(app, "data\\phone"), "912345678");
    EXPECT_EQ(stored(app, "data\\email"), "a@b.pt");
}

TEST(HVConfigTest, AnotherSpellingReplacesTheStoredName)
{
    const QString app = uniqueApp();
    THVConfig first(app);
    first.Put("Data\\Phone", "111");
    first.SaveData();

    THVConfig second(app);
    second.LoadData();
    // Same name in another case: on reload only the latest spelling and value remain.
    second.Put("data\\phone", "222");
    second.SaveData();

    THVConfig reloaded(app);
    reloaded.LoadData();
    EXPECT_EQ(reloaded.Params, QStringList{"data\\phone=222"});
    EXPECT_EQ(reloaded.Get("DATA\\PHONE"), "222");
}

TEST(HVConfigTest, AbsentBooleanIsFalseAndAddedAsF)
{
    const QString app = uniqueApp();
    THVConfig config(app);
    // Reading an absent boolean returns false and also adds the line "opt\flag=F".
    EXPECT_FALSE(config.GetBool("opt\\flag"));
    EXPECT_EQ(config.Params, QStringList{"opt\\flag=F"});
    config.SaveData();
    EXPECT_EQ(stored(app, "opt\\flag"), "F");

    config.PutBool("opt\\flag", true);
    EXPECT_TRUE(config.GetBool("opt\\flag"));
    // The text "true" reads as false.
    config.Put("opt\\flag", "true");
    EXPECT_FALSE(config.GetBool("opt\\flag"));
}

TEST(HVConfigTest, DoublesFollowTheUserLocaleAndReadEitherMark)
{
    const QLocale saved;
    // The Portuguese locale is set only while writing and restored before reading, so the reads
    // show the stored text was fixed at write time.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    THVConfig config(uniqueApp());
    config.PutDouble("n\\x", 3.5);
    config.PutDouble("n\\big", 1234567.25);
    // Large values are written in full digits, with no exponent and no group separators.
    config.PutDouble("n\\round", 1e20);
    // Currency keeps four decimals: 1.23456 reads back as 1.2346.
    config.setCurrency("n\\money", 1.23456);
    config.SetDateTime("n\\when", 46368.625);
    QLocale::setDefault(saved);

    EXPECT_EQ(config.Get("n\\x"), "3,5");
    EXPECT_EQ(config.Get("n\\big"), "1234567,25");
    EXPECT_EQ(config.Get("n\\round"), "100000000000000000000");
    EXPECT_DOUBLE_EQ(config.GetDouble("n\\x"), 3.5);
    EXPECT_DOUBLE_EQ(config.GetDouble("n\\big"), 1234567.25);
    EXPECT_DOUBLE_EQ(config.getCurrency("n\\money"), 1.2346);
    EXPECT_DOUBLE_EQ(config.GetDateTime("n\\when"), 46368.625);
    // A dot is read as the decimal mark too, even though values are written with a comma.
    config.Put("n\\dot", "2.25");
    EXPECT_DOUBLE_EQ(config.GetDouble("n\\dot"), 2.25);
    EXPECT_DOUBLE_EQ(config.GetDouble("n\\absent"), 0.0);
}

TEST(HVConfigTest, SetDateDropsTheTimeOfDay)
{
    THVConfig config(uniqueApp());
    // 15:00 on the given day is stored as midnight of that day.
    config.SetDate("d\\day", toTDateTime(QDateTime(QDate(2026, 12, 12), QTime(15, 0))));
    EXPECT_EQ(fromTDateTime(config.getDate("d\\day")), QDateTime(QDate(2026, 12, 12), QTime(0, 0)));
}

TEST(HVConfigTest, CsvModeKeepsLinesAsCommaText)
{
    THVConfig config(uniqueApp());
    config.CSVMode = true;
    // In CSV mode, line breaks become commas in the stored line, and Get gives the items back
    // separated by CR.
    config.Put("mru\\login", "x\ny");
    EXPECT_EQ(config.Params, QStringList{"mru\\login=x,y"});
    EXPECT_EQ(config.Get("mru\\login"), "x\ry");

    // Items with a space or a comma are quoted; plain ones like "zé" are not.
    config.Put("mru\\login", "ana maria\r\nb,c\r\nzé");
    EXPECT_EQ(config.Params, QStringList{"mru\\login=\"ana maria\",\"b,c\",zé"});
    EXPECT_EQ(config.Get("mru\\login"), "ana maria\rb,c\rzé");
}

TEST(HVConfigTest, PhpSerialisedArrays)
{
    THVConfig config(uniqueApp());
    // Empty Params serialise as an empty array.
    EXPECT_EQ(config.PHPSerialize(), "a:0:{}");

    config.Params = QStringList{"a=1", "bb=xy", "nome=Jo\u00e3o"};
    const QString text = config.PHPSerialize();
    // Lengths count characters, not UTF-8 bytes: "João" is s:4, although it takes 5 bytes in
    // UTF-8.
    EXPECT_EQ(text, "a:3:{s:1:\"a\";s:1:\"1\";s:2:\"bb\";s:2:\"xy\";s:4:\"nome\";s:4:\"Jo\u00e3o\";}");

    THVConfig back(uniqueApp());
    back.Params << "old=gone";
    // Unserialising replaces Params as a whole, so "old=gone" is dropped.
    back.PHPUnserialize(text);
    EXPECT_EQ(back.Params, config.Params);
    back.PHPUnserialize("a:0:{}");
    EXPECT_TRUE(back.Params.isEmpty());
}

TEST(HVConfigTest, PhpUnserialiseRefusesBrokenText)
{
    THVConfig config(uniqueApp());
    config.Params << "kept=1";
    // The last two: a broken second entry, and a name that no line could hold.
    for (const QString text :
         {"O:8:\"stdClass\":0:{}", "", "a:1:{s:9:\"ab\";", "a:1:{s:x:\"ab\";s:1:\"c\";}",
          "a:2:{s:1:\"a\";s:1:\"1\";s:1:\"b\";s:9:\"2", "a:2:{s:3:\"a=b\";s:1:\"c\";s:3:\"a=b\";s:1:\"d\";}"}) {
        SCOPED_TRACE(text.toStdString());
        try {
            config.PHPUnserialize(text);
            FAIL() << "no error";
        } catch (const Exception &e) {
            // Every broken text gives the same message, and the loop checks that Params keep their
            // earlier line each time.
            EXPECT_EQ(e.message(), "Invalid PHPSerialized string");
        }
        EXPECT_EQ(config.Params, QStringList{"kept=1"});
    }
}

TEST(HVConfigTest, LoadingAValueThatIsNotTextFails)
{
    const QString app = uniqueApp();
    // An unquoted comma makes the settings reader return "a, b" as a list rather than text, and
    // LoadData refuses it.
    test::writeFile(test::homeRoot() + "/config/Halvoren/" + app + ".conf", "[data]\nname=a, b\n");
    THVConfig config(app);
    EXPECT_THROW(config.LoadData(), ERegistryException);
}

} // namespace
