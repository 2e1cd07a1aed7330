#pragma once

#include "capture/video_source.h"

#include <QCameraDevice>
#include <QCameraFormat>
#include <QList>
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
    QCameraDevice m_device;
    QList<QCameraFormat> m_formats;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QVideoSink> m_sink;
    std::unique_ptr<QMediaCaptureSession> m_session;
};

} // namespace zorv
