/*
 * Checks two zorvUtil helpers by tables: getDupCheckName, which reduces a name to an uppercase key
 * without accents or punctuation, its words joined by |, and fixEtiquetas, which cleans a list of
 * number texts in place.
 */
#include "foundation/zorv_util.h"

#include "qt_print.h"

#include <gtest/gtest.h>

using namespace zorv;

namespace {

TEST(ZorvUtilTest, DupCheckName)
{
    // A hyphen becomes _, whether it stands alone or sits inside a word. Tabs, line breaks and
    // non-breaking spaces separate words like spaces do. Up to 16 spaces make one separator, while
    // 17 leave an empty word between the bars.
    const struct
    {
        QString name;
        QString key;
    } cases[] = {
        {"Cadeira de escrit\u00f3rio (azul)", "CADEIRA|DE|ESCRITORIO|AZUL"},
        {"Mesa - Sala 2", "MESA|_|SALA|2"},
        {"", ""},
        {"  a!!b  ", "A|B"},
        {"x-y", "X_Y"},
        {"Cora\u00e7\u00e3o\u00a0\u00c2ngulo", "CORACAO|ANGULO"},
        {"a/b\\c:d.e,f{g}[h]<i>*j?k|l", "A|B|C|D|E|F|G|H|I|J|K|L"},
        {"\tlinha\r\nnova\n", "LINHA|NOVA"},
        {"Stra\u00dfe \u20ac5", "STRA|E|5"},
        {QString("a") + QString(16, ' ') + "b", "A|B"},
        {QString("a") + QString(17, ' ') + "b", "A||B"},
        // Compatibility forms and look-alikes keep names apart that differ only there.
        {"Piso 1\u00ba", "PISO|1O"},
        {"2\u00aa Sala", "2A|SALA"},
        {"Sala 20 m\u00b2", "SALA|20|M2"},
        {"Mesa \u2013 Sala", "MESA|_|SALA"},
        {"Arm\u00e1rio d\u2019\u00e1gua", "ARMARIO|D'AGUA"},
        {"\u201cA\u201d \u00abB\u00bb", "\"A\"|\"B\""},
        {"Caixa\u2026", "CAIXA"},
        {"\uff21\ufb01", "AFI"},
    };
    // Characters with no plain letter form, such as ß and €, drop out and split the word they were
    // in.
    for (const auto &c : cases)
        EXPECT_EQ(zorvUtil::getDupCheckName(c.name), c.key) << c.name.toStdString();
}

TEST(ZorvUtilTest, FixEtiquetas)
{
    // fixEtiquetas keeps only positive whole numbers within qint64 and writes each without sign,
    // spaces or leading zeros. It drops duplicates by value, such as 5 and 05, and sorts what is
    // left as text, so 12 comes before 5 and 10 before 9.
    const struct
    {
        QStringList lines;
        QStringList fixed;
    } cases[] = {
        {{"5", "05", "abc", "0", "-3", "12"}, {"12", "5"}},
        {{"9", "10", "", " 100 ", "9223372036854775807", "99999999999999999999"},
         {"10", "100", "9", "9223372036854775807"}},
        {{"0x10", "1.5", "+7"}, {"7"}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        QStringList lines = c.lines;
        fixEtiquetas(lines);
        EXPECT_EQ(lines, c.fixed) << c.lines.join(',').toStdString();
    }
}

} // namespace
