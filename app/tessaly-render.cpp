// tessaly-render: draws one view of the display window into a PNG file, without a screen.
//
// The audio is made up from the options (tones, a sweep, noise, DTMF keys), cut into the same
// overlapping 2048-sample blocks the engine hands the display, one every 512 samples, and each
// block goes through the display's analysis and into the window, which paints after every
// update exactly as on screen. The filter view draws a made-up band-pass response instead.
//
//   tessaly-render spectrum|waterfall|quatro|filter OUT.png [options]
//     --size WxH        client area in pixels (default 1200x400)
//     --tone F:A        a tone of F Hz and peak amplitude A (repeatable)
//     --sweep F0:F1:A   a tone gliding from F0 to F1 Hz over the whole signal
//     --noise A         white noise of peak amplitude A
//     --dtmf KEYS       DTMF keys, 0.5 s each with 0.25 s gaps ("-" is a pause); sets "&DTMF"
//     --blocks N        blocks to draw (default: enough for the signal, at least 1)
//     --log             logarithmic spectra ("log")
//     --window N        window function 0 None, 1 Hanning, 2 Haming, 3 Blackman (default 1)
//     --scroll, --horizontal   waterfall options
//     --scale-x X, --scale-y Y four-filter scales
//     --pass LO:HI      pass band of the filter view, Hz (default 300:2700)
//     --help, --version print and end
//
// Exit codes: 0 done, 1 the PNG file could not be written, 2 bad usage.
#include <QApplication>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "display/DisplayAnalyser.h"
#include "display/DisplaySettings.h"
#include "display/Dtmf.h"
#include "display/Graph.h"
#include "platform/system/Version.h"

namespace tessaly {
namespace {

struct Options {
    QString strView;
    QString strOut;
    int nWidth = 1200;
    int nHeight = 400;
    std::vector<std::pair<double, double>> tones;
    double dSweepFrom = 0, dSweepTo = 0, dSweepAmp = 0;
    double dNoise = 0;
    std::string strDtmf;
    int nBlocks = 0;
    bool bLog = false;
    int nWindow = 1;
    bool bScroll = false;
    bool bHorizontal = false;
    float fScaleX = 1.0F;
    float fScaleY = 1.0F;
    double dPassLow = 300, dPassHigh = 2700;
};

constexpr const char* kUsage =
    "usage: tessaly-render spectrum|waterfall|quatro|filter OUT.png [--size WxH] "
    "[--tone F:A]... [--sweep F0:F1:A] [--noise A] [--dtmf KEYS] [--blocks N] "
    "[--log] [--window N] [--scroll] [--horizontal] [--scale-x X] [--scale-y Y] "
    "[--pass LO:HI]\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// "--help" and "--version" print and end before the toolkit starts; returns -1 to go on.
int EarlyArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tessaly-render %s\n", kVersion);
            return 0;
        }
    }
    return -1;
}

bool Numbers(const QString& text, int count, std::vector<double>& out) {
    const QStringList parts = text.split(QLatin1Char(count == 2 && text.contains('x') ? 'x' : ':'));
    if (parts.size() != count) return false;
    out.clear();
    for (const QString& p : parts) {
        bool ok = false;
        out.push_back(p.toDouble(&ok));
        if (!ok) return false;
    }
    return true;
}

bool Parse(const QStringList& args, Options& o) {
    if (args.size() < 3) return false;
    o.strView = args[1];
    o.strOut = args[2];
    std::vector<double> v;
    for (int i = 3; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        auto next = [&]() { return args[++i]; };
        if (a == "--log") {
            o.bLog = true;
        } else if (a == "--scroll") {
            o.bScroll = true;
        } else if (a == "--horizontal") {
            o.bHorizontal = true;
        } else if (!hasValue) {
            return false;
        } else if (a == "--size") {
            if (!Numbers(next(), 2, v) || v[0] < 1 || v[1] < 1) return false;
            o.nWidth = int(v[0]);
            o.nHeight = int(v[1]);
        } else if (a == "--tone") {
            if (!Numbers(next(), 2, v)) return false;
            o.tones.emplace_back(v[0], v[1]);
        } else if (a == "--sweep") {
            if (!Numbers(next(), 3, v)) return false;
            o.dSweepFrom = v[0];
            o.dSweepTo = v[1];
            o.dSweepAmp = v[2];
        } else if (a == "--pass") {
            if (!Numbers(next(), 2, v)) return false;
            o.dPassLow = v[0];
            o.dPassHigh = v[1];
        } else if (a == "--noise") {
            o.dNoise = next().toDouble();
        } else if (a == "--dtmf") {
            o.strDtmf = next().toStdString();
        } else if (a == "--blocks") {
            o.nBlocks = next().toInt();
        } else if (a == "--window") {
            o.nWindow = next().toInt();
        } else if (a == "--scale-x") {
            o.fScaleX = next().toFloat();
        } else if (a == "--scale-y") {
            o.fScaleY = next().toFloat();
        } else {
            return false;
        }
    }
    return o.strView == "spectrum" || o.strView == "waterfall" || o.strView == "quatro" ||
           o.strView == "filter";
}

