// Noise reduction beside speex's preprocessor denoiser, on speech in noise (run by
// bench/nr_vs_speex.sh, which makes the speech).
//
//   bench_dsp_nr_compare [--depth DB] [--speex DB] [--oracle] [--low-latency] [--write DIR]
//                        CLEAN.raw...
//
// Each CLEAN.raw is speech as 16-bit mono samples at 8000 Hz. It is mixed with white, pink and
// band-limited (300..3000 Hz) noise at 0, 5 and 10 dB SNR (active speech level over the noise's
// whole-band power), and the mixture goes through the receive chain with the pass band
// 300..2700 Hz; then through nothing, through Tessaly's noise reduction at the depth (default
// 12), and through speex's denoiser (suppression -DB dB, default 15: its own default). Each
// processor is judged against its own output for the clean speech taken the same way:
//  - segmental SNR (32 ms frames where the clean speech is active, each held to -10..35 dB),
//    and its gain over the chain without noise reduction;
//  - the noise in the speech pauses: the level of the output where the clean speech is silent,
//    below the chain's without noise reduction;
//  - speech distortion: the mean level error in dB, in the bins within 20 dB of each active
//    frame's peak.
// The first second (both reducers learning the noise) is left out. Prints a row per noise and
// SNR (the mean over the speech files) and the targets' verdicts; with --oracle, also the
// segmental SNR gain of the oracle gain below with the floor at the depth, judged the same way.
// With --low-latency the chain is the low-latency path's (64-sample partitions) and Tessaly's
// noise reduction runs on its frames of 128 samples. With --write DIR, each row's signals go to
// DIR/NOISE-SNR-FILE-KIND.raw (16-bit mono, FILE the speech file's number, KIND "clean" for the
// clean speech through the chain, "none", "nr" and "spx" for the noisy speech through it and
// then nothing, Tessaly's noise reduction and speex's denoiser), noise reduction's delay taken
// off so that all four are aligned: for bench/stoi.py.
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/FftPlan.h"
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

using Signal = std::vector<double>;
constexpr int kFrame = 256;
constexpr int kRate = static_cast<int>(kRateIn);

Signal ReadRaw(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    Signal s;
    int16_t v = 0;
    while (f.read(reinterpret_cast<char*>(&v), sizeof v)) s.push_back(v);
    return s;
}

std::vector<int16_t> ToSamples(const Signal& s) {
    std::vector<int16_t> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = ToSample(std::round(s[i]));
    return out;
}

Signal ToSignal(const std::vector<int16_t>& s) { return Signal(s.begin(), s.end()); }

double FramePower(const Signal& s, std::size_t f) {
    double sum = 0.0;
    for (std::size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) sum += s[i] * s[i];
    return sum / kFrame;
}

// Mean power over the frames within 40 dB of the loudest one.
double ActivePower(const Signal& s) {
    const std::size_t frames = s.size() / kFrame;
    double top = 0.0;
    for (std::size_t f = 0; f < frames; ++f) top = std::max(top, FramePower(s, f));
    double sum = 0.0;
    int n = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const double p = FramePower(s, f);
        if (p > top * 1e-4) {
            sum += p;
            ++n;
        }
    }
    return sum / std::max(n, 1);
}

enum class Noise { kWhite, kPink, kBand };
const char* NoiseName(Noise k) {
    return k == Noise::kWhite ? "white" : k == Noise::kPink ? "pink" : "300-3000";
}

