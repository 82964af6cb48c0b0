// Attaching the display while blocks run: once SetDisplay returns, the processing thread never
// calls the display it replaced, so the caller may destroy that display at once (the main
// dialog does, when the user closes the display window and a new one takes its place).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>

#include "dsp/Filter.h"
#include "platform/sound/SimWave.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

// Calls that reached a display after it had been replaced.
std::atomic<int> g_nLateCalls{0};
std::atomic<int> g_nWakes{0};

// A display that notices being called after it was retired. Each call lingers a little, so a
// SetDisplay that did not wait for a call in progress would return in the middle of one.
class CSwapDisplay final : public IDisplayFeed {
  public:
    explicit CSwapDisplay(CBuffpool& pool) : m_pool(pool) {}
    void SetFeed(int, int, int) override {
        Check();
        ++m_nCalls;  // plain on purpose: only the processing thread may write it
    }
    void Wake() override {
        Check();
        ++m_nCalls;
        while (AudioBuff* b = m_pool.q_display.TakeFront()) m_pool.q_PoolBig.push_back(b);
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
        Check();
        ++g_nWakes;
    }
    /// Marks the display as replaced; reads what the processing thread wrote.
    int Retire() {
        m_bRetired.store(true);
        return m_nCalls;
    }

  private:
    void Check() {
        if (m_bRetired.load()) ++g_nLateCalls;
    }
    CBuffpool& m_pool;
    int m_nCalls = 0;
    std::atomic<bool> m_bRetired{false};
};

TEST(DisplayAttach, AReplacedDisplayIsNeverCalledAgain) {
    CSimWaveDriver drv{SimWaveOptions{.dSpeed = 0}};
    test::CTestHost host;
    Speaker::Ptr sp = Speaker::Create(drv);
    // Made after the engine, so they go before it: the engine's end releases FFTW.
    CFilter band;
    CFilter shifter = CFilter::PhaseShifter();
    sp->SetHost(&host);
    test::ParamsOf(*sp).m_bSnapReq = 0;
    CBuffpool& pool = test::PoolOf(*sp);

    // A display is always attached: without one the finished windows would wait on q_display
    // until the big pool ran dry.
    auto current = std::make_unique<CSwapDisplay>(pool);
    sp->SetDisplay(current.get());

    // The processing thread: one captured block after another through the cycle, each feeding
    // the input-side display (after the first three, each block finishes a window).
    std::atomic<bool> stop{false};
    std::thread processing([&] {
        const auto tone = test::MakeTone(1000, 5000, kBlockSamples);
        while (!stop.load()) {
            if (!test::FeedBlock(*sp, band, shifter, tone)) std::this_thread::yield();
        }
    });

    // The user-interface thread swaps displays as fast as it can. Every other replaced display
    // is destroyed as soon as SetDisplay has returned (a call still running in it would touch
    // freed memory, which AddressSanitizer reports); the others are kept a few swaps longer, so
    // that a late call finds their retired mark in any build.
    std::deque<std::unique_ptr<CSwapDisplay>> retired;
    int swaps = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((swaps < 3000 || g_nWakes.load() < 1000) && std::chrono::steady_clock::now() < until) {
        auto next = std::make_unique<CSwapDisplay>(pool);
        sp->SetDisplay(next.get());
        EXPECT_GE(current->Retire(), 0);
        if (swaps % 2 == 0) retired.push_back(std::move(current));
        if (retired.size() > 8) retired.pop_front();
        current = std::move(next);
        ++swaps;
        if (swaps % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    processing.join();
    sp->SetDisplay(nullptr);
    current.reset();
    retired.clear();

    EXPECT_EQ(g_nLateCalls.load(), 0);
    EXPECT_GE(g_nWakes.load(), 1000) << "too few display calls overlapped the swaps";
    EXPECT_EQ(test::CountBig(*sp), kBigBuffers);
    sp->SetHost(nullptr);
}

}  // namespace
}  // namespace tessaly
