/*
 * Feeds the frames of Qt Multimedia cameras into the VideoSource interface. start builds a camera,
 * a video sink and a capture session wired together, with the sink's frame signal handled directly
 * on the backend's thread. frameFromBackend stores the newest frame under a mutex and posts at
 * most one queued takeFrame call. takeFrame runs on the object's thread, converts the frame to an
 * image and hands it to frameArrived. stop releases the session, the sink and any pending frame
 * before the camera.
 */
#include "capture/qt_camera_source.h"

#include "foundation/log.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <utility>

namespace zorv {

QtCameraSource::QtCameraSource(QObject *parent) : VideoSource(parent) {}

QtCameraSource::~QtCameraSource()
{
    // Stopping here releases the camera and any pending frame before the members are destroyed.
    stop();
}

QStringList QtCameraSource::devices()
{
    QStringList names;
    for (const QCameraDevice &device : QMediaDevices::videoInputs())
        names << device.description();
    return names;
}

int QtCameraSource::start(const QString &device)
{
    // Starting while a device runs tears that device down first.
    stop();
    const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
    const auto found =
        std::find_if(inputs.begin(), inputs.end(), [&](const QCameraDevice &d) { return d.description() == device; });
    if (found == inputs.end())
        throw EVideoSource(QStringLiteral("Device not found: ") + device);
    m_device = *found;
    // Kept from start on, so that the indexes of frameSizes and selectFrameSize refer to the same
    // list.
    m_formats = m_device.videoFormats();
    m_camera = std::make_unique<QCamera>(m_device);
    m_sink = std::make_unique<QVideoSink>();
    m_session = std::make_unique<QMediaCaptureSession>();
    m_session->setCamera(m_camera.get());
    m_session->setVideoSink(m_sink.get());
    // A direct connection runs frameFromBackend on whichever thread emits, so it touches only the
    // locked frame and the atomic flag.
    connect(m_sink.get(), &QVideoSink::videoFrameChanged, this, &QtCameraSource::frameFromBackend,
            Qt::DirectConnection);
    connect(m_camera.get(), &QCamera::errorOccurred, this,
            [](QCamera::Error, const QString &text) { LogText(QStringLiteral("Camera error: ") + text); });
    // Marked running before the camera starts, so frameArrived does not drop the first frames.
    setRunning(true);
    m_camera->start();
    // Only the error present right after start is returned; errors arising later are only logged.
    return static_cast<int>(m_camera->error());
}

void QtCameraSource::frameFromBackend(const QVideoFrame &frame)
{
    {
        const QMutexLocker lock(&m_frameLock);
        m_pending = frame;
    }
    // Only the first frame since the last take posts a call; later ones just replace m_pending, so
    // only the newest reaches the window.
    if (!m_takePosted.exchange(true))
        QMetaObject::invokeMethod(this, &QtCameraSource::takeFrame, Qt::QueuedConnection);
}

void QtCameraSource::takeFrame()
{
    QVideoFrame frame;
    {
        const QMutexLocker lock(&m_frameLock);
        frame = std::exchange(m_pending, QVideoFrame());
        // Clearing the flag under the lock means a frame arriving after this posts a new call.
        m_takePosted = false;
    }
    // Invalid when stop cleared the pending frame before the queued call ran.
    if (frame.isValid())
        frameArrived(frame.toImage());
}

QStringList QtCameraSource::frameSizes() const
{
    QStringList texts;
    for (const QCameraFormat &format : m_formats)
        texts << QStringLiteral("%1 x %2, %3 fps, %4")
                     .arg(format.resolution().width())
                     .arg(format.resolution().height())
                     .arg(qRound(format.maxFrameRate()))
                     .arg(QVideoFrameFormat::pixelFormatToString(format.pixelFormat()));
    return texts;
}

void QtCameraSource::selectFrameSize(int index)
{
    if (!m_camera)
        throw EVideoSource(QStringLiteral("No device started"));
    if (index < 0 || index >= m_formats.size())
        throw EVideoSource(QStringLiteral("No frame size %1").arg(index));
    m_camera->setCameraFormat(m_formats[index]);
}

void QtCameraSource::pause()
{
    if (!m_camera)
        return;
    setPaused(true);
    m_camera->stop();
}

void QtCameraSource::resume()
{
    if (!m_camera)
        return;
    setPaused(false);
    m_camera->start();
}

void QtCameraSource::stop()
{
    if (m_camera)
        m_camera->stop();
    // Deleting the session and sink first ends frame delivery; the pending frame is then dropped
    // before the camera whose buffer it may hold.
    m_session.reset();
    m_sink.reset();
    {
        // A waiting frame may hold a buffer of the camera that goes now.
        const QMutexLocker lock(&m_frameLock);
        m_pending = QVideoFrame();
    }
    m_camera.reset();
    m_formats.clear();
    setRunning(false);
}

} // namespace zorv
