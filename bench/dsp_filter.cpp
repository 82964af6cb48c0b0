// Cost of the filter core: designing and rebuilding a filter, and one block of fast
// convolution beside the bare pair of 1024-point transforms it contains (its floor).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "dsp/FastConvolver.h"
#include "dsp/FftPlan.h"
#include "dsp/Filter.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

// Plans are measured, as the program's are after start-up.
const bool kPlansMeasured = (PrepareFftPlans(), true);

std::array<double, 512> Block() {
    const auto tone = test::MakeTones({{700, 6000}, {1900, 6000}}, 512);
    std::array<double, 512> b{};
    for (int i = 0; i < 512; ++i) {
        b[i] = tone[i];
    }
    return b;
}

// The floor: a forward real-to-complex and an inverse complex-to-real transform of 1024 points,
// nothing else. The forward transform keeps its input, so every pass transforms the same block.
void BM_BareTransformPair(benchmark::State& state) {
    struct Areas {
        alignas(64) std::array<double, kFftSize> frame{};
        alignas(64) SpectrumArray spectrum{};
        alignas(64) std::array<double, kFftSize> result{};
    };
    const auto areas = std::make_unique<Areas>();
    const auto block = Block();
    std::copy(block.begin(), block.end(), areas->frame.begin());
    const CFftPlan fwd = CFftPlan::Forward(kFftSize, areas->frame.data(), areas->spectrum.data());
    const CFftPlan inv = CFftPlan::Inverse(kFftSize, areas->spectrum.data(), areas->result.data());
    for (auto _ : state) {
        fwd.Execute();
        inv.Execute();
        benchmark::DoNotOptimize(areas->result.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareTransformPair);

// One block as the engine filters it: zero-pad, forward, multiply by the published spectrum,
// inverse, overlap-add.
void BM_ConvolutionBlock(benchmark::State& state) {
    const auto filter = std::make_unique<CFilter>();
    filter->m_bPass = 1;
    filter->Design();
    const auto conv = std::make_unique<CFastConvolver>();
    OverlapState ola;
    const auto in = Block();
    std::array<double, 512> out{};
    for (auto _ : state) {
        conv->Process(*filter, in, out, ola);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvolutionBlock);

// Both of the above in one loop, each timed per call, keeping the fastest call of each: on a
// busy machine the minimum is the figure least disturbed by other work, and the ratio of the
// two minima is the cost of a block over its floor.
void BM_ConvolutionOverBarePair(benchmark::State& state) {
    struct Areas {
        alignas(64) std::array<double, kFftSize> frame{};
        alignas(64) SpectrumArray spectrum{};
        alignas(64) std::array<double, kFftSize> result{};
    };
    const auto areas = std::make_unique<Areas>();
    const auto in = Block();
    std::copy(in.begin(), in.end(), areas->frame.begin());
    const CFftPlan fwd = CFftPlan::Forward(kFftSize, areas->frame.data(), areas->spectrum.data());
    const CFftPlan inv = CFftPlan::Inverse(kFftSize, areas->spectrum.data(), areas->result.data());
    const auto filter = std::make_unique<CFilter>();
    filter->m_bPass = 1;
    filter->Design();
    const auto conv = std::make_unique<CFastConvolver>();
    OverlapState ola;
    std::array<double, 512> out{};

    using Clock = std::chrono::steady_clock;
    auto pairMin = Clock::duration::max(), blockMin = Clock::duration::max();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fwd.Execute();
        inv.Execute();
        benchmark::DoNotOptimize(areas->result.data());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        conv->Process(*filter, in, out, ola);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        pairMin = std::min(pairMin, t1 - t0);
        blockMin = std::min(blockMin, t2 - t1);
    }
    const auto ns = [](Clock::duration d) {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    };
    state.counters["pair_min_ns"] = ns(pairMin);
    state.counters["block_min_ns"] = ns(blockMin);
    state.counters["ratio"] = ns(blockMin) / ns(pairMin);
}
BENCHMARK(BM_ConvolutionOverBarePair);

void BM_DesignBandFilter(benchmark::State& state) {
    const auto filter = std::make_unique<CFilter>();
    filter->m_bPass = 1;
    filter->m_bStop = 1;
    filter->m_bSnr = state.range(0);
    filter->m_nStopWidth = 100;
    for (auto _ : state) {
        filter->Design();
    }
}
BENCHMARK(BM_DesignBandFilter)->ArgName("snr")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DesignPhaseShifter(benchmark::State& state) {
    const auto filter = std::make_unique<CFilter>(CFilter::Kind::PhaseShifter);
    for (auto _ : state) {
        filter->Design();
    }
}
BENCHMARK(BM_DesignPhaseShifter)->Unit(benchmark::kMicrosecond);

void BM_RebuildFromMask(benchmark::State& state) {
    const auto filter = std::make_unique<CFilter>();
    filter->m_bPass = 1;
    filter->Design();
    for (auto _ : state) {
        filter->EditMask([](std::span<double, kFftSize> m) {
            for (int k = 1; k < kHalfSize; ++k) {
                m[k] = (k % 37 == 0) ? 0.0 : 1.0;
                m[kFftSize - k] = 0.0;
            }
        });
        filter->RebuildFromMask();
    }
}
BENCHMARK(BM_RebuildFromMask)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaly
