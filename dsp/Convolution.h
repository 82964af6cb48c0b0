// Block convolution: the three per-block steps every filtering path of the engine uses.
//
// A block of B samples is zero-padded to kFftSize values, transformed forward (FFTW_R2HC),
// multiplied by a filter's spectrum, transformed back (FFTW_HC2R) and overlap-added with the
// tail of the previous block. Spectra are kFftSize doubles in halfcomplex order: the real part
// of bin k (0..512) at index k, the imaginary part of bin k (1..511) at index kFftSize - k.
// The steps own no data except the overlap state passed in; they run on the processing thread,
// never allocate and never wait.
#pragma once

#include <array>
#include <span>

/// Points of every block transform (a 512-sample block zero-padded to twice its length).
constexpr int kFftSize = 1024;
/// Index of the last bin (the Nyquist bin) of a kFftSize-point spectrum.
constexpr int kHalfSize = kFftSize / 2;

/// A halfcomplex spectrum of kFftSize points.
using Spectrum = std::span<double, kFftSize>;
using ConstSpectrum = std::span<const double, kFftSize>;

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
