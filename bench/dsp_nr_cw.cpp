// Noise reduction on keyed CW (run by bench/nr_cw.sh, which also has a CW decoder copy it).
//
//   bench_dsp_nr_cw levels             the tone's level in the marks and the noise in the gaps
//   bench_dsp_nr_cw wav DIR            the same signals as WAV files for a decoder, and the text
//   bench_dsp_nr_cw score SENT COPIED  how much of the text in SENT the file COPIED holds
//
// The signal: random five-letter groups keyed at a speed in words a minute (PARIS timing, 5 ms
// raised-cosine edges) as a 700 Hz tone, after two seconds of noise alone, in white noise whose
// power within 300..2700 Hz is the tone's over the SNR. It goes through the receive chain with
// the pass band 300..2700 Hz, on the block path or the low-latency path, without noise
// reduction, with it at the default depth (12 dB) and at the deepest (20 dB).
//
// levels: for each path, depth, speed and SNR, the tone inside the marks (its coherent part over
// every keyed sample, so that the noise in the marks does not count) and the noise in the gaps
// (samples at least 20 ms from any mark), each against the same path without noise reduction,
// in dB; the first three seconds are left out. The verdict "ok" is the marks within 0.5 dB.
//
// wav: DIR/<path>-<nr>-<wpm>-<snr>.wav (8000 Hz, 16-bit mono), nr being "raw", "nr12" or
// "nr20", DIR/<path>-raw-<wpm>-clean.wav without noise (the decoder's best), and
// DIR/sent-<wpm>.txt, the text keyed at that speed.
//
// score: the share of SENT's characters the copy gets right, 1 - (edit distance) / (length),
// at least 0, after both are put in capitals with every run of blanks made one space.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dsp/Filter.h"
#include "dsp/NoiseReducer.h"
#include "dsp/Oscillator.h"
#include "dsp/PartitionedConvolver.h"
#include "dsp/Rates.h"
#include "dsp/ReceiveStages.h"
#include "dsp/Sample.h"
#include "dsp/SignalChain.h"
#include "dsp/SpectrumMeter.h"

namespace tessaly {
namespace {

constexpr int kRate = static_cast<int>(kRateIn);
constexpr double kTone = 700.0;
// The pitches levels also runs: 600 and 750 Hz (750 is a bin's centre for both frame lengths),
// and the two that fall midway between two bins, 703.125 Hz for the block path's frames (31.25 Hz
// bins) and 718.75 Hz for the short frames (62.5 Hz bins), where the tone splits its power
// evenly between two bins.
constexpr std::array<double, 4> kOtherTones = {600.0, 703.125, 718.75, 750.0};
constexpr double kAmp = 4000.0;
constexpr double kEdgeSeconds = 0.005;
constexpr double kLeadSeconds = 2.0;   // noise alone before the text
constexpr double kTextSeconds = 60.0;  // about this much keyed text
constexpr double kSkipSeconds = 3.0;   // left out of the levels: the reducer learning the noise
constexpr double kGapGuardSeconds = 0.02;
constexpr double kPassShare = 2400.0 / 4000.0;  // of white noise's power, within 300..2700 Hz

const std::map<char, const char*> kMorse = {
    {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."}};

// Dots in a text's keying: a dot, a dash is three, one between the elements of a letter,
// three between letters, seven between groups.
int Dots(const std::string& text) {
    int n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
            n += 4;  // with the letter gap before it, seven
            continue;
        }
        for (const char* e = kMorse.at(text[i]); *e != 0; ++e) n += (*e == '.' ? 1 : 3) + 1;
        n += 2;
    }
    return n;
}

// Five-letter groups, the same for every run at a speed, keyed for about kTextSeconds.
std::string MakeText(double wpm) {
    std::mt19937 rng(static_cast<unsigned>(wpm));
    std::uniform_int_distribution<int> pick(0, 25);
    const double dot = 1.2 / wpm;
    std::string text;
    while (Dots(text) * dot < kTextSeconds) {
        if (!text.empty()) text += ' ';
        for (int i = 0; i < 5; ++i) text += static_cast<char>('A' + pick(rng));
    }
    return text;
}

// The keying envelope (0..1) of the text, after kLeadSeconds, with a second of silence after.
std::vector<double> Key(const std::string& text, double wpm) {
    const double dot = 1.2 / wpm * kRate;
    const int lead = static_cast<int>(kLeadSeconds * kRate);
    std::vector<double> key(lead + static_cast<std::size_t>(Dots(text) * dot) + kRate, 0.0);
    const double edge = kEdgeSeconds * kRate;
    int at = 0;  // in dots
    auto mark = [&](int from, int len) {
        const auto s0 = lead + static_cast<int>(std::lround(from * dot));
        const auto s1 = lead + static_cast<int>(std::lround((from + len) * dot));
        for (int i = s0; i < s1; ++i) {
            const double in = std::min(i - s0, s1 - i);
            key[i] = in >= edge ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * in / edge);
        }
    };
    for (char c : text) {
        if (c == ' ') {
            at += 4;
            continue;
        }
        for (const char* e = kMorse.at(c); *e != 0; ++e) {
            const int len = *e == '.' ? 1 : 3;
            mark(at, len);
            at += len + 1;
        }
        at += 2;
    }
    return key;
}

// An SNR that stands for no noise at all.
constexpr double kNoNoise = 1000.0;

std::vector<int16_t> Mix(const std::vector<double>& key, double snrDb, unsigned seed,
                         double tone = kTone) {
    const double rms =
        snrDb >= kNoNoise
            ? 0.0
            : std::sqrt(kAmp * kAmp / 2.0 / std::pow(10.0, snrDb / 10.0) / kPassShare);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, rms);
    std::vector<int16_t> s(key.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double v = kAmp * key[i] * std::sin(2.0 * std::numbers::pi * tone * i / kRate);
        s[i] = ToSample(std::round(v + noise(rng)));
    }
    return s;
}

