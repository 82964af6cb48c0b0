// The views on the off-screen client image: what lands on which pixel, found through the views'
// own logical-to-pixel mapping. These windows have no display thread; records come straight
// through UpdateData and each paint is run by hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "display/DisplaySettings.h"
#include "display/Graph.h"
#include "display/PaintDc.h"
#include "platform/access/Contrast.h"

namespace tessaly {
namespace {

constexpr QRgb kTrace = qRgb(0, 255, 0);
constexpr QRgb kGrid1k = qRgb(255, 0, 128);
constexpr QRgb kGrid500 = qRgb(255, 175, 0);
constexpr QRgb kLevel = qRgb(0, 175, 128);
constexpr QRgb kMarker = qRgb(255, 255, 0);
constexpr QRgb kText = qRgb(200, 255, 128);
constexpr QRgb kLabelBack = qRgb(100, 100, 255);
constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kBand = qRgb(128, 175, 128);
constexpr QRgb kRulerBase = qRgb(0, 0, 4);

// The pixel a view's logical point falls on.
QPoint Pixel(int wx, int wy, QSize client, double x, double y) {
    const QPointF p = CPaintDc::LogicalMapping(wx, wy, client).map(QPointF(x, y));
    return QPoint(qRound(p.x()), qRound(p.y()));
}

QRgb At(const QImage& image, QPoint p) { return image.pixel(p) | 0xFF000000U; }

// True when a pixel of the colour lies within one pixel of p.
bool Near(const QImage& image, QPoint p, QRgb colour) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (image.rect().contains(q) && At(image, q) == colour) return true;
        }
    }
    return false;
}

int CountColour(const QImage& image, QRgb colour, QRect area = {}) {
    if (area.isNull()) area = image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) n += At(image, {x, y}) == colour;
    }
    return n;
}

class ViewPaint : public ::testing::Test {
  protected:
    void SetUp() override {
        graph.resize(client);
        graph.SetSettings(&settings);
        graph.SetAfcFreqHook([this](int bin, int other) { clicks.push_back({bin, other}); });
    }
    void Update(const std::vector<double>& values, int kind, int log) {
        graph.UpdateData(values.data(), int(values.size()), kind, log);
    }
    // Runs every paint asked for, including one a view asks for while painting.
    void Paint() {
        for (int i = 0; i < 3 && graph.PaintWanted(); ++i) graph.PaintPending();
    }
    void Click(Qt::MouseButton button, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(at), button, button,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&graph, &press);
    }
    const QImage& Image() const { return graph.Canvas(); }

    QSize client{1000, 440};
    CFixedDisplaySettings settings;
    CDisplayHistory history;  // fresh for every test: each starts as a run does
    CGraph graph{history, nullptr};
    std::vector<std::pair<int, int>> clicks;
};

TEST_F(ViewPaint, LogSpectrumFloorAndLevelLines) {
    // Every bin at or below -20 dB: a flat trace on the floor, y = 476.
    Update(std::vector<double>(kDisplayValues, -40.0), kKindSpectrum, 1);
    Paint();
    const QImage& img = Image();
    for (int x : {100, 700, 1100, 1900}) {
        EXPECT_TRUE(Near(img, Pixel(2049, 4400, client, x, 476), kTrace)) << "x=" << x;
        EXPECT_FALSE(Near(img, Pixel(2049, 4400, client, x, 900), kTrace)) << "x=" << x;
    }
    // Level lines of -20, 0, 20, 40, 60 and 80 dB; frequency lines every 500 Hz.
    for (int y : {40, 1130, 1784, 2438, 3092, 3746}) {
        EXPECT_TRUE(Near(img, Pixel(2049, 4400, client, 130, y), kLevel)) << "y=" << y;
    }
    EXPECT_FALSE(Near(img, Pixel(2049, 4400, client, 130, 1450), kLevel));
    for (int x : {512, 1024, 1536}) {
        EXPECT_TRUE(Near(img, Pixel(2049, 4400, client, x, 3000), kGrid1k)) << "x=" << x;
    }
    for (int x : {256, 768, 1280, 1792}) {
        EXPECT_TRUE(Near(img, Pixel(2049, 4400, client, x, 3000), kGrid500)) << "x=" << x;
    }
}

TEST_F(ViewPaint, TheWidgetShowsTheOffScreenImage) {
    // The widget's own paint runs the pending paint and shows the client image as it is.
    Update(std::vector<double>(kDisplayValues, 10.0), kKindSpectrum, 1);
    const QImage shown = graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(graph.PaintWanted());
    ASSERT_EQ(shown.size(), client);
    EXPECT_EQ(shown, Image());
    EXPECT_GT(CountColour(shown, kTrace), 500);
}

