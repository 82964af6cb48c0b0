// The drawing context of one paint of the display window.
//
// The views draw into an off-screen image that stands for the window's client area. This context
// wraps a QPainter on that image and gives the views the few drawing operations they use, with
// the state a paint carries from one call to the next: the current pen, the current position of
// a line, the text and background colours and whether text backgrounds are filled.
//
// A view sets up its logical coordinates with SetLogical: x from 0 at the left edge to wx at the
// right edge, y from 0 at the bottom edge to wy at the top edge, stretched over the client area
// by the painter's window/viewport mapping. Text is placed by its top-left corner and drawn
// upright: the label's logical point is mapped to pixels and the text is drawn below it in pixel
// coordinates, since under a mapping that flips y the painter itself would draw it upside down
// and from its baseline.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTransform>

namespace tessaly {

class CPaintDc {
  public:
    /// Starts painting on canvas, whose size is the client area, in device pixels.
    CPaintDc(QImage& canvas, const QFont& font);
    CPaintDc(const CPaintDc&) = delete;
    CPaintDc& operator=(const CPaintDc&) = delete;

    QPainter& Painter() { return m_painter; }
    QSize Client() const { return m_client; }

    /// Logical coordinates: x 0..wx left to right, y 0..wy bottom to top over the client area.
    void SetLogical(int wx, int wy);

    /// The pixel-to-logical conversion of the current mapping, rounded to whole units.
    QPoint DpToLp(QPoint device) const;
    /// The pixel a logical point falls on under the current mapping.
    QPoint LpToDp(QPoint logical) const;
    /// The pixels a line between two logical points may cover, however its ends are rounded.
    QRect LinePixels(QPoint from, QPoint to) const;

    /// The transform Qt applies to logical points for a view of wx by wy units on a client
    /// area of the given size; the same window/viewport mapping SetLogical installs.
    static QTransform LogicalMapping(int wx, int wy, QSize client);

    void SelectPen(const QPen& pen) { m_painter.setPen(pen); }
    void MoveTo(int x, int y) { m_pos = QPoint(x, y); }
    void LineTo(int x, int y);
    void Polyline(const QPoint* points, int count);

    void SetTextColor(QColor c) { m_textColor = c; }
    void SetBkColor(QColor c) { m_bkColor = c; }
    /// Text backgrounds are no longer filled (and dotted pens show the picture in their gaps).
    void SetBkTransparent() { m_bOpaque = false; }
    /// Draws text with its top-left corner at a logical point, upright, in the window's font;
    /// returns the pixels its box covers.
    QRect TextOut(int x, int y, const QString& text);
    /// The pixels TextOut would cover for the same text at the same point.
    QRect TextBox(int x, int y, const QString& text) const;

  private:
    QPainter m_painter;
    QSize m_client;
    QPoint m_pos;
    QColor m_textColor{0, 0, 0};
    QColor m_bkColor{255, 255, 255};
    bool m_bOpaque = true;
};

}  // namespace tessaly