struct Output {
    std::vector<int16_t> samples;
    int nDelay = 0;  ///< samples from input to output, the band filter's and the reducer's
};

// The receive chain with the pass band 300..2700 Hz over s, in blocks (the block path) or in
// partitions (the low-latency path), with noise reduction at depth (0 none).
Output Receive(std::vector<int16_t> s, bool low, int depth) {
    CFilter band;
    band.m_bPass = 1;
    band.m_nPassLow = 300;
    band.m_nPassHigh = 2700;
    band.Design();
    const CFilter shifter = CFilter::PhaseShifter();
    const COscillator osc;
    CSpectrumMeter meter;
    CSignalChain chain;
    ReceiveOptions options;
    options.bMeasure = false;
    options.nNrDepth = depth;
    const std::size_t step = low ? kPartition : kBlockSamples;
    s.resize((s.size() + kBlockSamples - 1) / kBlockSamples * kBlockSamples, 0);
    for (std::size_t at = 0; at < s.size(); at += step) {
        const std::span<int16_t> block(s.data() + at, step);
        if (low) {
            chain.ReceiveLowLatency(block, band, shifter, osc, kShiftOff, meter, options);
        } else {
            chain.Receive(block, band, shifter, osc, kShiftOff, meter, options);
        }
    }
    const int delay =
        low ? chain.LowLatencyDelay() : kBlockSamples / 2 + chain.NoiseReductionDelay();
    return {std::move(s), delay};
}

struct Levels {
    double dMarks = 0.0;  ///< dB against the path without noise reduction
    double dGaps = 0.0;   ///< dB likewise
};

// The tone in the marks and the noise in the gaps of y against the plain path's x.
Levels Compare(const std::vector<double>& key, const Output& x, const Output& y, double tone) {
    const int guard = static_cast<int>(kGapGuardSeconds * kRate);
    // Distance to the nearest mark, both ways.
    std::vector<int> near(key.size(), guard + 1);
    int last = -guard - 1;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] > 0.0) last = static_cast<int>(i);
        near[i] = static_cast<int>(i) - last;
    }
    last = static_cast<int>(key.size()) + guard + 1;
    for (std::size_t i = key.size(); i-- > 0;) {
        if (key[i] > 0.0) last = static_cast<int>(i);
        near[i] = std::min(near[i], last - static_cast<int>(i));
    }
    std::complex<double> toneX = 0.0, toneY = 0.0;
    double gapX = 0.0, gapY = 0.0;
    const auto from = static_cast<std::size_t>(kSkipSeconds * kRate);
    const std::size_t end = key.size() - static_cast<std::size_t>(kRate) / 2;
    for (std::size_t i = from; i < end; ++i) {
        const double vx = x.samples[i + x.nDelay];
        const double vy = y.samples[i + y.nDelay];
        if (key[i] > 0.0) {
            const std::complex<double> e =
                std::polar(1.0, -2.0 * std::numbers::pi * tone * static_cast<double>(i) / kRate);
            toneX += vx * e;
            toneY += vy * e;
        } else if (near[i] > guard) {
            gapX += vx * vx;
            gapY += vy * vy;
        }
    }
    return {20.0 * std::log10(std::abs(toneY) / std::abs(toneX)),
            10.0 * std::log10((gapY + 1e-9) / (gapX + 1e-9))};
}

constexpr std::array<int, 3> kDepths = {6, 12, 20};
constexpr std::array<double, 5> kSpeeds = {12.0, 15.0, 25.0, 35.0, 40.0};
constexpr std::array<double, 6> kSnrs = {20.0, 10.0, 6.0, 3.0, 0.0, -3.0};

struct Row {
    int depth = 0;
    double wpm = 0.0;
    double snr = 0.0;
    Levels levels;
};

// Every depth, speed and SNR on one path at one pitch.
std::vector<Row> LevelRows(bool low, double tone) {
    std::vector<Row> rows;
    for (const double wpm : kSpeeds) {
        const std::vector<double> key = Key(MakeText(wpm), wpm);
        for (const double snr : kSnrs) {
            const auto in = Mix(key, snr, 1, tone);
            const Output plain = Receive(in, low, 0);
            for (const int depth : kDepths) {
                rows.push_back(
                    {depth, wpm, snr, Compare(key, plain, Receive(in, low, depth), tone)});
            }
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
        return std::tie(x.depth, x.wpm) < std::tie(y.depth, y.wpm) ||
               (std::tie(x.depth, x.wpm) == std::tie(y.depth, y.wpm) && x.snr > y.snr);
    });
    return rows;
}

bool Within(const Row& r) { return std::abs(r.levels.dMarks) <= 0.5; }

int RunLevels() {
    PrepareFftPlans();
    // Each pitch and path on a thread of its own (the chains share nothing but the plans).
    std::vector<double> tones = {kTone};
    tones.insert(tones.end(), kOtherTones.begin(), kOtherTones.end());
    std::vector<std::vector<Row>> results(tones.size() * 2);
    {
        std::vector<std::jthread> jobs;
        for (std::size_t i = 0; i < results.size(); ++i) {
            jobs.emplace_back(
                [&results, &tones, i] { results[i] = LevelRows(i % 2 == 1, tones[i / 2]); });
        }
    }
    std::printf(
        "tone in the marks and noise in the gaps with noise reduction, dB against the "
        "same path without it; %.0f Hz\n",
        kTone);
    std::printf("%-11s %5s %4s %5s | %7s %7s | %s\n", "path", "depth", "wpm", "SNR", "marks",
                "gaps", "marks within 0.5 dB");
    for (std::size_t i = 0; i < 2; ++i) {
        for (const Row& r : results[i]) {
            std::printf("%-11s %5d %4.0f %+5.0f | %7.2f %7.2f | %s\n",
                        i == 1 ? "low-latency" : "block", r.depth, r.wpm, r.snr, r.levels.dMarks,
                        r.levels.dGaps,
                        Within(r)      ? "ok"
                        : r.snr >= 0.0 ? "FAIL"
                                       : "(below 0 dB: not a target)");
        }
    }
    std::printf(
        "\nevery pitch, depth 6/12/20 and 12 to 40 wpm: the marks' range at +20..+3 dB and at 0 "
        "dB, rows from +20 to 0 dB beyond 0.5 dB, and the gaps' mean at each depth\n");
    std::printf("%8s %-11s | %-15s | %-15s | %5s | %s\n", "pitch", "path", "marks +20..+3",
                "marks 0 dB", "FAIL", "gaps 6 / 12 / 20");
    int failed = 0, rows = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        double hiMin = 0.0, hiMax = -99.0, zeroMin = 0.0, zeroMax = -99.0;
        std::array<double, kDepths.size()> gaps{};
        std::array<int, kDepths.size()> gapRows{};
        int pathFailed = 0;
        for (const Row& r : results[i]) {
            if (r.snr < 0.0) continue;
            const double m = r.levels.dMarks;
            if (r.snr > 0.0) {
                hiMin = std::min(hiMin, m);
                hiMax = std::max(hiMax, m);
            } else {
                zeroMin = std::min(zeroMin, m);
                zeroMax = std::max(zeroMax, m);
            }
            const auto d = static_cast<std::size_t>(
                std::find(kDepths.begin(), kDepths.end(), r.depth) - kDepths.begin());
            gaps[d] += r.levels.dGaps;
            ++gapRows[d];
            pathFailed += Within(r) ? 0 : 1;
            ++rows;
        }
        failed += pathFailed;
        std::printf("%8.3f %-11s | %6.2f .. %5.2f | %6.2f .. %5.2f | %5d | %.2f / %.2f / %.2f\n",
                    tones[i / 2], i % 2 == 1 ? "low-latency" : "block", hiMin, hiMax, zeroMin,
                    zeroMax, pathFailed, gaps[0] / gapRows[0], gaps[1] / gapRows[1],
                    gaps[2] / gapRows[2]);
    }
    std::printf("%d of %d rows from +20 to 0 dB have the marks beyond 0.5 dB\n", failed, rows);
    return 0;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& s) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&f](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&f](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<uint32_t>(s.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(s.data()), bytes);
}