TEST_F(ViewPaint, LinearSpectrumTraceAndLevelLines) {
    // Linear magnitude m lies at about 40 + 11.16 m; a single bin of magnitude 200 at 1000 Hz.
    std::vector<double> mag(kDisplayValues, 0.0);
    mag[512] = 200.0;
    Update(mag, kKindSpectrum, 0);
    Paint();
    const QImage& img = Image();
    for (int y : {1090, 2180, 3270, 4360}) {
        EXPECT_TRUE(Near(img, Pixel(2049, 4400, client, 130, y), kLevel)) << "y=" << y;
    }
    EXPECT_TRUE(Near(img, Pixel(2049, 4400, client, 300, 40), kTrace));
    EXPECT_TRUE(Near(img, Pixel(2049, 4400, client, 512, 40 + 11.16 * 200), kTrace));
    // The peak label "peak 1000 Hz" sits at (30, 1040): its background right below that point.
    const QPoint label = Pixel(2049, 4400, client, 30, 1040);
    const QFontMetrics metrics(graph.font());
    EXPECT_EQ(At(img, label + QPoint(0, metrics.height() - 1)), kLabelBack);
    EXPECT_EQ(At(img, label + QPoint(0, 0)), kLabelBack);
    EXPECT_GT(CountColour(img, kText, QRect(label, QSize(60, 20))), 10);
    EXPECT_EQ(CountColour(img, kLabelBack, QRect(label - QPoint(20, 20), QSize(18, 60))), 0);
}

TEST_F(ViewPaint, FilterShapeStopBandLines) {
    // 0 dB everywhere but a stop band reaching -60 dB: the trace spans y = 0 to 3960 and the
    // "-60dbV" line sits at y = 462.
    std::vector<double> resp(512, 0.0);
    for (int i = 300; i < 400; ++i) resp[i] = -60.0;
    Update(resp, kKindFilterShape, 0);
    Paint();
    const QImage& img = Image();
    // The reference lines (the 0 dB one shows where the trace has left it).
    EXPECT_TRUE(Near(img, Pixel(512, 4400, client, 350, 3960), kGrid500));
    EXPECT_TRUE(Near(img, Pixel(512, 4400, client, 100, 462), kGrid500));
    EXPECT_TRUE(Near(img, Pixel(512, 4400, client, 250, 3960), kTrace));
    // The trace drops from 3960 to the bottom edge (y = 0, the row just below the image) at the
    // stop band's edges.
    for (int y : {3000, 2000, 1000, 20}) {
        EXPECT_TRUE(Near(img, Pixel(512, 4400, client, 299.5, y), kTrace)) << y;
        EXPECT_TRUE(Near(img, Pixel(512, 4400, client, 399.5, y), kTrace)) << y;
    }
    EXPECT_FALSE(Near(img, Pixel(512, 4400, client, 350, 2000), kTrace));
    // Frequency lines are drawn over the trace: 1 kHz at x = 128.
    EXPECT_EQ(At(img, Pixel(512, 4400, client, 128, 2000)), kGrid1k);
    // Both labels, upright and below their points.
    for (int y : {3960, 462}) {
        const QPoint at = Pixel(512, 4400, client, 20, y);
        EXPECT_GT(CountColour(img, kText, QRect(at, QSize(60, 20))), 5) << "y=" << y;
    }
}

// ---- scales ------------------------------------------------------------------------------

// The kHz labels stand right of the 1, 2 and 3 kHz lines along the top edge (x0 is the pixel of
// 1 kHz, dx the distance between the lines).
void ExpectKhzLabels(const QImage& img, const QFont& font, int x0, int dx) {
    const QFontMetrics metrics(font);
    for (int khz = 1; khz <= 3; ++khz) {
        const QRect box(x0 + (khz - 1) * dx + 3, 3, metrics.horizontalAdvance("1 kHz"),
                        metrics.height());
        EXPECT_GT(CountColour(img, kText, box), 5) << khz << " kHz";
        EXPECT_EQ(CountColour(img, kTrace, box), 0) << khz << " kHz";
    }
}

TEST_F(ViewPaint, SpectrumScaleNamesTheKhzLinesAndTheLogLevelsOverTheTrace) {
    // A trace that runs along the top and right across the 20 dB label's place (22 dB).
    std::vector<double> db(kDisplayValues, 22.0);
    for (int b = 0; b < 1800; ++b) db[b] = 99.0;
    Update(db, kKindSpectrum, 1);
    Paint();
    const QImage& img = Image();
    const QFontMetrics metrics(graph.font());
    ExpectKhzLabels(img, graph.font(), Pixel(2049, 4400, client, 512, 0).x(),
                    Pixel(2049, 4400, client, 1024, 0).x() - Pixel(2049, 4400, client, 512, 0).x());
    // Each level line's label right-aligned at the right edge, just above the line, and whole.
    for (const auto& [db, y] :
         {std::pair{-20, 40}, {0, 1130}, {20, 1784}, {40, 2438}, {60, 3092}, {80, 3746}}) {
        const QString text = QString("%1 dB").arg(db);
        const int line = Pixel(2049, 4400, client, 2049, y).y();
        const int width = metrics.horizontalAdvance(text);
        const QRect box(client.width() - width - 4, line - metrics.height() - 1, width,
                        metrics.height());
        EXPECT_GT(CountColour(img, kText, box), 5) << text.toStdString();
        EXPECT_EQ(CountColour(img, kTrace, box), 0) << text.toStdString();
    }
    // The peak readout says what it is.
    const QPoint label = Pixel(2049, 4400, client, 30, 1040);
    int run = 0;
    while (At(img, label + QPoint(run, 0)) == kLabelBack) ++run;
    EXPECT_NEAR(run, metrics.horizontalAdvance("peak 0 Hz"), 2);

    // A linear record has no dB labels.
    Update(std::vector<double>(kDisplayValues, 0.0), kKindSpectrum, 0);
    Paint();
    EXPECT_EQ(CountColour(Image(), kText, QRect(client.width() - 60, 20, 60, 400)), 0);
}