// The two tones of a DTMF key, or none for anything else.
bool DtmfTones(char key, double& low, double& high) {
    for (int i = 0; i < 16; ++i) {
        if (kDtmfKeys[i] == key) {
            low = kDtmfRows[static_cast<std::size_t>(i / 4)];
            high = kDtmfCols[static_cast<std::size_t>(i % 4)];
            return true;
        }
    }
    return false;
}

std::vector<int16_t> MakeSignal(const Options& o, int samples) {
    std::vector<double> s(samples, 0.0);
    const double twoPi = 2.0 * std::numbers::pi;
    for (int i = 0; i < samples; ++i) {
        const double t = i / double(kRateIn);
        for (const auto& [f, a] : o.tones) s[i] += a * std::sin(twoPi * f * t);
        if (o.dSweepAmp != 0) {
            const double T = samples / double(kRateIn);
            const double phase =
                twoPi * (o.dSweepFrom * t + (o.dSweepTo - o.dSweepFrom) * t * t / (2 * T));
            s[i] += o.dSweepAmp * std::sin(phase);
        }
    }
    if (o.dNoise != 0) {
        std::mt19937 gen(1);
        std::uniform_real_distribution<double> d(-o.dNoise, o.dNoise);
        for (double& x : s) x += d(gen);
    }
    const int keyLen = kRateIn / 2;
    const int gapLen = kRateIn / 4;
    int at = 2048;
    for (char key : o.strDtmf) {
        double low = 0, high = 0;
        if (DtmfTones(key, low, high)) {
            for (int i = 0; i < keyLen && at + i < samples; ++i) {
                const double t = (at + i) / double(kRateIn);
                s[at + i] += 4000 * (std::sin(twoPi * low * t) + std::sin(twoPi * high * t));
            }
        }
        at += keyLen + gapLen;
    }
    std::vector<int16_t> out(samples);
    for (int i = 0; i < samples; ++i) out[i] = int16_t(std::clamp(s[i], -32768.0, 32767.0));
    return out;
}

int RunProgram(int argc, char** argv) {
    if (const int rc = EarlyArguments(argc, argv); rc >= 0) return rc;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options o;
    if (!Parse(app.arguments(), o)) return Usage();

    CQuatroSettings quatro;
    quatro.m_fScaleX = o.fScaleX;
    quatro.m_fScaleY = o.fScaleY;
    quatro.m_chkDtmf = o.strDtmf.empty() ? 0 : 1;
    CFixedDisplaySettings settings(quatro);

    CDisplayHistory history;
    CGraph graph(history, nullptr);  // no pool: no display thread, the blocks are analysed here
    graph.SetSettings(&settings);
    graph.SetWaterfallOptions(o.bScroll ? 1 : 0, o.bHorizontal ? 1 : 0);
    graph.resize(o.nWidth, o.nHeight);

    if (o.strView == "filter") {
        // A band-pass response in dB: 0 in the pass band, -60 in the stop bands, with slopes.
        std::vector<double> resp(512);
        for (int i = 0; i < 512; ++i) {
            const double f = i * 4000.0 / 512;
            const double outside = std::max(o.dPassLow - f, f - o.dPassHigh);
            resp[i] = outside <= 0 ? 0.0 : std::max(-60.0, -outside * 0.3);
        }
        graph.UpdateData(resp.data(), 512, kKindFilterShape, 0);
        graph.PaintPending();
    } else {
        const int kind = o.strView == "spectrum"    ? kKindSpectrum
                         : o.strView == "waterfall" ? kKindWaterfall
                                                    : kKindQuatro;
        const int keys = int(o.strDtmf.size());
        int blocks = o.nBlocks;
        if (blocks <= 0) {
            blocks = kind == kKindSpectrum
                         ? 1
                         : std::max(keys * 6 + 4, kind == kKindQuatro ? 240 : o.nHeight);
        }
        const int samples = 2048 + 512 * blocks;
        const std::vector<int16_t> signal = MakeSignal(o, samples);
        MeasureSettings ms;
        ms.bLog = o.bLog;
        CDisplayAnalyser analyser(CDisplayMeasure{nullptr, [ms] { return ms; }});
        for (int b = 0; b < blocks; ++b) {
            const double* mag = analyser.Analyse(signal.data() + 512 * b, 2048, o.nWindow);
            graph.UpdateData(mag, kDisplayValues, kind, o.bLog ? 1 : 0);
            graph.PaintPending();
            if (graph.PaintWanted()) graph.PaintPending();  // the erase a view asked for itself
        }
    }
    if (!graph.Canvas().save(o.strOut)) {
        std::fprintf(stderr, "tessaly-render: cannot write %s\n", qPrintable(o.strOut));
        return 1;
    }
    if (!o.strDtmf.empty()) std::printf("DTMF: %s\n", qPrintable(graph.DtmfText()));
    return 0;
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) { return tessaly::RunProgram(argc, argv); }