Signal MakeNoise(Noise kind, std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    Signal w(n);
    for (double& x : w) x = g(rng);
    if (kind == Noise::kPink) {
        // Paul Kellet's pink filter (within 0.05 dB of -3 dB an octave above 9 Hz at 44.1 kHz;
        // the slope is what matters here).
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (double& x : w) {
            const double white = x;
            b0 = 0.99886 * b0 + white * 0.0555179;
            b1 = 0.99332 * b1 + white * 0.0750759;
            b2 = 0.96900 * b2 + white * 0.1538520;
            b3 = 0.86650 * b3 + white * 0.3104856;
            b4 = 0.55000 * b4 + white * 0.5329522;
            b5 = -0.7616 * b5 - white * 0.0168980;
            x = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
            b6 = white * 0.115926;
        }
    } else if (kind == Noise::kBand) {
        // A 513-tap windowed-sinc band pass, 300..3000 Hz.
        constexpr int kTaps = 513;
        std::array<double, kTaps> h{};
        const double lo = 300.0 / kRate, hi = 3000.0 / kRate;
        for (int i = 0; i < kTaps; ++i) {
            const double m = i - (kTaps - 1) / 2.0;
            const double sinc = m == 0.0 ? 2.0 * (hi - lo)
                                         : (std::sin(2.0 * std::numbers::pi * hi * m) -
                                            std::sin(2.0 * std::numbers::pi * lo * m)) /
                                               (std::numbers::pi * m);
            h[i] = sinc * (0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kTaps - 1)) +
                           0.08 * std::cos(4.0 * std::numbers::pi * i / (kTaps - 1)));
        }
        Signal y(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            double acc = 0.0;
            for (int j = 0; j < kTaps && j <= static_cast<int>(i); ++j) acc += h[j] * w[i - j];
            y[i] = acc;
        }
        w = std::move(y);
    }
    double p = 0.0;
    for (double x : w) p += x * x;
    p /= static_cast<double>(n);
    for (double& x : w) x /= std::sqrt(p);
    return w;
}

// The receive chain with the pass band 300..2700 Hz, block by block, or with low set by the
// low-latency path's partitions.
std::vector<int16_t> PassBand(const Signal& in, bool low) {
    CFilter band;
    band.m_bPass = 1;
    band.m_nPassLow = 300;
    band.m_nPassHigh = 2700;
    band.Design();
    CSpectrumMeter meter;
    ReceiveOptions options;
    options.bMeasure = false;
    std::vector<int16_t> s = ToSamples(in);
    s.resize((s.size() + kBlockSamples - 1) / kBlockSamples * kBlockSamples, 0);
    if (low) {
        const CFilter shifter = CFilter::PhaseShifter();
        const COscillator osc;
        CSignalChain chain;
        for (std::size_t at = 0; at < s.size(); at += kPartition) {
            chain.ReceiveLowLatency(std::span<int16_t>(s.data() + at, kPartition), band, shifter,
                                    osc, kShiftOff, meter, options);
        }
        return s;
    }
    CReceiveChain chain;
    OverlapState ola;
    for (std::size_t at = 0; at < s.size(); at += kBlockSamples) {
        chain.Process(std::span<int16_t>(s.data() + at, kBlockSamples), band, meter, options, ola);
    }
    return s;
}

// Tessaly's noise reduction as each path runs it: frames of 256 samples on blocks, or of 128
// on the low-latency path's partitions.
std::vector<int16_t> Tessaly(std::vector<int16_t> s, int depth, bool low) {
    CNoiseReducer nr(low ? kNrShortFrame : kNrFrame);
    const std::size_t step = low ? kPartition : kBlockSamples;
    for (std::size_t at = 0; at < s.size(); at += step) {
        nr.Process(std::span<int16_t>(s.data() + at, step), depth);
    }
    return s;
}

// The delay Tessaly's noise reduction adds on each path (whole hops: half a frame).
int TessalyDelay(bool low) { return low ? kNrShortDelay : kNrDelay; }

void WriteRaw(const std::string& path, const std::vector<int16_t>& s, int skip) {
    std::ofstream f(path, std::ios::binary);
    std::vector<int16_t> out(s.begin() + skip, s.end());
    out.resize(s.size(), 0);
    f.write(reinterpret_cast<const char*>(out.data()),
            static_cast<std::streamsize>(out.size() * sizeof(int16_t)));
}

// speex's frames, and the delay its denoiser adds (a frame).
constexpr int kSpeexFrame = 128;

