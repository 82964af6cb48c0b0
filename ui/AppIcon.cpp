/*
 * Paints the icon from vector shapes separately for each size, so no pixmap is scaled from
 * another.
 */
#include "ui/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessaly {
namespace {

QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is in a 64 by 64 grid; at size 16 the factor is 0.25, making the 4-wide
    // trace one pixel.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(16, 24, 32));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    // Level grid.
    painter.setPen(QPen(QColor(0, 175, 128), 1.5));
    for (int y : {18, 32, 46}) painter.drawLine(QPointF(8, y), QPointF(56, y));
    // Pass band with a notch in it.
    QPainterPath trace;
    trace.moveTo(8, 54);
    trace.cubicTo(14, 54, 14, 16, 20, 16);
    trace.lineTo(28, 16);
    trace.cubicTo(31, 16, 31, 44, 34, 44);
    trace.cubicTo(37, 44, 37, 16, 40, 16);
    trace.lineTo(46, 16);
    trace.cubicTo(52, 16, 52, 54, 58, 54);
    painter.setPen(QPen(QColor(0, 255, 0), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The face brush is still set, and drawPath would fill the open trace with it, covering grid
    // lines.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(trace);
    return pixmap;
}

}  // namespace

// Nothing is cached: each call redraws all six pixmaps, and QPixmap needs the application object
// to exist.
QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace tessaly
