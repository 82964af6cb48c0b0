// The spectrum scope (kind 0) and the filter-shape view (kind 5).
//
// Both draw a curve over frequency on an erased client area, in logical units: x one unit per
// bin (spectrum, 2049 wide) or per response point (filter shape, 512 wide) up to fs/2 at the
// right edge, y from 0 at the bottom to 4400 at the top.
//
// The spectrum comes about 16 times a second and most of the picture (the grid, the level lines,
// the labels) stays as it is. While the layout stays the same, a new spectrum erases and redraws
// only the strips of the client area where the old or the new trace runs, and the peak label:
// everything drawn there is drawn again, clipped to that part, so the picture is the one a whole
// repaint would give, and only that part goes to the screen.
#include <QString>
#include <QTransform>
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "display/Graph.h"
#include "display/LabelColours.h"
#include "display/PaintDc.h"

namespace tessaly {
namespace {

constexpr int kLogicalHeight = 4400;

constexpr int kStripWidth = 32;  // pixels: how closely the erased part follows the trace
constexpr int kTraceMargin = 2;  // pixels a one-pixel line may reach beyond its rounded ends

// The pixel rows the trace covers in each strip of kStripWidth pixels, top and bottom (top greater
// than bottom: nothing). Every segment counts in each strip its box, widened by the margin,
// touches.
void TraceSpans(const QTransform& toPixels, const QPoint* points, int count, int width,
                std::vector<std::pair<int, int>>& spans) {
    const int strips = width / kStripWidth + 1;
    spans.assign(static_cast<size_t>(strips), {INT_MAX, INT_MIN});
    const int last = static_cast<int>(spans.size()) - 1;
    // A view's mapping only scales and moves; its two factors and offsets are applied here as
    // QTransform applies them, without a call a point.
    const bool scaleOnly = toPixels.type() <= QTransform::TxScale;
    const auto map = [&](QPoint p) {
        if (!scaleOnly) return toPixels.map(QPointF(p));
        return QPointF(toPixels.m11() * p.x() + toPixels.dx(),
                       toPixels.m22() * p.y() + toPixels.dy());
    };
    QPointF prev = map(points[0]);
    for (int i = std::min(1, count - 1); i < count; ++i) {
        const QPointF p = map(points[i]);
        const int x0 = static_cast<int>(std::floor(std::min(prev.x(), p.x()))) - kTraceMargin;
        const int x1 = static_cast<int>(std::ceil(std::max(prev.x(), p.x()))) + kTraceMargin;
        const int y0 = static_cast<int>(std::floor(std::min(prev.y(), p.y()))) - kTraceMargin;
        const int y1 = static_cast<int>(std::ceil(std::max(prev.y(), p.y()))) + kTraceMargin;
        for (int s = std::max(0, x0) / kStripWidth; s <= std::min(last, x1 / kStripWidth); ++s) {
            spans[s].first = std::min(spans[s].first, y0);
            spans[s].second = std::max(spans[s].second, y1);
        }
        prev = p;
    }
}

// The strips where either trace runs, over their rows of both. Neighbouring strips whose rows
// are much alike go in one rectangle: a little more area drawn and sent, but a region of a few
// rectangles instead of one or more a strip, which costs less to build, to clip to and to send
// to the screen than the pixels it saves.
QRegion SpanRegion(const std::vector<std::pair<int, int>>& a,
                   const std::vector<std::pair<int, int>>& b, QSize client) {
    const QRect bounds(QPoint(0, 0), client);
    std::vector<QRect> rects;
    QRect group;
    const auto close = [&] {
        if (!group.isNull()) rects.push_back(group & bounds);
        group = QRect();
    };
    for (size_t s = 0; s < a.size() && s < b.size(); ++s) {
        const int top = std::min(a[s].first, b[s].first);
        const int bottom = std::max(a[s].second, b[s].second);
        if (top > bottom) {
            close();
            continue;
        }
        const QRect strip(static_cast<int>(s) * kStripWidth, top, kStripWidth, bottom - top + 1);
        if (!group.isNull()) {
            const QRect joined = group | strip;
            const long long apart = static_cast<long long>(group.width()) * group.height() +
                                    static_cast<long long>(strip.width()) * strip.height();
            if (static_cast<long long>(joined.width()) * joined.height() <= apart * 5 / 4) {
                group = joined;
                continue;
            }
            close();
        }
        group = strip;
    }
    close();
    // United pairwise, so each union works on regions of similar size.
    std::vector<QRegion> parts(rects.begin(), rects.end());
    while (parts.size() > 1) {
        std::vector<QRegion> next;
        for (size_t i = 0; i + 1 < parts.size(); i += 2) next.push_back(parts[i] | parts[i + 1]);
        if (parts.size() % 2 != 0) next.push_back(parts.back());
        parts = std::move(next);
    }
    return parts.empty() ? QRegion() : parts.front();
}

}  // namespace

void CGraph::DrawFrequencyLines(CPaintDc& dc, int wlog) {
    const int h = kRateIn / 2;
    dc.SelectPen(m_penGrid1k);
    for (int f = 0; f <= h; f += 1000) {
        const int x = f * wlog / h;
        dc.MoveTo(x, 0);
        dc.LineTo(x, kLogicalHeight);
    }
    if (h < 500) return;
    dc.SelectPen(m_penGrid500);
    for (int f = 500; f <= h; f += 1000) {
        const int x = f * wlog / h;
        dc.MoveTo(x, 0);
        dc.LineTo(x, kLogicalHeight);
    }
}

void CGraph::DrawSpectrum(CPaintDc& dc) {
    const int wlog = m_paint.m_nFftLen / 2 + 1;
    dc.SetLogical(wlog, kLogicalHeight);
    const float k = 4360.0F / m_paint.m_fFullScale;
    for (int i = 0; i < m_nCount; ++i) {
        m_points[i] = QPoint(i, static_cast<int>(static_cast<float>(m_pValues[i]) * k + 40.0F));
    }
    const long long hz = std::llround(std::fabs(m_paint.m_dPeakFreq));
    const QString label = QStringLiteral("peak %1 Hz").arg(hz);

    // Where this paint draws: the whole client area after an erase, a change of layout or a
    // click that moves the marker; else only where the old or the new trace or label lies.
    SpectrumFrame frame;
    frame.bValid = true;
    frame.sizeClient = dc.Client();
    frame.nWlog = wlog;
    frame.bLog = m_bLogView;
    frame.fFullScale = m_paint.m_fFullScale;
    frame.bMarker = m_bMarker;
    frame.ptMarker = m_ptMarker;
    TraceSpans(dc.Painter().combinedTransform(), m_points.constData(), m_nCount,
               dc.Client().width(), frame.vecSpans);
    QPainter& painter = dc.Painter();
    const QRect client(QPoint(0, 0), dc.Client());
    SpectrumCache& cache = m_spectrumCache;
    const QRgb text = LabelText().rgb();
    const QRgb back = LabelBack().rgb();
    const bool gridKept = frame.SameGrid(cache.grid) && cache.font == painter.font() &&
                          cache.rgbText == text && cache.rgbBack == back &&
                          !cache.backdrop.IsEmpty();
    // The readout, drawn again only when it says something else or moves; its box is not filled
    // while the marker is shown (the marker's transparent background applies to it too).
    const QPoint labelAt = dc.LpToDp(QPoint(30, 1040));
    const bool labelFilled = m_bMarker == 0;
    if (!gridKept || cache.strPeak != label || cache.ptPeak != labelAt ||
        cache.bPeakFilled != labelFilled) {
        cache.peak.Clear();
        cache.rectPeak =
            cache.peak.AddText(labelAt, label, painter.font(), LabelText(),
                               labelFilled ? std::optional<QColor>(LabelBack()) : std::nullopt);
        cache.strPeak = label;
        cache.ptPeak = labelAt;
        cache.bPeakFilled = labelFilled;
    }
    frame.rectLabel = cache.rectPeak;
    const bool partial = m_bErased == 0 && m_bMarkerNew == 0 && frame.SameLayout(m_spectrumPrev);
    m_dirty = partial ? SpanRegion(m_spectrumPrev.vecSpans, frame.vecSpans, dc.Client()) |
                            m_spectrumPrev.rectLabel | frame.rectLabel
                      : QRegion(client);

    // The picture under the trace: put back from what the last paint with this grid kept, or
    // drawn on the whole client area and kept.
    if (gridKept) {
        cache.backdrop.Restore(m_canvas, m_dirty);
    } else {
        m_dirty = QRegion(client);
        if (m_bErased == 0) {
            painter.save();
            painter.resetTransform();
            painter.fillRect(client, Qt::black);
            painter.restore();
        }
        DrawFrequencyLines(dc, wlog);
        dc.SelectPen(m_penLevel);
        if (m_bLogView == 0) {
            const int step = static_cast<int>(k * 100040.0F);
            for (int y = 0; step > 0 && y <= kLogicalHeight; y += step) {
                dc.MoveTo(0, y);
                dc.LineTo(wlog, y);
            }
        } else {
            // The -20 dB floor, then 0, 20, 40, 60 and 80 dB; 100 dB is the top edge.
            dc.MoveTo(0, 40);
            dc.LineTo(wlog, 40);
            for (int v = 100000; v <= 340000; v += 60000) {
                const int y = static_cast<int>(static_cast<float>(v) * k + 40.0F);
                dc.MoveTo(0, y);
                dc.LineTo(wlog, y);
            }
        }
        cache.backdrop.Capture(m_canvas);
        cache.grid = frame;
        cache.font = painter.font();
        cache.rgbText = text;
        cache.rgbBack = back;
        MakeSpectrumScale(cache.scale, dc, wlog);
    }
    m_bErased = 0;

    // The trace needs no clip: every pixel of it lies in the strips of its own spans, which are
    // part of what this paint draws. What follows is clipped to that part.
    dc.SelectPen(m_penTrace);
    dc.Polyline(m_points.constData(), m_nCount);
    if (m_dirty != QRegion(client)) {
        painter.resetTransform();  // the clip is given in pixels
        painter.setClipRegion(m_dirty);
        dc.SetLogical(wlog, kLogicalHeight);
    }

    if (m_bMarker != 0) {
        dc.SetBkTransparent();
        dc.SelectPen(m_penMarker);
        TakeMarkerClick(dc, false);
        dc.MoveTo(m_ptMarker.x(), 0);
        dc.LineTo(m_ptMarker.x(), kLogicalHeight);
    }

    painter.save();
    painter.resetTransform();
    cache.peak.Draw(painter, m_dirty);
    cache.scale.Draw(painter, m_dirty);
    painter.restore();
    painter.setClipping(false);
    frame.ptMarker = m_ptMarker;  // where a click has put it
    m_spectrumPrev = std::move(frame);
}

void CGraph::DrawFilterShape(CPaintDc& dc) {
    const int wlog = m_nCount;
    dc.SetLogical(wlog, kLogicalHeight);
    // A response that is 0 dB everywhere has no depth to scale to: it is drawn flat on the
    // 0 dB line.
    const float c = m_paint.m_fFullScale != 0.0F ? 3960.0F / m_paint.m_fFullScale : 0.0F;

    dc.SelectPen(m_penGrid500);
    dc.SetBkColor(LabelBack());
    dc.SetTextColor(LabelText());
    dc.MoveTo(0, 3960);
    dc.LineTo(wlog, 3960);
    // 530 display units (53 dB of the response) below the 0 dB line.
    const int y60 = static_cast<int>(3960.0F - static_cast<float>(53 * m_paint.m_nUnit) * c);
    dc.MoveTo(0, y60);
    dc.LineTo(wlog, y60);

    dc.SelectPen(m_penTrace);
    for (int i = 0; i < m_nCount; ++i) {
        m_points[i] = QPoint(i, static_cast<int>(static_cast<float>(m_pValues[i]) * c + 3960.0F));
    }
    dc.Polyline(m_points.constData(), m_nCount);

    DrawFrequencyLines(dc, wlog);
    // The "0 dbV" and "-60dbV" labels and the kHz labels, over the trace.
    DrawFilterScale(dc, wlog, y60);
}

}  // namespace tessaly
