// The display window for operators who do not see it: its state in words as its accessible
// description (refreshed at most once a second while it changes), and a frequency cursor the
// keyboard moves over the spectrum, the waterfall and the filter response, spoken where it
// stands; Enter puts the band-stop at the cursor as a click there does.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "display/Graph.h"
#include "platform/access/AccessibleLineEdit.h"
#include "platform/access/Announcer.h"

namespace tessaly {
namespace {

constexpr int kTopHz = static_cast<int>(kRateIn / 2);
constexpr int kCursorStep = 10;       // Hz per arrow key
constexpr int kCursorPage = 100;      // Hz per Page Up or Down
constexpr int kSummaryMs = 1000;      // screen readers hear of a change at most once a second
constexpr int32_t kLogZero = 100000;  // display units of 0 dB in a logarithmic record
constexpr int32_t kLogFloor = 40000;  // the -20 dB floor
constexpr double kLogUnitsPerDb = 3000.0;

// The window: its title as its name, the summary as its description.
class CAccessibleGraph : public QAccessibleWidget {
  public:
    explicit CAccessibleGraph(CGraph* graph) : QAccessibleWidget(graph, QAccessible::Window) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description) {
            return static_cast<CGraph*>(widget())->AccessibleDescription();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* GraphFactory(const QString& /*key*/, QObject* object) {
    if (auto* graph = dynamic_cast<CGraph*>(object)) return new CAccessibleGraph(graph);
    return nullptr;
}

QString KindName(int kind) {
    switch (kind) {
        case kKindSpectrum:
            return QStringLiteral("Spectrum");
        case kKindWaterfall:
            return QStringLiteral("Waterfall");
        case kKindQuatro:
            return QStringLiteral("Four filters");
        case kKindFilterShape:
            return QStringLiteral("Filter response");
        default:
            return QStringLiteral("Display");
    }
}

QString DbWords(double db) { return QStringLiteral("%1 dB").arg(std::lround(db)); }

}  // namespace

void CGraph::SetUpAccess() {
    InstallAccessibility();
    QAccessible::installFactory(GraphFactory);
    setFocusPolicy(Qt::StrongFocus);
    m_pAnnouncer = new CAnnouncer(this);
    m_timerAccessible.setInterval(kSummaryMs);
    connect(&m_timerAccessible, &QTimer::timeout, this, &CGraph::RefreshAccessibleDescription);
    m_timerAccessible.start();
}

QString CGraph::LastAnnouncement() const { return m_pAnnouncer->Text(); }

QString CGraph::LevelWords(int hz) {
    std::lock_guard lock(m_dataLock);
    const DisplayRec* rec = m_pDispPool->q_DispReady.front();
    if (rec == nullptr || rec->nKind == kKindFilterShape || rec->nCount < 2) return {};
    const double binHz = kRateIn / (2.0 * rec->nCount - 2.0);
    const int bin = std::clamp(static_cast<int>(std::lround(hz / binHz)), 0, rec->nCount - 1);
    const int32_t v = rec->pValues[bin];
    if (rec->bLog) {
        if (v <= kLogFloor) return QStringLiteral("below -20 dB");
        return DbWords((v - kLogZero) / kLogUnitsPerDb);
    }
    // A linear record holds 1024 units per unit of magnitude; its level in the dB of the
    // logarithmic view is 20 log10(magnitude + 0.01).
    const double magnitude = std::fabs(v) / ((rec->nCount - 1) * 0.5);
    return DbWords(20.0 * std::log10(magnitude + 0.01));
}

QString CGraph::AccessibleSummary() {
    int kind = -1;
    int count = 0;
    double peakHz = 0.0;
    int32_t top = 0;
    int low = -1;
    int high = -1;
    {
        std::lock_guard lock(m_dataLock);
        if (const DisplayRec* rec = m_pDispPool->q_DispReady.front()) {
            kind = rec->nKind;
            count = rec->nCount;
            peakHz = m_scale.m_dPeakFreq;
            if (kind == kKindFilterShape && count > 1) {
                // The response's edges: where it comes within 6 dB (60 units) of its top.
                top = *std::max_element(rec->pValues, rec->pValues + count);
                for (int i = 0; i < count; ++i) {
                    if (rec->pValues[i] >= top - 60) {
                        if (low < 0) low = i;
                        high = i;
                    }
                }
            }
        }
    }
    if (kind < 0) return QStringLiteral("Display: nothing shown yet");
    QString words = KindName(kind) + QStringLiteral(": ");
    if (kind == kKindQuatro) {
        words += m_strDtmf.isEmpty() ? QStringLiteral("no DTMF keys")
                                     : QStringLiteral("DTMF keys %1").arg(m_strDtmf);
    } else if (kind == kKindFilterShape) {
        // The response holds the first half of the band filter's transform: point i is i
        // bins of fs / (2 count).
        const double binHz = kRateIn / (2.0 * count);
        words += QStringLiteral("edges %1 and %2 Hz")
                     .arg(std::lround(low * binHz))
                     .arg(std::lround(high * binHz));
    } else {
        const int hz = static_cast<int>(std::lround(peakHz));
        words += QStringLiteral("peak %1 Hz").arg(hz);
        const QString level = LevelWords(hz);
        if (!level.isEmpty()) words += ", " + level;
    }
    if (m_describeFilter) {
        const QString filter = m_describeFilter();
        if (!filter.isEmpty()) words += "; " + filter;
    }
    return words;
}

void CGraph::RefreshAccessibleDescription() {
    const QString words = AccessibleSummary();
    if (words == m_strAccessible) return;
    m_strAccessible = words;
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

QPoint CGraph::PixelOfFrequency(int hz) const {
    const double share = static_cast<double>(hz) / kTopHz;
    if (m_nKind == kKindWaterfall && m_bTimeVertical == 0) {
        // Frequency upward, 0 Hz at the bottom.
        return {0, static_cast<int>(std::lround((height() - 1) * (1.0 - share)))};
    }
    return {static_cast<int>(std::lround((width() - 1) * share)), 0};
}

void CGraph::MoveCursor(int hz) {
    m_nCursorHz = std::clamp(hz, 0, kTopHz);
    update();
    QString words = QStringLiteral("cursor %1 Hz").arg(m_nCursorHz);
    if (m_nKind == kKindSpectrum || m_nKind == kKindWaterfall) {
        const QString level = LevelWords(m_nCursorHz);
        if (!level.isEmpty()) words += ", " + level;
    }
    m_pAnnouncer->Announce(words);
}

void CGraph::keyPressEvent(QKeyEvent* event) {
    // Where the cursor starts: the strongest peak, to the nearest step.
    int start = m_nCursorHz;
    if (start < 0) {
        std::lock_guard lock(m_dataLock);
        start = static_cast<int>(std::lround(m_scale.m_dPeakFreq / kCursorStep)) * kCursorStep;
    }
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            MoveCursor(m_nCursorHz < 0 ? start : start - kCursorStep);
            break;
        case Qt::Key_Right:
        case Qt::Key_Up:
            MoveCursor(m_nCursorHz < 0 ? start : start + kCursorStep);
            break;
        case Qt::Key_PageDown:
            MoveCursor(start - kCursorPage);
            break;
        case Qt::Key_PageUp:
            MoveCursor(start + kCursorPage);
            break;
        case Qt::Key_Home:
            MoveCursor(0);
            break;
        case Qt::Key_End:
            MoveCursor(kTopHz);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_nCursorHz < 0) break;
            if (m_nKind == kKindSpectrum || m_nKind == kKindWaterfall) {
                // A click at the cursor's pixel: the next paint converts and reports it.
                m_bMarker = 1;
                m_bMarkerNew = 1;
                m_ptMarker = PixelOfFrequency(m_nCursorHz);
                Invalidate(true);
                m_pAnnouncer->Announce(QStringLiteral("band-stop to %1 Hz").arg(m_nCursorHz));
            } else {
                m_pAnnouncer->Announce(
                    QStringLiteral("The band-stop is set on the spectrum or the waterfall"));
            }
            break;
        case Qt::Key_Escape:
            m_nCursorHz = -1;
            m_bMarker = 0;
            Invalidate(true);
            m_pAnnouncer->Announce(QStringLiteral("cursor off"));
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void CGraph::DrawKeyboardCursor(QPainter& painter) const {
    if (m_nCursorHz < 0 || m_nKind == kKindQuatro) return;
    const QPoint at = PixelOfFrequency(m_nCursorHz);
    const bool across = m_nKind == kKindWaterfall && m_bTimeVertical == 0;
    QPen pen(Qt::white, 0, Qt::DashLine);
    pen.setCosmetic(true);
    painter.save();
    painter.setPen(pen);
    if (across) {
        painter.drawLine(0, at.y(), width(), at.y());
    } else {
        painter.drawLine(at.x(), 0, at.x(), height());
    }
    // Its frequency beside it, white on black.
    const QString text = QStringLiteral("%1 Hz").arg(m_nCursorHz);
    const QFontMetrics metrics = painter.fontMetrics();
    QRect box(0, 0, metrics.horizontalAdvance(text) + 4, metrics.height());
    if (across) {
        box.moveBottomRight(QPoint(width() - 4, at.y() - 2));
    } else {
        box.moveTopLeft(QPoint(at.x() + 3, height() / 2));
        if (box.right() >= width()) box.moveRight(at.x() - 3);
    }
    painter.fillRect(box, Qt::black);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

}  // namespace tessaly
