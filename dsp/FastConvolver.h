// CFastConvolver: one block of fast convolution with a CFilter, for one filtering path.
//
// Holds its frame (kFftSize reals: the block and its zero padding), its spectrum (bins
// 0..512) and its result (kFftSize reals), with a forward real-to-complex plan frame ->
// spectrum and an inverse complex-to-real plan spectrum -> result, all made once in the
// constructor. Process is the whole step; a path that works on the spectrum between the
// transforms (the receive chain measures it) calls Forward, changes the spectrum, then
// Inverse. Runs on the processing thread; never allocates, never waits. Each block is
// multiplied by one complete published spectrum of the filter, the one current when the block
// reaches the multiplication.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "dsp/Convolution.h"
#include "dsp/FftPlan.h"
#include "dsp/Filter.h"

namespace tessaly {

class CFastConvolver {
  public:
    CFastConvolver();
    ~CFastConvolver();
    CFastConvolver(const CFastConvolver&) = delete;  // the plans are bound to the arrays
    CFastConvolver& operator=(const CFastConvolver&) = delete;

    /// Filters the block in (B = in.size() samples, at most 1024; 512 in the engine) into the
    /// first B values of out: zero-pads it to 1024, transforms it forward, multiplies it by the
    /// filter's published response, transforms it back and overlap-adds the path's tail with
    /// the filter's m_nTailLen - 1 as L. out may be shorter than 1024 but not than B, and may
    /// be in itself.
    void Process(const CFilter& filter, std::span<const double> in, std::span<double> out,
                 OverlapState& state) noexcept;

    /// The frame, for a caller that fills all of it itself before TransformFrame.
    std::span<double, kFftSize> Frame() noexcept;
    /// Transforms the frame as it stands; returns the spectrum.
    Spectrum TransformFrame() noexcept;
    /// Copies in (at most 1024 values) into the frame, zero-pads it and transforms it; returns
    /// the spectrum, which the caller may change before Inverse.
    Spectrum Forward(std::span<const double> in) noexcept;
    /// The spectrum as the last step left it.
    Spectrum Bins() noexcept { return m_pAreas->spectrum; }
    /// Transforms the spectrum back (destroying it) and overlap-adds the result with nTail
    /// values of the path's tail into the first nBlock values of out.
    void Inverse(int nBlock, int nTail, std::span<double> out, OverlapState& state) noexcept;

  private:
    struct CAreas {
        alignas(64) std::array<double, kFftSize> frame{};
        alignas(64) SpectrumArray spectrum{};
        alignas(64) std::array<double, kFftSize> result{};
    };
    std::unique_ptr<CAreas> m_pAreas;  ///< on the heap: the plans keep its addresses
    CFftPlan m_fwd;                    ///< frame -> spectrum
    CFftPlan m_inv;                    ///< spectrum -> result (destroys the spectrum)
    // The frame's upper part stays zero (the padding) unless a longer block, or a caller
    // filling the frame itself, came before.
    std::ptrdiff_t m_nFilled = 0;
};

}  // namespace tessaly
