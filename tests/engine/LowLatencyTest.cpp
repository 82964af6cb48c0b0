// The low-latency path through the engine on the simulated card, stepped partition by
// partition: how long an impulse takes from the input to the output, and what stays as the
// block path has it (the transmit chain's whole blocks).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "dsp/NoiseReducer.h"
#include "dsp/PartitionedConvolver.h"
#include "support/EngineFixture.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

constexpr std::size_t kTick = kPartition;  // both devices' period, in samples

class LowLatencyEngine : public test::CEngineFixture {
  protected:
    LowLatencyEngine() : test::CEngineFixture(SimWaveOptions{.dSpeed = 0}) {}
    void TearDown() override {
        m_pSpeaker->StopTransport();
        m_pSpeaker->CloseSndIn();
        m_pSpeaker->CloseSndOut();
        EXPECT_TRUE(
            test::WaitUntil([&] { return test::CountSmall(*m_pSpeaker) == kSmallBuffers; }));
    }

    // Steps both devices one tick at a time for n input samples, running the cycle whenever
    // a captured buffer has reached it; returns the output frames stepped.
    std::size_t Run(std::size_t n, std::size_t perBuffer) {
        std::size_t captured = 0, processed = 0, stepped = 0;
        while (captured < n) {
            m_driver.Step(kTick, kTick);
            captured += kTick;
            stepped += kTick;
            const std::size_t buffers = captured / perBuffer;
            if (buffers == processed) continue;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (Pool().q_In_rx.size() < buffers - processed) {
                if (std::chrono::steady_clock::now() > until) return stepped;
                std::this_thread::yield();
            }
            m_pSpeaker->ProcessBuffers(m_band, m_shifter);
            processed = buffers;
        }
        return stepped;
    }
};

// An impulse comes out at most a partition, the filter's 5 ms and the devices' periods (the
// output's working depth among them) after it went in; on the block path it takes more than a
// block and half the kernel.
TEST_F(LowLatencyEngine, AnImpulseComesOutWithinAPartitionAndFiveMilliseconds) {
    m_band.m_bPass.store(1);
    m_band.m_nPassLow.store(300);
    m_band.m_nPassHigh.store(2700);
    m_band.Design();
    constexpr std::size_t kAt = 8000 + 17;  // the impulse, one second in
    std::vector<int16_t> in(2 * 8000, 0);
    in[kAt] = 20000;
    for (const bool low : {true, false}) {
        SCOPED_TRACE(low ? "low latency" : "block path");
        test::ParamsOf(*m_pSpeaker).m_bLowLatency.store(low ? 1 : 0);
        m_driver.TakeOutput();
        m_driver.FeedInput(in);
        SwitchOn();
        const std::size_t stepped = Run(in.size(), low ? kPartition : kBlockSamples);
        const std::vector<int16_t> out = m_driver.TakeOutput();
        ASSERT_FALSE(out.empty());
        // The output was recorded from its first buffer on, after stepped - size frames of its
        // clock; its clock runs with the input's.
        const std::size_t start = stepped - out.size();
        const auto peak =
            std::max_element(out.begin(), out.end(),
                             [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }) -
            out.begin();
        const auto latency = static_cast<long>(start) + peak - static_cast<long>(kAt);
        RecordProperty(low ? "lowLatencySamples" : "blockSamples", std::to_string(latency));
        if (low) {
            EXPECT_LE(latency, kPartition + 40 + long(kTick + kOutputWorkingDepth));
            EXPECT_GT(m_pSpeaker->LiveStats().nLatencyMs, 0);
            EXPECT_LT(m_pSpeaker->LiveStats().nLatencyMs, 40);
        } else {
            EXPECT_GE(latency, kBlockSamples + kBlockSamples / 2 - 1);
        }
        m_pSpeaker->StopTransport();
        m_pSpeaker->CloseSndIn();
        m_pSpeaker->CloseSndOut();
    }
}

