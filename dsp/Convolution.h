// Block convolution: the per-block steps every filtering path of the engine uses.
//
// A block of B samples is zero-padded to kFftSize values, transformed forward (real to
// complex), multiplied by a filter's spectrum, transformed back (complex to real) and
// overlap-added with the tail of the previous block. A spectrum is kSpectrumBins complex
// values, bins 0..512 (the layout FFTW's r2c and c2r transforms use; bins 0 and 512 of a real
// signal's spectrum have no imaginary part). The steps own no data except the overlap state
// passed in; they run on the processing thread, never allocate and never wait.
#pragma once

#include <array>
#include <span>

#include "dsp/FftPlan.h"
#include "dsp/Rates.h"

namespace tessaly {

/// The spectrum of a kFftSize-point block, bins 0..kHalfSize.
using Spectrum = std::span<Complex, kSpectrumBins>;
using ConstSpectrum = std::span<const Complex, kSpectrumBins>;
using SpectrumArray = std::array<Complex, kSpectrumBins>;

/// The tail of one filtering path: the part of the last inverse transform beyond its block,
/// y[B..1023], waiting to be added to the start of the next block. Starts at zero and is never
/// reset; the engine keeps one per path.
struct OverlapState {
    std::array<double, kFftSize> tail{};
};

/// X := X * H bin by bin (complex product), in place.
void SpectrumMultiply(Spectrum x, ConstSpectrum h) noexcept;

/// X := X / H bin by bin, computed as X * conj(H) / |H|^2; a bin whose |H|^2 is exactly 0 is
/// divided by 1e-20 instead, so a zero bin of H yields 0 and nothing is ever divided by zero.
void SpectrumDivide(Spectrum x, ConstSpectrum h) noexcept;

/// Scales the inverse transform y (kFftSize unnormalised values) by 1/kFftSize into the B
/// output samples, adding the first L values of the stored tail, then stores y[B..] as the new
/// tail. out may be y itself. B is limited to 0..kFftSize and L to 0..B: a tail longer than
/// the block is not carried.
void OverlapAdd(int nBlock, int nTail, std::span<const double, kFftSize> y, std::span<double> out,
                OverlapState& state) noexcept;

/// Halfcomplex order (the real part of bin k at index k for 0..512, the imaginary part of bin
/// k at index 1024 - k for 1..511), in which filter masks are designed, to bins.
void HalfcomplexToBins(std::span<const double, kFftSize> hc, Spectrum bins) noexcept;
/// Bins to halfcomplex order (the imaginary parts of bins 0 and 512 are dropped).
void BinsToHalfcomplex(ConstSpectrum bins, std::span<double, kFftSize> hc) noexcept;

}  // namespace tessaly
