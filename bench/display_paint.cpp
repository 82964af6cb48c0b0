// One paint of each view on a 1920 x 1080 client area, beside the bare 4096-point transform.
// The waterfall's ordinary paint adds one line and copies it, so its cost must not depend on
// how many lines the history already holds (the argument); only a paint after an erase copies
// the whole visible history.
//
// BM_Screen* take the whole road of one spectrum as the live program does: handed over from
// another thread, painted into the client image at the next screen frame, and sent to the
// window's backing store (offscreen, or a real X screen with QT_QPA_PLATFORM=xcb); their time is
// the processor time of the whole process per spectrum, threads Qt starts for itself included.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <atomic>
#include <cmath>
#include <semaphore>
#include <thread>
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

// Spectra handed over from a thread of their own, one per iteration, each painted and sent to the
// screen before the next: the window shown at 1900 x 1000, as bench/footprint.sh has it.
void ScreenLoop(benchmark::State& state, CGraph& graph, int kind,
                const std::vector<std::vector<double>>& spectra, int log) {
    graph.resize(1900, 1000);
    graph.show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    std::binary_semaphore go{0};
    std::binary_semaphore done{0};
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (std::size_t n = 0;; ++n) {
            go.acquire();
            if (stop) return;
            const std::vector<double>& v = spectra[n % spectra.size()];
            graph.UpdateData(v.data(), int(v.size()), kind, log);
            done.release();
        }
    });
    const auto oneSpectrum = [&] {
        go.release();
        done.acquire();
        while (graph.PaintWanted()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents();  // the backing store's update: paint and flush
    };
    for (int i = 0; i < 5; ++i) oneSpectrum();  // the change of kind's erase, settled
    for (auto _ : state) oneSpectrum();
    stop = true;
    go.release();
    feeder.join();
    graph.hide();
}

// Spectra in dB whose floor is noise, as a live receiver's is: a few peaks over a floor that
// changes from one spectrum to the next.
std::vector<std::vector<double>> LiveSpectra() {
    std::vector<std::vector<double>> spectra;
    unsigned seed = 1;
    for (int n = 0; n < 16; ++n) {
        std::vector<double> db = Spectrum(n % 3);
        for (double& v : db) {
            seed = seed * 1664525U + 1013904223U;
            v += 6.0 * double(seed >> 8) / double(1U << 24);
        }
        spectra.push_back(std::move(db));
    }
    return spectra;
}

void BM_ScreenSpectrum(benchmark::State& state) {
    App();
    CDisplayHistory history;
    CGraph graph(history, nullptr);
    ScreenLoop(state, graph, kKindSpectrum, LiveSpectra(), 1);
}
BENCHMARK(BM_ScreenSpectrum)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// range(0) scroll, range(1) columns ("Horizontal").
void BM_ScreenWaterfall(benchmark::State& state) {
    App();
    CDisplayHistory history;
    CGraph graph(history, nullptr);
    graph.SetWaterfallOptions(int(state.range(0)), int(state.range(1)));
    ScreenLoop(state, graph, kKindWaterfall, LiveSpectra(), 1);
}
BENCHMARK(BM_ScreenWaterfall)
    ->ArgNames({"scroll", "columns"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ScreenQuatro(benchmark::State& state) {
    App();
    CDisplayHistory history;
    CQuatroSettings quatro;
    quatro.m_chkDtmf = 1;
    CFixedDisplaySettings settings(quatro);
    CGraph graph(history, nullptr);
    graph.SetSettings(&settings);
    ScreenLoop(state, graph, kKindQuatro, LiveSpectra(), 0);
}
BENCHMARK(BM_ScreenQuatro)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaly
