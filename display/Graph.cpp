#include "display/Graph.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

#include "display/PaintDc.h"
#include "platform/threads/UiCall.h"

namespace tessaly {
namespace {

// Rows of the client image copied to the screen at a time (see paintEvent).
constexpr int kCopyBand = 64;

// Truncation toward zero into the display's integer range; values beyond it (or not numbers)
// cannot come from a measured spectrum, and are held at the ends rather than wrapped.
int32_t ToUnits(double v) {
    if (v > -2147483648.0 && v < 2147483648.0) return static_cast<int32_t>(v);
    if (v > 0) return std::numeric_limits<int32_t>::max();
    if (v < 0) return std::numeric_limits<int32_t>::min();
    return 0;
}

QPen CosmeticPen(QColor colour, Qt::PenStyle style = Qt::SolidLine) {
    QPen pen(colour, 0, style);
    pen.setCosmetic(true);
    return pen;
}

}  // namespace

CGraph::CGraph(CDisplayHistory& history, CBuffpool* pool, CDisplayMeasure measure)
    : QWidget(nullptr),
      m_history(history),
      m_pPool(pool),
      m_measure(std::move(measure)),
      m_pDispPool(std::make_unique<CBuffpoolDisplay>()) {
    m_points.resize(kDisplayValues);
    // Sized from the screen width: as wide as the screen less 25 pixels, a third as high.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int width = (screen != nullptr ? screen->geometry().width() : 1024) - 25;
    const int height = static_cast<int>(width / std::numbers::pi + 25);
    setWindowTitle(QStringLiteral("Kernel"));
    setGeometry(0, 0, std::max(width, 1), std::max(height, 1));
    setWindowIcon(QGuiApplication::windowIcon());
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(
        Qt::WA_DeleteOnClose);  // the window goes with its closing; the dialog makes a new one
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    MakeRulers();

    m_penTrace = CosmeticPen(QColor(0, 255, 0));
    m_penGrid1k = CosmeticPen(QColor(255, 0, 128));
    m_penGrid500 = CosmeticPen(QColor(255, 175, 0));
    m_penLevel = CosmeticPen(QColor(0, 175, 128));
    m_penMarker = CosmeticPen(QColor(255, 255, 0), Qt::DotLine);

    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &CGraph::PaintForScreen);

    SetUpAccess();

    m_bThreadRun = 1;
    if (m_pPool != nullptr) m_hThread = std::thread([this] { DisplayThread(); });
}

CGraph::~CGraph() {
    StopThread();
    if (m_onNewDisplay) m_onNewDisplay(m_nKind);
}

void CGraph::SetFeed(int kind, int log, int window) {
    m_nFeedKind = kind;
    m_bFeedLog = log;
    m_nFeedWindow = window;
}

void CGraph::Wake() { m_hWake.Set(); }

void CGraph::SetWaterfallOptions(int scroll, int horizontal) {
    m_bScroll = scroll;
    m_bTimeVertical = horizontal == 0 ? 1 : 0;
}

int CGraph::OnGraphRefresh(int /*wParam*/, int /*lParam*/) {
    Invalidate(true);
    return 1;
}

void CGraph::SetSettings(const IDisplaySettings* settings) {
    m_pSettings = settings != nullptr ? settings : &m_defaultSettings;
}

void CGraph::SetAfcFreqHook(std::function<void(int, int)> hook) { m_onAfcFreq = std::move(hook); }

void CGraph::SetNewDisplayHook(std::function<void(int)> hook) { m_onNewDisplay = std::move(hook); }

int CGraph::RingLines(bool rows) const {
    const QScreen* s = screen();
    if (s == nullptr) s = QGuiApplication::primaryScreen();
    const QSize size = s != nullptr ? s->geometry().size() : QSize(kHistoryLines, kHistoryLines);
    return std::clamp(rows ? size.height() : size.width(), 1, kHistoryLines);
}

