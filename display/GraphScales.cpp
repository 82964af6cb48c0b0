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
#include "display/PaintDc.h"

namespace tessaly {
namespace {

constexpr int kLogicalHeight = 4400;
constexpr int kMargin = 3;  ///< pixels between a label and its line or the edge

// The box of a label with its top-left corner at a pixel, moved inside the client area if it
// would leave it.
QRect LabelBox(const QFontMetrics& metrics, QPoint at, const QString& text, QSize client) {
    QRect box(at, QSize(metrics.horizontalAdvance(text) + 2, metrics.height()));
    if (box.right() >= client.width()) box.moveRight(client.width() - 1);
    if (box.bottom() >= client.height()) box.moveBottom(client.height() - 1);
    if (box.left() < 0) box.moveLeft(0);
    if (box.top() < 0) box.moveTop(0);
    return box;
}

void DrawLabel(QPainter& painter, QPoint at, const QString& text, QSize client) {
    const QRect box = LabelBox(QFontMetrics(painter.font()), at, text, client);
    painter.fillRect(box, LabelBack());
    painter.setPen(LabelText());
    painter.drawText(box.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
}

QString KhzText(int khz) { return QStringLiteral("%1 kHz").arg(khz); }

// The kHz labels of a view whose logical x runs from 0 Hz at 0 to fs/2 at wlog: right of each
// whole-kHz line inside the picture, along the top edge.
void DrawKhzLabels(CPaintDc& dc, int wlog) {
    const int h = kRateIn / 2;
    QPainter& painter = dc.Painter();
    const QSize client = dc.Client();
    std::vector<QPoint> at;
    for (int f = 1000; f < h; f += 1000) at.push_back(dc.LpToDp(QPoint(f * wlog / h, 0)));
    painter.save();
    painter.resetTransform();
    for (std::size_t i = 0; i < at.size(); ++i) {
        DrawLabel(painter, QPoint(at[i].x() + kMargin, kMargin), KhzText(static_cast<int>(i) + 1),
                  client);
    }
    painter.restore();
}

}  // namespace

void CGraph::DrawSpectrumScale(CPaintDc& dc, int wlog) {
    DrawKhzLabels(dc, wlog);
    if (m_bLogView == 0) return;
    // The level lines of a logarithmic record: -20 dB (the floor), then 0 to 80 dB in steps of
    // 20; each label right-aligned at the right edge, just above its line. The right end of the
    // spectrum is above the pass band, where the trace lies low.
    const float k = 4360.0F / m_paint.m_fFullScale;
    QPainter& painter = dc.Painter();
    const QSize client = dc.Client();
    const QFontMetrics metrics(painter.font());
    struct Level {
        int nDb;
        QPoint line;
    };
    std::vector<Level> levels{{-20, dc.LpToDp(QPoint(wlog, 40))}};
    for (int db = 0; db <= 80; db += 20) {
        const int y = static_cast<int>(static_cast<float>(3000 * db + 100000) * k + 40.0F);
        if (y > kLogicalHeight) break;
        levels.push_back({db, dc.LpToDp(QPoint(wlog, y))});
    }
    painter.save();
    painter.resetTransform();
    for (const Level& level : levels) {
        const QString text = QStringLiteral("%1 dB").arg(level.nDb);
        const int width = metrics.horizontalAdvance(text) + 2;
        DrawLabel(painter,
                  QPoint(client.width() - width - kMargin, level.line.y() - metrics.height() - 1),
                  text, client);
    }
    painter.restore();
}

void CGraph::DrawFilterScale(CPaintDc& dc, int wlog, int y60) {
    // The two reference labels go on top of the trace and the lines drawn before them.
    dc.SetBkColor(LabelBack());
    dc.SetTextColor(LabelText());
    dc.TextOut(20, 3960, QStringLiteral("0 dbV"));
    dc.TextOut(20, y60, QStringLiteral("-60dbV"));
    DrawKhzLabels(dc, wlog);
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

void CGraph::DrawWaterfallScale(QPainter& painter, QSize client) const {
    // Over the picture on the screen, not into the history: the waterfall paints one line at a
    // time and scrolls what is there, which would smear labels drawn into it.
    for (const auto& [at, text] : WaterfallLabels(QFontMetrics(painter.font()), client)) {
        DrawLabel(painter, at, text, client);
    }
}

QRegion CGraph::WaterfallScaleArea(QSize client) const {
    const QFontMetrics metrics(font());
    QRegion area;
    for (const auto& [at, text] : WaterfallLabels(metrics, client)) {
        area += LabelBox(metrics, at, text, client);
    }
    return area;
}

}  // namespace tessaly
