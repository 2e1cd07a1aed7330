/*
 * Generates synthetic frames for machines without a camera. A 100 ms timer calls deliverFrame,
 * which renders a frame and hands it to frameArrived only while running and not paused. render
 * draws bars, a moving stripe, an optional barcode and a caption. The barcode image is cached and
 * rebuilt whenever the size or the code changes.
 */
#include "capture/test_pattern_source.h"

#include <QDateTime>
#include <QPainter>

namespace zorv {

namespace {

const QList<QSize> kSizes{{160, 120}, {320, 240}, {640, 480}, {1280, 720}};

QString sizeText(const QSize &size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

} // namespace

TestPatternSource::TestPatternSource(QObject *parent) : VideoSource(parent), m_devices(defaultDevices())
{
    // 100 ms gives ten frames a second.
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &TestPatternSource::deliverFrame);
    const QString code = qEnvironmentVariable("ZORV_TEST_PATTERN_CODE");
    const qsizetype colon = code.indexOf(u':');
    // A code needs a non-empty kind before the first colon. "qr" in any case picks QR and any
    // other kind Code128, so "ean:123" shows "123" as Code128. Everything after the first colon is
    // the text, so "qr:a:b" shows "a:b".
    if (colon > 0) {
        const QString kind = code.left(colon).trimmed().toLower();
        setCode(kind == QLatin1String("qr") ? BarcodeKind::QRCode : BarcodeKind::Code128, code.mid(colon + 1));
    }
}

QStringList TestPatternSource::defaultDevices()
{
    const QString names = qEnvironmentVariable("ZORV_TEST_CAMERAS");
    QStringList devices;
    // Names are split at ';' and trimmed, with blank ones dropped; when none remain, the single
    // default device is used.
    for (const QString &name : names.split(u';', Qt::SkipEmptyParts))
        if (!name.trimmed().isEmpty())
            devices << name.trimmed();
    return devices.isEmpty() ? QStringList{QStringLiteral("Padrão de teste")} : devices;
}

int TestPatternSource::start(const QString &device)
{
    if (!m_devices.contains(device))
        throw EVideoSource(QStringLiteral("Device not found: ") + device);
    m_device = device;
    // Each start returns to the default size and drops the cached code drawn for the old one.
    m_size = kDefaultSize;
    m_codeImage = {};
    setRunning(true);
    m_timer.start();
    // The first frame comes at once rather than after the first 100 ms.
    deliverFrame();
    return 0;
}

QStringList TestPatternSource::frameSizes() const
{
    QStringList texts;
    for (const QSize &size : kSizes)
        texts << sizeText(size);
    return texts;
}

void TestPatternSource::selectFrameSize(int index)
{
    if (!isRunning())
        throw EVideoSource(QStringLiteral("No device started"));
    if (index < 0 || index >= kSizes.size())
        throw EVideoSource(QStringLiteral("No frame size %1").arg(index));
    m_size = kSizes[index];
    // The cached code was drawn for the old size.
    m_codeImage = {};
    deliverFrame();
}

void TestPatternSource::pause()
{
    // Pausing does not check running; resume then restarts the timer only when running.
    setPaused(true);
    m_timer.stop();
}

void TestPatternSource::resume()
{
    if (!isRunning())
        return;
    setPaused(false);
    m_timer.start();
    deliverFrame();
}

void TestPatternSource::stop()
{
    m_timer.stop();
    setRunning(false);
}

void TestPatternSource::setCode(BarcodeKind kind, const QString &text)
{
    m_codeKind = kind;
    m_codeText = text;
    m_codeImage = {};
}

void TestPatternSource::deliverFrame()
{
    if (!isRunning() || isPaused())
        return;
    frameArrived(render());
}

QImage TestPatternSource::render()
{
    QImage frame(m_size, QImage::Format_RGB32);
    frame.fill(QColor(30, 30, 30));
    QPainter p(&frame);
    const int w = m_size.width();
    const int h = m_size.height();
    static const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    // The bars fill the top sixth. Edges at i*w/7 make the seven widths add up to w exactly: for
    // 640 they are 91 or 92.
    const int barHeight = h / 6;
    for (int i = 0; i < 7; ++i)
        p.fillRect(i * w / 7, 0, (i + 1) * w / 7 - i * w / 7, barHeight, bars[i]);
    // The stripe moves so that a frozen picture is easy to tell from a live one.
    ++m_frameNumber;
    // At least 4 pixels wide; the position wraps within w - stripe. For w = 640 the stripe is 16
    // wide and moves 16 each frame, modulo 624.
    const int stripe = std::max(4, w / 40);
    p.fillRect((m_frameNumber * stripe) % std::max(1, w - stripe), h - barHeight / 2, stripe, barHeight / 2,
               QColor(230, 120, 0));
    if (!m_codeText.isEmpty()) {
        if (m_codeImage.isNull()) {
            try {
                // The code takes three quarters of the width and three fifths of the height for
                // QR, two fifths for other kinds.
                const int codeWidth = w * 3 / 4;
                const int codeHeight = m_codeKind == BarcodeKind::QRCode ? h * 3 / 5 : h * 2 / 5;
                m_codeImage = barcodeImage(m_codeKind, m_codeText, codeWidth, codeHeight);
            } catch (const EVideoSource &) {
                // Clearing the text stops render from retrying the failing code on every frame.
                m_codeText.clear(); // cannot be drawn: show the plain pattern
            }
        }
        if (!m_codeImage.isNull())
            p.drawImage((w - m_codeImage.width()) / 2, (h - m_codeImage.height()) / 2, m_codeImage);
    }
    QFont font = p.font();
    // At least 8 pixels, so tiny sizes stay readable.
    font.setPixelSize(std::max(8, h / 24));
    p.setFont(font);
    p.setPen(Qt::white);
    // The caption sits in the band between the bars and the bottom stripe.
    p.drawText(QRect(4, barHeight, w - 8, h - 2 * barHeight), Qt::AlignLeft | Qt::AlignTop,
               m_device + QStringLiteral("  ") + sizeText(m_size) + QStringLiteral("  ") +
                   QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")));
    return frame;
}

} // namespace zorv
