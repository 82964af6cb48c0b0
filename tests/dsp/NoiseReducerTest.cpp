#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/NoiseReducer.h"
#include "dsp/Rates.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

constexpr int kRate = static_cast<int>(kRateIn);

std::vector<double> WhiteNoise(int n, double rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, rms);
    std::vector<double> v(n);
    for (double& x : v) x = g(rng);
    return v;
}

std::vector<int16_t> ToSamples(const std::vector<double>& v) {
    std::vector<int16_t> s(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        s[i] = static_cast<int16_t>(std::lround(std::clamp(v[i], -32768.0, 32767.0)));
    }
    return s;
}

// Runs the stage (frames of `frame` samples) over a signal in blocks of blockLen at the depth;
// the output is aligned with the input (the stage's delay taken off, the end filled with
// zeros). The delay is the one the stage reports.
std::vector<int16_t> Reduce(std::vector<int16_t> s, int depth, int blockLen = kBlockSamples,
                            int frame = kNrFrame) {
    CNoiseReducer nr(frame);
    int delay = 0;
    for (std::size_t at = 0; at < s.size(); at += blockLen) {
        const std::size_t len = std::min<std::size_t>(blockLen, s.size() - at);
        nr.Process(std::span<int16_t>(s.data() + at, len), depth);
        if (at == 0) delay = nr.DelaySamples();
    }
    if (depth == 0) return s;
    s.erase(s.begin(), s.begin() + delay);
    s.resize(s.size() + delay, 0);
    return s;
}

double RmsDb(const std::vector<int16_t>& s, double fromSec, double toSec) {
    const auto a = static_cast<std::size_t>(fromSec * kRate);
    const auto b = static_cast<std::size_t>(toSec * kRate);
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i) sum += static_cast<double>(s[i]) * s[i];
    return 10.0 * std::log10(sum / static_cast<double>(b - a) + 1e-9);
}

// Noise alone falls by the set depth within two seconds of the stage starting.
TEST(NoiseReducer, NoiseAloneFallsByTheDepth) {
    const auto in = ToSamples(WhiteNoise(5 * kRate, 1000.0, 1));
    for (int depth : {6, 12, 20}) {
        const auto out = Reduce(in, depth);
        const double fall = RmsDb(in, 2.0, 4.5) - RmsDb(out, 2.0, 4.5);
        EXPECT_NEAR(fall, depth, 1.0) << "depth " << depth;
        // The low-latency path's short frames, in its partitions.
        const auto shortOut = Reduce(in, depth, kNrShortHop, kNrShortFrame);
        EXPECT_NEAR(RmsDb(in, 2.0, 4.5) - RmsDb(shortOut, 2.0, 4.5), depth, 1.0)
            << "short frames, depth " << depth;
    }
}

// The delay the stage reports is the one its output has: half a frame for blocks of whole hops
// (16 ms on the block path, 8 ms in the low-latency path's partitions), a hop more for other
// blocks, none while off. Noise is cross-correlated with its reduced copy.
TEST(NoiseReducer, ReportsTheDelayItAdds) {
    struct Case {
        int nFrame;
        int nBlock;
        int nDelay;
    };
    for (const Case c :
         {Case{kNrFrame, kBlockSamples, kNrDelay}, Case{kNrFrame, 300, kNrDelay + kNrHop},
          Case{kNrShortFrame, kNrShortHop, kNrShortDelay},
          Case{kNrShortFrame, kBlockSamples, kNrShortDelay},
          Case{kNrShortFrame, 100, kNrShortDelay + kNrShortHop}}) {
        auto s = ToSamples(WhiteNoise(kRate, 3000.0, 6));
        const auto in = s;
        CNoiseReducer nr(c.nFrame);
        EXPECT_EQ(nr.DelaySamples(), 0);
        for (std::size_t at = 0; at < s.size(); at += c.nBlock) {
            const std::size_t len = std::min<std::size_t>(c.nBlock, s.size() - at);
            nr.Process(std::span<int16_t>(s.data() + at, len), kNrDepthDefault);
        }
        EXPECT_EQ(nr.DelaySamples(), c.nDelay) << "frame " << c.nFrame << " blocks " << c.nBlock;
        // The lag of the largest correlation over the second half second.
        int best = -1;
        double top = 0.0;
        for (int lag = 0; lag < 2 * kNrFrame; ++lag) {
            double sum = 0.0;
            for (int i = kRate / 2; i < kRate - 2 * kNrFrame; ++i) {
                sum += static_cast<double>(in[i]) * s[i + lag];
            }
            if (sum > top) top = sum, best = lag;
        }
        EXPECT_EQ(best, c.nDelay) << "frame " << c.nFrame << " blocks " << c.nBlock;
        nr.Process(std::span<int16_t>(s.data(), c.nBlock), 0);
        EXPECT_EQ(nr.DelaySamples(), 0);
    }
}

