#pragma once

#include "capture/barcode.h"
#include "capture/video_source.h"

#include <QSize>
#include <QTimer>

namespace zorv {

// A camera that is not there: colour bars, a moving stripe, the device name and
// time, and optionally a barcode in the middle. It lets the capture windows run
// and be tested on machines without a camera.
//
// Devices: "Padrão de teste" unless ZORV_TEST_CAMERAS names others (separated
// by ";"). A code to show can be set, or given as ZORV_TEST_PATTERN_CODE in the
// form "code128:000123" or "qr:any text".
class TestPatternSource : public VideoSource
{
    Q_OBJECT
public:
    explicit TestPatternSource(QObject *parent = nullptr);
    const char *className() const override { return "TestPatternSource"; }

    static QStringList defaultDevices();
    static inline const QSize kDefaultSize{640, 480};

    void setDevices(const QStringList &devices) { m_devices = devices; }
    QStringList devices() override { return m_devices; }
    int start(const QString &device) override;
    QStringList frameSizes() const override;
    void selectFrameSize(int index) override;
    void pause() override;
    void resume() override;
    void stop() override;

    // Shows a code from the next frame on; an empty text shows none.
    void setCode(BarcodeKind kind, const QString &text);
    QString device() const { return m_device; }
    QSize frameSize() const { return m_size; }
    // Draws and delivers one frame now (the timer does it ten times a second).
    void deliverFrame();

private:
    QImage render();

    QStringList m_devices;
    QString m_device;
    QSize m_size = kDefaultSize;
    QTimer m_timer;
    BarcodeKind m_codeKind = BarcodeKind::Code128;
    QString m_codeText;
    QImage m_codeImage; // cached for m_size
    int m_frameNumber = 0;
};

} // namespace zorv
