// The spectrum scope (kind 0) and the filter-shape view (kind 5).
//
// Both draw a curve over frequency on an erased client area, in logical units: x one unit per
// bin (spectrum, 2049 wide) or per response point (filter shape, 512 wide) up to fs/2 at the
// right edge, y from 0 at the bottom to 4400 at the top.
#include <QString>
#include <cmath>

#include "display/Graph.h"
#include "display/PaintDc.h"

namespace tessaly {
namespace {

constexpr int kLogicalHeight = 4400;
const QColor kLabelText(200, 255, 128);
const QColor kLabelBack(100, 100, 255);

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

    dc.SelectPen(m_penTrace);
    for (int i = 0; i < m_nCount; ++i) {
        m_points[i] = QPoint(i, static_cast<int>(static_cast<float>(m_pValues[i]) * k + 40.0F));
    }
    dc.Polyline(m_points.constData(), m_nCount);

    if (m_bMarker != 0) {
        dc.SetBkTransparent();
        dc.SelectPen(m_penMarker);
        TakeMarkerClick(dc, false);
        dc.MoveTo(m_ptMarker.x(), 0);
        dc.LineTo(m_ptMarker.x(), kLogicalHeight);
    }

    dc.SetBkColor(kLabelBack);
    dc.SetTextColor(kLabelText);
    const long long hz = std::llround(std::fabs(m_paint.m_dPeakFreq));
    dc.TextOut(30, 1040, QStringLiteral("peak %1 Hz").arg(hz));

    DrawSpectrumScale(dc, wlog);
}

void CGraph::DrawFilterShape(CPaintDc& dc) {
    const int wlog = m_nCount;
    dc.SetLogical(wlog, kLogicalHeight);
    // A response that is 0 dB everywhere has no depth to scale to: it is drawn flat on the
    // 0 dB line.
    const float c = m_paint.m_fFullScale != 0.0F ? 3960.0F / m_paint.m_fFullScale : 0.0F;

    dc.SelectPen(m_penGrid500);
    dc.SetBkColor(kLabelBack);
    dc.SetTextColor(kLabelText);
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
