#pragma once

#include <QImage>
#include <QWidget>

namespace zorv {

// The picture area of the capture windows: the last frame drawn centred on
// the window's grey, scaled down (never up) when it is larger than the area.
class TVideoView : public QWidget
{
    Q_OBJECT
public:
    explicit TVideoView(QWidget *parent = nullptr);
    void setFrame(const QImage &frame);
    QImage frame() const { return m_frame; }
    // Where the frame is drawn: centred, as whole pixels.
    static QRect frameRect(const QSize &area, const QSize &frame);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_frame;
};

} // namespace zorv
