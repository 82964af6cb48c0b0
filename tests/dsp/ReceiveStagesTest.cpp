#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsp/FftPlan.h"
#include "dsp/Filter.h"
#include "dsp/ReceiveStages.h"
#include "dsp/SpectrumMeter.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

TEST(LimitInput, LimitsToTwentyThousandAndZeroPads) {
    const std::vector<int16_t> samples = {32767, -32768, 30000, -20001, 20000, 123, -5, 0};
    std::array<double, kFftSize> frame;
    frame.fill(7.0);
    LimitInput(samples, frame);
    const double expected[] = {20000, -20000, 20000, -20000, 20000, 123, -5, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(frame[i], expected[i]) << i;
    for (int i = 8; i < kFftSize; ++i) ASSERT_EQ(frame[i], 0.0) << i;
}

// The receive chain's forward transform of a block.
struct Transform {
    alignas(64) std::array<double, kFftSize> frame{};
    alignas(64) SpectrumArray spectrum{};
    CFftPlan plan = CFftPlan::Forward(kFftSize, frame.data(), spectrum.data());

    SpectrumArray& Of(const std::vector<int16_t>& block) {
        LimitInput(block, frame);
        plan.Execute();
        return spectrum;
    }
};

TEST(NoiseSnapshot, DeconvolvingTheSnapshotBlockGives5120InEveryRealSlot) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    std::vector<int16_t> block(512);
    for (auto& s : block) s = static_cast<int16_t>(noise(rng));

    CFilter band;
    CNoiseSnapshot snapshot;
    std::vector<int16_t> kept(600, 7);
    EXPECT_EQ(snapshot.Capture(block, kept, band), 512u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), kept.begin()));
    EXPECT_EQ(kept[512], 7);

    Transform t;
    auto& w = t.Of(block);
    Deconvolve(w, *band.View());
    for (int k = 0; k <= kHalfSize; ++k) {
        ASSERT_NEAR(w[k].real(), 5120.0, 1e-6) << k;
        ASSERT_NEAR(w[k].imag(), 0.0, 1e-6) << k;
    }

    // The snapshot's level curve replaced the filter curve: broadband noise of this level
    // lies far above the -60 dB floor in every bin.
    const auto set = band.View();
    for (int k = 1; k < kHalfSize; ++k) ASSERT_GT(set->m_respDb[k], -40.0) << k;
}

// The receive chain with the notcher on.
struct NotchChain {
    CFilter band;
    CSpectrumMeter meter;
    CReceiveChain chain;
    OverlapState ola;
    std::atomic<int> notcher{1};

    void Block(const std::vector<int16_t>& block, bool measure = true) {
        std::vector<int16_t> b = block;
        ReceiveOptions options;
        options.bMeasure = measure;
        options.bNotcher = notcher.load() != 0;
        const ReceiveFindings found = chain.Process(b, band, meter, options, ola);
        // The engine's step between blocks: the design generation, then the flag.
        const uint64_t designGen = band.DesignGeneration();
        if (found.bNotchMask && notcher.load() != 0) chain.ApplyNotch(band, designGen);
    }
    std::array<double, kFftSize> Mask() const {
        std::array<double, kFftSize> m;
        band.CopyMask(m);
        return m;
    }
};

// Blocks run without measurements (neither AFC nor the notcher wanted them) leave the last
// measured input behind; the notcher, turned on, decides only once a block and its predecessor
// were both measured, so it never compares with that stale input.
TEST(Notcher, WaitsForTwoMeasuredBlocksAfterUnmeasuredOnes) {
    NotchChain chain;
    const auto tone1000 = test::MakeTone(1000, 8000, 512);
    const auto tone1500 = test::MakeTone(1500, 8000, 512);
    chain.band.Design();  // all bins open
    chain.notcher = 0;
    chain.Block(tone1000);  // measured: the 1000 Hz input is kept
    chain.Block(tone1000, false);
    chain.Block(tone1500, false);
    chain.notcher = 1;
    // Against the stale 1000 Hz input, the 1000 Hz bins would close.
    const auto designed = chain.Mask();
    chain.Block(tone1500);
    EXPECT_EQ(chain.Mask(), designed);
    chain.Block(tone1500);
    const auto mask = chain.Mask();
    for (int k = 1; k < kHalfSize; ++k) ASSERT_EQ(mask[k], 1.0) << k;  // a steady tone: all open
}

