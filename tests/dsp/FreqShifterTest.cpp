#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dsp/Filter.h"
#include "dsp/FreqShifter.h"
#include "dsp/Oscillator.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

// The receive side as the processing cycle runs it: one shifter, one phase, one overlap state,
// block after block.
struct ShiftPath {
    CFilter phaseShifter = CFilter::PhaseShifter();
    COscillator osc;
    CFreqShifter shifter;
    OverlapState ola;
    int phase = 0;

    explicit ShiftPath(int oscFreq) { osc.BuildOscillator(oscFreq); }

    // Shifts the signal in 512-sample blocks and returns the output without its first block.
    std::vector<int16_t> Run(std::vector<int16_t> signal, int mode) {
        for (std::size_t at = 0; at + 512 <= signal.size(); at += 512)
            shifter.ShiftBlock(std::span(signal).subspan(at, 512), mode, phaseShifter, osc, phase,
                               ola);
        return {signal.begin() + 512, signal.end()};
    }
};

TEST(FreqShifter, MovesAToneUpInModeTwoAndDownInModeOne) {
    struct Case {
        int mode;
        double expected;  // 1000 Hz +- 499 Hz: the tables are made for 8008 Hz
        double image;
    } cases[] = {{kShiftUp, 1499, 501}, {kShiftDown, 501, 1499}};
    for (const auto& c : cases) {
        ShiftPath path(500);
        const auto out = path.Run(test::MakeTone(1000, 8000, 512 * 9), c.mode);
        const double heard = test::PeakFrequency(out);
        EXPECT_NEAR(heard, c.expected, 1.5) << "mode " << c.mode;
        const double level = test::ToneLevel(out, heard);
        EXPECT_NEAR(level, 8000, 400) << "mode " << c.mode;
        EXPECT_LT(test::Db(test::ToneLevel(out, c.image), level), -30) << "mode " << c.mode;
        EXPECT_LT(test::Db(test::ToneLevel(out, 1000), level), -30) << "mode " << c.mode;
    }
}

TEST(FreqShifter, ModeZeroLeavesTheBlockAndItsStateAlone) {
    ShiftPath path(500);
    const auto tone = test::MakeTone(700, 9000, 512);
    auto block = tone;
    path.shifter.ShiftBlock(block, kShiftOff, path.phaseShifter, path.osc, path.phase, path.ola);
    EXPECT_EQ(block, tone);
    EXPECT_EQ(path.phase, 0);
    for (double v : path.ola.tail) ASSERT_EQ(v, 0.0);
}

// With no crossing found the oscillator reads sine 0, cosine 1: mode 1 passes the block
// itself and mode 2 passes its quadrature (the same tone turned by 90 degrees).
TEST(FreqShifter, OscillatorOfLengthZeroPassesTheBlockOrItsQuadrature) {
    ShiftPath down(5);
    const auto tone = test::MakeTone(1000, 8000, 512 * 6);
    EXPECT_EQ(down.Run(tone, kShiftDown), std::vector<int16_t>(tone.begin() + 512, tone.end()));

    ShiftPath up(5);
    const auto quad = up.Run(tone, kShiftUp);
    EXPECT_NEAR(test::PeakFrequency(quad), 1000, 1.0);
    EXPECT_NEAR(test::ToneLevel(quad, 1000), 8000, 100);
    // A quarter period later (2 samples at 1000 Hz) the sine matches its quadrature, away
    // from the block edges where the short phase-shifting kernel is cut.
    const std::vector<int16_t> ahead(tone.begin() + 512 + 2, tone.end());
    double worst = 0;
    for (std::size_t i = 0; i + 2 < quad.size(); ++i) {
        if (i % 512 < 20 || i % 512 > 492) continue;
        worst = std::max(worst, std::abs(double(quad[i]) + ahead[i]));
    }
    EXPECT_LT(worst, 100);  // the phase shifter turns the sine into minus a cosine
}

// Rebuilding the oscillator mid-stream changes the shift at a block boundary; the output keeps
// running at the new shift.
TEST(FreqShifter, FollowsARebuiltOscillator) {
    ShiftPath path(500);
    path.Run(test::MakeTone(1000, 8000, 512 * 4), kShiftUp);
    path.osc.BuildOscillator(1000);
    const auto out = path.Run(test::MakeTone(1000, 8000, 512 * 9), kShiftUp);
    EXPECT_NEAR(test::PeakFrequency(out), 1998, 3);
}

}  // namespace
}  // namespace tessaly
