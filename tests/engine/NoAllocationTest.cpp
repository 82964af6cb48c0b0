// The processing cycle allocates nothing per block: a counting allocator replaces the global
// operator new of this test program and the cycle runs many blocks on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dsp/Filter.h"
#include "platform/sound/SimWave.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSALY_COUNT_ALLOCATIONS 0  // the sanitizers bring their own allocator
#else
#define TESSALY_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<long> g_nAllocations{0};  // the global operator new below counts here
}  // namespace

#if TESSALY_COUNT_ALLOCATIONS
void* operator new(std::size_t n) {
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace tessaly {
namespace {

TEST(NoAllocation, TheCycleAllocatesNothingPerBlock) {
    if (!TESSALY_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are counted in the plain build";
    CSimWaveDriver noDevices(SimWaveOptions{.dSpeed = 0});
    test::CTestHost host;
    Speaker::Ptr sp = Speaker::Create(noDevices);
    test::CTestDisplay display(test::PoolOf(*sp));
    sp->SetHost(&host);
    sp->SetDisplay(&display);
    CFilter band;
    band.m_bPass = 1;
    band.Design();
    CFilter shifter = CFilter::PhaseShifter();
    const auto tone = test::MakeTones({{700, 6000}, {1900, 6000}}, kBlockSamples);
    auto block = [&] { test::FeedBlock(*sp, band, shifter, tone); };
    struct Path {
        const char* name;
        int shift, notcher, tx;
    } paths[] = {
        {"receive", 0, 0, 0}, {"shift", 2, 0, 0}, {"notcher", 0, 1, 0}, {"transmit", 0, 0, 1}};
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        test::ParamsOf(*sp).m_nShiftMode = p.shift;
        test::ParamsOf(*sp).m_bNotcher = p.notcher;
        test::ParamsOf(*sp).m_nTxProc = p.tx;
        for (int i = 0; i < 8; ++i) block();  // the first blocks fill the display windows
        const long before = g_nAllocations.load();
        for (int i = 0; i < 500; ++i) block();
        EXPECT_EQ(g_nAllocations.load() - before, 0);
    }
    sp->SetDisplay(nullptr);
    sp->SetHost(nullptr);
}

}  // namespace
}  // namespace tessaly