std::vector<int16_t> Speex(std::vector<int16_t> s, int suppressDb) {
    SpeexPreprocessState* st = speex_preprocess_state_init(kSpeexFrame, kRate);
    int on = 1;
    int suppress = -suppressDb;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    for (std::size_t at = 0; at + kSpeexFrame <= s.size(); at += kSpeexFrame) {
        speex_preprocess_run(st, s.data() + at);
    }
    speex_preprocess_state_destroy(st);
    return s;
}

// What a spectral gain with a floor can reach at best (--oracle): the same frames as Tessaly's
// stage (256 samples every 128, square-root Hann), each bin of the noisy frame Y scaled by the
// real gain within floor..1 that brings it nearest the true speech S, Re(S conj(Y)) / |Y|^2
// held there. It knows the speech, which no reducer does; with the same floor and frames a
// reducer is not expected to pass it.
Signal OracleGain(const Signal& noisy, const Signal& speech, double floor) {
    alignas(64) static std::array<double, kNrFrame> in{};
    alignas(64) static std::array<Complex, kNrBins> y{}, sp{};
    alignas(64) static std::array<double, kNrFrame> out{};
    static const CFftPlan fwd = CFftPlan::Forward(kNrFrame, in.data(), y.data());
    static const CFftPlan inv = CFftPlan::Inverse(kNrFrame, y.data(), out.data());
    std::array<double, kNrFrame> window{};
    for (int i = 0; i < kNrFrame; ++i) {
        window[i] = std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kNrFrame));
    }
    const auto n = static_cast<std::ptrdiff_t>(noisy.size());
    Signal result(noisy.size(), 0.0);
    auto frame = [&](const Signal& s, std::ptrdiff_t start, std::array<Complex, kNrBins>& bins) {
        for (int i = 0; i < kNrFrame; ++i) {
            const std::ptrdiff_t j = start + i;
            in[i] = j >= 0 && j < n ? s[j] * window[i] : 0.0;
        }
        fwd.Execute(in.data(), bins.data());
    };
    for (std::ptrdiff_t start = -kNrHop; start < n; start += kNrHop) {
        frame(speech, start, sp);
        frame(noisy, start, y);
        for (int k = 0; k < kNrBins; ++k) {
            const double best = (sp[k] * std::conj(y[k])).real() / std::max(std::norm(y[k]), 1e-12);
            y[k] *= std::clamp(best, floor, 1.0);
        }
        inv.Execute(y.data(), out.data());
        for (int i = 0; i < kNrFrame; ++i) {
            const std::ptrdiff_t j = start + i;
            if (j >= 0 && j < n) result[j] += out[i] * window[i] / kNrFrame;
        }
    }
    return result;
}

struct Scores {
    double dSegSnr = 0.0;      ///< dB
    double dPauseLevel = 0.0;  ///< dB, mean power of the output in pauses
    double dDistortion = 0.0;  ///< dB
};

