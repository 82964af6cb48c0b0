/*
 * Builds sine signals as 16-bit samples and measures the level of single frequencies in them. The
 * measurements share one path: the signal is weighted once with a Hann window, then a Goertzel
 * filter is run over the result for each frequency of interest. Levels come back as peak
 * amplitudes in sample units, so they compare directly with the amplitudes given to MakeTones.
 */
#include "support/Signals.h"

#include <algorithm>
#include <cmath>

namespace tessaly::test {
namespace {
const double kPi = 4.0 * std::atan(1.0);

std::vector<double> Hann(const std::vector<int16_t>& s) {
    std::vector<double> w(s.size());
    const double n = static_cast<double>(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        w[i] = s[i] * (0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / n));
    return w;
}

double Goertzel(const std::vector<double>& w, double freq, double rate) {
    const double coeff = 2 * std::cos(2 * kPi * freq / rate);
    double s1 = 0, s2 = 0;
    for (double x : w) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // This is the squared magnitude of the windowed sum at freq, which need not fall on a whole
    // bin. A tone of amplitude 1000 over 8000 samples sums to about 1000 * 8000 / 4, and the
    // factor 4 / 8000 gives 1000 again. Rounding can push the power just below zero, hence the
    // floor before the root.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A Hann window halves the amplitude; scale back to the tone's peak amplitude.
    return 4.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(w.size());
}
}  // namespace

std::vector<int16_t> MakeTones(const std::vector<std::pair<double, double>>& tones, int n,
                               double rate) {
    std::vector<int16_t> out(n);
    for (int i = 0; i < n; ++i) {
        double v = 0;
        for (auto [f, a] : tones) v += a * std::sin(2 * kPi * f * i / rate);
        // The sum is limited before the cast, so loud tones together clip at full scale instead of
        // wrapping round.
        out[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return out;
}

std::vector<int16_t> MakeTone(double freq, double amp, int n, double rate) {
    return MakeTones({{freq, amp}}, n, rate);
}

double ToneLevel(const std::vector<int16_t>& signal, double freq, double rate) {
    if (signal.empty()) return 0;
    return Goertzel(Hann(signal), freq, rate);
}

double ToneLevelNear(const std::vector<int16_t>& signal, double freq, double ppm, double rate) {
    if (signal.empty()) return 0;
    const auto w = Hann(signal);
    // Steps of a tenth of the window's bin keep the scallop under 0.1 dB.
    const double span = freq * ppm * 1e-6, step = 0.1 * rate / static_cast<double>(signal.size());
    double best = 0;
    // The extra half step keeps rounding from losing the upper end. With 8000 samples at 8000 Hz,
    // 1000 Hz and 200 ppm, the step is 0.1 Hz and the probes run from 999.8 to 1000.2.
    for (double f = freq - span; f <= freq + span + step / 2; f += step)
        best = std::max(best, Goertzel(w, f, rate));
    return best;
}

double PeakFrequency(const std::vector<int16_t>& signal, double rate) {
    if (signal.size() < 16) return 0;
    const auto w = Hann(signal);
    // Coarse scan at 1 Hz, then parabolic refinement around the best bin.
    double best = 0, bestF = 0;
    for (double f = 10; f < rate / 2 - 10; f += 1.0) {
        const double l = Goertzel(w, f, rate);
        if (l > best) best = l, bestF = f;
    }
    const double a = Goertzel(w, bestF - 1, rate), b = best, c = Goertzel(w, bestF + 1, rate);
    const double denom = a - 2 * b + c;
    // Levels of 80, 100 and 90 around the best give a denominator of -30 and a shift of about
    // +0.17 Hz. Silence leaves all three at zero and returns 0.
    return denom == 0 ? bestF : bestF + 0.5 * (a - c) / denom;
}

double Db(double a, double b) { return 20.0 * std::log10(std::max(a, 1e-9) / std::max(b, 1e-9)); }

}  // namespace tessaly::test
