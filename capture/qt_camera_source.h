#pragma once

#include "capture/video_source.h"

#include <QCameraDevice>
#include <QCameraFormat>
#include <QList>
#include <QMutex>
#include <QVideoFrame>
#include <atomic>
#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoSink;

namespace zorv {

// The cameras of the machine through Qt Multimedia. Devices are named by their
// description; frame sizes are the camera's formats as "640 x 480, 30 fps, YUYV".
class QtCameraSource : public VideoSource
{
    Q_OBJECT
public:
    explicit QtCameraSource(QObject *parent = nullptr);
    ~QtCameraSource() override;
    const char *className() const override { return "QtCameraSource"; }

    QStringList devices() override;
    int start(const QString &device) override;
    QStringList frameSizes() const override;
    void selectFrameSize(int index) override;
    void pause() override;
    void resume() override;
    void stop() override;

private:
    // Called on the backend's thread: keeps only the newest frame and asks the
    // window's thread once to take it, so that a slow window never queues up frames.
    void frameFromBackend(const QVideoFrame &frame);
    void takeFrame();

    QCameraDevice m_device;
    QList<QCameraFormat> m_formats;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QVideoSink> m_sink;
    std::unique_ptr<QMediaCaptureSession> m_session;
    QMutex m_frameLock;
    QVideoFrame m_pending;
    std::atomic_bool m_takePosted = false;
};

} // namespace zorv
