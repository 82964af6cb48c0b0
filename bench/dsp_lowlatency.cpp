// Cost of the low-latency receive path: one 64-sample partition of the partitioned convolver
// (16 partitions of response, the minimum-phase twin of the 300..2700 band filter) beside its
// floor, the bare pair of 128-point transforms; a partition while a new response fades in; the
// whole stage per 512 samples (eight partitions and the measurements on the side) beside the
// block path's 512-sample block; and one minimum-phase redesign.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "dsp/FastConvolver.h"
#include "dsp/FftPlan.h"
#include "dsp/Filter.h"
#include "dsp/LowLatencyReceive.h"
#include "dsp/MinimumPhase.h"
#include "dsp/PartitionedConvolver.h"
#include "dsp/SignalChain.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

const bool kPlansMeasured = (PrepareFftPlans(), true);

std::unique_ptr<CFilter> PassBand() {
    auto filter = std::make_unique<CFilter>();
    filter->m_bPass = 1;
    filter->m_nPassLow = 300;
    filter->m_nPassHigh = 2700;
    filter->Design();
    return filter;
}

std::vector<double> Twin(const CFilter& filter) {
    std::vector<double> taps(kLowLatencyTaps);
    CMinimumPhase design;
    design.Design(filter.View()->m_responseBins, nullptr, taps);
    return taps;
}

std::array<double, kPartition> Partition() {
    const auto tone = test::MakeTones({{700, 6000}, {1900, 6000}}, kPartition);
    std::array<double, kPartition> p{};
    std::copy(tone.begin(), tone.end(), p.begin());
    return p;
}

// The floor: a forward and an inverse transform of 128 points.
void BM_BarePartitionPair(benchmark::State& state) {
    struct Areas {
        alignas(64) std::array<double, kPartitionFft> frame{};
        alignas(64) std::array<Complex, kPartitionBins> spectrum{};
        alignas(64) std::array<double, kPartitionFft> result{};
    };
    const auto a = std::make_unique<Areas>();
    const auto p = Partition();
    std::copy(p.begin(), p.end(), a->frame.begin());
    const CFftPlan fwd = CFftPlan::Forward(kPartitionFft, a->frame.data(), a->spectrum.data());
    const CFftPlan inv = CFftPlan::Inverse(kPartitionFft, a->spectrum.data(), a->result.data());
    for (auto _ : state) {
        fwd.Execute();
        inv.Execute();
        benchmark::DoNotOptimize(a->result.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BarePartitionPair);

// One partition through the convolver: a forward transform, 16 products over the delay line,
// an inverse transform.
void BM_ConvolverPartition(benchmark::State& state) {
    CPartitionedConvolver conv(kLowLatencyTaps);
    conv.SetResponse(Twin(*PassBand()), false);
    const auto in = Partition();
    std::array<double, kPartition> out{};
    for (auto _ : state) {
        conv.Process(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["partitions"] = conv.Partitions();
}
BENCHMARK(BM_ConvolverPartition);

// A partition that fades to a new response (both run): the most a partition costs.
void BM_ConvolverFadingPartition(benchmark::State& state) {
    CPartitionedConvolver conv(kLowLatencyTaps);
    const std::vector<double> taps = Twin(*PassBand());
    conv.SetResponse(taps, false);
    const auto in = Partition();
    std::array<double, kPartition> out{};
    for (auto _ : state) {
        state.PauseTiming();
        conv.SetResponse(taps, true);
        state.ResumeTiming();
        conv.Process(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvolverFadingPartition);

// 512 samples each way: the block path's receive chain on one block, and the low-latency stage
// on eight partitions (neither measuring: AFC and the notcher off).
void BM_ReceiveBlockPath512(benchmark::State& state) {
    const auto band = PassBand();
    const CFilter shifter(CFilter::Kind::PhaseShifter);
    const COscillator osc;
    CSpectrumMeter meter;
    const auto chain = std::make_unique<CSignalChain>();
    ReceiveOptions options;
    options.bMeasure = false;
    std::vector<int16_t> block = test::MakeTones({{700, 6000}, {1900, 6000}}, kBlockSamples);
    for (auto _ : state) {
        chain->Receive(block, *band, shifter, osc, kShiftOff, meter, options);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_ReceiveBlockPath512);

void BM_ReceiveLowLatency512(benchmark::State& state) {
    const auto band = PassBand();
    const CFilter shifter(CFilter::Kind::PhaseShifter);
    const COscillator osc;
    CSpectrumMeter meter;
    const auto chain = std::make_unique<CSignalChain>();
    ReceiveOptions options;
    options.bMeasure = false;
    std::vector<int16_t> block = test::MakeTones({{700, 6000}, {1900, 6000}}, kBlockSamples);
    for (auto _ : state) {
        for (int p = 0; p < kBlockSamples; p += kPartition) {
            chain->ReceiveLowLatency(std::span(block).subspan(p, kPartition), *band, shifter, osc,
                                     kShiftOff, meter, options);
        }
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_ReceiveLowLatency512);

// One redesign: what a slider move, an AFC step or each notcher block costs the path.
void BM_MinimumPhaseDesign(benchmark::State& state) {
    const auto band = PassBand();
    CMinimumPhase design;
    std::vector<double> taps(kLowLatencyTaps);
    const CFilter::CView set = band->View();
    for (auto _ : state) {
        benchmark::DoNotOptimize(design.Design(set->m_responseBins, nullptr, taps));
    }
}
BENCHMARK(BM_MinimumPhaseDesign);

}  // namespace
}  // namespace tessaly
