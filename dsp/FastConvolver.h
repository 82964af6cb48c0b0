// CFastConvolver: one block of fast convolution with a CFilter, for one filtering path.
//
// Holds the frame and spectrum areas and the pair of 1024-point plans (FFTW_R2HC forward,
// FFTW_HC2R inverse), made once in the constructor. Process runs on the processing thread and
// neither allocates nor waits; each block is multiplied by one complete published spectrum of
// the filter, the one current when the block reaches the multiplication.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "dsp/Convolution.h"
#include "dsp/FftPlan.h"
#include "dsp/Filter.h"

class CFastConvolver {
  public:
    CFastConvolver();
    CFastConvolver(const CFastConvolver&) = delete;  // the plans are bound to the arrays
    CFastConvolver& operator=(const CFastConvolver&) = delete;

    /// Filters the block in (B = in.size() samples, at most 1024; 512 in the engine) into the
    /// first B values of out: zero-pads it to 1024, transforms it forward, multiplies it by the
    /// filter's published m_response, transforms it back and overlap-adds the path's tail with
    /// the filter's m_nTailLen - 1 as L. out may be shorter than 1024 but not than B.
    void Process(const CFilter& filter, std::span<const double> in, std::span<double> out,
                 OverlapState& state) noexcept;

  private:
    // The frame's upper half stays zero (the padding) unless a longer block came before.
    alignas(64) std::array<double, kFftSize> m_frame{};
    alignas(64) std::array<double, kFftSize> m_spectrum{};
    alignas(64) std::array<double, kFftSize> m_result{};
    std::ptrdiff_t m_nFilled = 0;  ///< frame values that may be non-zero
    CFftPlan m_planFwd;            ///< FFTW_R2HC: frame -> spectrum
    CFftPlan m_planInv;            ///< FFTW_HC2R: spectrum -> result (destroys the spectrum)
};
