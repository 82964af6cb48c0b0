// The live output: the drift resampler on signals, and the whole engine on a simulated sound card
// whose capture clock runs fast or slow against its output clock, faster than real time (the test
// moves both clocks itself, in steps of one output host period, and runs the processing cycle
// whenever a captured block is ready).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "dsp/Filter.h"
#include "engine/DriftResampler.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineTestSupport.h"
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

// The engine on a simulated card with drifting clocks for 30 minutes of audio each way, the
// output played straight from the queue, or through a buffer of the card's own that plays on
// when the queue runs short (a sound server's), which then holds the working depth instead.
struct DriftCase {
    double dPpm;
    std::size_t nServerBuffer;
};
class DriftingClocks : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DriftingClocks, OutputNeverRunsDryAndKeepsItsDepth) {
    const double ppm = GetParam().dPpm;
    const std::size_t server = GetParam().nServerBuffer;
    constexpr std::size_t kHostPeriod = 64;  // output frames per tick
    constexpr double kSeconds = 30 * 60;
    CSimWaveDriver drv{
        SimWaveOptions{.dSpeed = 0, .nFramesPerTick = kHostPeriod, .nServerBuffer = server}};
    test::CTestHost host;
    CMessageRecorder msgs;
    CFilter band;
    CFilter shifter = CFilter::PhaseShifter();
    Speaker::Ptr sp = Speaker::Create(drv);
    test::CTestDisplay display(test::PoolOf(*sp));
    sp->SetHost(&host);
    sp->SetDisplay(&display);
    CBuffpool& pool = test::PoolOf(*sp);
    drv.FeedInput(test::MakeTone(1000.0, 6000, 8000 * 4));

    ASSERT_TRUE(sp->OpenSndIn(0));
    ASSERT_TRUE(sp->OpenSndOut(0));
    sp->Read();
    const HWAVEOUT hOut = test::CSpeakerTestAccess(*sp).WaveOut();

    // Input frames per output tick: the capture clock runs ppm fast against the output's.
    const double inPerTick = double(kHostPeriod) * kRateIn / kRateOut * (1.0 + ppm * 1e-6);
    const auto ticks = static_cast<long>(kSeconds * kRateOut / kHostPeriod);
    double inDue = 0;
    uint64_t captured = 0, processed = 0;
    uint64_t maxDepth = 0, minDepth = ~uint64_t{0}, minQueue = ~uint64_t{0};
    for (long t = 0; t < ticks; ++t) {
        inDue += inPerTick;
        const auto in = static_cast<std::size_t>(inDue);
        inDue -= static_cast<double>(in);
        drv.Step(in, kHostPeriod);
        captured += in;
        const uint64_t blocks = captured / kBlockSamples;
        if (blocks == processed) continue;
        // The device-event thread moves the block to q_In_rx; then the cycle runs here.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pool.q_In_rx.size() < blocks - processed) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "capture stopped at " << t;
            std::this_thread::yield();
        }
        const WaveStreamStatus st = drv.StreamStatus(hOut);
        const uint64_t depth = st.nQueuedSamples + st.nHostSpare;
        if (processed > 100) {  // after the first blocks have set the queue up
            maxDepth = std::max(maxDepth, depth);
            minDepth = std::min(minDepth, depth);
            minQueue = std::min(minQueue, st.nQueuedSamples);
        }
        sp->ProcessBuffers(band, shifter);
        processed = blocks;
    }
    const WaveStreamStatus out = drv.StreamStatus(hOut);
    RecordProperty("minDepth", std::to_string(minDepth));
    RecordProperty("maxDepth", std::to_string(maxDepth));
    EXPECT_EQ(out.nGaps, 0u) << "the output ran dry";
    EXPECT_EQ(drv.StreamStatus(test::CSpeakerTestAccess(*sp).WaveIn()).nOverruns, 0u);
    // The depth the next block meets stays near its target: above half a host period (a
    // quarter with the card's buffer, whose spare part already leaves out the next tick's), and
    // never a block deeper than the target.
    EXPECT_GE(minDepth, server > 0 ? kHostPeriod / 4 : kHostPeriod / 2) << ppm;
    EXPECT_LE(maxDepth, kOutputWorkingDepth + kBlockSamples) << ppm;
    // With the card's own buffer the queue in front of it runs down to (nearly) nothing: the
    // working depth is not kept twice over.
    if (server > 0) {
        EXPECT_LT(minQueue, kHostPeriod / 2) << ppm;
    }
    // Every captured block was processed: none lost on the way.
    EXPECT_NEAR(double(processed), kSeconds * kRateIn * (1.0 + ppm * 1e-6) / kBlockSamples, 1.0);

    sp->StopTransport();
    sp->CloseSndIn();
    sp->CloseSndOut();
    EXPECT_TRUE(test::WaitUntil([&] { return test::CountSmall(*sp) == kSmallBuffers; }));
    EXPECT_TRUE(test::WaitUntil([&] { return test::CountBig(*sp) == kBigBuffers; }));
    sp->SetDisplay(nullptr);
    sp->SetHost(nullptr);
}

INSTANTIATE_TEST_SUITE_P(PlusAndMinus300Ppm, DriftingClocks,
                         ::testing::Values(DriftCase{300.0, 0}, DriftCase{-300.0, 0},
                                           DriftCase{300.0, 3 * 64}, DriftCase{-300.0, 3 * 64}));

}  // namespace
}  // namespace tessaly
