// The display thread's analysis on tones: each window function's gain, a short block windowed
// over its own length, the dB scaling and the display slot of the meter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "display/DisplayAnalyser.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

// The largest magnitude and its bin.
std::pair<int, double> Peak(const double* mag) {
    int bin = 0;
    for (int b = 1; b < 2049; ++b) {
        if (mag[b] > mag[bin]) bin = b;
    }
    return {bin, mag[bin]};
}

TEST(DisplayAnalyser, WindowGainsOnABinCentredTone) {
    // 1000 Hz is bin 512 of the 4096-point transform; a tone of amplitude A over N samples
    // reads A * N / 2048 times the window's mean.
    struct Case {
        int window;
        int n;
        double expected;
    };
    const Case cases[] = {
        {kWindowNone, 2048, 4000.0},
        {kWindowHanning, 2048, 2000.0},
        {kWindowHamming, 2048, 2160.0},
        {kWindowBlackman, 2048, 1680.0},
        {7, 2048, 4000.0},
        {kWindowHanning, 4096, 4000.0},
        {kWindowHanning, 1024, 1000.0},
    };
    CDisplayAnalyser analyser;
    for (const Case& c : cases) {
        const std::vector<int16_t> tone = test::MakeTone(1000.0, 4000.0, c.n);
        const auto [bin, mag] = Peak(analyser.Analyse(tone.data(), c.n, c.window));
        EXPECT_EQ(bin, 512) << c.window << " " << c.n;
        EXPECT_NEAR(mag, c.expected, c.expected * 0.002) << c.window << " " << c.n;
    }
}

TEST(DisplayAnalyser, ShortBlockIsZeroPaddedAndLogScaleGoesToTheMeter) {
    CSpectrumMeter meter;
    MeasureSettings settings;
    settings.bLog = true;
    CDisplayAnalyser analyser(CDisplayMeasure{&meter, [&] { return settings; }});
    // 1500 samples of a 2000 Hz tone (bin 1024): the rest of the 4096 points are zero.
    const std::vector<int16_t> tone = test::MakeTone(2000.0, 8000.0, 1500);
    const auto [bin, level] = Peak(analyser.Analyse(tone.data(), 1500, kWindowHanning));
    EXPECT_EQ(bin, 1024);
    EXPECT_NEAR(level, 20.0 * std::log10(8000.0 * 1500 / 2048 * 0.5), 0.05);
    EXPECT_EQ(meter.PeakFrequency(1), 2000);
    EXPECT_FLOAT_EQ(meter.BinWidth(1), 1.953125F);
    // Silence: every bin on the -40 dB floor.
    const std::vector<int16_t> silence(2048, 0);
    const double* db = analyser.Analyse(silence.data(), 2048, kWindowHanning);
    for (int b : {0, 300, 1024, 2048}) EXPECT_NEAR(db[b], -40.0, 1e-9) << b;
}

}  // namespace
}  // namespace tessaly
