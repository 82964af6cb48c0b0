// The conversion from a PipeWire capture stream's rate to a device's: a tone comes through at its
// level and frequency, in the right number of samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "platform/sound/StreamResampler.h"

namespace tessaly {
namespace {

std::vector<int16_t> Tone(double hz, uint32_t rate, std::size_t n, double amplitude) {
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    }
    return out;
}

// Level (RMS) and frequency (from the sign changes) after the filter has settled.
struct Measured {
    double dRms = 0;
    double dHz = 0;
};
Measured Measure(const std::vector<int16_t>& x, uint32_t rate) {
    const std::size_t from = rate / 10;  // skip the filter's start
    double sum = 0;
    int crossings = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = from; i < x.size(); ++i) {
        sum += static_cast<double>(x[i]) * x[i];
        if (i > from && (x[i - 1] < 0) != (x[i] < 0)) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    Measured m;
    m.dRms = std::sqrt(sum / static_cast<double>(x.size() - from));
    if (crossings > 1) m.dHz = (crossings - 1) / 2.0 * rate / static_cast<double>(last - first);
    return m;
}

constexpr double kAmplitude = 10000;
const double kToneRms = kAmplitude / std::numbers::sqrt2;

// The pass band's reach: 300..3400 Hz must come through within a fraction of a dB.
constexpr double kTones[] = {300.0, 1000.0, 3000.0, 3400.0};

TEST(StreamResampler, CaptureTakesTheServerRateDownToTheDevices) {
    for (const double hz : kTones) {
        SCOPED_TRACE(hz);
        const std::vector<int16_t> in = Tone(hz, 48000, 48000, kAmplitude);
        CStreamResampler resampler(48000, 8000);
        std::vector<int16_t> out;
        // Fragments of uneven lengths, one longer than a chunk, as a server hands them over.
        const std::size_t pieces[] = {240, 1, 2000, 999, 480};
        std::size_t at = 0;
        for (std::size_t i = 0; at < in.size(); ++i) {
            const std::size_t n = std::min(pieces[i % std::size(pieces)], in.size() - at);
            resampler.Convert(in.data() + at, n, [&](const int16_t* s, std::size_t k) {
                out.insert(out.end(), s, s + k);
            });
            at += n;
        }
        EXPECT_NEAR(static_cast<double>(out.size()), 8000.0, 2.0);
        const Measured m = Measure(out, 8000);
        EXPECT_NEAR(m.dHz, hz, hz * 0.002);
        EXPECT_NEAR(20 * std::log10(m.dRms / kToneRms), 0.0, 0.5);
    }
}

TEST(StreamResampler, AHoleIsCapturedAsSilenceOfItsLength) {
    CStreamResampler resampler(48000, 8000);
    std::size_t made = 0;
    bool silent = true;
    resampler.Convert(nullptr, 4800, [&](const int16_t* s, std::size_t k) {
        for (std::size_t i = 0; i < k; ++i) silent = silent && s[i] == 0;
        made += k;
    });
    EXPECT_NEAR(static_cast<double>(made), 800.0, 2.0);
    EXPECT_TRUE(silent);
}

TEST(StreamResampler, TheDelayIsAFewMilliseconds) {
    const CStreamResampler down(48000, 8000);
    EXPECT_GT(down.DelaySeconds(), 0.0005);
    EXPECT_LT(down.DelaySeconds(), 0.005);
}

}  // namespace
}  // namespace tessaly
