/*
 * Tests the text of the update query and the values it is built from. The keys come in a fixed
 * order, ck, sys, cname, own, un, exe, id and appver, and a key whose value is empty is left out.
 * Blanks become hyphens, the updater style also drops brackets and commas, and any other character
 * outside letters, digits and -._~(), is sent as percent-encoded UTF-8 bytes. Also tests the two
 * operating system descriptions built from OsFacts and the reading of name=value answer lines.
 */
#include "platform/system_info.h"
#include "update/update_query.h"

#include <gtest/gtest.h>

using namespace zorv;

namespace {

// company is empty, so the expected query texts have no company key.
TUpdateQueryValues sampleValues()
{
    TUpdateQueryValues v;
    v.sys = QStringLiteral("Windows Service Pack 1(Version 6.1, Build 7601, 64 bit edition)");
    v.cname = QStringLiteral("PC-ARMAZEM");
    v.own = QStringLiteral("Maria Silva");
    v.company = QString();
    v.un = QStringLiteral("maria");
    v.exe = QStringLiteral("zorvfieldapp.exe");
    v.id = QStringLiteral("zorvfieldapp");
    v.appver = QStringLiteral("2.0.186.0");
    return v;
}

TEST(UpdateQuery, FieldAppQueryKeepsKeyOrderChangesBlanksAndLeavesOutEmptyKeys)
{
    // The number passed first becomes the ck value.
    EXPECT_EQ(updateQueryText(123456, sampleValues(), TQueryValueStyle::FieldApp),
              QStringLiteral("ck=123456&sys=Windows-Service-Pack-1(Version-6.1,-Build-7601,-64-bit-edition)"
                             "&cname=PC-ARMAZEM&own=Maria-Silva&un=maria&exe=zorvfieldapp.exe&id=zorvfieldapp"
                             "&appver=2.0.186.0"));
}

TEST(UpdateQuery, UpdaterQueryDropsBracketsAndCommas)
{
    TUpdateQueryValues v = sampleValues();
    v.sys = QStringLiteral("Windows 7 Professional Service Pack 1 (Version 6.1, Build 7601, 64-bit Edition)");
    v.exe = QStringLiteral("ZORVFieldApp.exe");
    // "()" loses both brackets in the updater style, so company ends empty and is left out like an
    // empty one.
    v.company = QStringLiteral("()");
    EXPECT_EQ(updateQueryText(9, v, TQueryValueStyle::Updater),
              QStringLiteral("ck=9&sys=Windows-7-Professional-Service-Pack-1-Version-6.1-Build-7601-64-bit-Edition"
                             "&cname=PC-ARMAZEM&own=Maria-Silva&un=maria&exe=ZORVFieldApp.exe&id=zorvfieldapp"
                             "&appver=2.0.186.0"));
}

// Outside names cannot add or cut a key: everything but letters, digits and -._~(), travels encoded.
TEST(UpdateQuery, ValuesThatCouldBreakTheQueryArePercentEncoded)
{
    const struct
    {
        const char *value;
        const char *sent;
    } cases[] = {
        {"PLAIN-name_1.2~(x),y", "PLAIN-name_1.2~(x),y"},
        {"a&appver=9.9", "a%26appver%3D9.9"},
        {"x#frag", "x%23frag"},
        {"50% off", "50%25-off"},
        {"João Conceição", "Jo%C3%A3o-Concei%C3%A7%C3%A3o"},
        {"a/b?c+d", "a%2Fb%3Fc%2Bd"},
        {"line\r\nbreak", "line%0D%0Abreak"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(updateQueryValue(QString::fromUtf8(c.value), TQueryValueStyle::FieldApp), QLatin1String(c.sent))
            << c.value;
}

TEST(UpdateQuery, OperatingSystemTexts)
{
    platform::OsFacts sp1;
    sp1.productName = QStringLiteral("Windows 7 Professional");
    sp1.servicePack = QStringLiteral("Service Pack 1");
    sp1.servicePackMajor = 1;
    sp1.major = 6;
    sp1.minor = 1;
    sp1.build = 7601;
    sp1.is64Bit = true;
    // getOSVersion writes "Windows" with the service pack and no product name;
    // updaterOSDescription adds the product name, a blank before the bracket and "64-bit Edition".
    EXPECT_EQ(getOSVersion(sp1), QStringLiteral("Windows Service Pack 1(Version 6.1, Build 7601, 64 bit edition)"));
    EXPECT_EQ(updaterOSDescription(sp1),
              QStringLiteral("Windows 7 Professional Service Pack 1 (Version 6.1, Build 7601, 64-bit Edition)"));

    platform::OsFacts plain;
    plain.productName = QStringLiteral("Windows 10 Pro");
    plain.major = 10;
    plain.build = 19045;
    // With no service pack and not 64-bit, getOSVersion leaves out both; the unset minor shows as
    // 10.0, and the updater text says 32-bit Edition.
    EXPECT_EQ(getOSVersion(plain), QStringLiteral("Windows (Version 10.0, Build 19045)"));
    EXPECT_EQ(updaterOSDescription(plain),
              QStringLiteral("Windows 10 Pro (Version 10.0, Build 19045, 32-bit Edition)"));
}

TEST(UpdateQuery, AnswerValueReadsNameValueLines)
{
    // CRLF ends are split off, and no empty line is kept after the last one.
    const QStringList lines = answerLines("error=none\r\nversion=2.1.0.0\r\nversionx=9\r\n");
    EXPECT_EQ(lines, QStringList({"error=none", "version=2.1.0.0", "versionx=9"}));
    EXPECT_EQ(answerValue(lines, QStringLiteral("version")), QStringLiteral("2.1.0.0"));
    // An answer with no name=value lines gives an empty version.
    EXPECT_EQ(answerValue(answerLines("<html>Not Found</html>"), QStringLiteral("version")), QString());
}

} // namespace