// ---------------------------------------------------------------------------------------------
// Repaint requests and UpdateData

void CGraph::Invalidate(bool erase) {
    if (erase) m_bEraseWanted = true;
    m_bPaintWanted = true;
    if (IsUiThread()) {
        update();
    } else if (!m_bPostPending.exchange(true)) {
        // A plain event carries nothing across threads but the request itself (the flags above
        // are atomics); Qt drops it with the window if the window goes first.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }
}

void CGraph::customEvent(QEvent*) {
    m_bPostPending = false;
    PaintForScreen();
}

void CGraph::PaintForScreen() {
    // New spectra come about 16 times a second; a burst of them (a busy machine catching up)
    // is drawn once per frame of the screen, never faster than it can show them.
    const QScreen* s = screen();
    const double hz = s != nullptr && s->refreshRate() > 1.0 ? s->refreshRate() : 60.0;
    const auto frame = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / hz));
    const auto now = std::chrono::steady_clock::now();
    if (now - m_tLastPaint < frame) {
        if (!m_frameTimer.isActive()) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(frame - (now - m_tLastPaint));
            m_frameTimer.start(static_cast<int>(wait.count()) + 1);
        }
        return;
    }
    m_tLastPaint = now;
    PaintPending();
    // Only the part that changed goes to the screen: the waterfall's new line, the four-filter
    // view's new segments, the spectrum's strips around its trace.
    QRegion send = m_dirty;
    if (!m_rectScrolled.isNull()) {
        // The scrolling waterfall: the screen moves what it shows as the image moved it (the
        // window system copies it in place) and is sent the rest: the new line, written at the
        // edge before the move, now stands on the edge and on the line after it. The kHz labels,
        // drawn over the picture on the screen only, moved with it: both places are drawn again.
        const QPoint step = m_bTimeVertical != 0 ? QPoint(0, 1) : QPoint(1, 0);
        scroll(step.x(), step.y(), m_rectScrolled);
        send -= QRegion(m_rectScrolled.translated(step) & m_rectScrolled);
        send += QRect(m_rectScrolled.topLeft(), m_bTimeVertical != 0
                                                    ? QSize(m_rectScrolled.width(), 2)
                                                    : QSize(2, m_rectScrolled.height()));
        const QRegion& labels = WaterfallScale(size()).Area();
        send += labels | labels.translated(step);
    }
    if (!send.isEmpty()) update(send);
}

void CGraph::UpdateData(const double* values, int count, int kind, int log) {
    if (values == nullptr || count < 2 || count > kDisplayValues) return;
    bool dropped = false;
    {
        std::lock_guard lock(m_dataLock);
        if (DisplayRec* ready = m_pDispPool->q_DispReady.TakeFront()) {
            m_pDispPool->q_DispFree.push_back(ready);
        }
        DisplayRec* rec = m_pDispPool->q_DispFree.TakeFront();
        if (rec == nullptr) {
            dropped = true;
        } else {
            rec->nKind = kind;
            rec->nCount = count;
            rec->bLog = log > 0;

            // Peak: the lowest index of the largest value (of the largest magnitude when linear).
            int peak = 0;
            double best = log != 0 ? values[0] : std::fabs(values[0]);
            for (int k = 1; k < count; ++k) {
                const double v = log != 0 ? values[k] : std::fabs(values[k]);
                if (v > best) {
                    best = v;
                    peak = k;
                }
            }
            m_scale.m_dPeakFreq = double(peak) * kRateIn / (2.0 * count - 2.0);
            if (kind == kKindFilterShape) {
                m_scale.m_fFullScale = static_cast<float>(10.0 * best);
                m_scale.m_nUnit = 10;
            } else {
                m_scale.m_fFullScale = 400000.0F;
                m_scale.m_nUnit = 1;
            }
            m_scale.m_bNewData = 1;

            int32_t* out = rec->pValues;
            if (kind == kKindFilterShape) {
                for (int k = 0; k < count; ++k) out[k] = ToUnits(10.0 * values[k]);
            } else if (log > 0) {
                for (int k = 0; k < count; ++k) {
                    out[k] = values[k] > -20.0 ? ToUnits(3000.0 * values[k] + 100000.0) : 40000;
                }
            } else {
                const double unit = (count - 1) * 0.5;
                for (int k = 0; k < count; ++k) out[k] = ToUnits(unit * values[k]);
            }
            m_scale.m_nFftLen = 2 * count - 2;
            m_pDispPool->q_DispReady.push_back(rec);
        }
    }
    if (dropped) {
        // No record to fill: the update is dropped and the window shows what it has, erased.
        Invalidate(true);
        if (IsUiThread()) repaint();
        return;
    }
    // Kinds 1 and 2 draw on top of the picture and the spectrum erases what it redraws; a
    // change of kind always erases once.
    Invalidate(kind == kKindFilterShape);
    if (m_history.m_nLastKind.exchange(kind) != kind) Invalidate(true);
}

