/*
 * Keeps a copied rectangle of the client image and scrolls it by stepping a start index back and
 * overwriting one line. Take fills the ring and resets the start, and Scroll then rotates it.
 * Draw, Flatten and Absorb clip to the held rectangle and translate screen lines to ring lines
 * through ForRuns, which splits a range where the ring wraps.
 */
#include "display/ScrollRing.h"

#include <algorithm>
#include <cstring>

namespace tessaly {

void CScrollRing::Take(const QImage& canvas, QRect part, bool rows) {
    part &= canvas.rect();
    // An empty part or another pixel format deactivates the ring, since the copies here treat each
    // pixel as one QRgb.
    if (part.isEmpty() || canvas.format() != QImage::Format_RGB32) {
        Reset();
        return;
    }
    m_image = canvas.copy(part);
    m_client = canvas.size();
    m_part = part;
    m_bRows = rows;
    m_nStart = 0;
}

template <typename F>
void CScrollRing::ForRuns(int first, int count, F&& f) const {
    const int n = Lines();
    while (count > 0) {
        const int ring = RingLine(first);
        const int run = std::min(count, n - ring);
        f(first, ring, run);
        first += run;
        count -= run;
    }
}

void CScrollRing::Scroll() {
    const int n = Lines();
    if (n < 2) return;
    m_nStart = (m_nStart + n - 1) % n;
    const int from = RingLine(1);
    const int to = RingLine(0);
    if (m_bRows) {
        std::memcpy(m_image.scanLine(to), m_image.constScanLine(from),
                    static_cast<std::size_t>(m_image.width()) * sizeof(QRgb));
    } else {
        uchar* const base = m_image.bits();
        const qsizetype stride = m_image.bytesPerLine();
        for (int y = 0; y < m_image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(base + y * stride);
            row[to] = row[from];
        }
    }
}

void CScrollRing::Draw(QPainter& painter, QRect area) const {
    if (!IsActive()) return;
    const QRect a = area & m_part;
    if (a.isEmpty()) return;
    if (m_bRows) {
        ForRuns(a.top() - m_part.top(), a.height(), [&](int screen, int ring, int run) {
            const int x = a.left() - m_part.left();
            painter.drawImage(QRect(a.left(), m_part.top() + screen, a.width(), run), m_image,
                              QRect(x, ring, a.width(), run));
        });
    } else {
        ForRuns(a.left() - m_part.left(), a.width(), [&](int screen, int ring, int run) {
            const int y = a.top() - m_part.top();
            painter.drawImage(QRect(m_part.left() + screen, a.top(), run, a.height()), m_image,
                              QRect(ring, y, run, a.height()));
        });
    }
}

template <typename F>
void CScrollRing::ForPixels(QImage& canvas, QRect area, F&& copy) const {
    if (!IsActive() || canvas.size() != m_client || canvas.format() != QImage::Format_RGB32) {
        return;
    }
    const QRect a = area & m_part;
    if (a.isEmpty()) return;
    uchar* const base = canvas.bits();
    const qsizetype stride = canvas.bytesPerLine();
    const auto pixel = [&](int x, int y) { return reinterpret_cast<QRgb*>(base + y * stride) + x; };
    const int x0 = a.left() - m_part.left();
    const int y0 = a.top() - m_part.top();
    if (m_bRows) {
        ForRuns(y0, a.height(), [&](int screen, int line, int run) {
            for (int i = 0; i < run; ++i) {
                copy(pixel(a.left(), m_part.top() + screen + i), x0, line + i, a.width());
            }
        });
    } else {
        // A ring line is a column here, so each client row is cut where the ring wraps, while y
        // needs only the part's offset.
        for (int y = 0; y < a.height(); ++y) {
            ForRuns(x0, a.width(), [&](int screen, int line, int run) {
                copy(pixel(m_part.left() + screen, a.top() + y), line, y0 + y, run);
            });
        }
    }
}

void CScrollRing::Flatten(QImage& canvas, QRect area) const {
    ForPixels(canvas, area, [&](QRgb* onCanvas, int x, int y, int n) {
        const auto* inRing = reinterpret_cast<const QRgb*>(m_image.constScanLine(y)) + x;
        std::memcpy(onCanvas, inRing, static_cast<std::size_t>(n) * sizeof(QRgb));
    });
}

// The reverse of Flatten: pixels go to the ring lines that currently show them, so the start index
// stays as it is.
void CScrollRing::Absorb(QImage& canvas, QRect area) {
    ForPixels(canvas, area, [&](const QRgb* onCanvas, int x, int y, int n) {
        auto* inRing = reinterpret_cast<QRgb*>(m_image.scanLine(y)) + x;
        std::memcpy(inRing, onCanvas, static_cast<std::size_t>(n) * sizeof(QRgb));
    });
}

}  // namespace tessaly
