/*
 * Draws a ten-frame strip picture once and shows one frame at a time by sliding a label inside a
 * panel one frame high, which clips it, with a small title label above. start builds the ping
 * address from the computer name, application id and version and starts a worker whose outcomes
 * come back through threadResult. Each outcome picks a frame: the cross frame on error, otherwise
 * the level signalLevel gives for the response time. It also updates the tooltips and the server
 * clock text.
 */
#include "shell/signal_form.h"

#include "core/signal_check.h"
#include "foundation/app_id.h"
#include "platform/paths.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>

namespace zorv {

namespace {

constexpr int kBars = 8;
constexpr int kLabelHeight = 16;

// Levels 3 and below are red, 4 and 5 orange, and 6 and up green; framesPicture calls it for
// frames 2 to 9.
QColor levelColour(int level)
{
    if (level <= 3)
        return QColor(0xd0, 0x3b, 0x2f);
    if (level <= 5)
        return QColor(0xe8, 0x9a, 0x1c);
    return QColor(0x2e, 0xa0, 0x43);
}

// Bars growing from left to right; the first filled ones light up.
void drawBars(QPainter &p, int top, int filled, const QColor &colour)
{
    const int barWidth = 5, gap = 2, left = 4, bottom = top + TsignalForm::FrameHeight - 3;
    for (int i = 0; i < kBars; ++i) {
        // Heights rise from 4 to 21 pixels with integer division: bar 3 gets 4 + 51/7 = 11 and bar
        // 7 gets 4 + 119/7 = 21. With bottom at top + 22, the tallest bar starts one pixel below
        // the frame's top.
        const int height = 4 + i * 17 / (kBars - 1);
        // The x position runs 4, 11, … 53, so the last bar ends at 58, inside the 65-pixel frame.
        const QRect bar(left + i * (barWidth + gap), bottom - height, barWidth, height);
        p.setPen(QColor(0xa0, 0xa0, 0xa0));
        p.setBrush(i < filled ? colour : QColor(0xe6, 0xe6, 0xe6));
        p.drawRect(bar);
    }
}

void drawCross(QPainter &p, int top)
{
    // A 16-pixel cross centred horizontally: x = 65/2 - 8 = 24.
    const int x = TsignalForm::FrameWidth / 2 - 8, y = top + 4;
    p.setPen(QPen(QColor(0xd0, 0x20, 0x20), 3));
    p.drawLine(x, y, x + 16, y + 16);
    p.drawLine(x + 16, y, x, y + 16);
}

} // namespace

TsignalForm::TsignalForm()
    : contentPanel(new QFrame(this)), Label1(new QLabel(contentPanel)), imgPanel(new QFrame(contentPanel)),
      img(new QLabel(imgPanel))
{
    setObjectName(QStringLiteral("TsignalForm"));
    pcname = signalPcName(platform::computerName(), QString());
    appid = appid::applicationId();
    myversion = appid::version();

    contentPanel->setObjectName(QStringLiteral("signalPanel"));
    contentPanel->setFixedSize(FrameWidth, kLabelHeight + FrameHeight);

    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(2, 0, FrameWidth - 2, kLabelHeight);
    // Left-aligned: a long server clock is cut at the end, the title stays readable.
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont small = Label1->font();
    small.setPixelSize(9);
    Label1->setFont(small);
    Label1->setStyleSheet(QStringLiteral("color: white;"));

    imgPanel->setGeometry(0, kLabelHeight, FrameWidth, FrameHeight);
    imgPanel->setStyleSheet(QStringLiteral("background: white;"));
    img->setPixmap(framesPicture());
    // The label is all ten frames tall; imgPanel, one frame high, clips it, so moving the label up
    // selects the frame.
    img->setGeometry(0, 0, FrameWidth, FrameHeight * FrameCount);
    setImgIndex(0);
}

TsignalForm::~TsignalForm()
{
    // The worker goes first, then the panel. The panel may sit in the header by now, so it is
    // deleted explicitly; if it is already gone, the QPointer is null and the delete does nothing.
    theThread.reset();
    delete contentPanel.data();
}

void TsignalForm::setTitle(const QString &title)
{
    Ftitle = title;
    Label1->setText(title);
}

void TsignalForm::setImgIndex(int index)
{
    FimgIndex = index;
    // Frame 3, for example, moves the label to y = -75, so rows 75 to 99 of the picture show.
    img->move(0, -FrameHeight * index);
}

void TsignalForm::start()
{
    // A second call keeps the worker that is already running.
    if (theThread)
        return;
    img->setToolTip(pcname + QLatin1Char(' ') + appid + QLatin1Char('/') + myversion + QStringLiteral(" @") + url);
    theThread =
        std::make_unique<TSignalThread>(pingAddress(url, pcname, appid, myversion), this, [this](const PingOutcome &o) {
            threadResult(o.isError, o.msg, o.roundtrip, o.serverclock);
        });
    theThread->intervalMs = pingIntervalMs;
    theThread->start();
}

void TsignalForm::threadResult(bool isError, const QString &msg, TDateTime pingtime, const QString &ServerClock)
{
    if (!contentPanel)
        return; // the window holding the meter is gone
    if (isError) {
        setImgIndex(1);
        // The balloon pops up only when the error text differs from the current tooltip, so the
        // same failure repeated on every ping does not show it again.
        if (msg != img->toolTip()) {
            img->setToolTip(msg);
            showBalloon(msg);
        }
        return;
    }
    // pingtime is in days: 0.00001 days gives 0.864 seconds.
    const double seconds = pingtime * 86400.0;
    img->setToolTip(QStringLiteral("Response time:") + responseTimeText(seconds) + QStringLiteral("sec"));
    Label1->setText(Ftitle + QLatin1Char(' ') + ServerClock);
    Label1->setToolTip(Label1->text());
    setImgIndex(signalLevel(seconds));
}

void TsignalForm::showBalloon(const QString &text)
{
    QToolTip::showText(img->mapToGlobal(QPoint(FrameWidth / 2, FrameHeight)), text, imgPanel, QRect(), 10000);
    emit balloonShown(text);
}

QPixmap TsignalForm::framesPicture()
{
    // Built once on the first call and returned by value afterwards; QPixmap copies share the same
    // data.
    static const QPixmap picture = [] {
        QPixmap pm(FrameWidth, FrameHeight * FrameCount);
        pm.fill(Qt::white);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        for (int frame = 0; frame < FrameCount; ++frame) {
            const int top = frame * FrameHeight;
            // Frames 0 and 1 light no bar; frame f from 2 on lights f - 1 bars, so frame 9 lights
            // all 8.
            if (frame < 2)
                drawBars(p, top, 0, Qt::gray);
            else
                drawBars(p, top, frame - 1, levelColour(frame));
            if (frame == 1)
                drawCross(p, top);
        }
        return pm;
    }();
    return picture;
}

} // namespace zorv
