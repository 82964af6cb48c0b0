// The processing cycle: every captured block through the receive or transmit chain to the
// output and the display. Runs on the processing thread only; allocates nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Filter.h"
#include "dsp/Sample.h"
#include "engine/Speaker.h"

using namespace tessaly;

namespace {

constexpr uint32_t kHeaderSize = sizeof(WaveHeader);

// Samples a block holds for the chain: half its valid bytes, never more than a small buffer.
int BlockSamples(const AudioBuff* b) {
    return static_cast<int>(std::min<uint32_t>(b->hdr.dwBufferLength, kSmallBytes) / 2);
}

}  // namespace

void Speaker::ProcessBuffers(CFilter& band, CFilter& shifter) {
    CBuffpool& pool = *m_pPool;

    // Intake: captured blocks join the chain's queue, feeding the input-side display.
    while (AudioBuff* b = pool.q_In_rx.TakeFront()) {
        if (m_bShowInput.load()) FeedDisplay(m_feedIn, b);
        pool.q_fft.push_back(b);
    }

    if (Transport() == kTransportPlaying) {
        // The output plays a file: the live input is analysed and filtered, not played.
        while (AudioBuff* b = pool.q_fft.TakeFront()) {
            ReceiveChain(b, band);
            if (!m_bShowInput.load()) FeedDisplay(m_feedOut, b);
            pool.q_Pool.push_back(b);
        }
    } else {
        if (m_nPrevTransport == kTransportPlaying) {
            // Playback has ended: what the device still holds of the file comes back at once.
            const HWAVEOUT hOut = m_hWaveOut.load();
            m_driver.waveOutReset(hOut);
            m_driver.waveOutRestart(hOut);
        }
        while (AudioBuff* b = pool.q_fft.TakeFront()) {
            if (m_nTxProc.load() != 0) {
                TransmitChain(b, band, shifter);
            } else {
                NoiseSnapshot(b, band);
                const int mode = m_nShiftMode.load();
                if (mode == 1 || mode == 2) FrequencyShift(b, shifter, mode);
                ReceiveChain(b, band);
            }
            if (!m_bShowInput.load()) FeedDisplay(m_feedOut, b);
            pool.q_Out_mike.push_back(b);
        }
        WriteProcessedOutput();
    }
    m_nPrevTransport = Transport();
}

void Speaker::ReceiveChain(AudioBuff* b, CFilter& band) {
    const int t = m_nFrameSel;
    if (m_nRxCount == 0) m_nRxCount = BlockSamples(b);
    const int n = std::min(m_nRxCount, static_cast<int>(b->nCapacity / 2));
    const auto F = Area(kF);
    const auto St = Area(t == 0 ? kSA : kSB);
    const auto W = Area(kW);
    const auto Y = Area(kY);

    const int16_t* in = b->Samples();
    for (int i = 0; i < n; ++i)
        F[i] = std::clamp<int16_t>(in[i], -kReceiveLimit, kReceiveLimit);
    std::fill(F.begin() + n, F.end(), 0.0);
    (t == 0 ? m_planFwdA : m_planFwdB).Execute();

    const MeasureSettings settings{m_nAvgSamples.load(), m_bNoAvg.load() != 0,
                                   m_bLog.load() != 0, m_bAfc.load() != 0};
    // May raise the AFC request, which redesigns the band filter before it is used below.
    m_meter.MeasureSpectrum(St, m_magIn[t], kFftSize, 0, false, settings);
    std::copy(St.begin(), St.end(), W.begin());
    int tail = 0;
    {
        const CFilter::CView view = band.View();
        if (m_bDeconv.load() != 0) SpectrumDivide(W, view->m_snapSpectrum);
        SpectrumMultiply(W, view->m_response);
        tail = view->m_nTailLen - 1;
    }
    m_meter.MeasureSpectrum(W, m_magOut[t], kFftSize, 0, false, settings);
    if (m_bNotcher.load() != 0) {
        Notcher(t, band);
        band.RebuildFromMask();
    }
    std::copy(W.begin(), W.end(), Y.begin());
    m_planInv.Execute();  // Y -> F
    OverlapAdd(n, tail, F, Y, m_olaRx);
    int16_t* out = b->Samples();
    for (int i = 0; i < n; ++i) out[i] = ToSample(Y[i]);
    m_nFrameSel = 1 - t;
}

