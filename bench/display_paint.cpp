// One paint of each view on a 1920 x 1080 client area, beside the bare 4096-point transform.
// The waterfall's ordinary paint adds one line and copies it, so its cost must not depend on
// how many lines the history already holds (the argument); only a paint after an erase copies
// the whole visible history.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <vector>

#include "display/DisplaySettings.h"
#include "display/Graph.h"
#include "dsp/FftPlan.h"

namespace tessaly {
namespace {

void App() {
    static int argc = 1;
    static char name[] = "bench_display_paint";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}

// A spectrum in dB with some structure: a floor, a few peaks and a slope.
std::vector<double> Spectrum(int shift) {
    std::vector<double> db(kDisplayValues);
    for (int b = 0; b < kDisplayValues; ++b) {
        db[b] = -10.0 + 30.0 * std::exp(-std::pow((b - 512 - shift) / 6.0, 2)) +
                20.0 * std::exp(-std::pow((b - 1300) / 3.0, 2)) + 5.0 * std::sin(b * 0.05);
    }
    return db;
}

void BM_BareTransform4096(benchmark::State& state) {
    std::vector<double> in(kDisplayFftSize, 1.0);
    std::vector<Complex> out(kDisplayBins);
    const CFftPlan plan = CFftPlan::Forward(kDisplayFftSize, in.data(), out.data());
    for (auto _ : state) {
        plan.Execute();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BareTransform4096);

// Update and paint of one record of a kind; the graph is sized like a full-HD client area.
void PaintLoop(benchmark::State& state, CGraph& graph, int kind, const std::vector<double>& v,
               int log) {
    for (auto _ : state) {
        graph.UpdateData(v.data(), int(v.size()), kind, log);
        graph.PaintPending();
        if (graph.PaintWanted()) graph.PaintPending();
    }
}

void BM_PaintSpectrum(benchmark::State& state) {
    App();
    CDisplayHistory history;
    CGraph graph(history, nullptr);
    graph.resize(1920, 1080);
    PaintLoop(state, graph, kKindSpectrum, Spectrum(0), 1);
}
BENCHMARK(BM_PaintSpectrum)->Unit(benchmark::kMicrosecond);

void BM_PaintFilterShape(benchmark::State& state) {
    App();
    CDisplayHistory history;
    CGraph graph(history, nullptr);
    graph.resize(1920, 1080);
    std::vector<double> resp(512);
    for (int i = 0; i < 512; ++i) resp[i] = i > 40 && i < 350 ? 0.0 : -60.0;
    PaintLoop(state, graph, kKindFilterShape, resp, 0);
}
BENCHMARK(BM_PaintFilterShape)->Unit(benchmark::kMicrosecond);

void BM_PaintQuatro(benchmark::State& state) {
    App();
    CDisplayHistory history;
    CQuatroSettings quatro;
    quatro.m_chkDtmf = 1;
    CFixedDisplaySettings settings(quatro);
    CGraph graph(history, nullptr);
    graph.SetSettings(&settings);
    graph.resize(1920, 1080);
    PaintLoop(state, graph, kKindQuatro, Spectrum(0), 0);
}
BENCHMARK(BM_PaintQuatro)->Unit(benchmark::kMicrosecond);

// Ordinary waterfall paints after range(0) lines of history; options: range(1) scroll,
// range(2) columns ("Horizontal").
void BM_PaintWaterfall(benchmark::State& state) {
    App();
    CDisplayHistory history;
    CGraph graph(history, nullptr);
    graph.SetWaterfallOptions(int(state.range(1)), int(state.range(2)));
    graph.resize(1920, 1080);
    const std::vector<double> db = Spectrum(0);
    for (int i = 0; i <= state.range(0); ++i) {
        graph.UpdateData(db.data(), kDisplayValues, kKindWaterfall, 1);
        graph.PaintPending();
    }
    PaintLoop(state, graph, kKindWaterfall, db, 1);
}
BENCHMARK(BM_PaintWaterfall)
    ->ArgNames({"history", "scroll", "columns"})
    ->Args({10, 0, 0})
    ->Args({2000, 0, 0})
    ->Args({10, 1, 0})
    ->Args({2000, 1, 0})
    ->Args({10, 0, 1})
    ->Args({2000, 0, 1})
    ->Unit(benchmark::kMicrosecond);

// The paint after an erase, which copies the visible history back from the ring.
void BM_PaintWaterfallRedraw(benchmark::State& state) {
    App();
    CDisplayHistory history;
    CGraph graph(history, nullptr);
    graph.resize(1920, 1080);
    const std::vector<double> db = Spectrum(0);
    for (int i = 0; i < 600; ++i) {
        graph.UpdateData(db.data(), kDisplayValues, kKindWaterfall, 1);
        graph.PaintPending();
    }
    for (auto _ : state) {
        graph.OnGraphRefresh(1, 0);
        graph.PaintPending();
    }
}
BENCHMARK(BM_PaintWaterfallRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaly
