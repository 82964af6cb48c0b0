// Per-block cost of the signal processing stages, beside the bare transforms they contain.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/FftPlan.h"
#include "dsp/SpectrumMeter.h"
#include "support/Signals.h"

namespace {

std::vector<double> ToneSpectrum(int size) {
    const auto tone = testsig::MakeTones({{440, 6000}, {1250, 3000}}, size / 2);
    std::vector<double> in(size, 0.0), out(size);
    for (int i = 0; i < size / 2; ++i) in[i] = tone[i];
    CFftPlan plan(size, in.data(), out.data(), FFTW_R2HC);
    plan.Execute();
    return out;
}

// The floor: one forward transform of the same size.
void BM_BareForwardTransform(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    std::vector<double> in = ToneSpectrum(size), out(size);
    CFftPlan plan(size, in.data(), out.data(), FFTW_R2HC);
    for (auto _ : state) {
        plan.Execute();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BareForwardTransform)->Arg(1024)->Arg(4096);

// One forward plus one inverse transform: the floor of every filter pass.
void BM_BareTransformPair1024(benchmark::State& state) {
    std::vector<double> a = ToneSpectrum(1024), b(1024);
    CFftPlan fwd(1024, a.data(), b.data(), FFTW_R2HC);
    CFftPlan inv(1024, b.data(), a.data(), FFTW_HC2R);
    for (auto _ : state) {
        fwd.Execute();
        inv.Execute();
        for (double& v : a) v *= 1.0 / 1024;
        benchmark::DoNotOptimize(a.data());
    }
}
BENCHMARK(BM_BareTransformPair1024);

// MeasureSpectrum as the receive chain calls it (1024 points, slot 0, no averaging) and as the
// display calls it (4096 points, slot 1, dB scaling); the second argument turns averaging over
// 5 spectra on.
void BM_MeasureSpectrum(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const bool display = size == 4096;
    const bool averaging = state.range(1) != 0;
    CSpectrumMeter meter;
    MeasureSettings settings;
    settings.bNoAvg = !averaging;
    settings.bLog = display;
    const auto x = ToneSpectrum(size);
    std::vector<double> m(size / 2 + 1);
    for (auto _ : state) {
        meter.MeasureSpectrum(x, m, size, display ? 1 : 0, averaging, settings);
        benchmark::DoNotOptimize(m.data());
    }
}
BENCHMARK(BM_MeasureSpectrum)->ArgsProduct({{1024, 4096}, {0, 1}});

}  // namespace
