// The display window: spectrum scope, waterfall, four-filter strip chart and filter shape.
//
// Threads. The processing thread puts finished 2048-sample blocks on q_display and calls
// SetFeed and Wake. The window's own display thread windows and transforms each block, measures
// it and hands the magnitudes to UpdateData, then returns the block to q_PoolBig. The main
// dialog calls UpdateData on the user-interface thread with the filter's response (kind 5).
// Everything that touches Qt widgets, the off-screen client image and the view state runs on
// the user-interface thread.
//
// Hand-over. UpdateData fills a display record and the scale values under m_dataLock and asks
// for a repaint; off the user-interface thread the request is posted to it. A paint copies the
// newest record and the scale values under the same lock and draws from its copy, so it never
// sees a record or a scale half written.
//
// Painting. The window keeps an off-screen image of its client area. A repaint asked for "with
// erasing" fills it black first; one without erasing draws on top of what it holds, which is how
// the waterfall and the four-filter view add one line or column per spectrum. The spectrum
// scope erases and redraws only the strips where its trace was or now is. The widget then
// shows the part of the image that changed.
#pragma once

#include <QFontMetrics>
#include <QImage>
#include <QPen>
#include <QPoint>
#include <QPolygon>
#include <QRegion>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "display/DisplayAnalyser.h"
#include "display/DisplayHistory.h"
#include "display/DisplaySettings.h"
#include "display/LabelSet.h"
#include "display/RowBackdrop.h"
#include "display/ScrollRing.h"
#include "engine/BuffPool.h"
#include "platform/threads/AutoEvent.h"

namespace tessaly {

class CAnnouncer;
class CPaintDc;

constexpr int kHistoryLines = 2049;  ///< waterfall history: lines kept, bins per line
constexpr int kKindSpectrum = 0;
constexpr int kKindWaterfall = 1;
constexpr int kKindQuatro = 2;
constexpr int kKindFilterShape = 5;

/// The 256 waterfall colours, built once.
const std::array<QRgb, 256>& WaterfallPalette();
/// The palette entry of a display value in the waterfall.
int WaterfallIndex(int32_t value);
/// The colour of a display value in the waterfall.
QRgb WaterfallColour(int32_t value);

/// The DTMF key for four row levels and four column levels, or 'x' when no key sounds.
char DecideDtmfKey(const std::array<int32_t, 4>& rows, const std::array<int32_t, 4>& cols);

class CGraph : public QWidget {
  public:
    /// Makes the hidden window and starts its display thread. history is what the display
    /// remembers across windows (its owner keeps it alive longer than the window); pool is the
    /// buffer pool whose q_display the display thread serves (null: no display thread, for
    /// tools and tests that analyse and paint themselves); measure is the meter and the engine
    /// settings the display thread measures with (the engine's meter, whose slot 1 the dialog
    /// reads for "Max" and clicks, and its "log" and averaging parameters; without them the
    /// window measures with a meter of its own at the factory settings).
    CGraph(CDisplayHistory& history, CBuffpool* pool, CDisplayMeasure measure = {});
    ~CGraph() override;
    CGraph(const CGraph&) = delete;
    CGraph& operator=(const CGraph&) = delete;

    // ---- feed from the processing thread ----
    /// Stores the display selection, the logarithmic flag and the window function that go
    /// with the blocks now on q_display. Any thread.
    void SetFeed(int kind, int log, int window);
    /// Wakes the display thread. Any thread.
    void Wake();

    // ---- operations for the main dialog (user-interface thread) ----
    /// Takes count values of the given kind into the next display record and asks for the
    /// repaint that kind needs. Display thread (kinds 0-2) or user-interface thread (kind 5).
    void UpdateData(const double* values, int count, int kind, int log);
    /// "Scroll" and "Horizontal" of the waterfall.
    void SetWaterfallOptions(int scroll, int horizontal);
    int WaterfallScroll() const { return m_bScroll; }
    int WaterfallHorizontal() const { return m_bTimeVertical == 0 ? 1 : 0; }
    /// Repaint with erasing (after "General setup"); returns 1.
    int OnGraphRefresh(int wParam, int lParam);
    /// The configuration the four-filter view reads; null gives the factory defaults.
    void SetSettings(const IDisplaySettings* settings);
    /// Called with the clicked bin (wParam) and the other logical coordinate (lParam) when a
    /// view with a marker takes a new click.
    void SetAfcFreqHook(std::function<void(int wParam, int lParam)> hook);
    /// Called with the last kind drawn while the window is being destroyed.
    void SetNewDisplayHook(std::function<void(int lastKind)> hook);

    int m_bShown = 0;  ///< set by the main dialog when it first shows the window