// ---------------------------------------------------------------------------------------------
// Painting

bool CGraph::TakeRecord() {
    std::lock_guard lock(m_dataLock);
    const DisplayRec* rec = m_pDispPool->q_DispReady.front();
    if (rec == nullptr) return false;
    m_nKind = rec->nKind;
    m_nCount = rec->nCount;
    m_bLogView = rec->bLog ? 1 : 0;
    std::copy_n(rec->pValues, rec->nCount, m_values.begin());
    m_paint = m_scale;
    // The waterfall uses up the news of fresh data when it adds a line, that is in every paint
    // of its own that does not follow an erase.
    if (m_nKind == kKindWaterfall && m_bErased == 0) m_scale.m_bNewData = 0;
    return true;
}

void CGraph::PaintPending() {
    m_dirty = QRegion();
    m_rectScrolled = QRect();
    if (!m_bPaintWanted.exchange(false)) return;
    bool erase = m_bEraseWanted.exchange(false);
    const QSize client = size();
    if (m_canvas.size() != client) {
        m_canvas = QImage(client, QImage::Format_RGB32);
        erase = true;
    }
    if (erase) {
        m_bErased = 1;
        m_scrollRing.Reset();
        m_canvas.fill(Qt::black);
        m_dirty = m_canvas.rect();
    }
    if (m_canvas.isNull() || !TakeRecord()) return;
    // The filter shape draws the whole client area; the other views name the part they change.
    if (m_nKind == kKindFilterShape || m_bErased != 0) m_dirty = m_canvas.rect();
    if (m_nKind != kKindSpectrum) m_spectrumPrev.bValid = false;
    if (m_nKind != kKindWaterfall && m_scrollRing.IsActive()) {
        m_scrollRing.Flatten(m_canvas, m_scrollRing.Part());
        m_scrollRing.Reset();
    }

    CPaintDc dc(m_canvas, font());
    dc.SelectPen(m_penTrace);
    switch (m_nKind) {
        case kKindSpectrum:
            DrawSpectrum(dc);
            break;
        case kKindFilterShape:
            DrawFilterShape(dc);
            break;
        case kKindWaterfall:
            DrawWaterfall(dc, m_bTimeVertical != 0);
            break;
        case kKindQuatro:
            DrawQuatro(dc);
            break;
        default:
            break;
    }
}

const QImage& CGraph::Canvas() const {
    if (m_scrollRing.IsActive()) m_scrollRing.Flatten(m_canvas, m_scrollRing.Part());
    return m_canvas;
}

