// The waterfall on the off-screen client image: palette, ruler, sweep, scrolling and the history
// a new window goes on from (tests/display/ViewPaintFixture.h).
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
#include "tests/display/ViewPaintFixture.h"

namespace tessaly {
namespace {

using namespace viewpaint;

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

}  // namespace
}  // namespace tessaly
