// A picture whose rows come in a few kinds only, such as a view's grid under its trace: black
// rows crossed by the frequency lines, and the rows of the level lines. It is kept as its
// distinct rows and, for each row of the picture, which of them it is, so any part of the
// picture can be put back by copying rows: a few kilobytes instead of a copy of the client area.
// User-interface thread only.
#pragma once

#include <QImage>
#include <QRegion>
#include <QSize>
#include <QtGlobal>
#include <vector>

namespace tessaly {

class CRowBackdrop {
  public:
    void Clear();
    bool IsEmpty() const { return m_vecRowOf.empty(); }
    /// Takes the picture an RGB32 image holds now.
    void Capture(const QImage& image);
    /// Puts the picture back into an image of the size it was taken from, where region says.
    /// Writes the image's pixels directly: a painter open on it goes on drawing into the same
    /// pixels, as long as nothing has shared the image since the painter began.
    void Restore(QImage& image, const QRegion& region) const;

  private:
    QSize m_size;
    std::vector<std::vector<QRgb>> m_vecRows;  ///< the distinct rows
    std::vector<int> m_vecRowOf;               ///< per row of the picture: its index in m_vecRows
};

}  // namespace tessaly
