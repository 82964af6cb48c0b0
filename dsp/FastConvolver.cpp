#include "dsp/FastConvolver.h"

#include <algorithm>

CFastConvolver::CFastConvolver()
    : m_planFwd(kFftSize, m_frame.data(), m_spectrum.data(), FFTW_R2HC),
      m_planInv(kFftSize, m_spectrum.data(), m_result.data(), FFTW_HC2R) {}

void CFastConvolver::Process(const CFilter& filter, std::span<const double> in,
                             std::span<double> out, OverlapState& state) noexcept {
    const auto n = static_cast<std::ptrdiff_t>(std::min<std::size_t>(in.size(), kFftSize));
    std::copy(in.begin(), in.begin() + n, m_frame.begin());
    if (m_nFilled > n) {
        std::fill(m_frame.begin() + n, m_frame.begin() + m_nFilled, 0.0);
    }
    m_nFilled = n;
    m_planFwd.Execute();
    int tail = 0;
    {
        // The spectrum is pinned for the multiplication only.
        const CFilter::CView set = filter.View();
        SpectrumMultiply(m_spectrum, set->m_response);
        tail = set->m_nTailLen - 1;
    }
    m_planInv.Execute();
    OverlapAdd(static_cast<int>(n), tail, m_result, out, state);
}
