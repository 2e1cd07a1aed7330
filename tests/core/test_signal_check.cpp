/*
 * Tests the pure helpers of the signal check: the level shown for a response time, the text of
 * that time, the machine name and ping address sent to the server, and the parsing of the ping
 * answer.
 */
#include "core/signal_check.h"
#include "foundation/exception.h"

#include <gtest/gtest.h>

using namespace zorv;

namespace {

TEST(SignalCheck, LevelOfRoundTrip)
{
    // Times up to 0.25 s give level 9, 0.5 s gives 8, 0.75 s to 1.25 s give 7, and 3.4 s or more
    // give 2; the table pins each step.
    const struct
    {
        double seconds;
        int level;
    } cases[] = {
        {0.0, 9}, {0.04, 9}, {0.05, 9},  {0.25, 9}, // 0.5 rounds to even 0
        {0.5, 8}, {0.75, 7},                        // 1.5 rounds to even 2
        {1.2, 7}, {1.25, 7},                        // 2.5 rounds to even 2
        {3.4, 2}, {5.0, 2},  {600.0, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(signalLevel(c.seconds), c.level) << c.seconds;
}

TEST(SignalCheck, ResponseTimeText)
{
    // Always three decimals, with a space grouping thousands: 1234.5678 becomes "1 234.568".
    EXPECT_EQ(responseTimeText(0.04), QStringLiteral("0.040"));
    EXPECT_EQ(responseTimeText(0.0), QStringLiteral("0.000"));
    EXPECT_EQ(responseTimeText(1234.5678), QStringLiteral("1 234.568"));
}

TEST(SignalCheck, PingAddressKeepsEachPartOneEncodedSegment)
{
    // The two name parts are joined by '|'. Each part of the address is percent-encoded as one
    // segment, so '/' becomes %2F and 'â' becomes its UTF-8 bytes %C3%A2.
    const QString pc = signalPcName(QStringLiteral("PC 01/a"), QStringLiteral("Câmara"));
    EXPECT_EQ(pc, QStringLiteral("PC 01/a|Câmara"));
    EXPECT_EQ(pingAddress(QStringLiteral("http://127.0.0.1:8080"), pc, QStringLiteral("zorvfieldapp"),
                          QStringLiteral("2.0.186.0")),
              QStringLiteral("http://127.0.0.1:8080/__ping/PC%2001%2Fa%7CC%C3%A2mara/zorvfieldapp/2.0.186.0"));
}

TEST(SignalCheck, MachineNameIsCutToFortyCharacters)
{
    // 30 + 1 + 9 = 40 characters, so the cut falls inside the second part.
    const QString pc = signalPcName(QString(30, QLatin1Char('P')), QString(30, QLatin1Char('O')));
    EXPECT_EQ(pc, QString(30, QLatin1Char('P')) + QLatin1Char('|') + QString(9, QLatin1Char('O')));
}

TEST(SignalCheck, AnswerNeedsReturn)
{
    // A non-empty return value is enough, even with the key in capitals; the serverclock value is
    // returned, or empty text when it is absent.
    EXPECT_EQ(parsePingAnswer("return=ok\r\nserverclock=2026/12/12 10:00:00\r\n"),
              QStringLiteral("2026/12/12 10:00:00"));
    EXPECT_EQ(parsePingAnswer("RETURN=1\n"), QString());

    // No body, no return line, an empty return value, or a page that merely contains the word:
    // each raises the same message.
    const QByteArray unanswered[] = {QByteArray(), QByteArray("serverclock=x\n"), QByteArray("return=\nserverclock=x"),
                                     QByteArray("<html>return</html>")};
    for (const QByteArray &body : unanswered) {
        try {
            parsePingAnswer(body);
            ADD_FAILURE() << body.constData();
        } catch (const Exception &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Server is reachable, but is not replying correctly."));
        }
    }
}

} // namespace
