// The beep: a half-degree sine table, one tone buffer holding whole cycles, and 512-sample beep
// blocks with faded ends.
//
// The tone is computed for the output rate (8008 Hz). The play thread beeps at the end of a
// played file and the user-interface thread's recording-limit timer beeps too; the play thread
// and the dialog set the tone frequency. Threads: the sine table is made once in the
// constructor and only read afterwards; the tone buffer is rebuilt aside and published with its
// length in one step, and FillToneBlock reads one whole published buffer, so a block is never
// made from a half-rebuilt tone.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/Published.h"
#include "dsp/Rates.h"

namespace tessaly {

constexpr int kSineTableSize = 720;  ///< one cycle in half-degree steps
constexpr int kToneBufferSize = 500;

/// T[i] = 30000 * sin(i * pi / 360), single precision.
using SineTable = std::array<float, kSineTableSize>;

/// The beep tone buffer: entries 0..nLength-1 are whole cycles of the tone.
struct ToneBuffer {
    std::array<float, kToneBufferSize> values{};
    int nLength = 0;  ///< 0 when no rising sample near zero was found (silent beep)
};

/// Fills T with one cycle of a 30000-peak sine in half-degree steps.
void BuildSineTable(SineTable& table);

/// Computes the tone buffer for freq Hz from T (the length rule is in the .cpp).
ToneBuffer BuildToneBuffer(const SineTable& table, int freq);

/// The engine's beep tone: sine table, current tone buffer, beep blocks.
class CBeepTone {
  public:
    /// Builds the sine table; the tone buffer starts empty (silent) until SetToneFrequency.
    CBeepTone();

    /// Rebuilds the tone buffer for freq Hz and publishes it whole. Any thread.
    void SetToneFrequency(int freq);

    /// Fills a 512-sample block with the beep (the tone repeated, faded in over the first 41
    /// samples and out over the last 41, so samples 0 and 511 are 0) and sets the block's data
    /// length to 1024 bytes. Any thread.
    void FillToneBlock(std::span<int16_t, kBlockSamples> samples,
                       uint32_t& dataLength) const noexcept;

    /// A copy of the published tone buffer.
    ToneBuffer Tone() const;

  private:
    SineTable m_sine{};
    CPublished<ToneBuffer> m_tone;
};

}  // namespace tessaly
