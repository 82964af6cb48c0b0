// Per-block cost of the signal processing stages, beside the bare transforms they contain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "dsp/FftPlan.h"
#include "dsp/Filter.h"
#include "dsp/FreqShifter.h"
#include "dsp/MikeConf.h"
#include "dsp/NoiseReducer.h"
#include "dsp/Oscillator.h"
#include "dsp/ReceiveStages.h"
#include "dsp/SpectrumMeter.h"
#include "dsp/SpeechProcessor.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

// Plans are measured, as the program's are after start-up.
const bool kPlansMeasured = (PrepareFftPlans(), true);

// Arrays aligned as the stages' own.
struct AlignedReal {
    explicit AlignedReal(int n) : p(fftw_alloc_real(n)), size(n) { std::fill_n(p, n, 0.0); }
    ~AlignedReal() { fftw_free(p); }
    double* p;
    int size;
};
struct AlignedBins {
    explicit AlignedBins(int n) : p(reinterpret_cast<Complex*>(fftw_alloc_complex(n))), size(n) {
        std::fill_n(p, n, Complex());
    }
    ~AlignedBins() { fftw_free(p); }
    Complex* p;
    int size;
};

// The bins of a two-tone block of size / 2 samples zero-padded to size points.
void ToneSpectrum(int size, AlignedBins& bins) {
    const auto tone = test::MakeTones({{440, 6000}, {1250, 3000}}, size / 2);
    AlignedReal in(size);
    for (int i = 0; i < size / 2; ++i) in.p[i] = tone[i];
    const CFftPlan plan = CFftPlan::Forward(size, in.p, bins.p);
    plan.Execute();
}

// The floor: one forward real-to-complex transform of the same size.
void BM_BareForwardTransform(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    AlignedReal in(size);
    AlignedBins out(size / 2 + 1);
    const auto tone = test::MakeTones({{440, 6000}, {1250, 3000}}, size / 2);
    for (int i = 0; i < size / 2; ++i) in.p[i] = tone[i];
    const CFftPlan plan = CFftPlan::Forward(size, in.p, out.p);
    for (auto _ : state) {
        plan.Execute();
        benchmark::DoNotOptimize(out.p);
    }
}
BENCHMARK(BM_BareForwardTransform)->Arg(1024)->Arg(4096);

// One forward plus one inverse transform: the floor of every filter pass.
void BM_BareTransformPair1024(benchmark::State& state) {
    AlignedReal a(1024), r(1024);
    AlignedBins b(513);
    const auto tone = test::MakeTone(1000, 6000, 512);
    for (int i = 0; i < 512; ++i) a.p[i] = tone[i];
    const CFftPlan fwd = CFftPlan::Forward(1024, a.p, b.p);
    const CFftPlan inv = CFftPlan::Inverse(1024, b.p, r.p);
    for (auto _ : state) {
        fwd.Execute();
        inv.Execute();
        benchmark::DoNotOptimize(r.p);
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
    AlignedBins x(size / 2 + 1);
    ToneSpectrum(size, x);
    const std::span<const Complex> bins(x.p, x.size);
    std::vector<double> m(size / 2 + 1);
    for (auto _ : state) {
        meter.MeasureSpectrum(bins, m, size, display ? 1 : 0, averaging, settings);
        benchmark::DoNotOptimize(m.data());
    }
}
BENCHMARK(BM_MeasureSpectrum)->ArgsProduct({{1024, 4096}, {0, 1}});

// The receive shifter on one 512-sample block: one transform pair (the quadrature) and the
// mixing with the oscillator.
void BM_ReceiveShifter(benchmark::State& state) {
    CFilter phaseShifter = CFilter::PhaseShifter();
    COscillator osc;
    osc.BuildOscillator(500);
    CFreqShifter shifter;
    OverlapState ola;
    int phase = 0;
    const auto tone = test::MakeTone(1000, 8000, 512);
    std::vector<int16_t> block(512);
    for (auto _ : state) {
        std::copy(tone.begin(), tone.end(), block.begin());
        shifter.ShiftBlock(block, kShiftUp, phaseShifter, osc, phase, ola);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_ReceiveShifter);

// ProcessTransmit on one 512-sample block: two band-filter passes (two transform pairs), the
// gate and 512 logarithms; with the argument set, the shifter adds a third pair.
void BM_ProcessTransmit(benchmark::State& state) {
    const int mode = state.range(0) != 0 ? kShiftUp : kShiftOff;
    CFilter band;
    CFilter phaseShifter = CFilter::PhaseShifter();
    const CMikeConf conf;
    COscillator osc;
    osc.BuildOscillator(500);
    CSpeechProcessor tx;
    OverlapState olaShift, olaRx;
    const auto speech = test::MakeTones({{300, 4000}, {1100, 2500}, {2300, 900}}, 512);
    std::vector<int16_t> block(512);
    for (auto _ : state) {
        std::copy(speech.begin(), speech.end(), block.begin());
        tx.ProcessTransmit(block, band, phaseShifter, conf, mode, osc, olaShift, olaRx);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_ProcessTransmit)->Arg(0)->Arg(1);

// The automatic notcher's per-block work: the mask pass and the kernel rebuild.
void BM_NotcherUpdate(benchmark::State& state) {
    CFilter band;
    CNotcher notcher;
    Magnitudes in, prev, out;
    in.fill(3.0);
    prev.fill(2.0);
    out.fill(1.0);
    for (auto _ : state) {
        notcher.Update(in, prev, out, band, band.DesignGeneration());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NotcherUpdate);

// The receive chain on one 512-sample block as the engine runs it with neither AFC nor the
// notcher (argument 0: no measurements) or with them (1: both measurements); with the second
// argument set, noise reduction at the default depth follows, as it does when "NR" is on.
void BM_ReceiveChain(benchmark::State& state) {
    const bool measure = state.range(0) != 0;
    const bool nr = state.range(1) != 0;
    CFilter band;
    band.m_bPass = 1;
    band.Design();
    CSpectrumMeter meter;
    CReceiveChain chain;
    CNoiseReducer reducer;
    OverlapState ola;
    ReceiveOptions options;
    options.bMeasure = measure;
    // Speech-like tones in noise, a different second of it every block.
    std::vector<int16_t> input = test::MakeTones({{300, 4000}, {1100, 2500}, {2300, 900}}, 8000);
    uint32_t seed = 1;
    for (auto& s : input) {
        seed = seed * 1664525U + 1013904223U;
        s = static_cast<int16_t>(s + static_cast<int>(seed >> 22) - 512);
    }
    std::vector<int16_t> block(512);
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), 512, block.begin());
        at = (at + 512) % (input.size() - 512);
        chain.Process(block, band, meter, options, ola);
        if (nr) reducer.Process(block, kNrDepthDefault);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_ReceiveChain)->ArgsProduct({{0, 1}, {0, 1}});

// Noise reduction alone on one 512-sample block (four frames of 256 samples) of noise.
void BM_NoiseReducer(benchmark::State& state) {
    CNoiseReducer reducer;
    std::vector<int16_t> input(8000);
    uint32_t seed = 1;
    for (auto& s : input) {
        seed = seed * 1664525U + 1013904223U;
        s = static_cast<int16_t>(static_cast<int>(seed >> 20) - 2048);
    }
    std::vector<int16_t> block(512);
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), 512, block.begin());
        at = (at + 512) % (input.size() - 512);
        reducer.Process(block, kNrDepthDefault);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_NoiseReducer);

}  // namespace
}  // namespace tessaly
