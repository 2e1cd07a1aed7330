/*
 * Shows the latest frame: setFrame stores it and schedules a repaint, and paintEvent draws it into
 * the rectangle frameRect computes.
 */
#include "capture/video_view.h"

#include <QPainter>

namespace zorv {

TVideoView::TVideoView(QWidget *parent) : QWidget(parent)
{
    // Not opaque, so the widget's background shows around a frame smaller than the area.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TVideoView::setFrame(const QImage &frame)
{
    m_frame = frame;
    update();
}

QRect TVideoView::frameRect(const QSize &area, const QSize &frame)
{
    // A frame that fits is drawn at its own size. 640×480 in an 800×400 area is scaled to 533×400
    // and placed at x 134, y 0.
    QSize shown = frame;
    if (shown.width() > area.width() || shown.height() > area.height())
        shown = frame.scaled(area, Qt::KeepAspectRatio);
    return {QPoint(area.width() / 2 - shown.width() / 2, area.height() / 2 - shown.height() / 2), shown};
}

void TVideoView::paintEvent(QPaintEvent *)
{
    if (m_frame.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(frameRect(size(), m_frame.size()), m_frame);
}

} // namespace zorv
