#include "dsp/Convolution.h"

#include <algorithm>

namespace tessaly {
namespace {

// The bins as interleaved doubles (re, im, re, im ...): std::complex<double> is laid out so,
// and loops over plain doubles turn into vector code, where std::complex's operators with
// their infinity checks do not.
double* Flat(Spectrum x) { return reinterpret_cast<double*>(x.data()); }
const double* Flat(ConstSpectrum x) { return reinterpret_cast<const double*>(x.data()); }

}  // namespace

void SpectrumMultiply(Spectrum x, ConstSpectrum h) noexcept {
    double* __restrict xs = Flat(x);
    const double* __restrict hs = Flat(h);
    for (int k = 0; k < 2 * kSpectrumBins; k += 2) {
        const double xr = xs[k], xi = xs[k + 1], hr = hs[k], hi = hs[k + 1];
        xs[k] = xr * hr - xi * hi;
        xs[k + 1] = xi * hr + xr * hi;
    }
}

void SpectrumDivide(Spectrum x, ConstSpectrum h) noexcept {
    // Bins that are exactly zero are divided by this instead, giving 0 rather than a NaN.
    constexpr double kZeroGuard = 1e-20;
    double* __restrict xs = Flat(x);
    const double* __restrict hs = Flat(h);
    for (int k = 0; k < 2 * kSpectrumBins; k += 2) {
        const double xr = xs[k], xi = xs[k + 1], hr = hs[k], hi = hs[k + 1];
        double d = hr * hr + hi * hi;
        if (d == 0.0) d = kZeroGuard;
        xs[k] = (xr * hr + xi * hi) / d;
        xs[k + 1] = (xi * hr - xr * hi) / d;
    }
}

void OverlapAdd(int nBlock, int nTail, std::span<const double, kFftSize> y, std::span<double> out,
                OverlapState& state) noexcept {
    constexpr double kScale = 1.0 / kFftSize;  // the inverse transform is unnormalised
    const int b = std::clamp(nBlock, 0, std::min<int>(kFftSize, static_cast<int>(out.size())));
    const int l = std::clamp(nTail, 0, b);
    // Two values a step, both read before either is written (out may alias y), a shape the
    // compiler turns into vector code.
    int i = 0;
    for (; i + 1 < l; i += 2) {
        const double v0 = y[i] + state.tail[i], v1 = y[i + 1] + state.tail[i + 1];
        out[i] = v0 * kScale;
        out[i + 1] = v1 * kScale;
    }
    for (; i < l; ++i) {
        out[i] = (y[i] + state.tail[i]) * kScale;
    }
    for (; i + 1 < b; i += 2) {
        const double v0 = y[i], v1 = y[i + 1];
        out[i] = v0 * kScale;
        out[i + 1] = v1 * kScale;
    }
    for (; i < b; ++i) {
        out[i] = y[i] * kScale;
    }
    // out may alias y: only y[0..b-1] has been overwritten, and the tail is read from y[b..].
    std::copy(y.begin() + b, y.end(), state.tail.begin());
}

void HalfcomplexToBins(std::span<const double, kFftSize> hc, Spectrum bins) noexcept {
    bins[0] = Complex(hc[0], 0.0);
    for (int k = 1; k < kHalfSize; ++k) bins[k] = Complex(hc[k], hc[kFftSize - k]);
    bins[kHalfSize] = Complex(hc[kHalfSize], 0.0);
}

void BinsToHalfcomplex(ConstSpectrum bins, std::span<double, kFftSize> hc) noexcept {
    hc[0] = bins[0].real();
    for (int k = 1; k < kHalfSize; ++k) {
        hc[k] = bins[k].real();
        hc[kFftSize - k] = bins[k].imag();
    }
    hc[kHalfSize] = bins[kHalfSize].real();
}

}  // namespace tessaly
