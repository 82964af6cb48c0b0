// The shift oscillator: sine and cosine tables holding a whole number of cycles of one frequency.
//
// The tables are built for the output rate (8008 Hz) and hold as many whole cycles as 512 samples
// allow; the number of valid entries is chosen at a rising zero crossing so that reading them with
// a wrapping index repeats the wave with the smallest seam. The frequency shifter reads them one
// block at a time on the processing thread, while the user-interface thread rebuilds them when the
// shift control moves.
//
// Threads: BuildOscillator and ReadBlock may be called from any thread. A rebuild is computed
// aside and published with its length in one pointer swap, and ReadBlock reads one block from
// one published table, so every block reads the old table or the new one, never a mixture.
#pragma once

#include <array>
#include <span>

#include "dsp/Published.h"
#include "dsp/Rates.h"

namespace tessaly {

/// Index of the one oscillator the engine keeps (it drives the frequency shifter).
enum OscId { OSC_SHIFT = 0 };

constexpr int kOscTableSize = kBlockSamples;

/// One built oscillator: samples 0..nLength-1 of the tables are the repeating wave.
struct OscTable {
    std::array<double, kOscTableSize> sine{};
    std::array<double, kOscTableSize> cosine{};
    int nLength = 0;  ///< 0..511; 0 when no rising zero crossing was found
};

/// Computes the tables and the length for freq Hz (the length rule is in the .cpp).
OscTable ComputeOscillator(int freq);

/// The oscillator tables of OSC_SHIFT with their publish-whole rebuild.
class COscillator {
  public:
    /// Starts with zeroed tables of length 0 (sine 0, cosine 1 when read).
    COscillator() = default;

    /// Rebuilds the tables for freq Hz and publishes them with their length in one step.
    /// Phase indexes held by readers are not reset.
    void BuildOscillator(int freq);

    /// Reads sine.size() samples (cosine must be as long) starting at phase, which the caller
    /// keeps across blocks: before each sample a phase at or beyond the table length wraps to 0,
    /// then the values at the phase are read in single precision and the phase advances. With a
    /// length of 0 every sample is sine 0, cosine 1 and the phase stays 0.
    void ReadBlock(int& phase, std::span<float> sine, std::span<float> cosine) const noexcept;

    /// Length of the published table.
    int Length() const;

  private:
    CPublished<OscTable> m_table;
};

}  // namespace tessaly