TEST_F(ViewPaint, FilterShapeLabelsStayOverTheTrace) {
    // A response whose trace runs along the "-60dbV" line where its label stands.
    std::vector<double> resp(512, -53.0);
    for (int i = 200; i < 512; ++i) resp[i] = -60.0;
    Update(resp, kKindFilterShape, 0);
    Paint();
    const QImage& img = Image();
    const QFontMetrics metrics(graph.font());
    const QPoint at = Pixel(512, 4400, client, 20, 462);
    const QRect box(at, QSize(metrics.horizontalAdvance("-60dbV"), metrics.height()));
    EXPECT_GT(CountColour(img, kText, box), 5);
    EXPECT_EQ(CountColour(img, kTrace, box), 0);
    ExpectKhzLabels(img, graph.font(), Pixel(512, 4400, client, 128, 0).x(),
                    Pixel(512, 4400, client, 256, 0).x() - Pixel(512, 4400, client, 128, 0).x());
}

TEST_F(ViewPaint, WaterfallRulerIsLabelledOnTheScreenButNotInTheHistory) {
    const QFontMetrics metrics(graph.font());
    for (int horizontal : {0, 1}) {
        SCOPED_TRACE(horizontal);
        graph.SetWaterfallOptions(0, horizontal);
        std::vector<double> db(kDisplayValues, 30.0);
        Update(db, kKindWaterfall, 1);
        Paint();
        Update(db, kKindWaterfall, 1);
        Paint();
        const QImage shown = graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int khz = 1; khz <= 3; ++khz) {
            const QRect box = horizontal == 0
                                  ? QRect(client.width() * khz / 4 + 3, 3,
                                          metrics.horizontalAdvance("1 kHz"), metrics.height())
                                  : QRect(3, client.height() * (4 - khz) / 4 - metrics.height() - 1,
                                          metrics.horizontalAdvance("1 kHz"), metrics.height());
            EXPECT_GT(CountColour(shown, kText, box), 5) << khz;
            EXPECT_EQ(CountColour(Image(), kText, box), 0) << khz;
        }
    }
}

TEST_F(ViewPaint, FilterShapeFlatResponseStaysOnTheZeroLine) {
    Update(std::vector<double>(512, 0.0), kKindFilterShape, 0);
    Paint();
    EXPECT_TRUE(Near(Image(), Pixel(512, 4400, client, 450, 3960), kTrace));
}

// ---- waterfall ---------------------------------------------------------------------------

TEST_F(ViewPaint, WaterfallPaletteAndRuler) {
    // 0 dB in the left half, 90 dB (past the last colour) in the right half.
    std::vector<double> db(kDisplayValues, 0.0);
    for (int b = 1025; b < kDisplayValues; ++b) db[b] = 90.0;
    Update(db, kKindWaterfall, 1);
    Paint();  // the change of kind erases: history redrawn, no new line yet
    Update(db, kKindWaterfall, 1);
    Paint();
    const QImage& img = Image();
    EXPECT_EQ(At(img, {100, 0}), qRgb(0, 0, 240));
    EXPECT_EQ(At(img, {900, 0}), kBlack);
    EXPECT_EQ(history.m_nScreenRow, 1);
    // The ruler runs just ahead of the newest line: a light band over the first half of every
    // kHz (its own 1024 pixels span 0 to 4 kHz across the width), dark blue elsewhere on its
    // first row.
    const int w = client.width();
    for (int khz = 0; khz < 4; ++khz) {
        EXPECT_EQ(At(img, {w * (256 * khz + 64) / 1024, 3}), kBand) << khz;
        EXPECT_EQ(At(img, {w * (256 * khz + 192) / 1024, 1}), kRulerBase) << khz;
        EXPECT_EQ(At(img, {w * (256 * khz + 192) / 1024, 2}), kBlack) << khz;
    }
    EXPECT_EQ(CountColour(img, kBand, QRect(0, 5, w, 20)), 0);
    EXPECT_EQ(WaterfallColour(3000 * 45 + 100000), qRgb(252, 252, 3));
    EXPECT_EQ(WaterfallPalette()[128], qRgb(255, 255, 0));
    EXPECT_EQ(WaterfallPalette()[190], qRgb(255, 255, 255));
}

