// The spectrum, filter-shape and four-filter views on the off-screen client image, and clicks on
// the window: what lands on which pixel (tests/display/ViewPaintFixture.h).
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

}  // namespace
}  // namespace tessaly
