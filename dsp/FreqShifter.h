// The frequency shifter: moves the whole audio spectrum down or up by the shift oscillator's
// frequency with the phasing method.
//
// The block I is turned by 90 degrees into Q by fast convolution with the phase shifter (the
// CFilter made with the fixed 35-tap kernel); mixing I and Q with the oscillator's sine a and
// cosine b gives y = a*Q + b*I (mode 1: every component moves down) or y = b*Q + a*I (mode 2:
// up). Components below about 200 Hz and above about 3800 Hz, where the phase shifter's gain
// falls, leave a partial image at the mirrored frequency. The oscillator tables are made for
// the 8008 Hz output and applied to 8000 Hz audio, so the shift is a little below the nominal
// frequency (499 Hz for 500 Hz).
//
// One CFreqShifter serves one direction: the receive side shifts 16-bit blocks before the
// receive chain, the transmit side shifts the speech processor's values. Each keeps its own
// plans and work areas; the phase and the overlap state are the caller's. Runs on the
// processing thread; never allocates, never waits longer than the oscillator's swap.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/Convolution.h"
#include "dsp/FastConvolver.h"
#include "dsp/Filter.h"
#include "dsp/Oscillator.h"

namespace tessaly {

/// Shift modes (the engine parameter m_nShiftMode): 0 off, 1 down, 2 up.
enum ShiftMode { kShiftOff = 0, kShiftDown = 1, kShiftUp = 2 };

class CFreqShifter {
  public:
    CFreqShifter() = default;
    CFreqShifter(const CFreqShifter&) = delete;
    CFreqShifter& operator=(const CFreqShifter&) = delete;

    /// Receive side: replaces the block's samples (at most 512; no limiting) by the shifted
    /// signal, returned to 16 bits by ToSample (toward zero, saturating). phase is the
    /// receive shift phase, ola the receive phase-shifter path's overlap state. Modes other
    /// than 1 and 2 leave the block as it is.
    void ShiftBlock(std::span<int16_t> block, int mode, const CFilter& phaseShifter,
                    const COscillator& osc, int& phase, OverlapState& ola) noexcept;

    /// Transmit side: the same on doubles, in place (at most 512 values); the results stay
    /// doubles.
    void ShiftValues(std::span<double> values, int mode, const CFilter& phaseShifter,
                     const COscillator& osc, int& phase, OverlapState& ola) noexcept;

  private:
    // Mixes m_in (I) with m_quad (Q) into out for n samples.
    void Mix(int n, int mode, const COscillator& osc, int& phase, std::span<double> out) noexcept;

    CFastConvolver m_convolver;
    std::array<double, kBlockSamples> m_in{};    // I, kept while Q is made
    std::array<double, kBlockSamples> m_quad{};  // Q
    std::array<float, kBlockSamples> m_sine{};
    std::array<float, kBlockSamples> m_cosine{};
};

}  // namespace tessaly
