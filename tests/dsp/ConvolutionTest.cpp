#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <random>

#include "dsp/Convolution.h"

namespace tessaly {
namespace {

using Halfcomplex = std::array<double, kFftSize>;

// Random bins of a real signal's spectrum: bins 0 and 512 have no imaginary part.
SpectrumArray RandomSpectrum(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-100.0, 100.0);
    SpectrumArray x{};
    for (Complex& v : x) {
        v = {d(gen), d(gen)};
    }
    x[0].imag(0.0);
    x[kHalfSize].imag(0.0);
    return x;
}

TEST(SpectrumMultiply, IsTheComplexProductOfEveryBin) {
    const SpectrumArray x = RandomSpectrum(1), h = RandomSpectrum(2);
    SpectrumArray y = x;
    SpectrumMultiply(y, h);
    for (int k = 0; k <= kHalfSize; ++k) {
        const Complex want = x[k] * h[k];
        EXPECT_NEAR(y[k].real(), want.real(), 1e-9) << k;
        EXPECT_NEAR(y[k].imag(), want.imag(), 1e-9) << k;
    }
}

TEST(SpectrumMultiply, ByAUnitImpulseLeavesTheSpectrumUnchanged) {
    SpectrumArray impulse;  // spectrum of a unit impulse at index 0
    impulse.fill(1.0);
    const SpectrumArray x = RandomSpectrum(3);
    SpectrumArray y = x;
    SpectrumMultiply(y, impulse);
    // Multiplying by 1 + 0j is exact, so no tolerance is needed, and a stray scale factor would
    // show at once.
    EXPECT_EQ(y, x);
}

TEST(SpectrumDivide, BySelfGivesOneAndZeroBinsStayZero) {
    SpectrumArray h = RandomSpectrum(4);
    for (int k : {0, 7, kHalfSize}) {  // bins that are exactly zero
        h[k] = 0.0;
    }
    SpectrumArray x = h;
    SpectrumDivide(x, h);
    for (int k = 0; k <= kHalfSize; ++k) {
        const bool zero = k == 0 || k == 7 || k == kHalfSize;
        // Where the compiler fuses a multiply and an add (arm64 does by default), xi*hr - xr*hi
        // leaves the rounding error of one product instead of an exact zero.
        EXPECT_NEAR(x[k].real(), zero ? 0.0 : 1.0, 1e-12) << k;
        EXPECT_NEAR(x[k].imag(), 0.0, 1e-12) << k;
        EXPECT_FALSE(std::isnan(x[k].real())) << k;
    }
}

TEST(SpectrumDivide, UndoesAMultiplication) {
    const SpectrumArray x = RandomSpectrum(5), h = RandomSpectrum(6);
    SpectrumArray y = x;
    SpectrumMultiply(y, h);
    SpectrumDivide(y, h);
    for (int k = 0; k <= kHalfSize; ++k) {
        EXPECT_NEAR(y[k].real(), x[k].real(), 1e-9) << k;
        EXPECT_NEAR(y[k].imag(), x[k].imag(), 1e-9) << k;
    }
}

TEST(SpectrumDivide, ANearZeroBinIsDividedAndAZeroBinGivesZero) {
    SpectrumArray x{}, h{};
    x[3] = 2.0;
    h[3] = 1e-12;  // |H|^2 = 1e-24, not exactly zero: divided as it is
    h[5] = 0.0;
    x[5] = 1.0;  // exactly zero bin: multiplied by H = 0 first, so 0
    SpectrumDivide(x, h);
    // 2 * 1e-12 / 1e-24 = 2e12: a tiny divisor is not raised to some floor.
    EXPECT_DOUBLE_EQ(x[3].real(), 2e12);
    EXPECT_EQ(x[5], Complex(0.0));
}

TEST(SpectrumLayout, HalfcomplexAndBinsHoldTheSameSpectrum) {
    Halfcomplex hc{};
    // Slot i holds i + 1, so each value tells where it came from: bin k takes its real part from
    // slot k and its imaginary part from slot 1024 - k. Bin 1 reads slots 1 and 1023, giving 2 and
    // 1024.
    for (int i = 0; i < kFftSize; ++i) hc[i] = i + 1.0;
    SpectrumArray bins{};
    HalfcomplexToBins(hc, bins);
    EXPECT_EQ(bins[0], Complex(1.0, 0.0));
    EXPECT_EQ(bins[1], Complex(2.0, 1024.0));
    EXPECT_EQ(bins[511], Complex(512.0, 514.0));
    EXPECT_EQ(bins[kHalfSize], Complex(513.0, 0.0));
    Halfcomplex back{};
    BinsToHalfcomplex(bins, back);
    EXPECT_EQ(back, hc);
}

TEST(OverlapAdd, WithNoTailScalesTheBlockAndStillStoresTheTail) {
    Halfcomplex y{};
    for (int i = 0; i < kFftSize; ++i) {
        y[i] = 1024.0 * (i + 1);
    }
    OverlapState state;
    // With L = 0 this old tail must not be added; otherwise out[0] would be 1 + 5 / 1024.
    state.tail.fill(5.0);
    std::array<double, 512> out{};
    OverlapAdd(512, 0, y, out, state);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(out[i], i + 1.0) << i;
    }
    for (int i = 0; i < 512; ++i) {
        // The tail is stored unscaled; the division by 1024 comes when the next block adds it.
        ASSERT_EQ(state.tail[i], y[512 + i]) << i;
    }
}

TEST(OverlapAdd, ABlockOfZerosAfterALoudBlockCarriesItsTailForLSamples) {
    constexpr int kTail = 509;
    OverlapState state;
    Halfcomplex loud{};
    loud.fill(1024.0 * 20000.0);
    std::array<double, 512> out{};
    OverlapAdd(512, kTail, loud, out, state);
    EXPECT_EQ(out[0], 20000.0);  // nothing carried into the first block

    const Halfcomplex silence{};
    OverlapAdd(512, kTail, silence, out, state);
    for (int i = 0; i < kTail; ++i) {
        ASSERT_EQ(out[i], 20000.0) << i;
    }
    for (int i = kTail; i < 512; ++i) {
        ASSERT_EQ(out[i], 0.0) << i;  // beyond L: not carried
    }

    // The silent block has replaced the tail with zeros, so the loud block is not heard twice.
    OverlapAdd(512, kTail, silence, out, state);
    for (double v : out) {
        ASSERT_EQ(v, 0.0);
    }
}

TEST(OverlapAdd, WorksInPlaceAndLimitsAWrongTailLength) {
    Halfcomplex y{};
    for (int i = 0; i < kFftSize; ++i) {
        y[i] = 1024.0 * i;
    }
    OverlapState state;
    state.tail.fill(1024.0);
    // Output i is (1024 * i + 1024) / 1024 = i + 1.
    OverlapAdd(512, 600, y, y, state);  // L beyond B is limited to B
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(y[i], i + 1.0) << i;
    }
    for (int i = 0; i < 512; ++i) {
        // The tail must hold the upper half as it was before the call, even though the output goes
        // to the same array.
        ASSERT_EQ(state.tail[i], 1024.0 * (512 + i)) << i;
    }
}

}  // namespace
}  // namespace tessaly