// A noise that steps up by 10 dB (or down) is followed: two seconds later it is lowered by the
// depth again.
TEST(NoiseReducer, FollowsANoiseStepWithinTwoSeconds) {
    for (double step : {10.0, -10.0}) {
        auto noise = WhiteNoise(7 * kRate, 800.0, 2);
        const double k = std::pow(10.0, step / 20.0);
        for (std::size_t i = 3 * kRate; i < noise.size(); ++i) noise[i] *= k;
        const auto in = ToSamples(noise);
        const auto out = Reduce(in, kNrDepthDefault);
        const double fall = RmsDb(in, 5.0, 6.9) - RmsDb(out, 5.0, 6.9);
        EXPECT_NEAR(fall, kNrDepthDefault, 1.0) << "step " << step;
    }
}

// Keyed CW ("CQ" at 20 words a minute, 60 ms dots) 10 dB above white noise keeps its level
// within 1 dB, at each depth and with blocks that are not whole hops.
TEST(NoiseReducer, KeyedCwKeepsItsLevel) {
    // 1 = key down for one dot; the pattern of "CQ CQ" repeated.
    const std::vector<int> pattern = {1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1, 1, 1,
                                      0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const int dot = kRate * 60 / 1000;
    const int n = 8 * kRate;
    const double amp = 1000.0 * std::sqrt(2.0 * 10.0);  // 10 dB above the noise power
    std::vector<double> tone(n, 0.0);
    for (int i = 0; i < n; ++i) {
        const int at = i % (dot * static_cast<int>(pattern.size()));
        if (pattern[at / dot] != 0) {
            tone[i] = amp * std::sin(2.0 * std::numbers::pi * 700.0 * i / kRate);
        }
    }
    const auto noise = WhiteNoise(n, 1000.0, 3);
    std::vector<double> mixed(n);
    for (int i = 0; i < n; ++i) mixed[i] = tone[i] + noise[i];
    const auto in = ToSamples(mixed);
    for (const auto& [depth, blockLen] : {std::pair{6, 512}, {12, 512}, {20, 512}, {12, 300}}) {
        const auto out = Reduce(in, depth, blockLen);
        // The tone's level over the key-down parts after the first two seconds.
        std::vector<int16_t> keyedIn, keyedOut;
        for (int i = 2 * kRate; i < n - kRate; ++i) {
            if (tone[i] != 0.0) {
                keyedIn.push_back(ToSamples({tone[i]})[0]);
                keyedOut.push_back(out[i]);
            }
        }
        const double levelIn = test::ToneLevel(keyedIn, 700.0);
        const double levelOut = test::ToneLevel(keyedOut, 700.0);
        EXPECT_NEAR(test::Db(levelOut, levelIn), 0.0, 1.0)
            << "depth " << depth << " blocks " << blockLen;
    }
}

// Keyed CW at 30 words a minute (40 ms dots, 120 ms dashes, 5 ms raised-cosine edges): the
// letter "A" over and over, in white noise at an SNR from +20 down to 0 dB taken in a 2400 Hz
// pass band. The tone inside the dots and inside the dashes keeps its level within 0.5 dB at
// every depth: the noise estimate does not learn a tone that comes back every few tens of
// milliseconds, and the short marks are not rounded off, not even where a frame holds only
// their first or last milliseconds. The level is the tone's coherent part over the marks, so
// the noise in them does not count. Also at the pitches midway between two bins, where the
// tone splits its power evenly between them.
TEST(NoiseReducer, DotsAndDashesAt30WpmKeepTheirLevel) {
    constexpr int kDot = kRate * 40 / 1000;
    constexpr int kEdge = kRate * 5 / 1000;
    // Dot, gap, dash, then the gap between letters: 1 + 1 + 3 + 3 dots.
    constexpr int kLetter = 8 * kDot;
    const int n = 10 * kRate;
    // 0 outside the marks, 1 in dots, 2 in dashes; key the raised-cosine envelope.
    std::vector<int> mark(n, 0);
    std::vector<double> key(n, 0.0);
    for (int i = 0; i < n; ++i) {
        const int t = i % kLetter;
        const int from = t < kDot ? 0 : t >= 2 * kDot && t < 5 * kDot ? 2 * kDot : -1;
        if (from < 0) continue;
        const int len = from == 0 ? kDot : 3 * kDot;
        const int in = t - from;
        const int edge = std::min(in, len - in);
        mark[i] = from == 0 ? 1 : 2;
        key[i] = edge >= kEdge ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / kEdge);
    }
    struct Case {
        double dSnrDb;
        int nDepth;
        int nBlock;
        int nFrame = kNrFrame;
        double dTone = 700.0;
    };
    const Case cases[] = {{20, 6, 512},
                          {20, 12, 512},
                          {20, 20, 512},
                          {10, 6, 512},
                          {10, 12, 512},
                          {10, 20, 512},
                          {6, 6, 512},
                          {6, 12, 512},
                          {6, 20, 512},
                          {3, 12, 512},
                          {0, 6, 512},
                          {0, 12, 512},
                          {0, 20, 512},
                          {10, 12, 300},
                          {10, 12, 64},
                          // The low-latency path's short frames, in its partitions.
                          {20, 12, kNrShortHop, kNrShortFrame},
                          {10, 6, kNrShortHop, kNrShortFrame},
                          {10, 20, kNrShortHop, kNrShortFrame},
                          {6, 12, kNrShortHop, kNrShortFrame},
                          {0, 12, kNrShortHop, kNrShortFrame},
                          {0, 20, kNrShortHop, kNrShortFrame},
                          // Tones midway between two bins: 31.25 Hz bins, then 62.5 Hz ones.
                          {0, 12, 512, kNrFrame, 703.125},
                          {0, 20, 512, kNrFrame, 703.125},
                          {0, 12, kNrShortHop, kNrShortFrame, 718.75},
                          {0, 20, kNrShortHop, kNrShortFrame, 718.75}};
    constexpr double kAmp = 4000.0;
    for (const Case& c : cases) {
        // Tone power kAmp^2 / 2 over the noise power within 2400 of the 4000 Hz.
        const double rms =
            std::sqrt(kAmp * kAmp / 2.0 / std::pow(10.0, c.dSnrDb / 10.0) / (2400.0 / 4000.0));
        const auto noise = WhiteNoise(n, rms, 7);
        std::vector<double> mixed(n);
        for (int i = 0; i < n; ++i) {
            mixed[i] =
                kAmp * key[i] * std::sin(2.0 * std::numbers::pi * c.dTone * i / kRate) + noise[i];
        }
        const auto in = ToSamples(mixed);
        const auto out = Reduce(in, c.nDepth, c.nBlock, c.nFrame);
        for (int which : {1, 2}) {
            std::complex<double> sumIn = 0.0, sumOut = 0.0;
            for (int i = 2 * kRate; i < n - kRate; ++i) {
                if (mark[i] != which) continue;
                const std::complex<double> e =
                    std::polar(1.0, -2.0 * std::numbers::pi * c.dTone * i / kRate);
                sumIn += static_cast<double>(in[i]) * e;
                sumOut += static_cast<double>(out[i]) * e;
            }
            EXPECT_NEAR(20.0 * std::log10(std::abs(sumOut) / std::abs(sumIn)), 0.0, 0.5)
                << (which == 1 ? "dots" : "dashes") << ", SNR " << c.dSnrDb << " dB, depth "
                << c.nDepth << ", blocks " << c.nBlock << ", frames " << c.nFrame << ", " << c.dTone
                << " Hz";
        }
    }
}