// Noise reduction on the low-latency path delays the audio by its frame overlap (8 ms), and
// the status line's latency figure grows by as much.
TEST_F(LowLatencyEngine, NoiseReductionAddsTheDelayTheStatusLineShows) {
    m_band.m_bPass.store(1);
    m_band.m_nPassLow.store(300);
    m_band.m_nPassHigh.store(2700);
    m_band.Design();
    test::ParamsOf(*m_pSpeaker).m_bLowLatency.store(1);
    constexpr std::size_t kAt = 8000 + 17;
    std::vector<int16_t> in(2 * 8000, 0);
    in[kAt] = 20000;
    long latency[2] = {0, 0};
    int shown[2] = {0, 0};
    for (const int depth : {0, kNrDepthDefault}) {
        SCOPED_TRACE(depth == 0 ? "without noise reduction" : "with noise reduction");
        const int which = depth == 0 ? 0 : 1;
        test::ParamsOf(*m_pSpeaker).m_nNrDepth.store(depth);
        m_driver.TakeOutput();
        m_driver.FeedInput(in);
        SwitchOn();
        const std::size_t stepped = Run(in.size(), kPartition);
        const std::vector<int16_t> out = m_driver.TakeOutput();
        ASSERT_FALSE(out.empty());
        const std::size_t start = stepped - out.size();
        const auto peak =
            std::max_element(out.begin(), out.end(),
                             [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }) -
            out.begin();
        latency[which] = static_cast<long>(start) + peak - static_cast<long>(kAt);
        shown[which] = m_pSpeaker->LiveStats().nLatencyMs;
        m_pSpeaker->StopTransport();
        m_pSpeaker->CloseSndIn();
        m_pSpeaker->CloseSndOut();
    }
    EXPECT_EQ(latency[1] - latency[0], kNrShortDelay);
    EXPECT_NEAR(shown[1] - shown[0], 1000.0 * kNrShortDelay / 8000.0, 1.0);
    EXPECT_LE(shown[1], 45);
}

// Transmitting on the low-latency path, the speech processor still gets whole blocks: what
// goes out equals the block path's, a block at a time.
TEST(LowLatencyTransmit, GathersWholeBlocks) {
    const std::vector<int16_t> tone = test::MakeTone(700.0, 8000, 8 * kBlockSamples);
    // Captures tone in buffers of `per` samples on a fresh engine and returns what it sends.
    const auto send = [&](bool low, std::size_t per) {
        CSimWaveDriver drv{SimWaveOptions{.dSpeed = 0}};
        CFilter band;
        CFilter shifter = CFilter::PhaseShifter();
        Speaker::Ptr sp = Speaker::Create(drv);
        test::ParamsOf(*sp).m_nTxProc.store(1);
        test::ParamsOf(*sp).m_bLowLatency.store(low ? 1 : 0);
        CBuffpool& pool = test::PoolOf(*sp);
        std::vector<int16_t> sent;
        for (std::size_t at = 0; at < tone.size(); at += per) {
            AudioBuff* b = pool.q_Pool.TakeFront();
            if (b == nullptr) break;
            std::copy_n(tone.begin() + static_cast<long>(at), per, b->Samples());
            b->hdr.dwBufferLength = static_cast<uint32_t>(2 * per);
            pool.q_In_rx.push_back(b);
            sp->ProcessBuffers(band, shifter);
            while (AudioBuff* o = pool.q_Out_mike.TakeFront()) {
                EXPECT_EQ(o->hdr.dwBufferLength, kBlockBytes);
                sent.insert(sent.end(), o->Samples(), o->Samples() + o->hdr.dwBufferLength / 2);
                pool.q_Pool.push_back(o);
            }
        }
        EXPECT_EQ(test::CountSmall(*sp), kSmallBuffers);
        return sent;
    };
    const std::vector<int16_t> block = send(false, kBlockSamples);
    EXPECT_EQ(block.size(), tone.size());
    EXPECT_EQ(send(true, kPartition), block);
}

}  // namespace
}  // namespace tessaly