    // ---- painting (user-interface thread) ----
    /// Runs the paint that repaint requests have asked for, into the off-screen client image.
    /// The widget's paint event calls it; tools and tests call it to paint without a screen.
    void PaintPending();
    /// The off-screen client image as the last paint left it.
    const QImage& Canvas() const;
    /// The part of the client image the last PaintPending changed (empty when it changed
    /// nothing): all the screen has to be sent.
    const QRegion& Changed() const { return m_dirty; }
    /// True while a repaint has been asked for and not run yet.
    bool PaintWanted() const { return m_bPaintWanted.load(); }
    /// The keys decoded in the current four-filter sweep.
    const QString& DtmfText() const { return m_strDtmf; }
    /// The kind of the record drawn last.
    int Kind() const { return m_nKind; }
    /// Lines the waterfall ring keeps in the given orientation: the screen's height (rows) or
    /// width (columns), at most 2049.
    int RingLines(bool rows) const;

    /// Stops the display thread (bounded by its 100 ms poll); every block still waiting on
    /// q_display goes back to q_PoolBig. Safe to call more than once.
    void StopThread();

    // ---- for screen readers and the keyboard (display/GraphAccess.cpp) ----
    /// What the window shows, in words: the view, its strongest peak with its level and the
    /// band filter's settings ("Spectrum: peak 1000 Hz, -12 dB; pass 300 to 2700 Hz; stop
    /// off"); the four-filter view's keys; the filter response's edges.
    QString AccessibleSummary();
    /// The summary as screen readers were last given it: the window's accessible description,
    /// taken afresh at most once a second while it changes.
    const QString& AccessibleDescription() const { return m_strAccessible; }
    /// Takes the summary afresh and tells screen readers when it changed (its timer's work).
    void RefreshAccessibleDescription();
    /// The band filter's settings in words, for the summary (the main dialog's).
    void SetFilterDescriber(std::function<QString()> describe) {
        m_describeFilter = std::move(describe);
    }
    /// The keyboard's frequency cursor in Hz; -1 while none is shown.
    int CursorHz() const { return m_nCursorHz; }
    /// What the window last had the screen reader say (the cursor, the band-stop).
    QString LastAnnouncement() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    /// The frequency cursor: arrows and Page Up/Down move it, Home and End take it to the ends,
    /// Enter puts the band-stop there as a click does, Escape takes it and the marker away as a
    /// right click does.
    void keyPressEvent(QKeyEvent* event) override;
    /// The repaint request posted by Invalidate from another thread.
    void customEvent(QEvent* event) override;
    /// Paints what is pending into the client image now, unless the last paint is less than
    /// a screen frame ago (then a timer brings it at the next frame), and has the screen show
    /// the part that changed.
    void PaintForScreen();

  private:
    /// The scale values of the last update, written by UpdateData and copied by painting.
    struct Scale {
        float m_fFullScale = 400000.0F;
        int m_nUnit = 1;
        double m_dPeakFreq = 0.0;
        int m_nFftLen = kDisplayFftSize;
        int m_bNewData = 0;
    };

    void Invalidate(bool erase);
    void DisplayThread();
    bool TakeRecord();

    void DrawSpectrum(CPaintDc& dc);
    void DrawFilterShape(CPaintDc& dc);
    void DrawFrequencyLines(CPaintDc& dc, int wlog);
    // The views' scales (kHz and dB labels), drawn over each view's picture.
    void MakeSpectrumScale(CLabelSet& labels, CPaintDc& dc, int wlog) const;
    void DrawFilterScale(CPaintDc& dc, int wlog, int y60);
    /// The waterfall's labels for a client area of that size, made again when it or the
    /// orientation or the font has changed.
    const CLabelSet& WaterfallScale(QSize client);
    /// The waterfall's kHz labels: where each goes and what it says.
    std::vector<std::pair<QPoint, QString>> WaterfallLabels(const QFontMetrics& metrics,
                                                            QSize client) const;
    /// The waterfall in rows (a line is a row) or columns (a line is a column).
    void DrawWaterfall(CPaintDc& dc, bool rows);
    void DrawWaterfallMarker(CPaintDc& dc, bool rows, int ring, int bins);
    void DrawQuatro(CPaintDc& dc);
    /// Converts a pending click under the current mapping and reports it (views with a marker).
    bool TakeMarkerClick(CPaintDc& dc, bool binIsY);
    void MakeRulers();
    void SetUpAccess();
    void MoveCursor(int hz);
    /// The cursor's line and frequency over the picture on the screen.
    void DrawKeyboardCursor(QPainter& painter) const;
    /// The pixel of the client area that stands for a frequency in the view shown.
    QPoint PixelOfFrequency(int hz) const;
    /// The level at a frequency of the newest spectrum, in words ("-12 dB"); empty without one.
    QString LevelWords(int hz);
    void WriteHistoryLine(bool rows, int line, int bins);
    void EnsureHistory();

    CDisplayHistory& m_history;
    CBuffpool* m_pPool;
    CDisplayMeasure m_measure;  ///< read only by the display thread once it runs
    std::unique_ptr<CBuffpoolDisplay> m_pDispPool;
    CAutoEvent m_hWake;

