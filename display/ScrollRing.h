// The part of the client area the scrolling waterfall moves, kept as a ring of screen lines.
//
// Each paint of the scrolling waterfall moves that part by one line, away from its first line,
// and leaves the first line as it was. Moving every pixel of a full-screen window is most of what
// such a paint would cost; the ring instead moves where it starts and copies one line. Screen
// line j of the part (0 = its first line) is ring line (start + j) mod n. The ring's image has
// the part's size; lines are its rows (rows view, moving down) or its columns (columns view,
// moving right). User-interface thread only.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace tessaly {

class CScrollRing {
  public:
    /// Stands for part of a client image from now on, holding what the image shows there.
    void Take(const QImage& canvas, QRect part, bool rows);
    /// Stands for nothing any more.
    void Reset() { m_image = QImage(); }
    bool IsActive() const { return !m_image.isNull(); }
    /// True when active for that part of a client area of that size, in that orientation.
    bool Holds(QSize client, QRect part, bool rows) const {
        return IsActive() && m_client == client && m_part == part && m_bRows == rows;
    }
    QRect Part() const { return m_part; }
    int Lines() const { return m_bRows ? m_part.height() : m_part.width(); }

    /// Screen line j of the part counted from its first: where it is in the ring's image.
    int RingLine(int j) const { return (m_nStart + j) % Lines(); }
    /// The ring's image, for drawing a line into it at RingLine.
    QImage& Image() { return m_image; }
    /// Starts again at ring line 0: screen line j is ring line j.
    void Restart() { m_nStart = 0; }
    /// Moves the picture by one line away from the first line, which stays as it was.
    void Scroll();

    /// Draws what the ring shows within a part of the client area, in client pixels.
    void Draw(QPainter& painter, QRect area) const;
    /// Writes what the ring shows within a part of the client area into the client image.
    void Flatten(QImage& canvas, QRect area) const;
    /// Takes what the client image shows within a part of the client area into the ring.
    void Absorb(QImage& canvas, QRect area);

  private:
    /// The runs of ring lines, at most two, that show screen lines [first, first + count) of the
    /// part: for each, its first screen line, its first ring line and its length.
    template <typename F>
    void ForRuns(int first, int count, F&& f) const;
    /// Calls copy(client pixels, x, y in the ring's image, count) for every run of pixels that
    /// lies both in the area and the part, within a row of the client image.
    template <typename F>
    void ForPixels(QImage& canvas, QRect area, F&& copy) const;

    QImage m_image;
    QSize m_client;
    QRect m_part;
    bool m_bRows = true;
    int m_nStart = 0;
};

}  // namespace tessaly
