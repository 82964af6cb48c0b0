/*
 * Scales 16-bit samples in place, with rounding and saturation.
 */
#include "dsp/DataPass.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

void CDataPass::Process(std::span<int16_t> block) const noexcept {
    if (m_dGain == 1.0) return;
    for (int16_t& s : block) {
        const double v = std::nearbyint(static_cast<double>(s) * m_dGain);
        // Clamped before the cast: 20000 at gain 2 is 40000, stored as 32767.
        s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
}

}  // namespace tessaly
