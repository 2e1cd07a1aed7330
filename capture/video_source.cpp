/*
 * Holds the frame bookkeeping shared by every video source and picks which source to build.
 * frameArrived stores the last frame, keeps a one-second window of delivery times and emits
 * newFrame. setRunning(false) clears the pause state and that window.
 */
#include "capture/video_source.h"

#include "capture/qt_camera_source.h"
#include "capture/test_pattern_source.h"
#include "foundation/hv_config.h"

#include <QDateTime>

namespace zorv {

bool VideoSource::configure(QWidget *)
{
    return false;
}

double VideoSource::framesPerSecond() const
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Counts deliveries within 1000 ms of now; since the window is pruned only on delivery, the
    // count still falls to 0 once frames stop.
    return static_cast<double>(
        std::count_if(m_frameTimes.begin(), m_frameTimes.end(), [now](qint64 t) { return now - t <= 1000; }));
}

void VideoSource::frameArrived(const QImage &frame)
{
    // Frames that are paused, not running or null never reach lastFrame or newFrame.
    if (m_paused || !m_running || frame.isNull())
        return;
    m_frame = frame;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_frameTimes.push_back(now);
    while (!m_frameTimes.empty() && now - m_frameTimes.front() > 1000)
        m_frameTimes.pop_front();
    emit newFrame();
}

void VideoSource::setRunning(bool running)
{
    m_running = running;
    if (!running) {
        m_paused = false;
        m_frameTimes.clear();
    }
}

QString videoSourceKind()
{
    const QString env = qEnvironmentVariable("ZORV_VIDEO_SOURCE").trimmed();
    // The environment variable wins over the stored setting; both are compared in lower case.
    if (!env.isEmpty())
        return env.toLower();
    THVConfig config(QStringLiteral("WebCam2"));
    config.LoadData();
    return config.Get(QStringLiteral("source\\kind")).trimmed().toLower();
}

std::unique_ptr<VideoSource> createVideoSource()
{
    // Any other value, an empty one included, gives the Qt Multimedia cameras.
    if (videoSourceKind() == QLatin1String("testpattern"))
        return std::make_unique<TestPatternSource>();
    return std::make_unique<QtCameraSource>();
}

} // namespace zorv