void Speaker::Notcher(int t, CFilter& band) {
    const auto& magIn = m_magIn[t];
    double sum = 0.0;
    for (double m : magIn) sum += m;
    const double a = sum / kHalfSize;  // divided by 512, not by the 513 bins summed
    for (int k = 0; k <= kHalfSize; ++k) m_notchDecision[k] = m_magIn[1 - t][k] - m_magOut[t][k];
    band.EditMask([&](std::span<double, kFftSize> mask) {
        for (int k = 1; k < kHalfSize; ++k) {
            const double d = m_notchDecision[k];
            // A comparison with a value that is not a number counts as "greater".
            const bool keep = std::isnan(a) || std::isnan(d) || a > d;
            mask[k] = keep ? 1.0 : 0.0;
            mask[kFftSize - k] = 0.0;
        }
    });
}

void Speaker::NoiseSnapshot(AudioBuff* b, CFilter& band) {
    CBuffpool& pool = *m_pPool;
    if (m_bSnapReq.load() == 0 || pool.q_Pool.empty()) return;
    if (m_pSnapBuff == nullptr) m_pSnapBuff = pool.q_Pool.TakeFront();
    if (m_pSnapBuff == nullptr) return;  // taken meanwhile: the request stays pending
    const uint32_t bytes = std::min(b->hdr.dwBufferLength, m_pSnapBuff->nCapacity);
    std::memcpy(m_pSnapBuff->pData, b->pData, bytes);
    m_pSnapBuff->hdr.dwBufferLength = bytes;
    m_bSnapReq.store(0);
    band.TakeSnapshot(std::span<const int16_t>(m_pSnapBuff->Samples(), bytes / 2));
}

void Speaker::FrequencyShift(AudioBuff* b, CFilter& shifter, int mode) {
    if (m_nShiftCount == 0) m_nShiftCount = BlockSamples(b);
    const int m = std::min(m_nShiftCount, static_cast<int>(b->nCapacity / 2));
    const auto E = Area(kE);
    const auto X = Area(kX);
    const auto S = Area(kS);

    const int16_t* in = b->Samples();
    for (int i = 0; i < m; ++i) E[i] = in[i];
    std::fill(E.begin() + m, E.end(), 0.0);
    std::copy(E.begin(), E.end(), X.begin());
    m_planFwdShift.Execute();  // E -> S
    int tail = 0;
    {
        const CFilter::CView view = shifter.View();
        SpectrumMultiply(S, view->m_response);
        tail = view->m_nTailLen - 1;
    }
    m_planInvShift.Execute();  // S -> E
    OverlapAdd(m, tail, E, S, m_olaShift);

    m_oscShift.ReadBlock(m_nShiftPhase, std::span<float>(m_shiftSin.data(), m),
                         std::span<float>(m_shiftCos.data(), m));
    int16_t* out = b->Samples();
    for (int i = 0; i < m; ++i) {
        const double s = m_shiftSin[i];
        const double c = m_shiftCos[i];
        E[i] = mode == 1 ? s * S[i] + c * X[i] : c * S[i] + s * X[i];
        out[i] = ToSample(E[i]);
    }
}

void Speaker::TransmitChain(AudioBuff* b, CFilter& band, CFilter& shifter) {
    // The speech processor runs on the transmit plans and work areas T1 and T2, and shares the
    // receive chain's two overlap states, as the receive chain and the shift path do.
    m_speech->ProcessTransmit(std::span<int16_t>(b->Samples(), BlockSamples(b)), band, shifter,
                             *m_pMikeConf.load(), m_nShiftMode.load(), m_oscShift, m_olaShift,
                             m_olaRx);
}

void Speaker::FeedDisplay(CDisplayFeed& feed, AudioBuff* b) {
    feed.Feed(*b, *m_pPool, [this] {
        std::lock_guard guard(m_displayLock);
        if (m_pDisplay == nullptr) return;  // the block waits on q_display for the next window
        m_pDisplay->SetFeed(m_nDisplay.load(), m_bLog.load(), m_nWindow.load());
        m_pDisplay->Wake();
    });
}
