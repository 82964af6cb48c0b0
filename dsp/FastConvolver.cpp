#include "dsp/FastConvolver.h"

#include <algorithm>

struct CFastConvolver::COwnTransforms {
    alignas(64) std::array<double, kFftSize> frame{};
    alignas(64) std::array<double, kFftSize> spectrum{};
    alignas(64) std::array<double, kFftSize> result{};
    CFftPlan fwd{kFftSize, frame.data(), spectrum.data(), FFTW_R2HC};
    CFftPlan inv{kFftSize, spectrum.data(), result.data(), FFTW_HC2R};
};

CFastConvolver::CFastConvolver()
    : m_own(std::make_unique<COwnTransforms>()),
      m_frame(m_own->frame),
      m_spectrum(m_own->spectrum),
      m_result(m_own->result),
      m_pFwd(&m_own->fwd),
      m_pInv(&m_own->inv) {}

CFastConvolver::CFastConvolver(const CFftPlan& fwd, const CFftPlan& inv, Spectrum frame,
                               Spectrum spectrum)
    : m_frame(frame),
      m_spectrum(spectrum),
      m_result(frame),
      m_nFilled(kFftSize),  // the lent frame holds whatever its owner left there
      m_pFwd(&fwd),
      m_pInv(&inv) {}

CFastConvolver::~CFastConvolver() = default;

void CFastConvolver::Process(const CFilter& filter, std::span<const double> in,
                             std::span<double> out, OverlapState& state) noexcept {
    const auto n = static_cast<std::ptrdiff_t>(std::min<std::size_t>(in.size(), kFftSize));
    std::copy(in.begin(), in.begin() + n, m_frame.begin());
    if (m_nFilled > n) {
        std::fill(m_frame.begin() + n, m_frame.begin() + m_nFilled, 0.0);
    }
    m_nFilled = n;
    m_pFwd->Execute();
    int tail = 0;
    {
        // The spectrum is pinned for the multiplication only.
        const CFilter::CView set = filter.View();
        SpectrumMultiply(m_spectrum, set->m_response);
        tail = set->m_nTailLen - 1;
    }
    m_pInv->Execute();
    if (m_result.data() == m_frame.data()) {
        m_nFilled = kFftSize;  // the result filled the frame
    }
    OverlapAdd(static_cast<int>(n), tail, m_result, out, state);
}
