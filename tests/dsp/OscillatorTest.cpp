#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "dsp/Oscillator.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

TEST(Oscillator, LengthHoldsWholeCyclesAtTheBestRisingCrossing) {
    struct Case {
        int freq;
        int length;
    } cases[] = {{150, 267}, {600, 307}, {1000, 505}, {40, 401}, {2500, 202}, {500, 497}};
    for (const auto& c : cases) {
        COscillator osc;
        osc.BuildOscillator(c.freq);
        EXPECT_EQ(osc.Length(), c.length) << c.freq << " Hz";
    }
}

// Reading the table with its wrapping phase over a second gives a tone at the table's
// frequency (at the 8008 Hz rate the tables are made for), a little below the nominal one
// because the cycle fraction beyond the seam is dropped.
TEST(Oscillator, WrappingReadIsAContinuousToneAtTheTableFrequency) {
    for (int freq : {150, 500, 1000, 2500}) {
        COscillator osc;
        osc.BuildOscillator(freq);
        const int n = 4004;
        std::vector<float> s(n), c(n);
        int phase = 0;
        for (int at = 0; at < n; at += 512) {
            const int len = std::min(512, n - at);
            osc.ReadBlock(phase, std::span(s).subspan(at, len), std::span(c).subspan(at, len));
        }
        std::vector<int16_t> sine(n), cosine(n);
        for (int i = 0; i < n; ++i) {
            sine[i] = static_cast<int16_t>(std::lround(s[i] * 10000));
            cosine[i] = static_cast<int16_t>(std::lround(c[i] * 10000));
        }
        const double heard = test::PeakFrequency(sine, kRateOut);
        EXPECT_NEAR(heard, freq, 2.5) << freq;
        EXPECT_NEAR(test::ToneLevel(sine, heard, kRateOut), 10000, 300) << freq;
        EXPECT_NEAR(test::ToneLevel(cosine, heard, kRateOut), 10000, 300) << freq;
    }
}

TEST(Oscillator, PhaseSurvivesARebuildAndWrapsWhenBeyondTheNewLength) {
    COscillator osc;
    osc.BuildOscillator(150);
    const OscTable t1000 = ComputeOscillator(1000);
    const OscTable t150 = ComputeOscillator(150);
    float s = 0, c = 0;

    int phase = 250;
    osc.BuildOscillator(1000);  // 267 -> 505 entries: phase 250 is still inside
    osc.ReadBlock(phase, std::span(&s, 1), std::span(&c, 1));
    EXPECT_EQ(s, static_cast<float>(t1000.sine[250]));
    EXPECT_EQ(c, static_cast<float>(t1000.cosine[250]));
    EXPECT_EQ(phase, 251);

    phase = 400;
    osc.BuildOscillator(150);  // 505 -> 267 entries: phase 400 wraps at the next read
    osc.ReadBlock(phase, std::span(&s, 1), std::span(&c, 1));
    EXPECT_EQ(s, static_cast<float>(t150.sine[0]));
    EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(phase, 1);
}

TEST(Oscillator, NoCrossingGivesLengthZeroReadAsSineZeroCosineOne) {
    COscillator fresh;  // before any build
    COscillator slow;   // 5 Hz: not one cycle fits into 512 samples
    slow.BuildOscillator(5);
    EXPECT_EQ(slow.Length(), 0);
    for (COscillator* osc : {&fresh, &slow}) {
        std::vector<float> s(64, 7.0f), c(64, 7.0f);
        int phase = 3;
        osc->ReadBlock(phase, s, c);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(s[i], 0.0f);
            EXPECT_EQ(c[i], 1.0f);
        }
        EXPECT_EQ(phase, 0);
    }
}

// The user-interface thread rebuilds the table while the processing thread reads blocks: every
// block must come from one table, the old or the new, with its own length.
TEST(OscillatorThreads, EveryBlockReadsOneWholeTable) {
    COscillator osc;
    osc.BuildOscillator(150);
    const OscTable tables[2] = {ComputeOscillator(150), ComputeOscillator(1000)};
    std::atomic<bool> done{false};
    std::thread builder([&] {
        for (int i = 0; i < 400; ++i) osc.BuildOscillator(i % 2 ? 150 : 1000);
        done = true;
    });
    int mixed = 0, blocks = 0;
    int phase = 0;
    std::vector<float> s(512), c(512);
    while (!done || blocks < 50) {
        const int start = phase;
        osc.ReadBlock(phase, s, c);
        bool matchesOne = false;
        for (const OscTable& t : tables) {
            int p = start;
            bool same = true;
            for (int i = 0; i < 512 && same; ++i) {
                if (p >= t.nLength) p = 0;
                same = s[i] == static_cast<float>(t.sine[p]) &&
                       c[i] == static_cast<float>(t.cosine[p]);
                ++p;
            }
            matchesOne = matchesOne || (same && p == phase);
        }
        mixed += matchesOne ? 0 : 1;
        ++blocks;
    }
    builder.join();
    EXPECT_EQ(mixed, 0) << "of " << blocks << " blocks";
}

}  // namespace
}  // namespace tessaly