void CGraph::paintEvent(QPaintEvent* event) {
    // A paint the screen asked for itself (shown, uncovered, resized, grabbed) runs what is
    // pending first; the part it changes beyond this event's region comes with the next paint.
    PaintPending();
    const QRect area = event->rect();
    if (const QRegion beyond = m_dirty.subtracted(event->region()); !beyond.isEmpty()) {
        update(beyond);
    }
    QPainter painter(this);
    if (m_canvas.size() == size()) {
        // Part by part, in bands of rows few enough that the painter copies them itself: given
        // more, it shares its spans of the copy out to Qt's thread pool, whose wake-ups cost
        // more than the copy.
        for (const QRect& part : event->region()) {
            for (int y = part.top(); y <= part.bottom(); y += kCopyBand) {
                const QRect band(part.left(), y, part.width(),
                                 std::min(kCopyBand, part.bottom() + 1 - y));
                if (!m_scrollRing.IsActive()) {
                    painter.drawImage(band, m_canvas, band);
                    continue;
                }
                // The scrolling waterfall's moving part comes from its ring.
                for (const QRect& still : QRegion(band).subtracted(m_scrollRing.Part())) {
                    painter.drawImage(still, m_canvas, still);
                }
                m_scrollRing.Draw(painter, band);
            }
        }
        if (m_nKind == kKindWaterfall) WaterfallScale(size()).Draw(painter, event->region());
        DrawKeyboardCursor(painter);
    } else {
        painter.fillRect(area, Qt::black);
    }
}

void CGraph::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Invalidate(true);
}

bool CGraph::TakeMarkerClick(CPaintDc& dc, bool binIsY) {
    if (m_bMarkerNew == 0) return false;
    m_ptMarker = dc.DpToLp(m_ptMarker);
    m_bMarkerNew = 0;
    const int bin = binIsY ? m_ptMarker.y() : m_ptMarker.x();
    const int other = binIsY ? m_ptMarker.x() : m_ptMarker.y();
    if (m_onAfcFreq) m_onAfcFreq(bin, other);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Mouse and closing

void CGraph::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (m_nKind != kKindQuatro) {
            m_bMarker = 1;
            m_bMarkerNew = 1;
            m_ptMarker = event->position().toPoint();
        }
    } else if (event->button() == Qt::RightButton) {
        m_bMarker = 0;
    }
    QWidget::mousePressEvent(event);
}

void CGraph::closeEvent(QCloseEvent* event) {
    StopThread();
    QWidget::closeEvent(event);
}

void CGraph::StopThread() {
    m_bThreadRun = 0;
    // Woken, the thread sees its run flag at once instead of at its next 100 ms poll: the engine
    // goes on filling q_display meanwhile, and a closed window is replaced only after this.
    // It never waits for this thread, so joining ends in bounded time; there is nothing that
    // could need a forced end.
    m_hWake.Set();
    if (m_hThread.joinable()) m_hThread.join();
}

// ---------------------------------------------------------------------------------------------
// The display thread

void CGraph::DisplayThread() {
    CDisplayAnalyser analyser(m_measure);  // the transform plan lives as long as the thread
    bool end = false;
    while (!end) {
        const bool signalled = m_hWake.Wait(100);
        if (m_bThreadRun.load() == 0) end = true;
        if (!signalled || end) continue;
        // A block is taken off q_display before it is worked on, so the pool's recovery (which
        // drains q_display) can never hand the same block out twice.
        while (AudioBuff* block = m_pPool->q_display.TakeFront()) {
            const int n = std::min<int>(block->hdr.dwBufferLength / 2, kDisplayFftSize);
            const double* magnitudes = analyser.Analyse(block->Samples(), n, m_nFeedWindow.load());
            const int kind = m_nFeedKind.load();
            if (kind >= kKindSpectrum && kind <= kKindQuatro) {
                UpdateData(magnitudes, kDisplayValues, kind, m_bFeedLog.load());
            }
            m_pPool->q_PoolBig.push_back(block);
            if (m_bThreadRun.load() == 0) break;
        }
    }
    while (AudioBuff* block = m_pPool->q_display.TakeFront()) m_pPool->q_PoolBig.push_back(block);
}

}  // namespace tessaly
