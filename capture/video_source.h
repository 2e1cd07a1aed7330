#pragma once

#include "foundation/exception.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <deque>
#include <memory>

class QWidget;

namespace zorv {

// A capture device that could not be started or set up.
class EVideoSource : public Exception
{
public:
    using Exception::Exception;
    const char *className() const override { return "EVideoSource"; }
};

// A source of live pictures: lists capture devices by name, starts one, offers
// its frame sizes as texts of its own, and delivers every frame as an image.
// The capture windows work only through this interface, so that they run on a
// real camera and, in tests or on machines without one, on a test pattern.
class VideoSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~VideoSource() override = default;
    virtual const char *className() const = 0;

    // The names of the devices present now.
    virtual QStringList devices() = 0;
    // Starts the named device; the result code of the backend (0: started).
    // An unknown device raises EVideoSource.
    virtual int start(const QString &device) = 0;
    // The frame sizes of the running device, as shown and stored.
    virtual QStringList frameSizes() const = 0;
    // Raises EVideoSource when the index is not one of frameSizes().
    virtual void selectFrameSize(int index) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    bool isPaused() const { return m_paused; }
    bool isRunning() const { return m_running; }

    // Opens the backend's own settings of the running device; false when it has none.
    virtual bool configure(QWidget *parent);

    // The last frame delivered (null before the first).
    QImage lastFrame() const { return m_frame; }
    // Frames delivered during the last second.
    double framesPerSecond() const;

signals:
    void newFrame();

protected:
    // Implementations hand every frame here; paused sources drop them.
    void frameArrived(const QImage &frame);
    void setRunning(bool running);
    void setPaused(bool paused) { m_paused = paused; }

private:
    QImage m_frame;
    std::deque<qint64> m_frameTimes; // ms since epoch, last second only
    bool m_running = false;
    bool m_paused = false;
};

// Which source the program uses: the environment variable ZORV_VIDEO_SOURCE, else the
// setting "source\kind" of "WebCam2"; "testpattern" picks the generated pattern,
// anything else the cameras through Qt Multimedia.
QString videoSourceKind();
std::unique_ptr<VideoSource> createVideoSource();

} // namespace zorv