TEST_F(ViewPaint, WaterfallSweepWrapsAtTheClientHeightAndRedrawsAfterErase) {
    client = QSize(300, 24);
    graph.resize(client);
    const int lines = client.height() + 5;
    auto colourOf = [](int line) { return double(line % 3) * 20.0; };  // 0, 20, 40 dB
    Update(std::vector<double>(kDisplayValues, 0.0), kKindWaterfall, 1);
    Paint();
    for (int line = 0; line < lines; ++line) {
        Update(std::vector<double>(kDisplayValues, colourOf(line)), kKindWaterfall, 1);
        Paint();
    }
    // Row r shows line r + 24 for the first five rows (the sweep came round), line r after.
    EXPECT_EQ(history.m_nScreenRow, 5);
    const QImage before = Image();
    for (int r = 0; r < client.height(); ++r) {
        const int line = r < 5 ? r + client.height() : r;
        if (r >= 5 && r <= 8) continue;  // the ruler strip ahead of the newest line
        const QRgb want = WaterfallColour(int(3000 * colourOf(line) + 100000));
        EXPECT_EQ(At(before, {150, r}), want) << "row " << r;
    }
    EXPECT_EQ(At(before, {20, 6}), kBand);

    // An erase restores the history from the ring, without adding a line.
    EXPECT_EQ(graph.OnGraphRefresh(1, 0), 1);
    Paint();
    const QImage after = Image();
    EXPECT_EQ(history.m_nScreenRow, 5);
    for (int r = 0; r < client.height(); ++r) {
        if (r >= 5 && r <= 8) continue;
        EXPECT_EQ(At(after, {150, r}), At(before, {150, r})) << "row " << r;
    }
}

TEST_F(ViewPaint, WaterfallScrollTicksEvery16Lines) {
    graph.SetWaterfallOptions(1, 0);
    Update(std::vector<double>(kDisplayValues, 20.0), kKindWaterfall, 1);
    Paint();  // erased: rows 5..9 black
    history.m_nHistRow = 5;
    const QRect tick(0, 5, client.width(), 5);
    std::vector<int> tickedAt;
    for (int paint = 0; paint < 8; ++paint) {
        const bool before = CountColour(Image(), kRulerBase, tick) > 0;
        Update(std::vector<double>(kDisplayValues, 20.0), kKindWaterfall, 1);
        Paint();
        if (!before && CountColour(Image(), kRulerBase, tick) > 0) tickedAt.push_back(paint);
    }
    // Lines 5, 4, ... 0: the tick comes with line 0, the sixth paint, and covers rows 5..9.
    EXPECT_EQ(tickedAt, std::vector<int>{5});
    EXPECT_EQ(CountColour(Image(), kBand, tick) + CountColour(Image(), kRulerBase, tick),
              5 * client.width());
    // The newest line is at row 10 and the older ones moved down one row per paint.
    const QRgb line = WaterfallColour(20 * 3000 + 100000);
    EXPECT_EQ(At(Image(), {500, 10}), line);
    EXPECT_EQ(At(Image(), {500, 17}), line);
    EXPECT_EQ(At(Image(), {500, 19}), kBlack);
}

TEST_F(ViewPaint, TheScrollingWaterfallMovesItsPictureAsIfEveryPixelMoved) {
    // Each paint moves the history part (from line 10 on) by one line, its first line staying
    // as it was, and a marker is drawn over all of it. A reference picture moved pixel by pixel
    // (taking from the view only its newest line and the lines before the history) must be what
    // the view shows, over more paints than the part has lines, before and after a click puts
    // a marker on it (its dots then pile up on the lines the picture moved).
    graph.resize(300, 120);
    for (const int horizontal : {0, 1}) {
        SCOPED_TRACE(horizontal);
        const bool rows = horizontal == 0;
        const QRect part = rows ? QRect(0, 10, 300, 110) : QRect(10, 0, 290, 120);
        const int lines = rows ? part.height() : part.width();
        graph.SetWaterfallOptions(1, horizontal);
        graph.OnGraphRefresh(1, 0);
        std::vector<double> values(kDisplayValues);
        const auto feed = [&](int n) {
            // Distinct lines, none of them yellow (the marker's colour), with detail across.
            for (int b = 0; b < kDisplayValues; ++b) values[b] = double((n * 7 + b / 300) % 40);
            Update(values, kKindWaterfall, 1);
            Paint();
        };
        feed(0);
        QImage expected = Image();
        std::vector<QPoint> marker;
        for (int n = 1; n < 2 * lines + 20; ++n) {
            if (n == lines) {  // a click, then the redraw it asks for: the reference starts anew
                Click(Qt::LeftButton, rows ? QPoint(100, 60) : QPoint(150, 40));
                feed(n);
                expected = Image();
                marker.clear();
                for (int y = 0; y < expected.height(); ++y) {
                    for (int x = 0; x < expected.width(); ++x) {
                        if (At(expected, {x, y}) == kMarker) marker.emplace_back(x, y);
                    }
                }
                ASSERT_GT(marker.size(), 20U);
                continue;
            }
            feed(n);
            const QImage& shown = Image();
            // The new line as drawn before the marker went over it: where a dot of the marker
            // lies on it, the colour of its neighbour along the line (the lines are even there).
            const auto isDot = [&](QPoint p) {
                return std::find(marker.begin(), marker.end(), p) != marker.end();
            };
            const int length = rows ? part.width() : part.height();
            for (int i = 0; i < length; ++i) {
                const QPoint at = rows ? QPoint(i, part.top()) : QPoint(part.left(), i);
                const QPoint next = rows ? QPoint(i > 0 ? i - 1 : i + 1, part.top())
                                         : QPoint(part.left(), i > 0 ? i - 1 : i + 1);
                expected.setPixel(at, shown.pixel(isDot(at) ? next : at));
            }
            if (rows) {
                for (int y = part.bottom(); y > part.top(); --y) {
                    for (int x = 0; x < expected.width(); ++x) {
                        expected.setPixel(x, y, expected.pixel(x, y - 1));
                    }
                }
            } else {
                for (int y = 0; y < expected.height(); ++y) {
                    for (int x = part.right(); x > part.left(); --x) {
                        expected.setPixel(x, y, expected.pixel(x - 1, y));
                    }
                }
            }
            // The lines before the history (the ruler's ticks) are not what this is about.
            for (int y = 0; y < expected.height(); ++y) {
                for (int x = 0; x < expected.width(); ++x) {
                    if (rows ? y < part.top() : x < part.left()) {
                        expected.setPixel(x, y, shown.pixel(x, y));
                    }
                }
            }
            for (const QPoint& dot : marker) expected.setPixel(dot, kMarker);
            ASSERT_EQ(shown, expected) << "paint " << n;
        }
        Click(Qt::RightButton, QPoint(0, 0));
    }
}

