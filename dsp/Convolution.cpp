#include "dsp/Convolution.h"

#include <algorithm>

void SpectrumMultiply(Spectrum x, ConstSpectrum h) noexcept {
    x[0] *= h[0];
    x[kHalfSize] *= h[kHalfSize];
    {
        const double xr = x[1], xi = x[kFftSize - 1], hr = h[1], hi = h[kFftSize - 1];
        x[1] = xr * hr - xi * hi;
        x[kFftSize - 1] = xi * hr + xr * hi;
    }
    // Bins 2..511 two at a time (real parts ascend from k, imaginary parts descend from
    // 1024 - k), a shape the compiler turns into vector code.
    for (int k = 2; k < kHalfSize; k += 2) {
        const int m = kFftSize - k - 1;  // imaginary slots: m for bin k + 1, m + 1 for bin k
        const double xr0 = x[k], xr1 = x[k + 1], xi0 = x[m + 1], xi1 = x[m];
        const double hr0 = h[k], hr1 = h[k + 1], hi0 = h[m + 1], hi1 = h[m];
        x[k] = xr0 * hr0 - xi0 * hi0;
        x[k + 1] = xr1 * hr1 - xi1 * hi1;
        x[m + 1] = xi0 * hr0 + xr0 * hi0;
        x[m] = xi1 * hr1 + xr1 * hi1;
    }
}

void SpectrumDivide(Spectrum x, ConstSpectrum h) noexcept {
    // Bins that are exactly zero are divided by this instead, giving 0 rather than a NaN.
    constexpr double kZeroGuard = 1e-20;
    for (int k : {0, kHalfSize}) {
        double d = h[k] * h[k];
        if (d == 0.0) {
            d = kZeroGuard;
        }
        x[k] = x[k] * h[k] / d;
    }
    for (int k = 1; k < kHalfSize; ++k) {
        const double xr = x[k], xi = x[kFftSize - k];
        const double hr = h[k], hi = h[kFftSize - k];
        double d = hr * hr + hi * hi;
        if (d == 0.0) {
            d = kZeroGuard;
        }
        x[k] = (xr * hr + xi * hi) / d;
        x[kFftSize - k] = (xi * hr - xr * hi) / d;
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
