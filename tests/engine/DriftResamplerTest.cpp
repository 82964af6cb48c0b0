// The drift resampler on signals, and the steering that sets its correction from the depth of
// the output's queue.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "dsp/Rates.h"
#include "engine/DriftResampler.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

// A tone through the resampler keeps its frequency at the output's rate, and a correction
// changes the number of samples by as many parts per million.
TEST(DriftResampler, KeepsTheToneAndFollowsTheCorrection) {
    struct Case {
        double ppm;
    };
    for (const Case c : {Case{0}, Case{400}, Case{-400}}) {
        CDriftResampler rs(kRateIn, kRateOut);
        rs.SetCorrectionPpm(c.ppm);
        const auto tone = test::MakeTone(1000.0, 8000, 8000 * 20);
        std::vector<int16_t> out;
        std::vector<int16_t> chunk(rs.MaxOutput(kBlockSamples));
        for (std::size_t at = 0; at + kBlockSamples <= tone.size(); at += kBlockSamples) {
            const std::size_t n =
                rs.Process(std::span<const int16_t>(tone.data() + at, kBlockSamples), chunk);
            ASSERT_LE(n, chunk.size());
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
        }
        const double fed = double(tone.size() / kBlockSamples * kBlockSamples);
        const double expected = fed * kRateOut / kRateIn * (1.0 + c.ppm * 1e-6);
        EXPECT_NEAR(double(out.size()), expected, 60.0) << c.ppm;  // within the filter's delay
        const std::vector<int16_t> late(out.end() - 16000, out.end());
        // Played at the output's rate the tone is 1000 Hz; a correction bends it by its ppm.
        const double heard = 1000.0 / (1.0 + c.ppm * 1e-6);
        EXPECT_NEAR(test::PeakFrequency(late, kRateOut), heard, 1.0) << c.ppm;
        EXPECT_GT(test::ToneLevel(late, heard, kRateOut), 0.9 * 8000) << c.ppm;
    }
}

// The steering: a new queue is primed to its target, a steady shortfall speeds the output up
// and a surplus slows it down, and a queue far too deep is cut back to its target at once.
TEST(DepthSteer, PrimesSteersAndTrims) {
    CDepthSteer steer(160);
    CDepthSteer::Step s = steer.Next(0, true);
    EXPECT_EQ(s.nPrime, 160u);
    EXPECT_EQ(s.nTrim, 0u);
    for (int i = 0; i < 200; ++i) s = steer.Next(100, false);
    EXPECT_GT(s.dPpm, 100.0);
    for (int i = 0; i < 400; ++i) s = steer.Next(220, false);
    EXPECT_LT(s.dPpm, -100.0);
    // One block too deep (an extra block, a beep) plays whole; a queue that stays too deep is cut.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(steer.Next(160 + 600, false).nTrim, 0u);
    s = steer.Next(160 + 600, false);
    EXPECT_EQ(s.nTrim, 600u);
    EXPECT_EQ(s.nPrime, 0u);
    // A queue that does not drain at all (a sink still waking) is cut from the first block on,
    // so blocks never pile up there.
    EXPECT_EQ(steer.Next(160 + 2000, false).nTrim, 2000u);
    EXPECT_EQ(steer.Next(160 + 2000, false).nTrim, 2000u);
}

// The target learns from the device: each dry run raises it a step (and the silence put first
// fills the queue to the new target), up to a ceiling; a long calm lowers it again; a new device
// starts from the working depth. The first start of a queue is not a dry run.
TEST(DepthSteer, DryRunsRaiseTheTargetAndCalmLowersIt) {
    constexpr uint32_t kFloor = 80;
    CDepthSteer steer(kFloor);
    EXPECT_EQ(steer.Next(0, true).nPrime, kFloor);
    EXPECT_EQ(steer.Target(), kFloor);
    const CDepthSteer::Step s = steer.Next(10, true);
    EXPECT_EQ(steer.Target(), kFloor + CDepthSteer::kRaiseStep);
    EXPECT_EQ(s.nPrime, kFloor + CDepthSteer::kRaiseStep - 10);
    for (int i = 0; i < 100; ++i) steer.Next(0, false);
    const uint32_t ceiling = kFloor + CDepthSteer::kMaxRaise;
    EXPECT_EQ(steer.Target(), ceiling);
    for (int i = 0; i < CDepthSteer::kCalmBlocks - 1; ++i) steer.Next(ceiling, false);
    EXPECT_EQ(steer.Target(), ceiling);
    steer.Next(ceiling, false);
    EXPECT_EQ(steer.Target(), ceiling - CDepthSteer::kSinkStep);
    for (int i = 0; i < 100 * CDepthSteer::kCalmBlocks; ++i) steer.Next(steer.Target(), false);
    EXPECT_EQ(steer.Target(), kFloor);
    steer.Next(0, false);
    steer.Reset();
    EXPECT_EQ(steer.Target(), kFloor);
}

// Partitions of the low-latency path come 8 times as often as blocks: the steering moves by each
// one's share, so it corrects, smooths, forgets a dry run and cuts a queue that stays too deep
// after the same stretch of audio as with blocks.
TEST(DepthSteer, PartitionsSteerAtTheSamePaceInTimeAsBlocks) {
    constexpr uint32_t kPart = CDepthSteer::kGainBlock / 8;
    CDepthSteer blocks(160), parts(160);
    blocks.Next(0, true);
    parts.Next(0, true, kPart);
    CDepthSteer::Step b, p;
    for (int i = 0; i < 60; ++i) {
        b = blocks.Next(100, false);
        for (int k = 0; k < 8; ++k) p = parts.Next(100, false, kPart);
    }
    EXPECT_GT(b.dPpm, 100.0);
    EXPECT_NEAR(p.dPpm, b.dPpm, 0.05 * b.dPpm);
    EXPECT_NEAR(parts.SmoothedDepth(), blocks.SmoothedDepth(), 1.0);

    // A dry run raises the target; it sinks after the same calm.
    parts.Next(0, true, kPart);
    const uint32_t raised = parts.Target();
    for (int i = 0; i < 8 * CDepthSteer::kCalmBlocks - 1; ++i) parts.Next(raised, false, kPart);
    EXPECT_EQ(parts.Target(), raised);
    parts.Next(raised, false, kPart);
    EXPECT_EQ(parts.Target(), raised - CDepthSteer::kSinkStep);

    // Too deep for four blocks' worth of partitions, not for one partition less.
    const uint64_t deep = parts.Target() + 600;
    for (int i = 0; i < 4 * 8 - 1; ++i) EXPECT_EQ(parts.Next(deep, false, kPart).nTrim, 0u);
    EXPECT_EQ(parts.Next(deep, false, kPart).nTrim, 600u);
}

}  // namespace
}  // namespace tessaly
