// A view's scale labels, each drawn once into an image of its own: a filled box with its text,
// and whatever pixels the text reaches beyond the box. Drawing them again is a copy of those
// images, with no text to lay out; a view keeps a set for as long as its layout (client size,
// orientation, scale, font) stays the one it was made for. User-interface thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tessaly {

class CLabelSet {
  public:
    void Clear();
    bool IsEmpty() const { return m_vecLabels.empty(); }
    /// Adds a label in the given font: its box has its top-left corner at a pixel, is as wide as
    /// the text and one pixel more on each side, as high as the font, and is moved inside the
    /// client area if it would leave it.
    void Add(QPoint at, const QString& text, QSize client, const QFont& font, QColor textColour,
             QColor back);
    /// Adds a text as the window's TextOut draws it: its top-left corner at a pixel, on a box
    /// as wide as its advance and as high as the font, filled when a background is given.
    /// Returns that box.
    QRect AddText(QPoint at, const QString& text, const QFont& font, QColor textColour,
                  std::optional<QColor> back);
    /// Draws, in pixel coordinates, the labels that meet where, in the order they were added.
    void Draw(QPainter& painter, const QRegion& where) const;
    /// The pixels the labels' images may cover.
    const QRegion& Area() const { return m_area; }

    /// The box a label of that text gets at that pixel.
    static QRect Box(const QFontMetrics& metrics, QPoint at, const QString& text, QSize client);

  private:
    /// Adds what draw paints on a box of that size (it is handed a painter and where the box
    /// lies in the image it paints).
    void AddDrawn(QRect box, int fontHeight, const std::function<void(QPainter&, QRect)>& draw);

    struct Label {
        QRect rectImage;  ///< where the image goes on the client area
        QImage image;     ///< premultiplied; transparent where the label sets nothing
    };
    std::vector<Label> m_vecLabels;
    QRegion m_area;
};

}  // namespace tessaly