    // Shared between UpdateData and painting, under m_dataLock.
    std::mutex m_dataLock;
    Scale m_scale;

    // Feed values, written by the processing thread, read by the display thread.
    std::atomic<int> m_nFeedKind{1};
    std::atomic<int> m_bFeedLog{0};
    std::atomic<int> m_nFeedWindow{0};

    // Repaint requests, from any thread.
    std::atomic<bool> m_bPaintWanted{false};
    std::atomic<bool> m_bEraseWanted{false};
    std::atomic<bool> m_bPostPending{false};

    // The display thread.
    std::atomic<int> m_bThreadRun{1};
    std::thread m_hThread;

    // Painting state: user-interface thread only.
    // The client image. Mutable: while the waterfall scrolls, the moving part of its picture
    // lives in m_scrollRing, and Canvas() writes it back for whoever reads the image.
    mutable QImage m_canvas;
    CScrollRing m_scrollRing;
    // The part of the client image the last PaintPending changed, when it ran, and the timer that
    // brings a paint asked for too soon at the next screen frame.
    QRegion m_dirty;
    // The part of the client image the scrolling waterfall moved by one line in this paint: the
    // screen can move what it shows the same way instead of being sent it again.
    QRect m_rectScrolled;
    std::chrono::steady_clock::time_point m_tLastPaint{};
    QTimer m_frameTimer;
    Scale m_paint;  ///< the scale copied at the start of the paint
    std::array<int32_t, kDisplayValues> m_values{};
    QPolygon m_points;
    int32_t* m_pValues = m_values.data();
    int m_nKind = 0;
    int m_nCount = 10;
    int m_bLogView = 0;
    int m_bErased = 0;
    QPoint m_ptMarker;
    int m_bMarker = 0;
    int m_bMarkerNew = 0;
    // What the last spectrum paint left on the client image: the next one with the same layout
    // erases and redraws only where the old or the new trace, or the peak label, lies.
    struct SpectrumFrame {
        bool bValid = false;
        QSize sizeClient;
        int nWlog = 0;
        int bLog = 0;
        float fFullScale = 0.0F;
        int bMarker = 0;
        QPoint ptMarker;
        std::vector<std::pair<int, int>> vecSpans;  ///< per strip: top and bottom pixel rows
        QRect rectLabel;
        bool SameGrid(const SpectrumFrame& o) const {
            return bValid && o.bValid && sizeClient == o.sizeClient && nWlog == o.nWlog &&
                   bLog == o.bLog && fFullScale == o.fFullScale;
        }
        bool SameLayout(const SpectrumFrame& o) const {
            return SameGrid(o) && bMarker == o.bMarker && ptMarker == o.ptMarker;
        }
    };
    SpectrumFrame m_spectrumPrev;
    // The spectrum's picture under its trace (black, the frequency and level lines) and its
    // scale labels, kept for the grid and the font they were drawn for: a new spectrum puts back
    // its part of them instead of drawing them again.
    struct SpectrumCache {
        SpectrumFrame grid;
        QFont font;
        QRgb rgbText = 0;  ///< the labels' colours (the high-contrast palette has its own)
        QRgb rgbBack = 0;
        CRowBackdrop backdrop;
        CLabelSet scale;
        // The peak readout as drawn last: its text, where, and on a filled box or not.
        CLabelSet peak;
        QString strPeak;
        QPoint ptPeak;
        bool bPeakFilled = false;
        QRect rectPeak;
    };
    SpectrumCache m_spectrumCache;
    // The waterfall's labels on the screen, and the layout they were made for.
    struct WaterfallScaleLayout {
        QSize sizeClient;
        bool bRows = true;
        QFont font;
        QRgb rgbText = 0;
        QRgb rgbBack = 0;
        bool operator==(const WaterfallScaleLayout&) const = default;
    };
    WaterfallScaleLayout m_waterfallScaleLayout;
    CLabelSet m_waterfallScale;
    QString m_strDtmf;
    int m_bScroll = 0;
    int m_bTimeVertical = 1;
    QImage m_hHistBmp;
    QImage m_hHRulerBmp;
    QImage m_hVRulerBmp;
    QPen m_penTrace;
    QPen m_penGrid1k;
    QPen m_penGrid500;
    QPen m_penLevel;
    QPen m_penMarker;
    CFixedDisplaySettings m_defaultSettings;
    const IDisplaySettings* m_pSettings = &m_defaultSettings;
    std::function<void(int, int)> m_onAfcFreq;
    std::function<void(int)> m_onNewDisplay;
    // Screen readers and the keyboard: user-interface thread only.
    int m_nCursorHz = -1;
    QString m_strAccessible;
    QTimer m_timerAccessible;
    std::function<QString()> m_describeFilter;
    CAnnouncer* m_pAnnouncer = nullptr;
};

}  // namespace tessaly