TEST_F(ViewPaint, WaterfallColumnsWriteOneColumnPerSpectrumLowFrequencyAtTheBottom) {
    graph.SetWaterfallOptions(0, 1);
    std::vector<double> db(kDisplayValues, 0.0);
    for (int b = 0; b < 1024; ++b) db[b] = 40.0;  // the lower half of the band
    Update(db, kKindWaterfall, 1);
    Paint();
    Update(db, kKindWaterfall, 1);
    Paint();
    const QRgb strong = WaterfallColour(40 * 3000 + 100000);
    EXPECT_EQ(At(Image(), {0, client.height() - 5}), strong);
    EXPECT_EQ(At(Image(), {0, 5}), qRgb(0, 0, 240));
    EXPECT_EQ(history.m_nScreenCol, 1);
    EXPECT_EQ(At(Image(), {2, client.height() - 3}), kBand);  // the ruler ahead, 0 Hz at the bottom
}

TEST_F(ViewPaint, WaterfallOfANewWindowGoesOnWhereItsHistoryStopped) {
    const std::vector<double> db(kDisplayValues, 40.0);
    const QRgb line = WaterfallColour(40 * 3000 + 100000);
    for (int i = 0; i < 4; ++i) {  // the first update only erases (a new kind)
        Update(db, kKindWaterfall, 1);
        Paint();
    }
    ASSERT_EQ(history.m_nScreenRow, 3);
    // A window made on the same history (as the dialog makes one after a close) sweeps on from
    // row 3; one on a fresh history starts at the top.
    CDisplayHistory fresh;
    const struct {
        CDisplayHistory* history;
        int row;
    } cases[] = {{&history, 3}, {&fresh, 0}};
    for (const auto& c : cases) {
        CGraph next(*c.history, nullptr);
        next.resize(client);
        for (int i = 0; i < 2; ++i) {  // its first paint erases: a new client image
            next.UpdateData(db.data(), int(db.size()), kKindWaterfall, 1);
            for (int k = 0; k < 3 && next.PaintWanted(); ++k) next.PaintPending();
        }
        EXPECT_EQ(At(next.Canvas(), {500, c.row}), line) << c.row;
        EXPECT_EQ(c.history->m_nScreenRow, c.row + 1);
    }
}

// ---- four-filter view ----------------------------------------------------------------------

TEST_F(ViewPaint, QuatroLabelsStandAtTheRightForScaleTwo) {
    settings.m_quatro.m_fScaleX = 2.0F;
    settings.m_quatro.m_chkDtmf = 1;
    Update(std::vector<double>(kDisplayValues, 0.0), kKindQuatro, 0);
    Paint();
    const QImage& img = Image();
    // Labels F1..F4 at x = 488 (512 - 24) above the grid lines 0, 1090, 2180, 3270.
    for (int i = 0; i < 4; ++i) {
        const QPoint at = Pixel(512, 4400, client, 488, 1090 * i + 300);
        const QRect right(at, QSize(client.width() - at.x(), 16));
        const QRect left(at - QPoint(30, 0), QSize(29, 16));
        EXPECT_GT(CountColour(img, kText, right), 5) << i;
        EXPECT_EQ(CountColour(img, kText, left), 0) << i;
        if (i > 0) {
            EXPECT_TRUE(Near(img, Pixel(512, 4400, client, 100, 1090 * i), kLevel)) << i;
        }
    }
    // "DTMF" on its label background at (488, 4300).
    const QPoint dtmf = Pixel(512, 4400, client, 488, 4300);
    EXPECT_EQ(At(img, dtmf + QPoint(1, 1)), kLabelBack);
}

TEST_F(ViewPaint, QuatroTracesFollowTheFourFrequencies) {
    // Linear magnitudes at F1..F4 (bins 356, 394, 619, 684); trace j starts at y = 10 + 1090 j.
    std::vector<double> mag(kDisplayValues, 0.0);
    const int bins[4] = {356, 394, 619, 684};
    for (int j = 0; j < 4; ++j) mag[bins[j]] = 100.0 * (j + 1);
    Update(mag, kKindQuatro, 0);
    Paint();  // the first paint of a sweep draws the grid: the change of kind erased
    for (int col = 0; col < 40; ++col) {
        Update(mag, kKindQuatro, 0);
        Paint();
    }
    EXPECT_EQ(history.m_nQuatroCol, 40);
    const float k = 4360.0F / 400000.0F;
    const QRgb pens[4] = {kTrace, kGrid1k, kGrid500, kTrace};
    for (int j = 0; j < 4; ++j) {
        const double y = 1024.0 * 100 * (j + 1) * k * 0.25 + 1090 * j + 10;
        EXPECT_TRUE(Near(Image(), Pixel(256, 4400, client, 30, y), pens[j])) << j;
    }
    EXPECT_TRUE(graph.DtmfText().isEmpty());
}

