/*
 * Derives a logarithmic curve's constants once, then applies them to a sample's magnitude and
 * restores its sign.
 */
#include "dsp/MikeConf.h"

#include <cmath>

namespace tessaly {
namespace {
// base^exponent for a non-negative integer exponent, by repeated squaring.
double PowerBySquaring(double base, int exponent) {
    double result = 1.0;
    while (exponent > 0) {
        // Exponent 17 is binary 10001, so only base^1 and base^16 are multiplied in.
        if (exponent & 1) {
            result *= base;
        }
        base *= base;
        exponent >>= 1;
    }
    return result;
}
constexpr double kFullScale = 32767.0;
constexpr double kTopOutput = 32000.0;
}  // namespace

// Later constants read earlier ones, so the members' declaration order in the header must stay.
CMikeConf::CMikeConf()
    : m_dStepRatio(std::sqrt(std::sqrt(2.0) - 0.0017)),
      m_nCompPos(17),
      m_dCompFactor(PowerBySquaring(m_dStepRatio, m_nCompPos)),
      m_dCompLog(std::log10(m_dCompFactor + 1.0)),
      m_dOutScale(kTopOutput / m_dCompLog) {}

double CMikeConf::Compress(double x) const noexcept {
    // The added 1 makes zero input give 0 instead of minus infinity.
    const double y = m_dOutScale * std::log10(m_dCompFactor * std::fabs(x) / kFullScale + 1.0);
    return x < 0 ? -y : y;
}

}  // namespace tessaly
