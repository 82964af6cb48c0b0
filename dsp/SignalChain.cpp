/*
 * Runs a block in place through the stages of one direction and keeps the state that lasts from
 * block to block. Both receive paths share the shifter, its phase and the receive stage, so a
 * shift carries on across a change of path. The low-latency flag records which of the two ran
 * last.
 */
#include "dsp/SignalChain.h"

namespace tessaly {

CSignalChain::CSignalChain() : m_s(std::make_unique<CStages>()) {}

CSignalChain::~CSignalChain() = default;

void CSignalChain::Receive(std::span<int16_t> block, CFilter& band, const CFilter& phaseShifter,
                           const COscillator& osc, int shiftMode, CSpectrumMeter& meter,
                           const ReceiveOptions& options) {
    // Other modes leave the phase and overlap state untouched, so a later shift resumes from the
    // old phase.
    if (shiftMode == kShiftDown || shiftMode == kShiftUp) {
        m_s->shifter.ShiftBlock(block, shiftMode, phaseShifter, osc, m_nShiftPhase, m_olaShift);
    }
    m_s->receive.Process(block, band, meter, options, m_olaRx);
    m_s->nr.Process(block, options.nNrDepth);
    m_bLowLatency = false;
}

void CSignalChain::ReceiveLowLatency(std::span<int16_t> block, CFilter& band,
                                     const CFilter& phaseShifter, const COscillator& osc,
                                     int shiftMode, CSpectrumMeter& meter,
                                     const ReceiveOptions& options) {
    // Blocks sent through Receive never reach the partitions, whose stored input would then be out
    // of date. Restart runs once per change, before the new block enters.
    if (!m_bLowLatency) m_s->lowLatency.Restart();
    m_bLowLatency = true;
    if (shiftMode == kShiftDown || shiftMode == kShiftUp) {
        m_s->shifter.ShiftBlock(block, shiftMode, phaseShifter, osc, m_nShiftPhase, m_olaShift);
    }
    m_s->lowLatency.Process(block, band, m_s->receive, meter, options);
}

void CSignalChain::Transmit(std::span<int16_t> block, const CFilter& band,
                            const CFilter& phaseShifter, const COscillator& osc, int shiftMode,
                            const CMikeConf& conf) noexcept {
    m_s->speech.ProcessTransmit(block, band, phaseShifter, conf, shiftMode, osc, m_olaShift,
                                m_olaRx);
}

std::size_t CSignalChain::Snapshot(std::span<const int16_t> block, std::span<int16_t> keep,
                                   CFilter& band) {
    return m_s->snapshot.Capture(block, keep, band);
}

}  // namespace tessaly
