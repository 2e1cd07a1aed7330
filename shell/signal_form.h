#pragma once

#include "foundation/date_time.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QFrame;
class QLabel;

namespace zorv {

class TSignalThread;

// The small meter in the header that shows whether the server answers and how
// fast. The form is never shown; the header takes its content panel.
class TsignalForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int FrameWidth = 65;
    static constexpr int FrameHeight = 25;
    static constexpr int FrameCount = 10;

    TsignalForm();
    // Stops the worker before the panel it reports to goes away.
    ~TsignalForm() override;

    QString title() const { return Ftitle; }
    void setTitle(const QString &title);
    QString url;
    QString pcname;
    QString appid;
    QString myversion;
    int imgIndex() const { return FimgIndex; }
    void setImgIndex(int index);

    // Sets the picture's hint and starts the worker.
    void start();
    // Shows one outcome of the worker; pingtime is a date-time difference.
    void threadResult(bool isError, const QString &msg, TDateTime pingtime, const QString &ServerClock);

    // The ten frames, top to bottom: waiting, no answer, levels 2 to 9.
    static QPixmap framesPicture();

    // Pause between pings (tests shorten it).
    int pingIntervalMs = 20000;

    QPointer<QFrame> contentPanel;
    QLabel *Label1;
    QFrame *imgPanel;
    QLabel *img;

signals:
    // The balloon popped up with this text.
    void balloonShown(const QString &text);

private:
    void showBalloon(const QString &text);

    QString Ftitle;
    int FimgIndex = 0;
    std::unique_ptr<TSignalThread> theThread;
};

} // namespace zorv