// Judges the output y against the reference r (the same processor's output for clean speech).
Scores Judge(const Signal& y, const Signal& r) {
    const std::size_t frames = std::min(y.size(), r.size()) / kFrame;
    const std::size_t first = kRate / kFrame;  // the first second is left out
    double top = 0.0;
    for (std::size_t f = first; f < frames; ++f) top = std::max(top, FramePower(r, f));
    alignas(64) static std::array<double, kFrame> in{};
    alignas(64) static std::array<Complex, kFrame / 2 + 1> ys{}, rs{};
    static const CFftPlan plan = CFftPlan::Forward(kFrame, in.data(), ys.data());
    double seg = 0.0, pause = 0.0, dist = 0.0;
    int nSeg = 0, nPause = 0, nDist = 0;
    for (std::size_t f = first; f < frames; ++f) {
        const double pr = FramePower(r, f);
        if (pr < top * 1e-5) {  // 50 dB below the loudest frame: a pause
            pause += FramePower(y, f);
            ++nPause;
            continue;
        }
        if (pr < top * 1e-4) continue;  // neither speech nor pause
        double err = 0.0;
        for (std::size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) {
            err += (y[i] - r[i]) * (y[i] - r[i]);
        }
        seg += std::clamp(10.0 * std::log10(pr * kFrame / std::max(err, 1e-9)), -10.0, 35.0);
        ++nSeg;
        auto spectrum = [&](const Signal& s, std::array<Complex, kFrame / 2 + 1>& out) {
            for (int i = 0; i < kFrame; ++i) {
                in[i] =
                    s[f * kFrame + i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFrame));
            }
            plan.Execute(in.data(), out.data());
        };
        spectrum(y, ys);
        spectrum(r, rs);
        double peak = 0.0;
        for (const Complex& c : rs) peak = std::max(peak, std::abs(c));
        for (std::size_t k = 0; k < rs.size(); ++k) {
            const double a = std::abs(rs[k]);
            if (a < peak * 0.1) continue;
            dist += std::abs(20.0 * std::log10((std::abs(ys[k]) + 1e-3) / (a + 1e-3)));
            ++nDist;
        }
    }
    return {seg / std::max(nSeg, 1), 10.0 * std::log10(pause / std::max(nPause, 1) + 1e-9),
            dist / std::max(nDist, 1)};
}

