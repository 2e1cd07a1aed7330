/*
 * Tests the signal meter. Covered are its initial layout and how a ping result picks a frame from
 * a vertical strip of images. Also covered are the tooltip and clock label a result sets, and when
 * a failure message raises a balloon. Results are fed either directly through threadResult or by
 * starting the form against a local HTTP server, whose last request is checked for its path and
 * user agent.
 */
#include "foundation/app_id.h"
#include "shell/signal_form.h"
#include "shell_fixtures.h"
#include "support/recording_server.h"

#include <QFrame>
#include <QLabel>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

// threadResult takes the elapsed time as a fraction of a day, so seconds are divided by this.
constexpr double kDay = 86400.0;

// The texts the balloon popped up with.
struct BalloonLog
{
    explicit BalloonLog(TsignalForm &form)
    {
        // The connection's context object is a member, so the slot is disconnected when the log is
        // destroyed.
        QObject::connect(&form, &TsignalForm::balloonShown, &context, [this](const QString &t) { texts << t; });
    }
    QObject context;
    QStringList texts;
};

// A ping server that answers with a given body.
struct PingServer : test::RecordingServer
{
    explicit PingServer(std::string body)
        : RecordingServer(0, [body = std::move(body)](const test::RecordedRequest &, httplib::Response &res) {
              res.set_content(body, "text/plain");
          })
    {
    }
    QString url() const { return endpoint(); }
    // Both read the last recorded request, so they are only meaningful after a ping has arrived.
    std::string target() const { return last().target; }
    std::string userAgent() const { return last().header("User-Agent"); }
};

TEST(SignalForm, StartsWaitingWithTitle)
{
    TsignalForm form;
    form.setTitle(QStringLiteral("Sinal"));
    EXPECT_EQ(form.contentPanel->size(), QSize(65, 41));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Sinal"));
    EXPECT_EQ(form.imgIndex(), 0);
    // The picture is a strip of 25-pixel frames, 250 pixels for indices 0 to 9; frame 0 is the
    // waiting state.
    EXPECT_EQ(form.framesPicture().size(), QSize(65, 250));
}

TEST(SignalForm, AnswerShowsLevelClockAndResponseTime)
{
    TsignalForm form;
    form.setTitle(QStringLiteral("Sinal"));
    const struct
    {
        double seconds;
        int frame;
        QString hint;
    } cases[] = {
        {0.04, 9, QStringLiteral("Response time:0.040sec")},
        {0.5, 8, QStringLiteral("Response time:0.500sec")},
        {1.2, 7, QStringLiteral("Response time:1.200sec")},
        {5.0, 2, QStringLiteral("Response time:5.000sec")},
    };
    // Faster answers get higher frames: 0.04 s gives 9, 0.5 s gives 8, 1.2 s gives 7 and 5 s gives
    // 2. The strip moves up 25 pixels per frame, so frame 8 sits at y -200.
    for (const auto &c : cases) {
        form.threadResult(false, QString(), c.seconds / kDay, QStringLiteral("2026/12/12 10:00:00"));
        EXPECT_EQ(form.imgIndex(), c.frame) << c.seconds;
        EXPECT_EQ(form.img->y(), -25 * c.frame);
        EXPECT_EQ(form.img->toolTip(), c.hint);
    }
    // The server clock of the last answer is appended to the title.
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Sinal 2026/12/12 10:00:00"));
}

TEST(SignalForm, BalloonOnlyForANewMessage)
{
    TsignalForm form;
    BalloonLog balloons(form);
    const QString refused = QStringLiteral("Failed to connect to 127.0.0.1 port 9: Connection refused");

    // A repeated identical failure shows frame 1 and sets the tooltip, but pops up no second
    // balloon.
    form.threadResult(true, refused, 0, QString());
    form.threadResult(true, refused, 0, QString());
    EXPECT_EQ(form.imgIndex(), 1);
    EXPECT_EQ(form.img->toolTip(), refused);
    ASSERT_EQ(balloons.texts.size(), 1);

    // A different failure text counts as new and raises a balloon.
    form.threadResult(true, QStringLiteral("Timeout was reached"), 0, QString());
    EXPECT_EQ(balloons.texts.size(), 2);
    // An answer in between makes the same failure news again.
    form.threadResult(false, QString(), 0.1 / kDay, QString());
    form.threadResult(true, QStringLiteral("Timeout was reached"), 0, QString());
    EXPECT_EQ(balloons.texts.size(), 3);
}

TEST(SignalForm, PingsTheServerWithAnEncodedPath)
{
    const struct
    {
        std::string body;
        int frame; // 0 means a level frame (2..9)
        QString hint;
    } cases[] = {
        {"return=1\r\nserverclock=2026/12/12 10:00:00\r\n", 0, QString()},
        {"serverclock=2026/12/12 10:00:00\r\n", 1,
         QStringLiteral("Server is reachable, but is not replying correctly.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        PingServer server(c.body);
        TsignalForm form;
        form.setTitle(QStringLiteral("Sinal"));
        form.url = server.url();
        // The PC name holds a space, a pipe and a non-ASCII letter, so the expected path below
        // checks percent-encoding as UTF-8.
        form.pcname = QStringLiteral("PC 01|Câmara");
        form.start();
        // The ping runs in the background; imgIndex leaves 0 once a result has arrived.
        ASSERT_TRUE(test::waitUntil([&] { return form.imgIndex() != 0; }));

        // A body without return=1 gets frame 1 and the hint that the server does not reply
        // correctly.
        if (c.frame == 0) {
            EXPECT_GE(form.imgIndex(), 2);
            EXPECT_TRUE(form.img->toolTip().startsWith(QStringLiteral("Response time:")));
            EXPECT_EQ(form.Label1->text(), QStringLiteral("Sinal 2026/12/12 10:00:00"));
        } else {
            EXPECT_EQ(form.imgIndex(), c.frame);
            EXPECT_EQ(form.img->toolTip(), c.hint);
        }
        // The path must start with the encoded PC name, the application id and the version, each
        // followed by a slash; rfind at position 0 tests for a prefix.
        const std::string prefix = "/__ping/PC%2001%7CC%C3%A2mara/" + appid::applicationId().toStdString() + "/" +
                                   appid::version().toStdString() + "/";
        EXPECT_EQ(server.target().rfind(prefix, 0), 0u) << server.target();
        EXPECT_EQ(server.userAgent(), "Halvoren/" + appid::programFileName().toStdString());
    }
}

TEST(SignalForm, NoServerShowsNoAnswerWithTheTransferError)
{
    TsignalForm form;
    // Nothing is expected to listen on port 1, so the ping ends with a transfer error.
    form.url = QStringLiteral("http://127.0.0.1:1");
    BalloonLog balloons(form);
    form.start();
    ASSERT_TRUE(test::waitUntil([&] { return form.imgIndex() != 0; }));
    EXPECT_EQ(form.imgIndex(), 1);
    ASSERT_EQ(balloons.texts.size(), 1);
    EXPECT_FALSE(form.img->toolTip().isEmpty());
    // The balloon shows the same transfer error text as the tooltip.
    EXPECT_EQ(balloons.texts.at(0), form.img->toolTip());
}

} // namespace
