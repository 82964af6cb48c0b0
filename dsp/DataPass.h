// The transmit chain's pass for data modes (FT8, RTTY, packet): the input goes out at its level
// and nothing else is done to it. A data signal's tones carry their information in their exact
// frequencies and amplitudes; the speech processor's gate would cut its quiet starts, the
// compressor would add intermodulation between its tones, and the band filter would take the
// tones above the pass band away.
//
// A pure step on the processing thread: no state, no allocation, no waiting.
#pragma once

#include <cstdint>
#include <span>

namespace tessaly {

class CDataPass {
  public:
    /// The level the input is passed at (1: as it came in).
    explicit CDataPass(double dGain = 1.0) : m_dGain(dGain) {}

    /// Passes the block in place at the level, each sample back to 16 bits by saturation.
    void Process(std::span<int16_t> block) const noexcept;

  private:
    double m_dGain;
};

}  // namespace tessaly