int Run(int argc, char** argv) {
    int depth = kNrDepthDefault;
    int speexDb = 15;
    bool oracle = false;
    bool low = false;
    std::string writeDir;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--depth" && i + 1 < argc) {
            depth = std::atoi(argv[++i]);
        } else if (a == "--oracle") {
            oracle = true;
        } else if (a == "--low-latency") {
            low = true;
        } else if (a == "--speex" && i + 1 < argc) {
            speexDb = std::atoi(argv[++i]);
        } else if (a == "--write" && i + 1 < argc) {
            writeDir = argv[++i];
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(
            stderr,
            "usage: bench_dsp_nr_compare [--depth DB] [--speex DB] [--oracle] [--low-latency] "
            "[--write DIR] CLEAN.raw...\n");
        return 2;
    }
    PrepareFftPlans();
    std::printf("Tessaly NR at %d dB beside speex's denoiser at -%d dB; %zu speech files; %s\n",
                depth, speexDb, files.size(),
                low ? "the low-latency path (frames of 128 samples)" : "the block path");
    std::printf("%-9s %4s | %-17s | %-17s | %-23s | %s\n", "noise", "SNR", "segSNR gain NR spx",
                "pause fall NR spx", "distortion none NR spx", "targets");
    std::vector<Signal> clean;
    for (const auto& f : files) clean.push_back(ReadRaw(f));
    int failed = 0;
    Scores total[3]{};
    double totalBase = 0.0;
    int rows = 0;
    for (Noise kind : {Noise::kWhite, Noise::kPink, Noise::kBand}) {
        for (int snr : {0, 5, 10}) {
            Scores mean[3]{};
            double baseSeg = 0.0;
            double oracleSeg = 0.0;
            for (std::size_t v = 0; v < clean.size(); ++v) {
                const Signal& s = clean[v];
                const Signal noise = MakeNoise(kind, s.size(), 11 + static_cast<unsigned>(v));
                const double k = std::sqrt(ActivePower(s) / std::pow(10.0, snr / 10.0));
                Signal mixed(s.size());
                for (std::size_t i = 0; i < s.size(); ++i) mixed[i] = s[i] + k * noise[i];
                const auto bandClean = PassBand(s, low);
                const auto bandNoisy = PassBand(mixed, low);
                const auto nrNoisy = Tessaly(bandNoisy, depth, low);
                const auto spxNoisy = Speex(bandNoisy, speexDb);
                const Scores none = Judge(ToSignal(bandNoisy), ToSignal(bandClean));
                const Scores nr =
                    Judge(ToSignal(nrNoisy), ToSignal(Tessaly(bandClean, depth, low)));
                const Scores spx = Judge(ToSignal(spxNoisy), ToSignal(Speex(bandClean, speexDb)));
                if (!writeDir.empty()) {
                    const std::string stem = writeDir + "/" + NoiseName(kind) + "-" +
                                             std::to_string(snr) + "-" + std::to_string(v) + "-";
                    WriteRaw(stem + "clean.raw", bandClean, 0);
                    WriteRaw(stem + "none.raw", bandNoisy, 0);
                    WriteRaw(stem + "nr.raw", nrNoisy, TessalyDelay(low));
                    WriteRaw(stem + "spx.raw", spxNoisy, kSpeexFrame);
                }
                if (oracle) {
                    const Signal noisy = ToSignal(bandNoisy), speech = ToSignal(bandClean);
                    const double floor = std::pow(10.0, -depth / 20.0);
                    oracleSeg += Judge(OracleGain(noisy, speech, floor), speech).dSegSnr /
                                 static_cast<double>(clean.size());
                }
                const Scores each[3] = {none, nr, spx};
                for (int p = 0; p < 3; ++p) {
                    mean[p].dSegSnr += each[p].dSegSnr / static_cast<double>(clean.size());
                    mean[p].dPauseLevel += each[p].dPauseLevel / static_cast<double>(clean.size());
                    mean[p].dDistortion += each[p].dDistortion / static_cast<double>(clean.size());
                }
                baseSeg += none.dSegSnr / static_cast<double>(clean.size());
            }
            const double gainNr = mean[1].dSegSnr - mean[0].dSegSnr;
            const double gainSpx = mean[2].dSegSnr - mean[0].dSegSnr;
            const double fallNr = mean[0].dPauseLevel - mean[1].dPauseLevel;
            const double fallSpx = mean[0].dPauseLevel - mean[2].dPauseLevel;
            const bool okGain = gainNr >= gainSpx + 2.0;
            const bool okPause = fallNr >= 12.0;
            const bool okDist = mean[1].dDistortion <= mean[2].dDistortion;
            failed += (okGain ? 0 : 1) + (okPause ? 0 : 1) + (okDist ? 0 : 1);
            std::printf("%-9s %4d | %8.2f %8.2f | %8.2f %8.2f | %7.2f %7.2f %7.2f | %s %s %s",
                        NoiseName(kind), snr, gainNr, gainSpx, fallNr, fallSpx, mean[0].dDistortion,
                        mean[1].dDistortion, mean[2].dDistortion, okGain ? "gain:ok" : "gain:FAIL",
                        okPause ? "pause:ok" : "pause:FAIL", okDist ? "dist:ok" : "dist:FAIL");
            if (oracle) std::printf(" | oracle %5.2f", oracleSeg - mean[0].dSegSnr);
            std::printf("\n");
            for (int p = 0; p < 3; ++p) {
                total[p].dSegSnr += mean[p].dSegSnr;
                total[p].dPauseLevel += mean[p].dPauseLevel;
                total[p].dDistortion += mean[p].dDistortion;
            }
            totalBase += baseSeg;
            ++rows;
        }
    }
    std::printf("%-14s | %8.2f %8.2f | %8.2f %8.2f | %7.2f %7.2f %7.2f |\n", "mean",
                (total[1].dSegSnr - total[0].dSegSnr) / rows,
                (total[2].dSegSnr - total[0].dSegSnr) / rows,
                (total[0].dPauseLevel - total[1].dPauseLevel) / rows,
                (total[0].dPauseLevel - total[2].dPauseLevel) / rows, total[0].dDistortion / rows,
                total[1].dDistortion / rows, total[2].dDistortion / rows);
    std::printf("segmental SNR without noise reduction, mean: %.2f dB\n", totalBase / rows);
    std::printf("%d of %d target checks failed\n", failed, 3 * rows);
    return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) { return tessaly::Run(argc, argv); }