TEST_F(ViewPaint, QuatroSweepEndsWithAFreshGrid) {
    std::vector<double> mag(kDisplayValues, 0.0);
    Update(mag, kKindQuatro, 0);
    Paint();
    for (int col = 0; col < 255; ++col) {
        Update(mag, kKindQuatro, 0);
        graph.PaintPending();
    }
    EXPECT_FALSE(graph.PaintWanted());
    Update(mag, kKindQuatro, 0);
    graph.PaintPending();  // column 255, the last: the view asks for an erase
    EXPECT_EQ(history.m_nQuatroCol, 0);
    EXPECT_TRUE(graph.PaintWanted());
    graph.PaintPending();
    EXPECT_EQ(CountColour(Image(), kTrace), 0);  // only the grid, no column on an erased paint
    EXPECT_GT(CountColour(Image(), kLevel), 4 * client.width() - 10);
}

TEST(DtmfKey, StrongestToneAboveTheThresholdLowestOnATie) {
    struct Case {
        std::array<int32_t, 4> rows, cols;
        char key;
    };
    const int32_t on = 500000, off = 450000;  // strictly above 450000 counts
    const Case cases[] = {
        {{off, on, off, off}, {off, on, off, off}, '5'},
        {{on, off, off, off}, {off, off, off, off}, 'x'},
        {{off, off, off, off}, {on, off, off, off}, 'x'},
        {{off, off, on, on}, {off, off, off, on}, 'C'},      // equal rows: the lower one
        {{off, off, on, on + 1}, {off, off, off, on}, 'D'},  // otherwise the strongest
        {{on, off, off, off}, {on, on + 5, on, off}, '2'},
        {{off, off, off, on}, {off, off, on, off}, '#'},
        {{off, off, off, on}, {on, off, off, off}, '*'},
    };
    for (const Case& c : cases) EXPECT_EQ(DecideDtmfKey(c.rows, c.cols), c.key) << c.key;
}

// ---- mouse and marker ------------------------------------------------------------------------

TEST_F(ViewPaint, ClickAtTheRightEdgeReportsTheTopBinAndRightClickRemovesTheMarker) {
    const std::vector<double> db(kDisplayValues, -40.0);
    Update(db, kKindSpectrum, 1);
    Paint();
    Click(Qt::LeftButton, {client.width() - 1, 200});
    EXPECT_TRUE(clicks.empty());  // reported by the next paint of a view with a marker
    Update(db, kKindSpectrum, 1);
    Paint();
    ASSERT_EQ(clicks.size(), 1U);
    EXPECT_NEAR(clicks[0].first, 2049, 3);
    EXPECT_NEAR(clicks[0].second, 4400 - 200 * 10, 10);
    EXPECT_GT(CountColour(Image(), kMarker), 50);

    Click(Qt::RightButton, {10, 10});
    Update(db, kKindSpectrum, 1);
    Paint();
    EXPECT_EQ(CountColour(Image(), kMarker), 0);
    EXPECT_EQ(clicks.size(), 1U);
}

TEST_F(ViewPaint, ClickIsIgnoredByTheQuatroViewAndKeptPendingByTheFilterShape) {
    Update(std::vector<double>(kDisplayValues, 0.0), kKindQuatro, 0);
    Paint();
    Click(Qt::LeftButton, {500, 200});
    Update(std::vector<double>(512, 0.0), kKindFilterShape, 0);
    Paint();
    Update(std::vector<double>(kDisplayValues, 0.0), kKindSpectrum, 0);
    Paint();
    EXPECT_TRUE(clicks.empty());

    Click(Qt::LeftButton, {500, 200});
    Update(std::vector<double>(512, 0.0), kKindFilterShape, 0);
    Paint();
    EXPECT_TRUE(clicks.empty());
    Update(std::vector<double>(kDisplayValues, 0.0), kKindSpectrum, 0);
    Paint();
    ASSERT_EQ(clicks.size(), 1U);
    EXPECT_NEAR(clicks[0].first, 1024, 3);
}

TEST_F(ViewPaint, WaterfallClickReportsTheBinInBothOrientations) {
    const std::vector<double> db(kDisplayValues, 0.0);
    for (int horizontal : {0, 1}) {
        clicks.clear();
        graph.SetWaterfallOptions(0, horizontal);
        Update(db, kKindWaterfall, 1);
        Paint();
        // A quarter of the way along the frequency axis: 512 bins.
        const QPoint at =
            horizontal ? QPoint(400, client.height() * 3 / 4) : QPoint(client.width() / 4, 300);
        Click(Qt::LeftButton, at);
        Update(db, kKindWaterfall, 1);
        Paint();
        ASSERT_EQ(clicks.size(), 1U) << horizontal;
        EXPECT_NEAR(clicks[0].first, 512, 4) << horizontal;
        EXPECT_GT(CountColour(Image(), kMarker), 20) << horizontal;
    }
}

