// CSignalChain: the per-block signal path, one object owning every stage it runs, for whoever
// feeds it blocks: the engine's processing cycle (live audio) and the command-line filter
// (files).
//
// Receive: the frequency shifter (modes 1 and 2) before the receive chain, and noise reduction
// after it when its depth is set (it then adds its 16 ms to the block path, 8 ms to the
// low-latency path, which runs it on shorter frames). Transmit: the
// speech processor. The overlap states and the receive shift phase are kept here; the
// transmit shifter's state lives in the speech processor. The transmit chain shares the shift
// path's and the receive chain's overlap states, as the live engine always has, so the first
// blocks after a change of direction carry the other direction's tails. The noise snapshot is
// taken separately, on the raw block before either chain, into storage its caller keeps.
// Processing thread (or the command line's one thread); nothing here allocates after
// construction.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "dsp/Convolution.h"
#include "dsp/Filter.h"
#include "dsp/FreqShifter.h"
#include "dsp/LowLatencyReceive.h"
#include "dsp/MikeConf.h"
#include "dsp/NoiseReducer.h"
#include "dsp/Oscillator.h"
#include "dsp/ReceiveStages.h"
#include "dsp/SpectrumMeter.h"
#include "dsp/SpeechProcessor.h"

namespace tessaly {

class CSignalChain {
  public:
    /// Makes every stage with its plans.
    CSignalChain();
    ~CSignalChain();
    CSignalChain(const CSignalChain&) = delete;
    CSignalChain& operator=(const CSignalChain&) = delete;

    /// One receive block in place: shifted by osc when shiftMode is 1 or 2 (the phase shifter
    /// phaseShifter gives the quadrature), then the receive chain with the band filter, then
    /// noise reduction at options.nNrDepth (0 off). Returns what the measurements found.
    ReceiveFindings Receive(std::span<int16_t> block, CFilter& band, const CFilter& phaseShifter,
                            const COscillator& osc, int shiftMode, CSpectrumMeter& meter,
                            const ReceiveOptions& options);

    /// The same on the low-latency path: any length, the band filter run by partitions
    /// (CLowLatencyReceive), the measurements on whole blocks on the side, then noise reduction
    /// on frames of kNrShortFrame, a hop to each partition. The first call after blocks went
    /// the block path's way starts the partitions and the noise reduction afresh. Returns what
    /// the measurements of the blocks completed in this call found.
    ReceiveFindings ReceiveLowLatency(std::span<int16_t> block, CFilter& band,
                                      const CFilter& phaseShifter, const COscillator& osc,
                                      int shiftMode, CSpectrumMeter& meter,
                                      const ReceiveOptions& options);
    /// Samples from an impulse's arrival to its peak on the low-latency path, noise reduction
    /// included while it runs.
    int LowLatencyDelay() const noexcept {
        return m_pStages->lowLatency.DelaySamples() + m_pStages->nrShort.DelaySamples();
    }
    /// Samples the block path's noise reduction adds while it runs (0 while off).
    int NoiseReductionDelay() const noexcept { return m_pStages->nr.DelaySamples(); }

    /// One transmit block in place through the speech processor with conf.
    void Transmit(std::span<int16_t> block, const CFilter& band, const CFilter& phaseShifter,
                  const COscillator& osc, int shiftMode, const CMikeConf& conf) noexcept;

    /// Takes the noise snapshot from block, copying it into keep (see CNoiseSnapshot).
    std::size_t Snapshot(std::span<const int16_t> block, std::span<int16_t> keep, CFilter& band);

    /// Writes the notcher's last decided mask into band, once a call found one
    /// (CReceiveChain::ApplyNotch).
    bool ApplyNotch(CFilter& band, uint64_t designGen) const {
        return m_pStages->receive.ApplyNotch(band, designGen);
    }

    /// The receive chain (its last block's magnitudes).
    const CReceiveChain& ReceiveStage() const { return m_pStages->receive; }

  private:
    struct CStages {
        CReceiveChain receive;
        CFreqShifter shifter;  ///< the receive side of the frequency shifter
        CSpeechProcessor speech;
        CNoiseSnapshot snapshot;
        CNoiseReducer nr;                      ///< the block path's
        CNoiseReducer nrShort{kNrShortFrame};  ///< the low-latency path's
        CLowLatencyReceive lowLatency;
    };
    std::unique_ptr<CStages> m_pStages;  ///< the plans keep the stages' addresses
    OverlapState m_olaRx;                ///< the receive chain's (and the second transmit pass's)
    OverlapState m_olaShift;             ///< the receive shifter's (and the first transmit pass's)
    int m_nShiftPhase = 0;               ///< receive shift phase, index into the oscillator
    bool m_bLowLatency = false;          ///< the last receive block went the low-latency way
};

}  // namespace tessaly