TEST(Notcher, DecisionRuleAgainstTheMeanInputLevel) {
    CFilter band;
    CNotcher notcher;
    std::array<double, kSpectrumBins> in, prev{}, out{};
    in.fill(1.0);  // mean level 513 / 512
    const double level = 513.0 / 512.0;
    prev[10] = level;                                    // difference exactly the mean: closed
    prev[11] = level * 0.999;                            // just below: open
    prev[12] = 50.0, out[12] = 49.5;                     // small difference: open
    prev[13] = 50.0, out[13] = 1.0;                      // fell by more than the mean: closed
    out[14] = std::numeric_limits<double>::quiet_NaN();  // no number: open
    prev[0] = prev[512] = 100.0;                         // the end bins are never decided
    EXPECT_TRUE(notcher.Update(in, prev, out, band, band.DesignGeneration()));
    EXPECT_DOUBLE_EQ(notcher.MeanLevel(), level);
    EXPECT_DOUBLE_EQ(notcher.Decisions()[13], 49.0);
    std::array<double, kFftSize> mask;
    band.CopyMask(mask);
    EXPECT_EQ(mask[10], 0.0);
    EXPECT_EQ(mask[11], 1.0);
    EXPECT_EQ(mask[12], 1.0);
    EXPECT_EQ(mask[13], 0.0);
    EXPECT_EQ(mask[14], 1.0);
    for (int k = 1; k < kHalfSize; ++k) ASSERT_EQ(mask[kFftSize - k], 0.0) << k;
}

TEST(Notcher, SilenceThenASteadyToneThenAMovedTone) {
    NotchChain chain;
    const auto silence = std::vector<int16_t>(512, 0);
    const auto tone1000 = test::MakeTone(1000, 8000, 512);
    const auto tone1500 = test::MakeTone(1500, 8000, 512);

    // Silence: the mean level is 0 and no difference is below it, so every bin closes for
    // the next block (the silent block itself was filtered with the designed filter).
    chain.Block(silence);
    auto mask = chain.Mask();
    for (int k = 1; k < kHalfSize; ++k) ASSERT_EQ(mask[k], 0.0) << k;

    // The tone's first block meets the closed filter; its previous input was silence, so every
    // bin opens again.
    chain.Block(tone1000);
    EXPECT_LT(chain.chain.MagOut()[128], 10.0);
    mask = chain.Mask();
    for (int k = 1; k < kHalfSize; ++k) ASSERT_EQ(mask[k], 1.0) << k;

    // From then on the steady tone passes at full level and the bins stay open.
    for (int i = 0; i < 3; ++i) chain.Block(tone1000);
    EXPECT_NEAR(chain.chain.MagOut()[128], 8000, 150);
    mask = chain.Mask();
    for (int k = 1; k < kHalfSize; ++k) ASSERT_EQ(mask[k], 1.0) << k;

    // The tone moves: where the last block's input exceeded this block's output by the mean
    // level (the 1000 Hz bin and its strong neighbours; a 512-sample tone at an even bin of
    // the 1024-point transform leaves the next even bins empty) the bins close; the new
    // tone's bins and the rest stay open.
    chain.Block(tone1500);
    mask = chain.Mask();
    for (int k = 127; k <= 129; ++k) EXPECT_EQ(mask[k], 0.0) << k;
    EXPECT_EQ(mask[126], 1.0);
    EXPECT_EQ(mask[192], 1.0);
    EXPECT_EQ(mask[300], 1.0);
    EXPECT_EQ(mask[50], 1.0);
}

TEST(Notcher, AMaskDecidedBeforeANewDesignLosesAgainstIt) {
    CFilter band;
    band.m_bPass = 1;
    band.Design();
    CNotcher notcher;
    std::array<double, kSpectrumBins> in{}, prev{}, out{};
    in.fill(1.0);
    prev.fill(100.0);  // every bin fell: a write would close them all

    // A block reads the generation and finds the notcher on; before it writes, the notcher is
    // turned off and the filter redesigned.
    const uint64_t seen = band.DesignGeneration();
    band.Design();
    const auto designedMask = [&] {
        std::array<double, kFftSize> m;
        band.CopyMask(m);
        return m;
    }();
    const SpectrumArray designed = band.View()->m_responseBins;
    for (int i = 0; i < 10; ++i) {  // more than there are sets: a refused rebuild frees its set
        EXPECT_FALSE(notcher.Update(in, prev, out, band, seen));
    }
    std::array<double, kFftSize> mask;
    band.CopyMask(mask);
    EXPECT_EQ(mask, designedMask);
    EXPECT_EQ(band.View()->m_responseBins, designed);

    // A write decided after the design goes through.
    EXPECT_TRUE(notcher.Update(in, prev, out, band, band.DesignGeneration()));
    band.CopyMask(mask);
    EXPECT_EQ(mask[100], 0.0);
    EXPECT_NE(band.View()->m_responseBins, designed);
}

}  // namespace
}  // namespace tessaly
