// Cost of the filter core: designing and rebuilding a filter, and one block of fast
// convolution beside the bare pair of 1024-point transforms it contains (its floor).
#include <benchmark/benchmark.h>

#include <array>
#include <fftw3.h>
#include <memory>

#include "dsp/FastConvolver.h"
#include "dsp/FftPlan.h"
#include "dsp/Filter.h"
#include "support/Signals.h"

namespace {

std::array<double, 512> Block() {
    const auto tone = testsig::MakeTones({{700, 6000}, {1900, 6000}}, 512);
    std::array<double, 512> b{};
    for (int i = 0; i < 512; ++i) b[i] = tone[i];
    return b;
}

// The floor: forward FFTW_R2HC and inverse FFTW_HC2R of 1024 points, nothing else.
void BM_BareTransformPair(benchmark::State& state) {
    alignas(64) static std::array<double, kFftSize> frame{}, spectrum{};
    const auto block = Block();
    std::copy(block.begin(), block.end(), frame.begin());
    CFftPlan fwd(kFftSize, frame.data(), spectrum.data(), FFTW_R2HC);
    CFftPlan inv(kFftSize, spectrum.data(), frame.data(), FFTW_HC2R);
    for (auto _ : state) {
        fwd.Execute();
        inv.Execute();
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        for (double& v : frame) v *= 1.0 / kFftSize;  // keep the values bounded across runs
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

void BM_DesignBandFilter(benchmark::State& state) {
    const auto filter = std::make_unique<CFilter>();
    filter->m_bPass = 1;
    filter->m_bStop = 1;
    filter->m_bSnr = state.range(0);
    filter->m_nStopWidth = 100;
    for (auto _ : state) filter->Design();
}
BENCHMARK(BM_DesignBandFilter)->ArgName("snr")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DesignPhaseShifter(benchmark::State& state) {
    const auto filter = std::make_unique<CFilter>(1);
    for (auto _ : state) filter->Design();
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
