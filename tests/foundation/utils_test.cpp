/*
 * Checks the foundation text, number, date and file helpers against tables of inputs and the
 * outputs they must give. Most tests run a table through one or two functions, and expectAll
 * reports the row of any mismatch. The date test sets the default QLocale and the TZ variable and
 * puts them back, to C and to the saved TZ, before its assertions run, so a failure cannot leak
 * them into later tests. FileListTest builds a small folder tree in a fresh directory before each
 * of its tests, so the listing checks read a known set of files and folders.
 */
#include "foundation/exception.h"
#include "foundation/int_text.h"
#include "foundation/json.h"
#include "foundation/utils.h"
#include "support/test_env.h"

#include "qt_print.h"
#include <QDir>
#include <QLocale>
#include <ctime>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

using namespace zorv;
using zorv::test::freshDir;
using zorv::test::writeFile;

namespace {

// One row of a text table: the value a helper returned and the text it must equal.
struct TextCase
{
    QString got;
    QString expected;
};

void expectAll(std::initializer_list<TextCase> cases)
{
    // Rows count from 0, so a failure message gives the position of the failing entry in the
    // initializer list.
    int row = 0;
    for (const TextCase &c : cases)
        EXPECT_EQ(c.got, c.expected) << "row " << row++;
}

TEST(UtilsTest, TextFunctions)
{
    // ReplaceAll is case-sensitive, ignores an empty search text and does not rescan what it
    // inserted: in "aaa" the first "aa" becomes "a" and the last "a" stays, giving "aa". SqlQuote
    // doubles each quote and wraps the result, and its length argument cuts the source before
    // quoting, so 3 keeps O'B and gives 'O''B'. HtmlEscape turns only < and > into entities,
    // leaves & alone and turns \r into <br>. TitleCase keeps joining words and single letters
    // lower after the first word and capitalises after - and :. ZeroPad never cuts and counts only
    // digits toward the width.
    expectAll({
        {ReplaceAll("aaa", "aa", "a"), "aa"},
        {ReplaceAll("abc", "b", "bb"), "abbc"},
        {ReplaceAll("Abc", "a", "x"), "Abc"},
        {ReplaceAll("abc", "", "x"), "abc"},
        {SqlQuote("O'Brien"), "'O''Brien'"},
        {SqlQuote("O'Brien", 3), "'O''B'"},
        {SqlQuote(""), "''"},
        {SqlQuote("x'; DROP TABLE t; --"), "'x''; DROP TABLE t; --'"},
        {HtmlEscape("a<b>&c\rd\n"), "a&lt;b&gt;&c<br>d\n"},
        {TitleCase("MARIA DE SOUZA-LIMA"), "Maria de Souza-Lima"},
        {TitleCase("REDE:WIFI OF A  B"), "Rede:Wifi of a  b"},
        {TitleCase("\u00c9VORA"), "\u00c9vora"},
        {ZeroPad(5, 2), "05"},
        {ZeroPad(123, 2), "123"},
        {ZeroPad(-5, 3), "-005"},
    });
}

TEST(UtilsTest, IntegersFromText)
{
    // Both readers must agree on every row. 0 stands both for the text "0" and for any refused
    // text, such as hex, a fraction or letters, while one sign and spaces around the digits are
    // accepted.
    const struct
    {
        QString text;
        qint64 value;
    } cases[] = {{"", 0}, {"42", 42}, {"-12", -12}, {"+7", 7}, {" 5 ", 5}, {"abc", 0}, {"1.5", 0}, {"0x1F", 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(StrToIntVal(c.text), c.value) << c.text.toStdString();
        EXPECT_EQ(StrToInt64Val(c.text), c.value) << c.text.toStdString();
    }
    // The largest 64-bit value fits only the 64-bit reader; the narrower reader gives 0 for it
    // rather than a wrapped value.
    EXPECT_EQ(StrToInt64Val("9223372036854775807"), Q_INT64_C(9223372036854775807));
    EXPECT_EQ(StrToIntVal("9223372036854775807"), 0);
}

// The one integer reader, as the server calls it on request text and JSON
// values, and as the program reads numbers that real servers send as text.
TEST(UtilsTest, IntegersFromTextAndJsonAreWholeNumbersInRange)
{
    // The empty optional is what parseInt64 returns for refused text, so each row reads as a
    // number or none.
    const std::optional<qint64> none;
    // Whitespace around the digits is trimmed, tabs and CR LF included. The lowest qint64 is
    // accepted while one past the highest is refused. Anything but one optional sign directly
    // followed by digits is refused: an exponent, a doubled or lone sign, a space after the sign
    // and empty text.
    const struct
    {
        std::string text;
        std::optional<qint64> value;
    } texts[] = {
        {" \t1201\r\n", 1201},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", none},
        {"12abc", none},
        {"1e3", none},
        {"+-5", none},
        {"+", none},
        {"- 5", none},
        {"", none},
    };
    // The std::string and QString overloads are held to the same answer for every row.
    for (const auto &c : texts) {
        EXPECT_EQ(parseInt64(c.text), c.value) << c.text;
        EXPECT_EQ(parseInt64(QString::fromStdString(c.text)), c.value) << c.text;
    }

    // jsonInt64 takes integers as they are and cuts fractional numbers toward zero (12.9 gives
    // 12). It reads strings as integer text, so "12.5" is refused. It refuses values outside
    // qint64: the largest quint64, 1e300, and -9.3e18, which lies below the lowest qint64 of about
    // -9.22e18. Booleans, null and arrays are refused too.
    const struct
    {
        Json json;
        std::optional<qint64> value;
    } values[] = {
        {Json(-7), -7},        {Json(std::numeric_limits<quint64>::max()), none},
        {Json(12.9), 12},      {Json(1e300), none},
        {Json(-9.3e18), none}, {Json("1201"), 1201},
        {Json("12.5"), none},  {Json(true), none},
        {Json(nullptr), none}, {Json::array({1}), none},
    };
    // dump() names the JSON value of a failing row.
    for (const auto &c : values)
        EXPECT_EQ(jsonInt64(c.json), c.value) << c.json.dump();
}

TEST(UtilsTest, CommaTextRoundTrips)
{
    // Each row is checked both ways: CommaText must build the text and ParseCommaText must give
    // the items back. Items holding a space, comma or quote are quoted, with inner quotes doubled.
    // A lone empty item is written as "" so it differs from the empty list, which gives empty
    // text, while an empty item between others needs no quotes.
    const struct
    {
        QStringList items;
        QString text;
    } cases[] = {
        {{"x", "y"}, "x,y"},
        {{"ana maria", "b,c", "say \"hi\""}, "\"ana maria\",\"b,c\",\"say \"\"hi\"\"\""},
        {{""}, "\"\""},
        {{"a", "", "b"}, "a,,b"},
        {{}, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CommaText(c.items), c.text);
        EXPECT_EQ(ParseCommaText(c.text), c.items) << c.text.toStdString();
    }
    // Outside quotes a space also ends an item, and leading and trailing spaces are dropped. A
    // trailing comma adds a last empty item, so " a b ,c," gives a, b, c and an empty item.
    EXPECT_EQ(ParseCommaText(" a b ,c,"), (QStringList{"a", "b", "c", ""}));
    // CR LF, a lone CR and a lone LF each end one line, and the final line break adds no empty
    // line.
    EXPECT_EQ(TextLines("x\r\ny\rz\n"), (QStringList{"x", "y", "z"}));
}

TEST(UtilsTest, NumberFormats)
{
    // FormatNumber's third argument switches from space grouping with a decimal point to point
    // grouping with a decimal comma. Rounding can open a new group: 999.999 to two places is 1
    // 000.00. Zero, or anything that rounds to zero, gives empty text, and FormatNumberOrZero,
    // which takes the decimals first, shows zero instead. FormatBytes divides by 1024 per unit up
    // to GB and keeps values below 1024, negatives included, as bytes; 5000000000 / 1024^3 is
    // about 4.66. CurrencyText shows four decimals and drops the sign of a value that rounds to
    // zero.
    expectAll({
        {FormatNumber(1234567.891, 2, false), "1 234 567.89"},
        {FormatNumber(1234567.891, 2, true), "1.234.567,89"},
        {FormatNumber(500, 2, false), "500.00"},
        {FormatNumber(-123456, 0, false), "-123 456"},
        {FormatNumber(-123456, 0, true), "-123.456"},
        {FormatNumber(999.999, 2, false), "1 000.00"},
        {FormatNumber(0, 2, false), ""},
        {FormatNumber(-0.001, 2, false), ""},
        {FormatNumberOrZero(2, 0), "0.00"},
        {FormatNumberOrZero(0, 0), "0"},
        {FormatNumberOrZero(2, 1234.5), "1 234.50"},
        {FormatBytes(1023), "1023 Bytes"},
        {FormatBytes(-5), "-5 Bytes"},
        {FormatBytes(1536), "1.50 KB"},
        {FormatBytes(512000), "500.00 KB"},
        {FormatBytes(1048576), "1.00 MB"},
        {FormatBytes(5000000000), "4.66 GB"},
        {FormatBytes(Q_INT64_C(5000000000000)), "4 656.61 GB"},
        {NumberDisplayFormat(2, "m2"), ",0.00 m2;-,0.00 m2"},
        {NumberDisplayFormat(0, ""), ",0;-,0"},
        {CurrencyText(12.34), "12.3400"},
        {CurrencyText(0.1 + 0.2), "0.3000"},
        {CurrencyText(-1.23456), "-1.2346"},
        {CurrencyText(-0.00001), "0.0000"},
    });
    // ParseLooseNumber accepts a comma as the decimal mark and skips spaces and a percent sign.
    EXPECT_DOUBLE_EQ(ParseLooseNumber("12,5 %"), 12.5);
    EXPECT_DOUBLE_EQ(ParseLooseNumber("1 234.5"), 1234.5);
    // Text that holds no number raises EConvertError rather than giving 0.
    EXPECT_THROW(ParseLooseNumber("n/a"), EConvertError);
    // DivPow1024 divides its second argument by 1024 raised to the first: 3 * 1048576 / 1024^2 is
    // 3, and power 0 returns the value unchanged.
    EXPECT_DOUBLE_EQ(DivPow1024(2, 3 * 1048576), 3.0);
    EXPECT_DOUBLE_EQ(DivPow1024(0, 7), 7.0);
}

TEST(UtilsTest, DateTexts)
{
    // TDateTime counts days from 1899/12/30, with the time of day as a fraction; the check at the
    // end of this test computes such a value by hand.
    const TDateTime at = toTDateTime(QDateTime(QDate(2026, 12, 12), QTime(15, 4, 5)));
    EXPECT_EQ(DateText(at), "2026/12/12 15:04:05");
    EXPECT_EQ(QuotedDateText(at), "'2026/12/12 15:04:05'");
    EXPECT_DOUBLE_EQ(ParseDateText("2026/12/12 15:04:05"), at);
    // Day zero itself must survive a round trip through parse and print.
    EXPECT_EQ(DateText(ParseDateText("1899/12/30 00:00:00")), "1899/12/30 00:00:00");

    // LongDateText reads the default locale, so its day name must come out in Portuguese
    // (Portugal).
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    const QString longText = LongDateText(at);
    QLocale::setDefault(QLocale::c());
    // 12 December 2026 is a Saturday, which QLocale numbers 6, counting from Monday as 1.
    EXPECT_EQ(longText, QLocale(QLocale::Portuguese, QLocale::Portugal).dayName(6, QLocale::ShortFormat) +
                            " 2026/12/12 15:04:05");

    // Each of these is refused as a whole: an impossible date, hour 24, a missing time, empty text
    // and a non-digit year all raise EConvertError rather than giving a partial value.
    for (const QString bad : {"2026/02/30 00:00:00", "2026/12/12 24:00:00", "2026/12/12", "", "abcd/12/12 00:00:00"})
        EXPECT_THROW(ParseDateText(bad), EConvertError) << bad.toStdString();

    // The hour that summer time skips in Lisbon is still a time a record may carry.
    const QByteArray savedTz = qgetenv("TZ");
    // In Lisbon the clocks jump from 01:00 to 02:00 on 29 March 2026, so 01:30 that day does not
    // exist in local time.
    qputenv("TZ", "Europe/Lisbon");
    // tzset makes the C library reread TZ; without it the change would not reach local-time
    // conversions.
    tzset();
    const TDateTime skipped = ParseDateText("2026/03/29 01:30:00");
    const QString skippedText = DateText(skipped);
    // TZ is put back, or removed when it was unset, before any assertion, so a failure cannot
    // leave later tests on Lisbon time.
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
    // The value must be exactly that day plus 1.5 hours, so parsing may not shift the missing
    // local time onto a real one, and printing must give the same text back.
    EXPECT_DOUBLE_EQ(skipped, QDate(1899, 12, 30).daysTo(QDate(2026, 3, 29)) + 1.5 / 24);
    EXPECT_EQ(skippedText, "2026/03/29 01:30:00");
}

TEST(UtilsTest, FixFolderPath)
{
    // Doubled separators collapse into one, except the two that open a network share path. Each
    // path keeps its own separator style, and one trailing separator is added when it is missing.
    expectAll({
        {FixFolderPath("C:\\a\\\\b"), "C:\\a\\b\\"},
        {FixFolderPath("\\\\server\\share\\\\x"), "\\\\server\\share\\x\\"},
        {FixFolderPath("C:\\a\\"), "C:\\a\\"},
        {FixFolderPath("/data//pics"), "/data/pics/"},
        {FixFolderPath("/data/pics/"), "/data/pics/"},
    });
}

// Before each test this builds a known tree in a fresh folder. It holds three top-level files, one
// of them five bytes long, a folder with only an empty subfolder, and a folder holding a file and
// a deeper hidden file.
class FileListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = freshDir("files") + "/";
        QDir().mkpath(root + "empty/inner");
        writeFile(root + "a.jpg", "12345");
        writeFile(root + "b.txt", "");
        writeFile(root + "noext", "");
        writeFile(root + "sub/c.jpg", "");
        writeFile(root + "sub/deep/.hidden", "");
    }
    // The fresh folder with "/" appended, so names can be added directly.
    QString root;
};

