#include "dsp/MinimumPhase.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

CMinimumPhase::CMinimumPhase()
    : m_pAreas(std::make_unique<CAreas>()),
      m_blockInv(CFftPlan::Inverse(kFftSize, m_pAreas->bins.data(), m_pAreas->block.data())),
      m_wideFwd(CFftPlan::Forward(kDesignSize, m_pAreas->wide.data(), m_pAreas->fine.data())),
      m_wideInv(CFftPlan::Inverse(kDesignSize, m_pAreas->fine.data(), m_pAreas->wide.data())) {}

CMinimumPhase::~CMinimumPhase() = default;

int CMinimumPhase::Design(ConstSpectrum response, const SpectrumArray* divisor,
                          std::span<double> taps) noexcept {
    CAreas& a = *m_pAreas;
    std::copy(response.begin(), response.end(), a.bins.begin());
    if (divisor != nullptr) SpectrumDivide(a.bins, *divisor);
    // The impulse response as a block is filtered with it (circular over 1024 points, which the
    // block filter's kernel of at most 1024 taps fills without wrapping), then padded.
    m_blockInv.Execute();
    std::transform(a.block.begin(), a.block.end(), a.wide.begin(),
                   [](double v) { return v / kFftSize; });
    std::fill(a.wide.begin() + kFftSize, a.wide.end(), 0.0);
    m_wideFwd.Execute();

    double peak = 0.0;
    for (const Complex& v : a.fine) peak = std::max(peak, std::abs(v));
    const double floor = peak > 0.0 ? peak * kFloor : 1e-300;
    for (Complex& v : a.fine) v = std::log(std::max(std::abs(v), floor));

    // Real cepstrum of the log magnitude, folded: the causal sequence whose spectrum's real
    // part is the log magnitude and whose imaginary part is the matching (minimum) phase.
    m_wideInv.Execute();
    constexpr int kHalf = kDesignSize / 2;
    a.wide[0] /= kDesignSize;
    a.wide[kHalf] /= kDesignSize;
    for (int n = 1; n < kHalf; ++n) a.wide[n] *= 2.0 / kDesignSize;
    std::fill(a.wide.begin() + kHalf + 1, a.wide.end(), 0.0);

    m_wideFwd.Execute();
    for (Complex& v : a.fine) v = std::exp(v);
    m_wideInv.Execute();

    const std::size_t n = std::min<std::size_t>(taps.size(), kDesignSize);
    int largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        taps[i] = a.wide[i] / kDesignSize;
        if (std::abs(taps[i]) > std::abs(taps[largest])) largest = static_cast<int>(i);
    }
    std::fill(taps.begin() + static_cast<std::ptrdiff_t>(n), taps.end(), 0.0);
    return largest;
}

}  // namespace tessaly
