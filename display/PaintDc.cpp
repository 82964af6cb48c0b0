/*
 * Wraps a painter on the canvas image in device-context style calls: lines are given in logical
 * units with y upward, while text is placed by a logical point but sized and drawn in pixels. The
 * conversions and lines use whatever mapping the painter holds at that moment, so the logical size
 * has to be set before them.
 */
#include "display/PaintDc.h"

#include <QFontMetrics>
#include <QRect>
#include <cmath>

namespace tessaly {

// The client size is read once here and the painter stays open on the canvas, so the canvas must
// outlive this object and keep its size.
CPaintDc::CPaintDc(QImage& canvas, const QFont& font)
    : m_painter(&canvas), m_client(canvas.size()) {
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, false);
    // Labels in plain pixels of their own colour, as on a screen without font smoothing.
    QFont plain(font);
    plain.setStyleStrategy(QFont::NoAntialias);
    m_painter.setFont(plain);
    m_painter.setBackgroundMode(Qt::TransparentMode);  // text backgrounds are filled here
}

QTransform CPaintDc::LogicalMapping(int wx, int wy, QSize client) {
    // Asks a painter for the transform of the very window and viewport SetLogical installs.
    QImage probe(1, 1, QImage::Format_RGB32);
    QPainter painter(&probe);
    painter.setWindow(0, 0, wx, wy);
    painter.setViewport(QRect(0, client.height(), client.width(), -client.height()));
    return painter.combinedTransform();
}

void CPaintDc::SetLogical(int wx, int wy) {
    m_painter.setWindow(0, 0, wx, wy);
    // Starting at the bottom with a negative height turns y upward: with a client 300 high and wy
    // 4400, logical 0 maps to pixel 300, 1100 to 225 and 4400 to 0.
    m_painter.setViewport(QRect(0, m_client.height(), m_client.width(), -m_client.height()));
    m_painter.setViewTransformEnabled(true);
}

QPoint CPaintDc::DpToLp(QPoint device) const {
    bool invertible = false;
    const QTransform inverse = m_painter.combinedTransform().inverted(&invertible);
    // A mapping with a zero scale, as for an empty client, has no inverse; the pixel is then
    // returned unconverted.
    if (!invertible) return device;
    const QPointF p = inverse.map(QPointF(device));
    return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
}

QPoint CPaintDc::LpToDp(QPoint logical) const {
    const QPointF p = m_painter.combinedTransform().map(QPointF(logical));
    return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
}

QRect CPaintDc::LinePixels(QPoint from, QPoint to) const {
    // The upward y makes a line from low to high come out with negative height, hence the
    // normalizing. Rounding outward and one more pixel on each side leave room for the pen.
    const QTransform t = m_painter.combinedTransform();
    return QRectF(t.map(QPointF(from)), t.map(QPointF(to)))
        .normalized()
        .toAlignedRect()
        .adjusted(-1, -1, 1, 1);
}

void CPaintDc::LineTo(int x, int y) {
    m_painter.drawLine(m_pos, QPoint(x, y));
    // The end is kept in logical units and becomes the start of the next segment.
    m_pos = QPoint(x, y);
}

void CPaintDc::Polyline(const QPoint* points, int count) {
    if (count >= 2) m_painter.drawPolyline(points, count);
}

QRect CPaintDc::TextBox(int x, int y, const QString& text) const {
    const QPoint at = LpToDp(QPoint(x, y));
    const QFontMetrics metrics(m_painter.font());
    return QRect(at.x(), at.y(), metrics.horizontalAdvance(text), metrics.height());
}

QRect CPaintDc::TextOut(int x, int y, const QString& text) {
    const QRect box = TextBox(x, y, text);
    m_painter.save();
    // Text must not be scaled or flipped by the mapping. The surrounding save and restore bring
    // the mapping and pen back, so lines drawn afterwards still use logical units.
    m_painter.resetTransform();
    const QFontMetrics metrics(m_painter.font());
    if (m_bOpaque) m_painter.fillRect(box, m_bkColor);
    m_painter.setPen(m_textColor);
    m_painter.drawText(box.x(), box.y() + metrics.ascent(), text);
    m_painter.restore();
    return box;
}

}  // namespace tessaly
