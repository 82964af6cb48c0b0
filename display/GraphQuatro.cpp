// The four-filter strip chart (kind 2) and its DTMF key decision.
//
// Each paint adds one column to four traces, each in its own horizontal band, sweeping from
// left to right over 256 * X columns; the levels are those of four single bins, either F1..F4 or,
// with "&DTMF", the four DTMF row tones, and then the column tones decide the key as well. Only
// the new segments and the keys' label change between grids, and only they go to the screen.
#include <QString>
#include <algorithm>

#include "display/Dtmf.h"
#include "display/Graph.h"
#include "display/LabelColours.h"
#include "display/PaintDc.h"

namespace tessaly {
namespace {

constexpr int kLogicalHeight = 4400;
constexpr int32_t kDtmfThreshold = 450000;  ///< display units a tone must exceed

// 1..4 for the strongest of the levels above the threshold (the lowest on a tie), else 0.
int StrongestTone(const std::array<int32_t, 4>& levels) {
    int tone = 0;
    for (int j = 0; j < 4; ++j) {
        if (levels[j] > kDtmfThreshold && (tone == 0 || levels[j] > levels[tone - 1])) {
            tone = j + 1;
        }
    }
    return tone;
}

}  // namespace

char DecideDtmfKey(const std::array<int32_t, 4>& rows, const std::array<int32_t, 4>& cols) {
    const int row = StrongestTone(rows);
    const int col = StrongestTone(cols);
    if (row == 0 || col == 0) return 'x';  // no key
    return kDtmfKeys[4 * (row - 1) + (col - 1)];
}

void CGraph::DrawQuatro(CPaintDc& dc) {
    const CQuatroSettings cfg = m_pSettings->Quatro();
    const int X = std::max(static_cast<int>(cfg.m_fScaleX), 1);
    const int wlog = 256 * X;
    dc.SetLogical(wlog, kLogicalHeight);
    const float k = 4360.0F / m_paint.m_fFullScale;
    const int step = static_cast<int>(k * 100040.0F);
    const float binWidth = static_cast<float>(kRateIn) / static_cast<float>(m_paint.m_nFftLen);

    // A fresh grid at the start of a sweep and after an erase.
    if (m_history.m_nQuatroCol == 0 || m_bErased != 0) {
        m_dirty = QRect(QPoint(0, 0), dc.Client());
        if (m_history.m_nQuatroCol == 0) m_strDtmf.clear();
        dc.SelectPen(m_penLevel);
        dc.SetTextColor(LabelText());
        dc.SetBkColor(QColor(0, 0, 0));
        for (int i = 0; step > 0 && i * step <= kLogicalHeight; ++i) {
            const int y = i * step;
            dc.MoveTo(0, y);
            dc.LineTo(wlog, y);
            if (i < 4) dc.TextOut(wlog - 12 * X, y + 300, QString::number(cfg.m_nQuatroFreq[i]));
        }
        dc.SetBkColor(LabelBack());
        dc.SetTextColor(LabelText());
        if (cfg.m_chkDtmf != 0) {
            dc.TextOut(static_cast<int>(static_cast<float>(wlog) - 12.0F * cfg.m_fScaleX), 4300,
                       QStringLiteral("DTMF"));
        }
        if (m_bErased != 0) {
            m_bErased = 0;
            return;
        }
    }

    // Bins beyond the record (a frequency above fs/2) read its last value.
    auto level = [&](int freq) {
        const int bin = static_cast<int>(static_cast<float>(freq) / binWidth);
        return m_pValues[std::clamp(bin, 0, m_nCount - 1)];
    };
    std::array<int32_t, 4> levels{};
    if (cfg.m_chkDtmf == 0) {
        for (int j = 0; j < 4; ++j) levels[j] = level(cfg.m_nQuatroFreq[j]);
    } else {
        std::array<int32_t, 4> cols{};
        for (int j = 0; j < 4; ++j) {
            levels[j] = level(kDtmfRows[j]);
            cols[j] = level(kDtmfCols[j]);
        }
        const char key = DecideDtmfKey(levels, cols);
        if (key != m_history.m_chLastKey && key != 'x') m_strDtmf.append(QLatin1Char(key));
        m_history.m_chLastKey = key;
    }

    const std::array<const QPen*, 4> pens{&m_penTrace, &m_penGrid1k, &m_penGrid500, &m_penTrace};
    for (int j = 0; j < 4; ++j) {
        dc.SelectPen(*pens[j]);
        const double y = static_cast<float>(levels[j]) * k * cfg.m_fScaleY * 0.25;
        const QPoint next(m_history.m_nQuatroCol, static_cast<int>(y + (j * step + 10)));
        dc.MoveTo(m_history.m_ptQuatroPrev[j].x(), m_history.m_ptQuatroPrev[j].y());
        dc.LineTo(next.x(), next.y());
        m_dirty |= dc.LinePixels(m_history.m_ptQuatroPrev[j], next);
        m_history.m_ptQuatroPrev[j] = next;
    }

    // The end of a sweep: clear the keys and have the next paint start a fresh grid. A sweep
    // shortened by a new setting ends at once rather than running past the right edge.
    if (++m_history.m_nQuatroCol >= wlog) {
        m_strDtmf.clear();
        m_history.m_nQuatroCol = 0;
        for (QPoint& pt : m_history.m_ptQuatroPrev) pt.setX(0);
        Invalidate(true);
    }

    dc.SetBkColor(LabelBack());
    dc.SetTextColor(LabelText());
    if (const QRect keys = dc.TextOut(10, 1040, m_strDtmf); !keys.isEmpty()) m_dirty |= keys;
}

}  // namespace tessaly
