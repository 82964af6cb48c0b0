// Cost of the processing cycle per 512-sample block: receive, receive with the frequency shift,
// receive with the notcher, and transmit, beside the floor they are compared with: the bare
// pair of 1024-point transforms (real to complex and back) every filter pass contains, and the
// plain receive chain's floor (that pair plus its two 513-bin magnitude measurements).
// BM_PathOverPair times each path and the pair alternately in one loop and reports the ratio
// of the fastest calls, the figure least disturbed by other work on a busy machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "dsp/FftPlan.h"
#include "dsp/Filter.h"
#include "dsp/SpectrumMeter.h"
#include "engine/FftWisdom.h"
#include "engine/Speaker.h"
#include "platform/sound/SimWave.h"
#include "support/DiscardingDisplay.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

// Plans are measured, as the program's are after start-up.
const bool kPlansMeasured = (PrepareFftPlansFromFile(), true);

struct PairAreas {
    alignas(64) std::array<double, kFftSize> frame{};
    alignas(64) SpectrumArray spectrum{};
    alignas(64) std::array<double, kFftSize> result{};
    Magnitudes mag{};
    CFftPlan fwd = CFftPlan::Forward(kFftSize, frame.data(), spectrum.data());
    CFftPlan inv = CFftPlan::Inverse(kFftSize, spectrum.data(), result.data());

    PairAreas() {
        const auto tone = test::MakeTones({{700, 6000}, {1900, 6000}}, kBlockSamples);
        for (int i = 0; i < kBlockSamples; ++i) frame[i] = tone[i];
    }
    void Pair() {
        fwd.Execute();
        inv.Execute();
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
};

void BM_BareTransformPair(benchmark::State& state) {
    const auto a = std::make_unique<PairAreas>();
    for (auto _ : state) a->Pair();
}
BENCHMARK(BM_BareTransformPair);

void BM_BareReceiveFloor(benchmark::State& state) {
    const auto a = std::make_unique<PairAreas>();
    CSpectrumMeter meter;
    const MeasureSettings settings;
    for (auto _ : state) {
        a->fwd.Execute();
        meter.MeasureSpectrum(a->spectrum, a->mag, kFftSize, 0, false, settings);
        meter.MeasureSpectrum(a->spectrum, a->mag, kFftSize, 0, false, settings);
        a->inv.Execute();
        benchmark::DoNotOptimize(a->result.data());
    }
}
BENCHMARK(BM_BareReceiveFloor);

enum Path { kReceive, kShift, kNotcher, kTransmit };

// An engine on no devices, with the pass band 300..2700 designed and the path chosen, fed one
// two-tone block at a time.
struct CycleRig {
    CSimWaveDriver noDevices{SimWaveOptions{.dSpeed = 0}};
    Speaker::Ptr sp = Speaker::Create(noDevices);
    CDiscardingDisplay display{*g_pBuffPool};
    CFilter band;
    CFilter shifter = CFilter::PhaseShifter();
    std::vector<int16_t> tone = test::MakeTones({{700, 6000}, {1900, 6000}}, kBlockSamples);

    explicit CycleRig(int path) {
        sp->SetDisplay(&display);
        band.m_nPassLow = 300;
        band.m_nPassHigh = 2700;
        band.m_bPass = 1;
        band.Design();
        sp->SetShiftMode(path == kShift ? kShiftUp : kShiftOff);
        sp->ChangeReceiveOptions([path](ReceiveSettings& o) { o.bNotcher = path == kNotcher; });
        sp->SetTransmitProcessing({.bSpeechProcessor = path == kTransmit});
    }
    ~CycleRig() { sp->SetDisplay(nullptr); }
    void Block() {
        CBuffpool& pool = *g_pBuffPool;
        AudioBuff* b = pool.q_Pool.TakeFront();
        std::memcpy(b->pData, tone.data(), kSmallBytes);
        b->hdr.dwBufferLength = kSmallBytes;
        pool.q_In_rx.push_back(b);
        sp->ProcessBuffers(band, shifter);
        while (AudioBuff* out = pool.q_Out_mike.TakeFront()) pool.q_Pool.push_back(out);
    }
};

void BM_ProcessBuffers(benchmark::State& state) {
    CycleRig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) rig.Block();
}
BENCHMARK(BM_ProcessBuffers)
    ->Arg(kReceive)
    ->Arg(kShift)
    ->Arg(kNotcher)
    ->Arg(kTransmit)
    ->ArgNames({"path(0rx,1shift,2notch,3tx)"});

void BM_PathOverPair(benchmark::State& state) {
    CycleRig rig(static_cast<int>(state.range(0)));
    const auto pair = std::make_unique<PairAreas>();
    using Clock = std::chrono::steady_clock;
    auto pairMin = Clock::duration::max(), blockMin = Clock::duration::max();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        pair->Pair();
        const auto t1 = Clock::now();
        rig.Block();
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
BENCHMARK(BM_PathOverPair)
    ->Arg(kReceive)
    ->Arg(kShift)
    ->Arg(kNotcher)
    ->Arg(kTransmit)
    ->ArgNames({"path(0rx,1shift,2notch,3tx)"});

}  // namespace
}  // namespace tessaly
