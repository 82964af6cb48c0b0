// The live output: the whole engine on a simulated sound card whose capture clock runs fast or
// slow against its output clock, faster than real time (the test moves both clocks itself, in
// steps of one output host period, and runs the processing cycle whenever a captured block is
// ready). The drift resampler and its steering on their own: DriftResamplerTest.cpp.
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
