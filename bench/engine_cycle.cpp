// Cost of the processing cycle per 512-sample block: receive, receive with the frequency shift,
// receive with the notcher, and transmit, beside the floor of the plain receive chain (its two
// bare 1024-point transforms plus the two 513-bin magnitude measurements).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "dsp/Filter.h"
#include "dsp/FftPlan.h"
#include "dsp/SpectrumMeter.h"
#include "engine/DiscardingDisplay.h"
#include "engine/Speaker.h"
#include "platform/SimWave.h"
#include "support/Signals.h"

namespace {

void BM_BareReceiveFloor(benchmark::State& state) {
    struct Areas {
        alignas(64) std::array<double, kFftSize> frame{}, spectrum{}, result{};
        std::array<double, kHalfSize + 1> mag{};
    };
    const auto a = std::make_unique<Areas>();
    const auto tone = testsig::MakeTones({{700, 6000}, {1900, 6000}}, kBlockSamples);
    for (int i = 0; i < kBlockSamples; ++i) a->frame[i] = tone[i];
    CFftPlan fwd(kFftSize, a->frame.data(), a->spectrum.data(), FFTW_R2HC);
    CFftPlan inv(kFftSize, a->spectrum.data(), a->result.data(), FFTW_HC2R);
    CSpectrumMeter meter;
    const MeasureSettings settings;
    for (auto _ : state) {
        fwd.Execute();
        meter.MeasureSpectrum(a->spectrum, a->mag, kFftSize, 0, false, settings);
        meter.MeasureSpectrum(a->spectrum, a->mag, kFftSize, 0, false, settings);
        inv.Execute();
        benchmark::DoNotOptimize(a->result.data());
    }
}
BENCHMARK(BM_BareReceiveFloor);

enum Path { kReceive, kShift, kNotcher, kTransmit };

void BM_ProcessBuffers(benchmark::State& state) {
    tessaly::CSimWaveDriver noDevices(tessaly::SimWaveOptions{.speed = 0});
    Speaker::Ptr sp = Speaker::Create(noDevices);
    CDiscardingDisplay display(sp->Pool());
    sp->SetDisplay(&display);
    CFilter band;
    band.m_nPassLow = 300;
    band.m_nPassHigh = 2700;
    band.m_bPass = 1;
    band.Design();
    CFilter shifter(1);
    switch (state.range(0)) {
        case kShift:
            sp->m_nShiftMode = 2;
            break;
        case kNotcher:
            sp->m_bNotcher = 1;
            break;
        case kTransmit:
            sp->m_nTxProc = 1;
            break;
        default:
            break;
    }
    const auto tone = testsig::MakeTones({{700, 6000}, {1900, 6000}}, kBlockSamples);
    CBuffpool& pool = sp->Pool();
    for (auto _ : state) {
        AudioBuff* b = pool.q_Pool.TakeFront();
        std::memcpy(b->pData, tone.data(), kSmallBytes);
        b->hdr.dwBufferLength = kSmallBytes;
        pool.q_In_rx.push_back(b);
        sp->ProcessBuffers(band, shifter);
        while (AudioBuff* out = pool.q_Out_mike.TakeFront()) pool.q_Pool.push_back(out);
    }
    sp->SetDisplay(nullptr);
}
BENCHMARK(BM_ProcessBuffers)
    ->Arg(kReceive)
    ->Arg(kShift)
    ->Arg(kNotcher)
    ->Arg(kTransmit)
    ->ArgNames({"path(0rx,1shift,2notch,3tx)"});

}  // namespace