TEST_F(ViewPaint, AChangeOfKindAlwaysErasesOnce) {
    Update(std::vector<double>(kDisplayValues, 100.0), kKindSpectrum, 0);
    Paint();
    EXPECT_GT(CountColour(Image(), kTrace), 100);
    // The four-filter view draws on top, but a change of kind erases first: the spectrum goes,
    // and that paint only draws the grid.
    Update(std::vector<double>(kDisplayValues, 0.0), kKindQuatro, 0);
    Paint();
    EXPECT_EQ(CountColour(Image(), kTrace), 0);
    EXPECT_EQ(CountColour(Image(), kGrid1k), 0);
    Update(std::vector<double>(kDisplayValues, 0.0), kKindQuatro, 0);
    Paint();
    const int afterOne = CountColour(Image(), kGrid1k) + CountColour(Image(), kTrace);
    EXPECT_GT(afterOne, 0);
    Update(std::vector<double>(kDisplayValues, 0.0), kKindQuatro, 0);
    Paint();
    EXPECT_GT(CountColour(Image(), kGrid1k) + CountColour(Image(), kTrace), afterOne);
}

TEST_F(ViewPaint, APaintThatAddsALineNamesOnlyWhatItChanged) {
    // The screen is sent only the part a paint names: every pixel that changed must lie in it,
    // and for a view that adds a line or a column it is a strip, not the client area.
    const struct {
        const char* view;
        int kind;
        int horizontal;
        int dtmf;
        int maxArea;  // pixels the named part may cover
    } cases[] = {{"waterfall rows", kKindWaterfall, 0, 0, 1000 * 5},
                 {"waterfall columns", kKindWaterfall, 1, 0, 5 * 440},
                 {"four-filter", kKindQuatro, 0, 0, 8 * 440},
                 {"four-filter with DTMF keys", kKindQuatro, 0, 1, 8 * 440 + 200 * 20}};
    for (const auto& c : cases) {
        settings.m_quatro.m_chkDtmf = c.dtmf;
        graph.SetWaterfallOptions(0, c.horizontal);
        std::vector<double> values(kDisplayValues, 0.0);
        for (int n = 0; n < 60; ++n) {
            for (int b = 0; b < kDisplayValues; ++b) values[b] = double((b * 7 + n * 13) % 50);
            if (c.dtmf != 0) {  // keys 1, 5 and 9 in turn (row and column bins): the label grows
                const int rows[] = {356, 394, 436};
                const int cols[] = {619, 684, 756};
                values.assign(kDisplayValues, 0.0);
                values[rows[n / 4 % 3]] = 2000.0;
                values[cols[n / 4 % 3]] = 2000.0;
            }
            const QImage before = Image();
            Update(values, c.kind, c.kind == kKindWaterfall ? 1 : 0);
            graph.PaintPending();
            if (n < 2) continue;  // the change of kind erases, and a sweep starts with its grid
            const QRegion& named = graph.Changed();
            int area = 0;
            for (const QRect& r : named) area += r.width() * r.height();
            for (int y = 0; y < client.height(); ++y) {
                for (int x = 0; x < client.width(); ++x) {
                    if (before.pixel(x, y) == Image().pixel(x, y)) continue;
                    ASSERT_TRUE(named.contains(QPoint(x, y)))
                        << c.view << " paint " << n << " at " << x << "," << y;
                }
            }
            EXPECT_LE(area, c.maxArea) << c.view << " paint " << n;
        }
        if (c.dtmf != 0) {
            EXPECT_GE(graph.DtmfText().size(), 10) << graph.DtmfText().toStdString();
        }
    }
}

TEST_F(ViewPaint, ASpectrumRedrawsOnlyWhereItsTraceWasOrIs) {
    // Each new spectrum erases and redraws only the strips where the old or the new trace runs
    // (and the peak label): the picture must be the one a whole repaint gives, every changed
    // pixel must lie in the part sent to the screen, and for a quiet trace with one moving peak
    // that part is a fraction of the client area.
    for (const int log : {0, 1}) {
        CDisplayHistory wholeHistory;
        CGraph whole{wholeHistory, nullptr};
        whole.resize(client);
        whole.SetSettings(&settings);
        std::vector<double> values(kDisplayValues);
        for (int n = 0; n < 30; ++n) {
            // A peak walking up from 938 Hz past 1000 Hz (the label grows a digit) over a floor
            // that wobbles a little.
            for (int b = 0; b < kDisplayValues; ++b) {
                values[b] = 10.0 + double((b * 7 + n * 13) % 3);
            }
            values[480 + 4 * n] = log != 0 ? 60.0 : 300.0;
            const QImage before = Image();
            Update(values, kKindSpectrum, log);
            graph.PaintPending();
            whole.UpdateData(values.data(), kDisplayValues, kKindSpectrum, log);
            whole.OnGraphRefresh(0, 0);
            whole.PaintPending();
            const QImage& want = whole.Canvas();
            ASSERT_EQ(Image().size(), want.size());
            const QRegion& named = graph.Changed();
            for (int y = 0; y < client.height(); ++y) {
                for (int x = 0; x < client.width(); ++x) {
                    ASSERT_EQ(Image().pixel(x, y), want.pixel(x, y))
                        << "log " << log << " paint " << n << " at " << x << "," << y;
                    if (n > 0 && before.pixel(x, y) != Image().pixel(x, y)) {
                        ASSERT_TRUE(named.contains(QPoint(x, y)))
                            << "log " << log << " paint " << n << " at " << x << "," << y;
                    }
                }
            }
            if (n == 0) continue;  // the change of kind erases and sends everything
            int area = 0;
            for (const QRect& r : named) area += r.width() * r.height();
            EXPECT_LE(area, client.width() * client.height() / 4)
                << "log " << log << " paint " << n;
        }
    }
}