int RunWav(const std::string& dir) {
    PrepareFftPlans();
    for (const double wpm : {15.0, 25.0, 35.0}) {
        const std::string text = MakeText(wpm);
        std::ofstream(dir + "/sent-" + std::to_string(static_cast<int>(wpm)) + ".txt")
            << text << "\n";
        const std::vector<double> key = Key(text, wpm);
        // Without noise: what the decoder copies at best.
        for (const bool low : {false, true}) {
            const Output out = Receive(Mix(key, kNoNoise, 1), low, 0);
            WriteWav(dir + (low ? "/low" : "/block") + "-raw-" +
                         std::to_string(static_cast<int>(wpm)) + "-clean.wav",
                     out.samples);
        }
        for (const double snr : {10.0, 6.0, 3.0, 0.0, -3.0, -6.0}) {
            const auto in = Mix(key, snr, 1);
            for (const bool low : {false, true}) {
                for (const int depth : {0, 12, 20}) {
                    const Output out = Receive(in, low, depth);
                    const std::string nr = depth == 0 ? "raw" : "nr" + std::to_string(depth);
                    char name[128];
                    std::snprintf(name, sizeof name, "/%s-%s-%d-%+d.wav", low ? "low" : "block",
                                  nr.c_str(), static_cast<int>(wpm), static_cast<int>(snr));
                    WriteWav(dir + name, out.samples);
                }
            }
        }
    }
    return 0;
}

std::string Normalised(const std::string& path) {
    std::ifstream f(path);
    std::stringstream all;
    all << f.rdbuf();
    std::string out;
    bool blank = true;
    for (char c : all.str()) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!blank) out += ' ';
            blank = true;
            continue;
        }
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        blank = false;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

int RunScore(const std::string& sent, const std::string& copied) {
    const std::string a = Normalised(sent), b = Normalised(copied);
    // Levenshtein distance, one row at a time.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    const double copy = a.empty() ? 0.0
                                  : std::max(0.0, 1.0 - static_cast<double>(row[b.size()]) /
                                                            static_cast<double>(a.size()));
    std::printf("%.2f\n", copy);
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: bench_dsp_nr_cw levels | wav DIR | score SENT.txt COPIED.txt\n");
    return 2;
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
    using namespace tessaly;
    if (argc == 2 && std::string(argv[1]) == "levels") return RunLevels();
    if (argc == 3 && std::string(argv[1]) == "wav") return RunWav(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "score") return RunScore(argv[2], argv[3]);
    return Usage();
}
