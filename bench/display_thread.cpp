// The display thread's work per block: window, 4096-point transform, measurement with averaging
// and UpdateData into a display record, beside the bare 4096-point transform it is built on.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <array>
#include <vector>

#include "display/DisplayAnalyser.h"
#include "display/Graph.h"
#include "dsp/FftPlan.h"
#include "engine/FftWisdom.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_display_thread";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// Plans are measured, as the program's are after start-up.
const bool kPlansMeasured = (PrepareFftPlansFromFile(), true);

// The floor: the bare 4096-point real-to-complex transform, on arrays aligned as the
// analyser's.
void BM_BareTransform4096(benchmark::State& state) {
    double* in = fftw_alloc_real(kDisplayFftSize);
    auto* out = reinterpret_cast<Complex*>(fftw_alloc_complex(kDisplayBins));
    const std::vector<int16_t> tone = test::MakeTone(1000.0, 8000.0, kDisplayFftSize);
    for (int i = 0; i < kDisplayFftSize; ++i) in[i] = tone[i];
    {
        const CFftPlan plan = CFftPlan::Forward(kDisplayFftSize, in, out);
        for (auto _ : state) {
            plan.Execute();
            benchmark::DoNotOptimize(out);
        }
    }
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_BareTransform4096);

// Window, transform and measure one 2048-sample block (averaging on, as "avrg" checked).
void BM_AnalyseBlock(benchmark::State& state) {
    const std::vector<int16_t> block = test::MakeTones({{697, 3000}, {1209, 3000}}, 2048);
    MeasureSettings settings;
    settings.bNoAvg = false;
    settings.bLog = state.range(0) != 0;
    CDisplayAnalyser analyser(CDisplayMeasure{nullptr, [settings] { return settings; }});
    for (auto _ : state) {
        benchmark::DoNotOptimize(analyser.Analyse(block.data(), 2048, kWindowHanning));
    }
}
BENCHMARK(BM_AnalyseBlock)->Arg(0)->Arg(1)->ArgName("log");

// The whole per-block work of the display thread: analysis and UpdateData.
void BM_DisplayThreadBlock(benchmark::State& state) {
    App();
    const std::vector<int16_t> block = test::MakeTones({{697, 3000}, {1209, 3000}}, 2048);
    MeasureSettings settings;
    settings.bNoAvg = false;
    CDisplayAnalyser analyser(CDisplayMeasure{nullptr, [settings] { return settings; }});
    CDisplayHistory history;
    CGraph graph(history, nullptr);
    for (auto _ : state) {
        const double* mag = analyser.Analyse(block.data(), 2048, kWindowHanning);
        graph.UpdateData(mag, kDisplayValues, kKindQuatro, 0);
    }
}
BENCHMARK(BM_DisplayThreadBlock);

// UpdateData alone: the record fill, peak search and repaint request.
void BM_UpdateData(benchmark::State& state) {
    App();
    std::vector<double> mag(kDisplayValues);
    for (int b = 0; b < kDisplayValues; ++b) mag[b] = 100.0 + (b % 37);
    CDisplayHistory history;
    CGraph graph(history, nullptr);
    for (auto _ : state) graph.UpdateData(mag.data(), kDisplayValues, kKindQuatro, 0);
}
BENCHMARK(BM_UpdateData);

}  // namespace
}  // namespace tessaly
