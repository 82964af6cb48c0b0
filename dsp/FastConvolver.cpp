/*
 * Convolves blocks through one set of arrays: input fills the frame, the forward plan makes its
 * spectrum, and the inverse plan's result is overlap-added into the output. Each step reads what
 * the one before left, so their order matters. The caller's OverlapState is passed along with each
 * block.
 */
#include "dsp/FastConvolver.h"

#include <algorithm>

namespace tessaly {

// m_pAreas is declared first, so the arrays exist before the plans take their addresses.
CFastConvolver::CFastConvolver()
    : m_pAreas(std::make_unique<CAreas>()),
      m_fwd(CFftPlan::Forward(kFftSize, m_pAreas->frame.data(), m_pAreas->spectrum.data())),
      m_inv(CFftPlan::Inverse(kFftSize, m_pAreas->spectrum.data(), m_pAreas->result.data())) {}

CFastConvolver::~CFastConvolver() = default;

std::span<double, kFftSize> CFastConvolver::Frame() noexcept {
    // The caller may write anywhere, so the next Forward must clear everything past its block.
    m_nFilled = kFftSize;
    return m_pAreas->frame;
}

Spectrum CFastConvolver::TransformFrame() noexcept {
    m_fwd.Execute();
    return m_pAreas->spectrum;
}

Spectrum CFastConvolver::Forward(std::span<const double> in) noexcept {
    const auto n = static_cast<std::ptrdiff_t>(std::min<std::size_t>(in.size(), kFftSize));
    std::copy(in.begin(), in.begin() + n, m_pAreas->frame.begin());
    // Clears only leftovers: 512 values after 1024 zero 512..1023, a further 512 nothing.
    if (m_nFilled > n) {
        std::fill(m_pAreas->frame.begin() + n, m_pAreas->frame.begin() + m_nFilled, 0.0);
    }
    m_nFilled = n;
    return TransformFrame();
}

void CFastConvolver::Inverse(int nBlock, int nTail, std::span<double> out,
                             OverlapState& state) noexcept {
    m_inv.Execute();
    OverlapAdd(nBlock, nTail, m_pAreas->result, out, state);
}

void CFastConvolver::Process(const CFilter& filter, std::span<const double> in,
                             std::span<double> out, OverlapState& state) noexcept {
    const int n = static_cast<int>(std::min<std::size_t>(in.size(), kFftSize));
    const Spectrum x = Forward(in);
    int tail = 0;
    {
        // The spectrum is pinned for the multiplication only.
        const CFilter::CView set = filter.View();
        SpectrumMultiply(x, set->m_responseBins);
        // Copied while the set is pinned; a tail length of 510 gives 509.
        tail = set->m_nTailLen - 1;
    }
    Inverse(n, tail, out, state);
}

}  // namespace tessaly
