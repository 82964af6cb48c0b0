/*
 * Strings the stages together for one block at a time, in place: shift, filter, then noise
 * reduction on receive, or the speech processor on transmit. Receive and ReceiveLowLatency share
 * the shifter, its phase and the receive chain, but each has its own noise reducer. m_bLowLatency
 * records which of them ran last, so that a change of path resets state once.
 */
#include "dsp/SignalChain.h"

namespace tessaly {

CSignalChain::CSignalChain() : m_pStages(std::make_unique<CStages>()) {}

CSignalChain::~CSignalChain() = default;

ReceiveFindings CSignalChain::Receive(std::span<int16_t> block, CFilter& band,
                                      const CFilter& phaseShifter, const COscillator& osc,
                                      int shiftMode, CSpectrumMeter& meter,
                                      const ReceiveOptions& options) {
    // Any other mode leaves the block, the shift phase and the shift overlap untouched.
    if (shiftMode == kShiftDown || shiftMode == kShiftUp) {
        m_pStages->shifter.ShiftBlock(block, shiftMode, phaseShifter, osc, m_nShiftPhase,
                                      m_olaShift);
    }
    // The flag still tells of the previous block here, so the short reducer is reset only on the
    // first block after a switch.
    if (m_bLowLatency) m_pStages->nrShort.Reset();
    const ReceiveFindings found = m_pStages->receive.Process(block, band, meter, options, m_olaRx);
    m_pStages->nr.Process(block, options.nNrDepth);
    m_bLowLatency = false;
    return found;
}

ReceiveFindings CSignalChain::ReceiveLowLatency(std::span<int16_t> block, CFilter& band,
                                                const CFilter& phaseShifter, const COscillator& osc,
                                                int shiftMode, CSpectrumMeter& meter,
                                                const ReceiveOptions& options) {
    // Tested before it is set below; otherwise the restart would never run.
    if (!m_bLowLatency) {
        m_pStages->lowLatency.Restart();
        m_pStages->nr.Reset();
    }
    m_bLowLatency = true;
    if (shiftMode == kShiftDown || shiftMode == kShiftUp) {
        m_pStages->shifter.ShiftBlock(block, shiftMode, phaseShifter, osc, m_nShiftPhase,
                                      m_olaShift);
    }
    // Given the same receive chain as the block path, so ApplyNotch and ReceiveStage work alike
    // after either.
    const ReceiveFindings found =
        m_pStages->lowLatency.Process(block, band, m_pStages->receive, meter, options);
    m_pStages->nrShort.Process(block, options.nNrDepth);
    return found;
}

void CSignalChain::Transmit(std::span<int16_t> block, const CFilter& band,
                            const CFilter& phaseShifter, const COscillator& osc, int shiftMode,
                            const CMikeConf& conf) noexcept {
    m_pStages->speech.ProcessTransmit(block, band, phaseShifter, conf, shiftMode, osc, m_olaShift,
                                      m_olaRx);
}

std::size_t CSignalChain::Snapshot(std::span<const int16_t> block, std::span<int16_t> keep,
                                   CFilter& band) {
    return m_pStages->snapshot.Capture(block, keep, band);
}

}  // namespace tessaly
