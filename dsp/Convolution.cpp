#include "dsp/Convolution.h"

#include <algorithm>

void SpectrumMultiply(Spectrum x, ConstSpectrum h) noexcept {
    x[0] *= h[0];
    x[kHalfSize] *= h[kHalfSize];
    for (int k = 1; k < kHalfSize; ++k) {
        const double xr = x[k], xi = x[kFftSize - k];
        const double hr = h[k], hi = h[kFftSize - k];
        x[k] = xr * hr - xi * hi;
        x[kFftSize - k] = xi * hr + xr * hi;
    }
}

void SpectrumDivide(Spectrum x, ConstSpectrum h) noexcept {
    // Bins that are exactly zero are divided by this instead, giving 0 rather than a NaN.
    constexpr double kZeroGuard = 1e-20;
    for (int k : {0, kHalfSize}) {
        double d = h[k] * h[k];
        if (d == 0.0) d = kZeroGuard;
        x[k] = x[k] * h[k] / d;
    }
    for (int k = 1; k < kHalfSize; ++k) {
        const double xr = x[k], xi = x[kFftSize - k];
        const double hr = h[k], hi = h[kFftSize - k];
        double d = hr * hr + hi * hi;
        if (d == 0.0) d = kZeroGuard;
        x[k] = (xr * hr + xi * hi) / d;
        x[kFftSize - k] = (xi * hr - xr * hi) / d;
    }
}

void OverlapAdd(int nBlock, int nTail, std::span<const double, kFftSize> y, std::span<double> out,
                OverlapState& state) noexcept {
    constexpr double kScale = 1.0 / kFftSize;  // the inverse transform is unnormalised
    const int b = std::clamp(nBlock, 0, std::min<int>(kFftSize, static_cast<int>(out.size())));
    const int l = std::clamp(nTail, 0, b);
    for (int i = 0; i < l; ++i) out[i] = (y[i] + state.tail[i]) * kScale;
    for (int i = l; i < b; ++i) out[i] = y[i] * kScale;
    // out may alias y: only y[0..b-1] has been overwritten, and the tail is read from y[b..].
    std::copy(y.begin() + b, y.end(), state.tail.begin());
}
