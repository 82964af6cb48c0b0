// The transmit speech processor: band-limits the microphone audio with the band filter,
// silences blocks without speech, compresses the level with a logarithmic curve, optionally
// shifts the frequency, and band-limits the result again.
//
// Runs on the processing thread instead of the receive chain while transmitting with the
// speech processor on. The two band-filter passes run on one convolver of its own and use the
// overlap states the receive chain and the receive shifter use too (m_olaShift for the first pass,
// m_olaRx for the second), so the first blocks after switching direction carry the other
// direction's tails; the shifter pass has its own state, m_olaTxShift, and its own phase, both kept
// here. Never allocates; waits only for the oscillator's table swap.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/Convolution.h"
#include "dsp/FastConvolver.h"
#include "dsp/Filter.h"
#include "dsp/FreqShifter.h"
#include "dsp/MikeConf.h"
#include "dsp/Oscillator.h"

namespace tessaly {

/// Blocks whose first-pass peak, truncated, stays below this are silenced (no speech).
constexpr int kGateLevel = 100;

/// The gate and the compressor on the first pass's values, in place: when the largest
/// trunc(|x|) is below 100 every value becomes 0; otherwise each value is compressed.
void GateAndCompress(std::span<double> x, const CMikeConf& conf) noexcept;

class CSpeechProcessor {
  public:
    CSpeechProcessor() = default;
    CSpeechProcessor(const CSpeechProcessor&) = delete;
    CSpeechProcessor& operator=(const CSpeechProcessor&) = delete;

    /// Processes the block in place (at most 512 samples): first band-filter pass (no
    /// limiting) with olaShift; the gate; the compressor of conf; with shiftMode 1 or 2 the
    /// transmit side of the frequency shifter with the phase shifter, osc, the transmit phase
    /// and m_olaTxShift; the second band-filter pass with olaRx. Each result returns to 16
    /// bits by ToSample (toward zero, saturating).
    void ProcessTransmit(std::span<int16_t> block, const CFilter& band, const CFilter& phaseShifter,
                         const CMikeConf& conf, int shiftMode, const COscillator& osc,
                         OverlapState& olaShift, OverlapState& olaRx) noexcept;

    /// Overlap state of the transmit shifter pass; starts at zero, never reset.
    OverlapState m_olaTxShift;
    /// Transmit shift phase: index into the shift oscillator; starts at 0, persists.
    int m_nTxShiftPhase = 0;

  private:
    CFastConvolver m_bandPass;  // both band-filter passes, one after the other
    CFreqShifter m_shifter;
    std::array<double, kFftSize / 2> m_values{};
};

}  // namespace tessaly
