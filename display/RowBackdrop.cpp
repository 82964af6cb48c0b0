/*
 * Stores an image as its distinct rows plus one index per image row, and rebuilds any region by
 * copying spans of those rows. Capture replaces whatever was held, and an image it rejects leaves
 * the backdrop empty, in which case Restore does nothing.
 */
#include "display/RowBackdrop.h"

#include <algorithm>
#include <cstring>

namespace tessaly {

void CRowBackdrop::Clear() {
    m_size = QSize();
    m_vecRows.clear();
    m_vecRowOf.clear();
}

void CRowBackdrop::Capture(const QImage& image) {
    Clear();
    if (image.format() != QImage::Format_RGB32 || image.isNull()) return;
    m_size = image.size();
    const int width = image.width();
    const std::size_t bytes = static_cast<std::size_t>(width) * sizeof(QRgb);
    m_vecRowOf.reserve(static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // Compares whole rows byte for byte, so a single differing pixel makes a new entry. Rows A
        // B A A are stored as A, B with indices 0 1 0 0.
        const auto same = std::find_if(m_vecRows.begin(), m_vecRows.end(), [&](const auto& r) {
            return std::memcmp(r.data(), row, bytes) == 0;
        });
        if (same == m_vecRows.end()) {
            m_vecRowOf.push_back(static_cast<int>(m_vecRows.size()));
            m_vecRows.emplace_back(row, row + width);
        } else {
            m_vecRowOf.push_back(static_cast<int>(same - m_vecRows.begin()));
        }
    }
}

void CRowBackdrop::Restore(QImage& image, const QRegion& region) const {
    if (IsEmpty() || image.size() != m_size || image.format() != QImage::Format_RGB32) return;
    uchar* const base = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (const QRect& part : region) {
        // A part wholly outside the image becomes an empty rectangle whose bottom is above its
        // top, so the loop copies nothing.
        const QRect r = part & image.rect();
        const std::size_t bytes = static_cast<std::size_t>(r.width()) * sizeof(QRgb);
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* dst = reinterpret_cast<QRgb*>(base + y * stride) + r.left();
            std::memcpy(dst, m_vecRows[m_vecRowOf[y]].data() + r.left(), bytes);
        }
    }
}

}  // namespace tessaly