TEST_F(FileListTest, OneFolder)
{
    // *.* also matches names without a dot, and it matches folders. Without the path flag the bare
    // names come back sorted; with it each entry is the full path.
    EXPECT_EQ(ListFiles(root + "*.*", false), (QStringList{"a.jpg", "b.txt", "empty", "noext", "sub"}));
    EXPECT_EQ(ListFiles(root + "*.jpg", true), QStringList{root + "a.jpg"});
    // ListFolders gives folders only, so files matching * are left out.
    EXPECT_EQ(ListFolders(root + "*", false), (QStringList{"empty", "sub"}));
    QStringList appended{"kept"};
    // This overload appends to the list it is given and keeps what was there.
    ListFiles(root + "*.txt", appended, false);
    EXPECT_EQ(appended, (QStringList{"kept", "b.txt"}));
    EXPECT_EQ(FileSizeOf(root + "a.jpg"), 5);
    // FileSizeOf gives -1 for a missing path and 0 for a folder, so a size alone does not tell a
    // folder from an empty file.
    EXPECT_EQ(FileSizeOf(root + "missing"), -1);
    EXPECT_EQ(FileSizeOf(root + "sub"), 0);
}

TEST_F(FileListTest, RecursiveListsFilesOnly)
{
    // A tree holding only folders gives an empty list, since the recursive listing returns files
    // only.
    EXPECT_TRUE(ListFilesRecursive(root + "empty/*.*", true).isEmpty());
    // Without paths, names from every depth come back, the hidden file included, in the order
    // expected here.
    EXPECT_EQ(ListFilesRecursive(root + "*.jpg", false), (QStringList{"a.jpg", "c.jpg", ".hidden"}));
    QStringList all = ListFilesRecursive(root + "*.*", true);
    // Sorted before comparing, so only the set of full paths is checked, not the order of the
    // walk.
    all.sort();
    const QString sep = QDir::separator();
    // Below the root the joins use the native separator, while the root itself keeps its "/".
    EXPECT_EQ(all, (QStringList{root + "a.jpg", root + "b.txt", root + "noext", root + "sub" + sep + "c.jpg",
                                root + "sub" + sep + "deep" + sep + ".hidden"}));
}

} // namespace