// A speech-like signal (a voiced sound at 120 Hz with two formants, in syllables of 200 ms and
// pauses) 10 dB above white noise passes at its level: the part of the output that follows the
// clean signal is within 1 dB of it.
TEST(NoiseReducer, SpeechLikeSignalKeepsItsLevel) {
    const int n = 8 * kRate;
    std::vector<double> clean(n, 0.0);
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The pitch glides by 10 % twice a second.
        const double pitch = 120.0 * (1.0 + 0.1 * std::sin(2.0 * std::numbers::pi * 0.5 * t));
        phase += 2.0 * std::numbers::pi * pitch / kRate;
        const double syllable = std::fmod(t, 0.35);
        if (syllable > 0.2) continue;
        double v = 0.0;
        for (int h = 1; h * pitch < 3000.0; ++h) {
            const double f = h * pitch;
            // Formants near 700 and 1200 Hz over a low floor.
            const double gain = 1.0 / (1.0 + std::pow((f - 700.0) / 200.0, 2)) +
                                0.6 / (1.0 + std::pow((f - 1200.0) / 250.0, 2)) + 0.05;
            v += gain * std::sin(h * phase);
        }
        clean[i] = 2500.0 * std::sin(std::numbers::pi * syllable / 0.2) * v;
    }
    double power = 0.0;
    for (double v : clean) power += v * v;
    power /= n;
    const auto noise = WhiteNoise(n, std::sqrt(power / 10.0), 4);
    std::vector<double> mixed(n);
    for (int i = 0; i < n; ++i) mixed[i] = clean[i] + noise[i];
    const auto out = Reduce(ToSamples(mixed), kNrDepthDefault);
    // Projection of the output on the clean signal over the last six seconds.
    double dot = 0.0, norm = 0.0;
    for (int i = 2 * kRate; i < n - kRate; ++i) {
        dot += out[i] * clean[i];
        norm += clean[i] * clean[i];
    }
    EXPECT_NEAR(20.0 * std::log10(dot / norm), 0.0, 1.0);
}

