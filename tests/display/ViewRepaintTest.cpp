// What a paint sends to the screen: only what changed, and after partial updates the same
// picture a whole repaint would give (tests/display/ViewPaintFixture.h).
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
