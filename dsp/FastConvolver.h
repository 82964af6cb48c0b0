// CFastConvolver: one block of fast convolution with a CFilter, for one filtering path.
//
// Either holds its own frame, spectrum and result areas with their pair of 1024-point plans
// (FFTW_R2HC forward, FFTW_HC2R inverse), made once in the constructor, or runs on a pair of
// plans and two areas made by its owner (the engine lends the speech processor its transmit
// pair: forward frame -> spectrum, inverse spectrum -> frame). Process runs on the processing
// thread and neither allocates nor waits; each block is multiplied by one complete published
// spectrum of the filter, the one current when the block reaches the multiplication.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "dsp/Convolution.h"
#include "dsp/FftPlan.h"
#include "dsp/Filter.h"

class CFastConvolver {
  public:
    /// Makes its own areas and plans.
    CFastConvolver();
    /// Runs on plans made elsewhere: fwd transforms frame into spectrum, inv transforms
    /// spectrum back into frame. Plans and areas must outlive this object, and nothing else
    /// may use the areas while Process runs.
    CFastConvolver(const CFftPlan& fwd, const CFftPlan& inv, Spectrum frame, Spectrum spectrum);
    ~CFastConvolver();
    CFastConvolver(const CFastConvolver&) = delete;  // the plans are bound to the arrays
    CFastConvolver& operator=(const CFastConvolver&) = delete;

    /// Filters the block in (B = in.size() samples, at most 1024; 512 in the engine) into the
    /// first B values of out: zero-pads it to 1024, transforms it forward, multiplies it by the
    /// filter's published m_response, transforms it back and overlap-adds the path's tail with
    /// the filter's m_nTailLen - 1 as L. out may be shorter than 1024 but not than B.
    void Process(const CFilter& filter, std::span<const double> in, std::span<double> out,
                 OverlapState& state) noexcept;

  private:
    struct COwnTransforms;
    std::unique_ptr<COwnTransforms> m_own;  ///< none when the transforms are lent
    // The frame's upper half stays zero (the padding) unless a longer block came before, or
    // the result was written into the frame itself.
    Spectrum m_frame;
    Spectrum m_spectrum;
    Spectrum m_result;             ///< the frame itself when the transforms are lent
    std::ptrdiff_t m_nFilled = 0;  ///< frame values that may be non-zero
    const CFftPlan* m_pFwd;        ///< FFTW_R2HC: frame -> spectrum
    const CFftPlan* m_pInv;        ///< FFTW_HC2R: spectrum -> result (destroys the spectrum)
};
