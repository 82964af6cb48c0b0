/*
 * Paints each label once into a small image of its own and afterwards only copies those images.
 * Both ways of adding a label measure the text, fix its box and pass a painting callback to a
 * shared step, which runs it off screen, trims the transparent border and stores the image with
 * its client position. Labels pile up in the order they were added, so a caller whose text or
 * layout changes has to clear the set first.
 */
#include "display/LabelSet.h"

#include <algorithm>

namespace tessaly {

void CLabelSet::Clear() {
    m_vecLabels.clear();
    m_area = QRegion();
}

QRect CLabelSet::Box(const QFontMetrics& metrics, QPoint at, const QString& text, QSize client) {
    QRect box(at, QSize(metrics.horizontalAdvance(text) + 2, metrics.height()));
    // Right and bottom are corrected before left and top, so a box too large for the client keeps
    // its start visible. With a client 100 wide, a box 30 wide at x 90 moves to 70; one 120 wide
    // first goes to -20, then to 0.
    if (box.right() >= client.width()) box.moveRight(client.width() - 1);
    if (box.bottom() >= client.height()) box.moveBottom(client.height() - 1);
    if (box.left() < 0) box.moveLeft(0);
    if (box.top() < 0) box.moveTop(0);
    return box;
}

void CLabelSet::Add(QPoint at, const QString& text, QSize client, const QFont& font,
                    QColor textColour, QColor back) {
    const QFontMetrics metrics(font);
    const QRect box = Box(metrics, at, text, client);
    AddDrawn(box, metrics.height(), [&](QPainter& painter, QRect inner) {
        painter.setFont(font);
        painter.fillRect(inner, back);
        painter.setPen(textColour);
        painter.drawText(inner.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
    });
}

QRect CLabelSet::AddText(QPoint at, const QString& text, const QFont& font, QColor textColour,
                         std::optional<QColor> back) {
    const QFontMetrics metrics(font);
    const QRect box(at, QSize(metrics.horizontalAdvance(text), metrics.height()));
    AddDrawn(box, metrics.height(), [&](QPainter& painter, QRect inner) {
        painter.setFont(font);
        if (back) painter.fillRect(inner, *back);
        painter.setPen(textColour);
        // Drawing at a point takes the baseline, so the ascent is added to bring the top of the
        // text to the top of the box.
        painter.drawText(inner.x(), inner.y() + metrics.ascent(), text);
    });
    return box;
}

void CLabelSet::AddDrawn(QRect box, int fontHeight,
                         const std::function<void(QPainter&, QRect)>& draw) {
    // Room around the box for glyphs that reach beyond their advance; what stays transparent
    // there is cut off again below.
    const int margin = fontHeight / 2 + 1;
    // A font height of 14 gives a margin of 8, so a 40 x 14 box is painted in a 56 x 30 image.
    QImage image(box.size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        draw(painter, QRect(QPoint(margin, margin), box.size()));
    }
    // The part of the image the label set.
    int left = image.width();
    int right = -1;
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* px = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(px[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // No pixel was set, as with an empty text and no background, so there is nothing to store.
    if (right < 0) return;
    const QRect used(QPoint(left, top), QPoint(right, bottom));
    // Goes from image to client pixels: for a box at x 30 with margin 8, a glyph starting at image
    // column 6 lands at 28, two pixels left of the box.
    const QRect onClient = used.translated(box.topLeft() - QPoint(margin, margin));
    m_vecLabels.push_back({onClient, image.copy(used)});
    m_area += onClient;
}

void CLabelSet::Draw(QPainter& painter, const QRegion& where) const {
    for (const Label& label : m_vecLabels) {
        // This only selects labels; a selected image is drawn whole, so cutting it at the region's
        // edge is up to the painter's clip.
        if (where.intersects(label.rectImage)) {
            painter.drawImage(label.rectImage.topLeft(), label.image);
        }
    }
}

}  // namespace tessaly