// Turning the stage on and off mid-stream cross-fades: a tone comes out without a jump larger
// than its own steepest step, and the stage runs only while on.
TEST(NoiseReducer, SwitchingOnAndOffDoesNotClick) {
    constexpr double kAmp = 8000.0;
    auto s = test::MakeTone(700.0, kAmp, 40 * kBlockSamples);
    CNoiseReducer nr;
    for (int b = 0; b < 40; ++b) {
        const int depth = b >= 10 && b < 25 ? kNrDepthDefault : 0;
        nr.Process(std::span<int16_t>(s.data() + b * kBlockSamples, kBlockSamples), depth);
        EXPECT_EQ(nr.Running(), depth != 0) << b;
    }
    const double steepest = kAmp * 2.0 * std::numbers::pi * 700.0 / kRate;
    for (std::size_t i = 1; i < s.size(); ++i) {
        ASSERT_LE(std::abs(s[i] - s[i - 1]), 1.1 * steepest) << i;
    }
}

// After digital silence (a muted receiver, a source nothing writes to) a loud tone comes in: it
// may be lowered as a steady carrier, but never below the depth, on either path.
TEST(NoiseReducer, ALoudToneAfterDigitalSilenceStaysAtLeastAtTheDepth) {
    constexpr double kAmp = 11585.0;  // half scale
    std::vector<int16_t> in(6 * kRate, 0);
    const auto tone = test::MakeTone(1000.0, kAmp, 4 * kRate);
    std::copy(tone.begin(), tone.end(), in.begin() + 2 * kRate);
    for (const int frame : {kNrFrame, kNrShortFrame}) {
        const auto out =
            Reduce(in, kNrDepthDefault, frame == kNrFrame ? kBlockSamples : kNrShortHop, frame);
        for (double from = 2.5; from < 5.5; from += 0.5) {
            const std::vector<int16_t> in1(in.begin() + static_cast<long>(from * kRate),
                                           in.begin() + static_cast<long>((from + 0.5) * kRate));
            const std::vector<int16_t> out1(out.begin() + static_cast<long>(from * kRate),
                                            out.begin() + static_cast<long>((from + 0.5) * kRate));
            EXPECT_GE(test::Db(test::ToneLevel(out1, 1000.0), test::ToneLevel(in1, 1000.0)),
                      -kNrDepthDefault - 1.0)
                << "frames " << frame << " at " << from << " s";
        }
    }
}

// Depth 0 is off: the block is left exactly as it was, with no delay, on both paths.
TEST(NoiseReducer, DepthZeroPassesTheInputUnchanged) {
    const auto in = ToSamples(WhiteNoise(kRate, 3000.0, 5));
    EXPECT_EQ(Reduce(in, 0), in);
    EXPECT_EQ(Reduce(in, 0, kNrShortHop, kNrShortFrame), in);
}

}  // namespace
}  // namespace tessaly
