// The waterfall (kind 1): a history of spectra as coloured lines.
//
// Each new spectrum is written, one pixel per bin, into the next line of a 2049 x 2049 history
// image used as a ring, and only that line is copied, stretched, onto the client image; the
// whole visible history is copied back only after an erase. The history holds palette indices
// (one byte a pixel, a quarter of the colours' size); lines are turned into colours as they are
// copied, a few at a time. Rows view: a line is a row, bins run across. Columns view: a line is
// a column, bins run upward. Sweep: the new line goes where a position that advances and wraps
// says, with the frequency ruler just ahead of it. Scroll: the new line goes near the edge and
// the older ones move away by one pixel per paint; that moving part of the picture is kept in a
// ring of screen lines (display/ScrollRing.h), so a paint moves where the ring starts instead of
// every pixel of the window.
#include <QPainter>
#include <algorithm>

#include "display/Graph.h"
#include "display/PaintDc.h"
#include "display/ScrollRing.h"

namespace tessaly {
namespace {

constexpr int kRulerLength = 1024;
constexpr int kRulerDepth = 4;
constexpr int kScrollEdge = 10;   ///< first screen line of the scrolling history
constexpr int kTickLines = 16;    ///< a ruler tick every 16 lines in scroll mode
constexpr int kColourLines = 64;  ///< history lines turned into colours at a time

constexpr std::array<QRgb, 256> BuildPalette() {
    std::array<QRgb, 256> p{};
    for (int i = 0; i < 256; ++i) {
        if (i < 64) {
            p[i] = qRgb(0, 0, 4 * i);
        } else if (i == 64) {
            p[i] = qRgb(0, 0, 255);
        } else if (i < 128) {
            const int d = 4 * (i - 64);
            p[i] = qRgb(d, d, 255 - d);
        } else if (i == 128) {
            p[i] = qRgb(255, 255, 0);
        } else if (i < 190) {
            p[i] = qRgb(255, 255, 4 * (i - 128));
        } else if (i == 190) {
            p[i] = qRgb(255, 255, 255);
        } else {
            p[i] = qRgb(0, 0, 0);
        }
    }
    return p;
}

// Draws run history lines from ring line line on onto the screen lines from screen on, each
// stretched over the client's other dimension. The palette indices are turned into colours a
// few lines at a time, so even a whole redraw needs no colour copy of the history; a line maps
// to exactly one screen line, so the pieces give the same pixels as one stretched copy.
void DrawHistLines(QPainter& painter, const QImage& hist, bool rows, int screen, int line, int run,
                   int bins, QSize client) {
    for (int done = 0; done < run; done += kColourLines) {
        const int n = std::min(kColourLines, run - done);
        const QRect from = rows ? QRect(0, line + done, bins, n)
                                : QRect(line + done, kHistoryLines - bins, n, bins);
        const QRect to = rows ? QRect(0, screen + done, client.width(), n)
                              : QRect(screen + done, 0, n, client.height());
        painter.drawImage(to, hist.copy(from).convertToFormat(QImage::Format_RGB32));
    }
}

// Copies count ring lines starting at ring line first (taken modulo ring) onto the screen lines
// starting at screen; a run that crosses the end of the ring is split there.
void CopyRingLines(QPainter& painter, const QImage& hist, bool rows, int screen, int count,
                   int first, int ring, int bins, QSize client) {
    int line = ((first % ring) + ring) % ring;
    while (count > 0) {
        const int run = std::min(count, ring - line);
        DrawHistLines(painter, hist, rows, screen, line, run, bins, client);
        screen += run;
        count -= run;
        line = 0;
    }
}

}  // namespace

const std::array<QRgb, 256>& WaterfallPalette() {
    static const std::array<QRgb, 256> palette = BuildPalette();
    return palette;
}

int WaterfallIndex(int32_t value) {
    // Values beyond the table are black, as its last entry is.
    static_assert(BuildPalette()[255] == qRgb(0, 0, 0));
    return std::clamp(value / 2000 + 10, 0, 255);
}

QRgb WaterfallColour(int32_t value) { return WaterfallPalette()[WaterfallIndex(value)]; }

void CGraph::MakeRulers() {
    // A light band over the first half of every kHz, from 0 Hz to fs/2 along 1024 pixels, and a
    // dark blue first line.
    const int h = kRateIn / 2;
    m_hHRulerBmp = QImage(kRulerLength, kRulerDepth, QImage::Format_RGB32);
    m_hVRulerBmp = QImage(kRulerDepth, kRulerLength, QImage::Format_RGB32);
    m_hHRulerBmp.fill(Qt::black);
    m_hVRulerBmp.fill(Qt::black);
    const QRgb base = qRgb(0, 0, 4);
    const QRgb band = qRgb(128, 175, 128);
    for (int i = 0; i < kRulerLength; ++i) {
        m_hHRulerBmp.setPixel(i, 0, base);
        m_hVRulerBmp.setPixel(0, i, base);
    }
    for (int n = 0; 1000 * n <= h; ++n) {
        for (int j = 0; j < 512000 / h; ++j) {
            const int x = 1024000 * n / h + j;
            if (x >= kRulerLength) continue;
            for (int d = 0; d < kRulerDepth; ++d) {
                m_hHRulerBmp.setPixel(x, d, band);
                m_hVRulerBmp.setPixel(d, kRulerLength - 1 - x, band);
            }
        }
    }
}

void CGraph::EnsureHistory() {
    // Made when the waterfall first draws: 4 MB a window showing another kind never needs.
    if (!m_hHistBmp.isNull()) return;
    m_hHistBmp = QImage(kHistoryLines, kHistoryLines, QImage::Format_Indexed8);
    const auto& palette = WaterfallPalette();
    m_hHistBmp.setColorTable(QList<QRgb>(palette.begin(), palette.end()));
    m_hHistBmp.fill(0U);  // entry 0 is black
}

void CGraph::WriteHistoryLine(bool rows, int line, int bins) {
    const auto index = [this](int b) { return static_cast<uchar>(WaterfallIndex(m_pValues[b])); };
    if (rows) {
        uchar* px = m_hHistBmp.scanLine(line);
        for (int b = 0; b < bins; ++b) px[b] = index(b);
    } else {
        // Lowest frequency at the bottom: bin b at row (2049 - 1) - b. One byte in each of
        // 2049 rows, so the rows are found from the image's base rather than one call each.
        uchar* const base = m_hHistBmp.bits();
        const qsizetype stride = m_hHistBmp.bytesPerLine();
        for (int b = 0; b < bins; ++b) base[(kHistoryLines - 1 - b) * stride + line] = index(b);
    }
}

void CGraph::DrawWaterfall(CPaintDc& dc, bool rows) {
    const QSize client = dc.Client();
    const int W = client.width();
    const int H = client.height();
    if (W <= 0 || H <= 0) return;
    const int R = RingLines(rows);
    const int bins = std::clamp(m_paint.m_nFftLen / 2 + 1, 1, std::min(m_nCount, kHistoryLines));
    EnsureHistory();
    // Screen lines run down the client (rows) or across it (columns); a line spans the other
    // dimension.
    const int S = rows ? H : W;
    const auto screenLines = [&](int first, int count) {
        return rows ? QRect(0, first, W, count) : QRect(first, 0, count, H);
    };
    // The ruler's first line (a scroll tick), and what the sweep draws ahead of the new line:
    // the whole 4-pixel ruler across rows, its first column stretched down columns.
    const QImage& ruler = rows ? m_hHRulerBmp : m_hVRulerBmp;
    const QRect rulerLine = rows ? QRect(0, 0, kRulerLength, 1) : QRect(0, 0, 1, kRulerLength);
    const QRect rulerAhead = rows ? ruler.rect() : rulerLine;
    int& p = rows ? m_history.m_nScreenRow : m_history.m_nScreenCol;
    int& h = rows ? m_history.m_nHistRow : m_history.m_nHistCol;
    if (h < 0 || h >= R) h = 0;  // the screen may have changed since the last paint
    QPainter& painter = dc.Painter();

    // The scrolling picture lives in the ring while the waterfall scrolls; any other paint
    // finds it back in the client image.
    const QRect older = screenLines(kScrollEdge, S - kScrollEdge) & QRect(0, 0, W, H);
    if (m_bScroll == 0 || older.isEmpty()) {
        if (m_scrollRing.IsActive()) {
            m_scrollRing.Flatten(m_canvas, m_scrollRing.Part());
            m_scrollRing.Reset();
        }
    } else if (!m_scrollRing.Holds(client, older, rows)) {
        if (m_scrollRing.IsActive()) m_scrollRing.Flatten(m_canvas, m_scrollRing.Part());
        m_scrollRing.Take(m_canvas, older, rows);
    }
    const QSize ringSize = older.size();

    if (m_bErased != 0) {
        if (m_bScroll == 0) {
            if (p >= S) p = 0;
            CopyRingLines(painter, m_hHistBmp, rows, 0, p, h - p, R, bins, client);
            CopyRingLines(painter, m_hHistBmp, rows, p, S - p, h - S, R, bins, client);
        } else if (m_scrollRing.IsActive()) {
            m_scrollRing.Restart();
            QPainter ring(&m_scrollRing.Image());
            CopyRingLines(ring, m_hHistBmp, rows, 0, S - kScrollEdge, h, R, bins, ringSize);
        }
        m_bErased = 0;
    } else {
        WriteHistoryLine(rows, h, bins);
        if (m_bScroll == 0) {
            if (p >= S) p = 0;
            DrawHistLines(painter, m_hHistBmp, rows, p, h, 1, bins, client);
            painter.drawImage(screenLines(p + 1, kRulerDepth), ruler, rulerAhead);
            m_dirty |= screenLines(p, 1 + kRulerDepth);
            if (m_paint.m_bNewData != 0) {
                ++p;
                ++h;
            }
            if (h >= R) h = 0;
            if (p >= S) p = 0;
        } else {
            if (h % kTickLines == 0) painter.drawImage(screenLines(5, 5), ruler, rulerLine);
            // The new line goes to the first line of the scrolling part, which then moves away
            // from it by one line; the first line stays as it was, so the new line shows twice.
            if (m_scrollRing.IsActive()) {
                {
                    QPainter ring(&m_scrollRing.Image());
                    DrawHistLines(ring, m_hHistBmp, rows, m_scrollRing.RingLine(0), h, 1, bins,
                                  ringSize);
                }
                m_scrollRing.Scroll();
            }
            m_dirty |= QRect(0, 0, W, H);  // the whole history moves
            m_rectScrolled = older;
            if (m_paint.m_bNewData != 0 && --h < 0) h = R - 1;
        }
    }
    DrawWaterfallMarker(dc, rows, R, bins);
}

void CGraph::DrawWaterfallMarker(CPaintDc& dc, bool rows, int ring, int bins) {
    if (m_bMarker == 0) return;
    dc.SetBkTransparent();
    dc.SelectPen(m_penMarker);
    if (rows) {
        dc.SetLogical(bins, ring);
    } else {
        dc.SetLogical(ring, bins);
    }
    // A new click: report it, and have the next paint redraw the history without the old line.
    if (TakeMarkerClick(dc, !rows)) Invalidate(true);
    const QPoint from = rows ? QPoint(m_ptMarker.x(), 0) : QPoint(0, m_ptMarker.y());
    const QPoint to = rows ? QPoint(m_ptMarker.x(), ring) : QPoint(ring, m_ptMarker.y());
    // Where the line crosses the scrolling part, the client image is given what the ring shows
    // there, drawn on as ever, and what it then shows goes back into the ring.
    const QRect across = dc.LinePixels(from, to) & QRect(QPoint(0, 0), dc.Client());
    m_scrollRing.Flatten(m_canvas, across);
    dc.MoveTo(from.x(), from.y());
    dc.LineTo(to.x(), to.y());
    m_scrollRing.Absorb(m_canvas, across);
}

}  // namespace tessaly
