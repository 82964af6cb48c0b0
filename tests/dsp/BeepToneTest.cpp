#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "dsp/BeepTone.h"
#include "dsp/Oscillator.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

SineTable MakeSineTable() {
    SineTable t;
    BuildSineTable(t);
    return t;
}

TEST(BeepTone, SineTableIsOneCycleInHalfDegrees) {
    const SineTable t = MakeSineTable();
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[180], 30000.0f);
    EXPECT_EQ(t[540], -30000.0f);
    EXPECT_NEAR(t[60], 15000.0f, 0.01f);
    EXPECT_NEAR(t[719], -261.8f, 0.05f);
}

TEST(BeepTone, ToneBufferEndsAtARisingSampleNearZero) {
    const SineTable t = MakeSineTable();
    const ToneBuffer t150 = BuildToneBuffer(t, 150);
    EXPECT_EQ(t150.nLength, 267);  // five cycles, ending on an exact zero
    EXPECT_EQ(t150.values[267], 0.0f);
    const ToneBuffer t1100 = BuildToneBuffer(t, 1100);
    EXPECT_EQ(t1100.nLength, 182);  // 25 cycles
    EXPECT_NEAR(t1100.values[182], -261.8f, 0.05f);
    for (int i = 183; i < kToneBufferSize; ++i) ASSERT_EQ(t1100.values[i], 0.0f) << i;
    EXPECT_EQ(BuildToneBuffer(t, 0).nLength, 0);
}

TEST(BeepTone, BlockRepeatsTheToneWithFadedEnds) {
    CBeepTone beep;
    beep.SetToneFrequency(1100);
    const ToneBuffer tone = beep.Tone();
    ASSERT_EQ(tone.nLength, 182);
    std::array<int16_t, 512> block{};
    uint32_t length = 0;
    beep.FillToneBlock(block, length);
    EXPECT_EQ(length, 1024u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[511], 0);
    // Two whole copies, then the last 148 samples from the start of the tone again.
    for (int i = 41; i < 471; ++i)
        ASSERT_EQ(block[i], static_cast<int16_t>(tone.values[i % 182])) << i;
    EXPECT_EQ(block[364 + 50], static_cast<int16_t>(tone.values[50]));
    // Fades: linear gain i/40 at the start, (40 - c)/40 at the end.
    for (int i : {10, 20, 30}) EXPECT_NEAR(block[i], tone.values[i] * i / 40.0, 1.0) << i;
    for (int c : {10, 20, 30})
        EXPECT_NEAR(block[471 + c], tone.values[(471 + c) % 182] * (40 - c) / 40.0, 1.0) << c;
    // Heard as a tone: the beep is at its frequency for the 8008 Hz output.
    const std::vector<int16_t> heard(block.begin(), block.end());
    EXPECT_NEAR(test::PeakFrequency(heard, kRateOut), 1100, 8);
}

TEST(BeepTone, NoToneGivesASilentBlock) {
    CBeepTone beep;  // no frequency set yet
    std::array<int16_t, 512> block;
    block.fill(123);
    uint32_t length = 0;
    beep.FillToneBlock(block, length);
    EXPECT_EQ(length, 1024u);
    for (int16_t v : block) ASSERT_EQ(v, 0);
}

// The play thread switches the tone while the dialog's recording-limit timer fills beep blocks:
// every block must be made from one whole tone buffer.
TEST(BeepToneThreads, EveryBlockComesFromOneWholeTone) {
    CBeepTone beep;
    std::array<int16_t, 512> expected[2];
    uint32_t length = 0;
    beep.SetToneFrequency(150);
    beep.FillToneBlock(expected[0], length);
    beep.SetToneFrequency(1100);
    beep.FillToneBlock(expected[1], length);

    std::atomic<bool> done{false};
    std::thread player([&] {
        for (int i = 0; i < 400; ++i) beep.SetToneFrequency(i % 2 ? 1100 : 150);
        done = true;
    });
    int mixed = 0, blocks = 0;
    std::array<int16_t, 512> block;
    while (!done || blocks < 50) {
        beep.FillToneBlock(block, length);
        mixed += (block == expected[0] || block == expected[1]) ? 0 : 1;
        ++blocks;
    }
    player.join();
    EXPECT_EQ(mixed, 0) << "of " << blocks << " blocks";
}

}  // namespace
}  // namespace tessaly
