/*
 * Gives the setup values their start state and turns scale list positions into display factors,
 * with 1.0 for a position outside the table.
 */
#include "ui/Config.h"

namespace tessaly {
namespace {

constexpr std::array<float, 5> kScaleX{1.0F, 2.0F, 4.0F, 5.0F, 10.0F};
constexpr std::array<float, 9> kScaleY{0.1F, 0.2F, 0.25F, 0.5F, 1.0F, 2.0F, 4.0F, 5.0F, 10.0F};

}  // namespace

void Cconfig::SetStartValues() {
    m_nAvg = 5;
    m_nQuatroFreq = CQuatroSettings{}.m_nQuatroFreq;
    // Row 1 of kScaleX holds 2.0 and row 4 of kScaleY holds 1.0, so each index agrees with its
    // factor.
    m_cbScaleX = 1;
    m_fScaleX = 2.0F;
    m_cbScaleY = 4;
    m_fScaleY = 1.0F;
}

float Cconfig::ScaleXFactor(int index) {
    if (index < 0 || index >= static_cast<int>(kScaleX.size())) return 1.0F;
    return kScaleX[static_cast<std::size_t>(index)];
}

float Cconfig::ScaleYFactor(int index) {
    if (index < 0 || index >= static_cast<int>(kScaleY.size())) return 1.0F;
    return kScaleY[static_cast<std::size_t>(index)];
}

}  // namespace tessaly
