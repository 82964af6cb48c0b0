/*
 * Checks CFilter from three sides: the mask its settings produce, the spectrum and level curve it
 * publishes, and what a tone measures after passing through CFastConvolver. Tests change the
 * setting members and then call Design(), or edit the mask and call RebuildFromMask(), and read
 * the result through View(), which pins one complete set. Mask and response are in halfcomplex
 * order, with the real part of bin k in slot k and the imaginary part in slot 1024 - k. Expected
 * bins follow from a spacing of 7.8125 Hz, so 1000 Hz is bin 128.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "dsp/FastConvolver.h"
#include "dsp/Filter.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

using Halfcomplex = std::array<double, kFftSize>;
// Hz per bin: 8000 / 1024.
constexpr double kBin = 7.8125;

// Level of bin k for k from 0 to 512. The stored curve ends at bin 511, so bin 512 is worked out
// here from the response; adding 0.001 keeps the logarithm finite and makes a zero response read
// -60 dB.
double LevelDb(const CFilterSpectra& set, int k) {
    if (k < kHalfSize) {
        return set.m_respDb[k];
    }
    return 20.0 * std::log10(std::abs(set.m_response[kHalfSize]) + 0.001);  // bin 512 is linear
}

Halfcomplex MaskOf(const CFilter& f) {
    Halfcomplex m{};
    f.CopyMask(m);
    return m;
}

// Runs a signal through the filter block by block, as the engine does, and returns the output
// rounded to samples.
std::vector<int16_t> RunFilter(const CFilter& filter, const std::vector<int16_t>& in) {
    CFastConvolver conv;
    OverlapState state;
    std::vector<int16_t> out(in.size());
    std::array<double, 512> block{}, result{};
    // The overlap state lives across the whole loop, so each block receives the tail of the one
    // before. Samples after the last full block are not filtered and stay 0 in the output.
    for (std::size_t at = 0; at + 512 <= in.size(); at += 512) {
        for (int i = 0; i < 512; ++i) {
            block[i] = in[at + i];
        }
        conv.Process(filter, block, result, state);
        for (int i = 0; i < 512; ++i) {
            // The result must fit 16 bits; the tones of amplitude 10000 used here leave room for
            // that.
            out[at + i] = static_cast<int16_t>(std::lround(result[i]));
        }
    }
    return out;
}

// Level of a tone after the filter, in dB relative to its input level (first blocks skipped).
double GainDb(const CFilter& filter, double freq) {
    const auto in = test::MakeTone(freq, 10000, 512 * 16);
    auto out = RunFilter(filter, in);
    // Drops two blocks. The kernel has 511 taps, so its run-in is over within the first, and 14
    // blocks remain to measure.
    out.erase(out.begin(), out.begin() + 1024);
    return test::Db(test::ToneLevel(out, freq), 10000);
}

// Keeps the default band edges. PassBandEdges places them between bins 44 and 45 (344 to 352 Hz)
// and between bins 331 and 332 (2586 to 2594 Hz).
std::unique_ptr<CFilter> PassBandFilter() {
    auto f = std::make_unique<CFilter>();
    f->m_bPass = 1;
    f->Design();
    return f;
}

TEST(FilterDesign, DefaultCurveIsFlatBetweenTheEdges) {
    const auto f = std::make_unique<CFilter>();
    const auto set = f->View();
    EXPECT_EQ(set->m_nKernelLen, 511);
    // The tail is the kernel length minus one. A block of 512 samples then gives 512 + 510 = 1022
    // output samples, which fit the 1024-point transform without wrapping round onto the block's
    // start.
    EXPECT_EQ(set->m_nTailLen, 510);
    EXPECT_EQ(f->TailLen(), 510);
    for (int k = 5; k <= 505; ++k) {
        ASSERT_NEAR(LevelDb(*set, k), 0.0, 0.03) << k;
    }
    struct Edge {
        int bin;
        double db;
        double tol;
    } edges[] = {{0, -47.6, 0.05},
                 {1, -6.2, 0.05},
                 {2, -1.65, 0.01},
                 {511, -6.2, 0.05},
                 {512, -47.5, 0.05}};  // bin 512: -47.50, bin 0: -47.56
    for (auto e : edges) {
        EXPECT_NEAR(LevelDb(*set, e.bin), e.db, e.tol) << e.bin;
    }
    // The kernel fills indices 0..511 only.
    for (int i = 512; i < kFftSize; ++i) {
        ASSERT_EQ(set->m_kernel[i], 0.0) << i;
    }
    // Apart from the kernel's delay of 255 samples, the pass band goes through turned by 90
    // degrees: H(k) * exp(+j 2 pi k 255 / 1024) is +j.
    for (int k = 10; k <= 500; k += 7) {
        const std::complex<double> h(set->m_response[k], set->m_response[kFftSize - k]);
        // A delay of 255 samples turns bin k by -2 pi k 255 / 1024; the opposite turn leaves the
        // filter's own phase.
        const auto turned = h * std::polar(1.0, 2 * M_PI * k * 255 / kFftSize);
        ASSERT_NEAR(turned.real(), 0.0, 0.01) << k;
        ASSERT_NEAR(turned.imag(), 1.0, 0.01) << k;
    }
}

TEST(FilterDesign, PassBandEdges) {
    const auto f = PassBandFilter();
    const auto set = f->View();
    for (int k : {45, 331}) {
        EXPECT_NEAR(LevelDb(*set, k), -3.9, 0.05) << k;
    }
    for (int k : {44, 332}) {
        EXPECT_NEAR(LevelDb(*set, k), -8.7, 0.05) << k;
    }
    // The ripple inside peaks at 0.0215 dB (bins 49 and 327).
    for (int k = 48; k <= 328; ++k) {
        ASSERT_NEAR(LevelDb(*set, k), 0.0, 0.022) << k;
    }
    for (int k = 1; k <= 40; ++k) {
        ASSERT_LE(LevelDb(*set, k), -52.0) << k;
        // The curve cannot read below -60 dB, because 0.001 is added to the magnitude before the
        // logarithm.
        ASSERT_GE(LevelDb(*set, k), -60.0) << k;
    }
    for (int k = 335; k <= 511; ++k) {
        ASSERT_LE(LevelDb(*set, k), -52.0) << k;
        ASSERT_GE(LevelDb(*set, k), -60.0) << k;
    }
}

TEST(FilterDesign, PassBandOnSignals) {
    const auto f = PassBandFilter();
    EXPECT_NEAR(GainDb(*f, 1000.0), 0.0, 0.1);
    EXPECT_NEAR(GainDb(*f, 2500.0), 0.0, 0.1);
    // 150 Hz lies near bin 19 and 3300 Hz near bin 422, both well inside the stopped ranges of
    // PassBandEdges.
    EXPECT_LT(GainDb(*f, 150.0), -45.0);
    EXPECT_LT(GainDb(*f, 3300.0), -45.0);
}

TEST(FilterDesign, BandStopZeroesTheRightBins) {
    struct Case {
        // Each edge is centre -+ width / 2, clamped to 0..4000 Hz, then divided by 7.8125 and
        // rounded down. For 1000/100, 950 Hz gives 121.6, so bin 121, and 1050 Hz gives 134.4, so
        // bin 134. For 4100/10 the lower edge of 4095 Hz gives bin 524, above the upper limit of
        // 512, so the range is empty.
        int centre, width, firstBin, lastBin;  // lastBin < firstBin: nothing zeroed
    } cases[] = {
        {1000, 0, 128, 128},    // width 0: the single bin of the centre
        {1000, 1, 128, 128},    // width 1 halves to 0
        {1000, 100, 121, 134},  // 950..1050 Hz
        {10, 100, 0, 7},        // lower edge clamps to 0: bin 0 too
        {3990, 100, 504, 512},  // upper edge clamps to 4000: bin 512 too
        {4100, 10, 1, 0},       // lower edge above the clamped upper one: empty
    };
    const auto open = MaskOf(CFilter());
    for (const auto& c : cases) {
        CFilter f;
        f.m_bStop = 1;
        f.m_nStopFreq = c.centre;
        f.m_nStopWidth = c.width;
        f.Design();
        const auto mask = MaskOf(f);
        for (int k = 0; k <= kHalfSize; ++k) {
            const bool stopped = k >= c.firstBin && k <= c.lastBin;
            EXPECT_EQ(mask[k], stopped ? 0.0 : open[k])
                << c.centre << "/" << c.width << " bin " << k;
            // Bins 0 and 512 have no imaginary slot: 1024 - 0 lies past the array and 1024 - 512
            // is the real slot again.
            if (k >= 1 && k < kHalfSize) {
                EXPECT_EQ(mask[kFftSize - k], stopped ? 0.0 : open[kFftSize - k])
                    << c.centre << "/" << c.width << " bin " << k;
            }
        }
    }
}

TEST(FilterDesign, BandStopAndPassBandCombineOnSignals) {
    const auto f = PassBandFilter();
    f->m_bStop = 1;
    f->m_nStopFreq = 1500;
    // Stops 1400..1600 Hz, bins 179 to 204; the 1500 Hz tone is bin 192.
    f->m_nStopWidth = 200;
    f->Design();
    EXPECT_LT(GainDb(*f, 1500.0), -40.0);
    EXPECT_NEAR(GainDb(*f, 1000.0), 0.0, 0.1);
    EXPECT_LT(GainDb(*f, 150.0), -45.0);  // the pass band still applies
}

// From bin 103 (804.7 Hz) upwards the gain is 10 / sqrt(f - 750), below that 1. At 1000 Hz this is
// 10 / sqrt(250) = 0.632. Just above the step it exceeds 1: bin 103 gets 10 / sqrt(54.7) = 1.352,
// and the gain is below 1 again by bin 109.
TEST(FilterDesign, SnrShapingGains) {
    CFilter f;
    f.m_bSnr = 1;
    f.Design();
    const auto mask = MaskOf(f);
    struct Case {
        int bin;
        double gain, tol;
    } cases[] = {
        {1, 1.0, 0.0},        {102, 1.0, 0.0},      {103, 1.352, 0.0005}, {109, 0.992, 0.0005},
        {128, 0.632, 0.0005}, {256, 0.283, 0.0005}, {384, 0.211, 0.0005}, {511, 0.176, 0.0005},
    };
    for (auto c : cases) {
        EXPECT_NEAR(mask[kFftSize - c.bin], c.gain, c.tol) << c.bin;
    }
    for (int k = 1; k < kHalfSize; ++k) {
        // A designed mask keeps its gains in the imaginary slots, which gives the 90 degree turn
        // seen in the default filter.
        ASSERT_EQ(mask[k], 0.0) << k;
    }
    // On a signal: 2000 Hz comes out at about 0.283 (-11 dB), 500 Hz unchanged.
    EXPECT_NEAR(GainDb(f, 2000.0), 20 * std::log10(10 / std::sqrt(2000.0 - 750)), 0.1);
    EXPECT_NEAR(GainDb(f, 500.0), 0.0, 0.1);
}

TEST(PhaseShifter, FixedKernelIsAPureNinetyDegreeTurn) {
    const auto f = std::make_unique<CFilter>(CFilter::Kind::PhaseShifter);
    EXPECT_TRUE(f->m_bFixedKernel);
    const auto set = f->View();
    EXPECT_EQ(set->m_nKernelLen, 35);
    EXPECT_EQ(set->m_nTailLen, 34);
    for (int k = 0; k <= kHalfSize; ++k) {
        // A purely imaginary response means a kernel odd about index 0, so unlike the band filter
        // this one adds no delay.
        ASSERT_NEAR(set->m_response[k], 0.0, 1e-12) << k;
    }
    auto im = [&](int k) { return set->m_response[kFftSize - k]; };
    EXPECT_NEAR(im(64), -1.005, 0.0005);    // 500 Hz
    EXPECT_NEAR(im(128), -1.0008, 0.0001);  // 1000 Hz
    EXPECT_NEAR(im(256), -1.0029, 0.0001);  // 2000 Hz
    EXPECT_NEAR(im(26), -0.774, 0.0005);    // 203 Hz
    EXPECT_NEAR(im(486), -0.774, 0.0005);   // 3797 Hz
    EXPECT_NEAR(im(13), -0.447, 0.0005);    // 102 Hz
    // Rounding up at the low end and down at the high end gives bins 71 to 441, all inside
    // 550..3450 Hz.
    for (int k = static_cast<int>(std::ceil(550 / kBin)); k <= static_cast<int>(3450 / kBin); ++k) {
        ASSERT_NEAR(im(k), -1.0, 0.005) << k;
    }
}

TEST(PhaseShifter, TurnsASineIntoMinusCosineAwayFromBlockEdges) {
    const auto f = std::make_unique<CFilter>(CFilter::Kind::PhaseShifter);
    const double freq = 1000.0, amp = 8000.0;
    const auto in = test::MakeTone(freq, amp, 512 * 6);
    const auto out = RunFilter(*f, in);
    for (int block = 2; block < 6; ++block) {
        // The 35 taps reach 17 samples to either side of index 0, so a margin of 20 leaves out the
        // samples whose kernel crosses a block edge.
        for (int i = 20; i < 512 - 20; ++i) {
            const int n = block * 512 + i;
            const double want = -amp * std::cos(2 * M_PI * freq * n / 8000.0);
            ASSERT_NEAR(out[n], want, 0.01 * amp) << n;
        }
    }
}

TEST(FilterSnapshot, AllZeroBlock) {
    CFilter f;
    const std::vector<int16_t> zeros(512, 0);
    f.TakeSnapshot(zeros);
    const auto set = f.View();
    for (double v : set->m_snapSpectrum) {
        ASSERT_EQ(v, 0.0);
    }
    for (int k = 0; k < kHalfSize; ++k) {
        // 20 * log10(0 + 0.001) = -60.
        ASSERT_DOUBLE_EQ(set->m_respDb[k], -60.0) << k;
    }
}

TEST(FilterSnapshot, ReplacesTheCurveKeepsTheFilterAndOutlivesRedesign) {
    CFilter f;
    const Halfcomplex before = f.View()->m_response;
    const auto tone = test::MakeTone(1000.0, 5120.0, 512);
    f.TakeSnapshot(tone);
    {
        const auto set = f.View();
        EXPECT_EQ(set->m_response, before);
        // A 1000 Hz tone (bin 128) of amplitude 5120 over 512 of 1024 points: |X| = 5120*256,
        // scaled by 1/5120 gives 256 (48.2 dB); far bins are low.
        EXPECT_NEAR(set->m_respDb[128], 20 * std::log10(256.0), 0.1);
        EXPECT_LT(set->m_respDb[400], 0.0);
    }
    const Halfcomplex snap = f.View()->m_snapSpectrum;
    f.m_bPass = 1;
    f.Design();
    const auto set = f.View();
    // Design() carries the snapshot spectrum over into the new set; just the level curve is
    // computed afresh.
    EXPECT_EQ(set->m_snapSpectrum, snap);
    EXPECT_NEAR(set->m_respDb[128], 0.0, 0.02);  // the filter curve is back
}

TEST(FilterRebuild, NotcherMaskIsFilteredWithBandEdges) {
    const auto f = PassBandFilter();
    // The notcher's form: real 0/1 decisions, imaginary slots 0. Close 1400..1600 Hz.
    f->EditMask([](std::span<double, kFftSize> m) {
        for (int k = 1; k < kHalfSize; ++k) {
            // Closes bins 180 to 204, since 1400 / 7.8125 = 179.2 and 1600 / 7.8125 = 204.8. Bins
            // outside the pass band are opened on purpose, to show that the rebuild closes them
            // again.
            m[k] = (k * kBin >= 1400 && k * kBin <= 1600) ? 0.0 : 1.0;
            m[kFftSize - k] = 0.0;
        }
        m[0] = 5.0;  // overwritten by the rebuild
    });
    f->RebuildFromMask();
    const auto mask = MaskOf(*f);
    EXPECT_EQ(mask[0], 0.0001);
    EXPECT_EQ(mask[30], 0.0);   // below the pass band: band edge re-applied
    EXPECT_EQ(mask[128], 1.0);  // open, zero phase
    EXPECT_EQ(f->View()->m_nTailLen, 510);
    EXPECT_LT(GainDb(*f, 1500.0), -40.0);
    EXPECT_NEAR(GainDb(*f, 1000.0), 0.0, 0.1);
    EXPECT_LT(GainDb(*f, 150.0), -45.0);

    f->Design();  // restores the designed mask
    // The gain is back in the imaginary slot, where the notcher's mask had 0, and the real slot is
    // empty again.
    EXPECT_EQ(MaskOf(*f)[kFftSize - 128], 1.0);
    EXPECT_EQ(MaskOf(*f)[128], 0.0);
    EXPECT_NEAR(GainDb(*f, 1500.0), 0.0, 0.1);
}

TEST(FastConvolver, AShortBlockAfterALongOneIsPaddedWithZeros) {
    const auto f = PassBandFilter();
    const auto tone = test::MakeTone(1000.0, 10000, 800);
    const std::vector<double> longBlock(tone.begin(), tone.end());
    const std::vector<double> shortBlock(tone.begin(), tone.begin() + 100);

    CFastConvolver used, fresh;
    OverlapState usedState, freshState;
    std::vector<double> out(800), want(100);
    used.Process(*f, longBlock, out, usedState);
    // Clears the carried tail, so any difference from the fresh convolver could come only from
    // samples the long block left inside the used one.
    usedState = OverlapState{};
    used.Process(*f, shortBlock, out, usedState);
    fresh.Process(*f, shortBlock, want, freshState);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(out[i], want[i]) << i;
    }
    // The tail covers the output beyond the short block, where leftover input would show as well.
    EXPECT_EQ(usedState.tail, freshState.tail);
}

TEST(FilterView, APinnedSetStaysWholeWhileTheFilterIsRedesigned) {
    CFilter f;
    const auto held = f.View();
    // A copy of the values, so that a redesign writing into the pinned set would be noticed.
    const Halfcomplex before = held->m_response;
    f.m_bPass = 1;
    for (int i = 0; i < 20; ++i) {  // more redesigns than there are sets
        f.m_nPassLow = 300 + 10 * i;
        f.Design();
    }
    EXPECT_EQ(held->m_response, before);
    EXPECT_NE(f.View()->m_response, before);
}

}  // namespace
}  // namespace tessaly
