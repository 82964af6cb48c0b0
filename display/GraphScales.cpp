// The scales of the display's views: kHz labels on the frequency lines of the spectrum and the
// filter shape and along the waterfall's ruler, dB labels on the level lines of a logarithmic
// spectrum. Each is drawn last, on a filled box, so no trace or line covers it; the boxes stay
// inside the client area and away from the left of the spectrum, where the peak readout sits.
#include <QFontMetrics>
#include <QPainter>
#include <QString>
#include <vector>

#include "display/Graph.h"
#include "display/LabelColours.h"
#include "display/LabelSet.h"
#include "display/PaintDc.h"

namespace tessaly {
namespace {

constexpr int kLogicalHeight = 4400;
constexpr int kMargin = 3;  ///< pixels between a label and its line or the edge

QString KhzText(int khz) { return QStringLiteral("%1 kHz").arg(khz); }

// The kHz labels of a view whose logical x runs from 0 Hz at 0 to fs/2 at wlog: right of each
// whole-kHz line inside the picture, along the top edge.
void AddKhzLabels(CLabelSet& labels, CPaintDc& dc, int wlog) {
    const int h = kRateIn / 2;
    const QSize client = dc.Client();
    const QFont& font = dc.Painter().font();
    for (int f = 1000; f < h; f += 1000) {
        const QPoint at = dc.LpToDp(QPoint(f * wlog / h, 0));
        labels.Add(QPoint(at.x() + kMargin, kMargin), KhzText(f / 1000), client, font, LabelText(),
                   LabelBack());
    }
}

// Draws labels over the whole picture, in pixel coordinates.
void DrawLabels(CPaintDc& dc, const CLabelSet& labels) {
    QPainter& painter = dc.Painter();
    painter.save();
    painter.resetTransform();
    labels.Draw(painter, QRect(QPoint(0, 0), dc.Client()));
    painter.restore();
}

}  // namespace

void CGraph::MakeSpectrumScale(CLabelSet& labels, CPaintDc& dc, int wlog) const {
    labels.Clear();
    AddKhzLabels(labels, dc, wlog);
    if (m_bLogView == 0) return;
    // The level lines of a logarithmic record: -20 dB (the floor), then 0 to 80 dB in steps of
    // 20; each label right-aligned at the right edge, just above its line. The right end of the
    // spectrum is above the pass band, where the trace lies low.
    const float k = 4360.0F / m_paint.m_fFullScale;
    const QSize client = dc.Client();
    const QFont& font = dc.Painter().font();
    const QFontMetrics metrics(font);
    std::vector<std::pair<int, QPoint>> levels{{-20, dc.LpToDp(QPoint(wlog, 40))}};
    for (int db = 0; db <= 80; db += 20) {
        const int y = static_cast<int>(static_cast<float>(3000 * db + 100000) * k + 40.0F);
        if (y > kLogicalHeight) break;
        levels.emplace_back(db, dc.LpToDp(QPoint(wlog, y)));
    }
    for (const auto& [db, line] : levels) {
        const QString text = QStringLiteral("%1 dB").arg(db);
        const int width = metrics.horizontalAdvance(text) + 2;
        labels.Add(QPoint(client.width() - width - kMargin, line.y() - metrics.height() - 1), text,
                   client, font, LabelText(), LabelBack());
    }
}

void CGraph::DrawFilterScale(CPaintDc& dc, int wlog, int y60) {
    // The two reference labels go on top of the trace and the lines drawn before them.
    dc.SetBkColor(LabelBack());
    dc.SetTextColor(LabelText());
    dc.TextOut(20, 3960, QStringLiteral("0 dbV"));
    dc.TextOut(20, y60, QStringLiteral("-60dbV"));
    CLabelSet labels;
    AddKhzLabels(labels, dc, wlog);
    DrawLabels(dc, labels);
}

std::vector<std::pair<QPoint, QString>> CGraph::WaterfallLabels(const QFontMetrics& metrics,
                                                                QSize client) const {
    const int h = kRateIn / 2;
    std::vector<std::pair<QPoint, QString>> labels;
    for (int f = 1000; f < h; f += 1000) {
        if (m_bTimeVertical != 0) {
            // Frequency across: along the top edge, right of where the ruler's band begins.
            const int x = client.width() * f / h;
            labels.emplace_back(QPoint(x + kMargin, kMargin), KhzText(f / 1000));
        } else {
            // Frequency upward: along the left edge, just above the band's start.
            const int y = client.height() - client.height() * f / h;
            labels.emplace_back(QPoint(kMargin, y - metrics.height() - 1), KhzText(f / 1000));
        }
    }
    return labels;
}

const CLabelSet& CGraph::WaterfallScale(QSize client) {
    // Drawn over the picture on the screen, not into the history: the waterfall paints one line
    // at a time and scrolls what is there, which would smear labels drawn into it.
    const WaterfallScaleLayout layout{client, m_bTimeVertical != 0, font(), LabelText().rgb(),
                                      LabelBack().rgb()};
    if (m_waterfallScaleLayout != layout || m_waterfallScale.IsEmpty()) {
        m_waterfallScale.Clear();
        const QFont& f = layout.font;
        for (const auto& [at, text] : WaterfallLabels(QFontMetrics(f), client)) {
            m_waterfallScale.Add(at, text, client, f, LabelText(), LabelBack());
        }
        m_waterfallScaleLayout = layout;
    }
    return m_waterfallScale;
}

}  // namespace tessaly
