/*
 * Both entry points copy the input into m_in, convolve it into m_quad and let Mix combine the two
 * with the oscillator. Successive blocks of one stream must pass the same phase and ola, which
 * carry its state across calls.
 */
#include "dsp/FreqShifter.h"

#include <algorithm>

#include "dsp/Sample.h"

namespace tessaly {

void CFreqShifter::ShiftBlock(std::span<int16_t> block, int mode, const CFilter& phaseShifter,
                              const COscillator& osc, int& phase, OverlapState& ola) noexcept {
    // Returning here leaves phase and ola untouched as well as the block.
    if (mode != kShiftDown && mode != kShiftUp) {
        return;
    }
    const int n = static_cast<int>(std::min<std::size_t>(block.size(), kBlockSamples));
    std::copy_n(block.begin(), n, m_in.begin());
    m_convolver.Process(phaseShifter, std::span(m_in).first(n), m_quad, ola);
    Mix(n, mode, osc, phase, m_quad);  // m_quad is read before each value is overwritten
    for (int i = 0; i < n; ++i) {
        block[i] = ToSample(m_quad[i]);
    }
}

void CFreqShifter::ShiftValues(std::span<double> values, int mode, const CFilter& phaseShifter,
                               const COscillator& osc, int& phase, OverlapState& ola) noexcept {
    if (mode != kShiftDown && mode != kShiftUp) {
        return;
    }
    // Values past kBlockSamples stay unshifted.
    const int n = static_cast<int>(std::min<std::size_t>(values.size(), kBlockSamples));
    std::copy_n(values.begin(), n, m_in.begin());
    m_convolver.Process(phaseShifter, std::span(m_in).first(n), m_quad, ola);
    // Writing straight over the input works because Mix reads the copy in m_in.
    Mix(n, mode, osc, phase, values);
}

void CFreqShifter::Mix(int n, int mode, const COscillator& osc, int& phase,
                       std::span<double> out) noexcept {
    osc.ReadBlock(phase, std::span(m_sine).first(n), std::span(m_cosine).first(n));
    if (mode == kShiftDown) {
        for (int i = 0; i < n; ++i) {
            // For I = cos w, Q = sin w: sin s * sin w + cos s * cos w = cos(w - s), the difference
            // only.
            out[i] = m_sine[i] * m_quad[i] + m_cosine[i] * m_in[i];
        }
    } else {
        for (int i = 0; i < n; ++i) {
            // The same tone gives sin(w + s), the sum only.
            out[i] = m_cosine[i] * m_quad[i] + m_sine[i] * m_in[i];
        }
    }
}

}  // namespace tessaly