TEST_F(ViewPaint, WhatAViewKeepsBetweenPaintsIsMadeAgainForANewLayout) {
    // The spectrum keeps the picture under its trace, its scale and its readout, the waterfall
    // its labels on the screen, each for the layout they were made for. After a new size, a new
    // font or a switch between linear and logarithmic records, the picture must be the one a
    // fresh window with that layout draws. The high-contrast palette, put on or taken off
    // while the program runs, gives the labels other colours.
    std::vector<double> values(kDisplayValues);
    for (int b = 0; b < kDisplayValues; ++b) values[b] = 10.0 + double(b % 5) + (b == 600 ? 40 : 0);
    QFont large = graph.font();
    large.setPointSize(large.pointSize() + 6);
    const struct {
        const char* step;
        QSize size;
        bool bLarge;
        int log;
        bool bContrast;
    } steps[] = {{"as made", client, false, 1, false},
                 {"narrower", QSize(700, 300), false, 1, false},
                 {"larger font", QSize(700, 300), true, 1, false},
                 {"linear", QSize(700, 300), true, 0, false},
                 {"back to log", QSize(700, 300), true, 1, false},
                 {"high contrast", QSize(700, 300), true, 1, true},
                 {"as made again", client, false, 1, false}};
    for (const auto& step : steps) {
        SetHighContrast(step.bContrast);
        graph.resize(step.size);
        graph.setFont(step.bLarge ? large : QFont());
        for (int n = 0; n < 3; ++n) {  // the first paint of a layout, then partial ones
            values[100 + n] += 1.0;
            Update(values, kKindSpectrum, step.log);
            Paint();
        }
        CDisplayHistory freshHistory;
        CGraph fresh{freshHistory, nullptr};
        fresh.resize(step.size);
        fresh.setFont(step.bLarge ? large : QFont());
        fresh.UpdateData(values.data(), kDisplayValues, kKindSpectrum, step.log);
        fresh.PaintPending();
        EXPECT_EQ(Image(), fresh.Canvas()) << step.step;
    }
    // The waterfall's labels stand where the new size and font put them.
    for (const bool bLarge : {false, true}) {
        graph.resize(QSize(700, 300));
        graph.setFont(bLarge ? large : QFont());
        Update(values, kKindWaterfall, 1);
        Paint();
        const QImage shown = graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QFontMetrics metrics(graph.font());
        for (int khz = 1; khz <= 3; ++khz) {
            const QRect box(700 * khz / 4 + 3, 3, metrics.horizontalAdvance("1 kHz"),
                            metrics.height());
            EXPECT_GT(CountColour(shown, kText, box), 5) << khz << " large " << bLarge;
            EXPECT_GT(CountColour(shown, kLabelBack, box), box.width() * box.height() / 3)
                << khz << " large " << bLarge;
        }
    }
}

TEST_F(ViewPaint, TheScreenShowsWhatAWholeRepaintWouldAfterPartialUpdates) {
    // Spectra handed over from another thread, as the display thread does, reach the screen
    // through partial updates: the spectrum's strips, the scrolling waterfall moved on the
    // screen in place. After many of them the screen must hold what a whole repaint shows.
    const struct {
        const char* view;
        int kind;
        int scroll;
        int horizontal;
    } cases[] = {{"spectrum", kKindSpectrum, 0, 0},
                 {"waterfall scrolling rows", kKindWaterfall, 1, 0},
                 {"waterfall scrolling columns", kKindWaterfall, 1, 1}};
    graph.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph));
    for (const auto& c : cases) {
        graph.SetWaterfallOptions(c.scroll, c.horizontal);
        graph.OnGraphRefresh(0, 0);
        std::vector<double> values(kDisplayValues);
        for (int n = 0; n < 40; ++n) {
            for (int b = 0; b < kDisplayValues; ++b) {
                values[b] = 10.0 + double((b * 7 + n * 13) % 3) + (b % 400 < 20 ? 40.0 : 0.0);
            }
            values[480 + 4 * n] = 60.0;
            std::thread([&] { Update(values, c.kind, 1); }).join();
            QTest::qWait(20);  // a paint at most every frame of the screen
        }
        QTest::qWait(50);
        const QImage screen = graph.screen()
                                  ->grabWindow(graph.winId())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        const QImage whole = graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(screen.size(), whole.size()) << c.view;
        int differ = 0;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x)
                differ += screen.pixel(x, y) != whole.pixel(x, y);
        }
        EXPECT_EQ(differ, 0) << c.view;
        EXPECT_GT(CountColour(whole, kLabelBack), 0) << c.view;
    }
}

}  // namespace
}  // namespace tessaly
