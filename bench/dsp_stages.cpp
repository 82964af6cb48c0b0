// Per-block cost of the signal processing stages, beside the bare transforms they contain.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/FftPlan.h"
#include "dsp/Filter.h"
#include "dsp/FreqShifter.h"
#include "dsp/MikeConf.h"
#include "dsp/Oscillator.h"
#include "dsp/ReceiveStages.h"
#include "dsp/SpectrumMeter.h"
#include "dsp/SpeechProcessor.h"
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

// The receive shifter on one 512-sample block: one transform pair (the quadrature) and the
// mixing with the oscillator.
void BM_ReceiveShifter(benchmark::State& state) {
    CFilter phaseShifter(1);
    COscillator osc;
    osc.BuildOscillator(500);
    CFreqShifter shifter;
    OverlapState ola;
    int phase = 0;
    const auto tone = testsig::MakeTone(1000, 8000, 512);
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
    CFilter band, phaseShifter(1);
    const CMikeConf conf;
    COscillator osc;
    osc.BuildOscillator(500);
    CSpeechProcessor tx;
    OverlapState olaShift, olaRx;
    const auto speech = testsig::MakeTones({{300, 4000}, {1100, 2500}, {2300, 900}}, 512);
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
    std::vector<double> in(kMagBins, 3.0), prev(kMagBins, 2.0), out(kMagBins, 1.0);
    for (auto _ : state) {
        notcher.Update(std::span<const double, kMagBins>(in.data(), kMagBins),
                       std::span<const double, kMagBins>(prev.data(), kMagBins),
                       std::span<const double, kMagBins>(out.data(), kMagBins), band);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NotcherUpdate);

}  // namespace
