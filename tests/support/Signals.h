// Test signals and measurements shared by the test programs.
#pragma once

#include <cstdint>
#include <vector>

namespace tessaly::test {

/// A sine tone of the given frequency and peak amplitude, n samples at rate Hz.
std::vector<int16_t> MakeTone(double freq, double amp, int n, double rate = 8000.0);

/// Sum of several tones (frequency, amplitude pairs).
std::vector<int16_t> MakeTones(const std::vector<std::pair<double, double>>& tones, int n,
                               double rate = 8000.0);

/// Amplitude of the component at freq (Goertzel over the whole signal, Hann-windowed).
double ToneLevel(const std::vector<int16_t>& signal, double freq, double rate = 8000.0);

/// The strongest level within ppm parts per million of freq: a tone whose pitch was pulled a
/// little (the live output's rate steering) measured at full strength.
double ToneLevelNear(const std::vector<int16_t>& signal, double freq, double ppm,
                     double rate = 8000.0);

/// Frequency of the strongest component, refined by parabolic interpolation.
double PeakFrequency(const std::vector<int16_t>& signal, double rate = 8000.0);

/// 20*log10(a/b), with a floor so silence does not give infinities.
double Db(double a, double b);

}  // namespace tessaly::test
