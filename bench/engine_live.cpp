// bench_engine_live: the live engine on real sound devices, and the two helpers of the latency
// harness (bench/latency_harness.sh) that need more arithmetic than a shell script has.
//
//   bench_engine_live run [--seconds N] [--in I] [--out O] [--every S] [--low-latency] [--nr DB]
//       Runs the engine as the program does after "On": Speaker on the system's wave devices
//       (I and O index the device lists; 0, the system default, unless given), the processing
//       thread with the band filter at "pass" 300..2700 (and noise reduction at DB with --nr),
//       a display that draws nothing. Prints the devices' and the engine's counters every S
//       seconds (default 10) and at the end.
//       Runs N seconds, or until SIGINT/SIGTERM when N is 0.
//   bench_engine_live tone --seconds N OUT.raw
//       Writes the marked test signal: 1000 Hz at half scale with 200 ms of silence every 2 s,
//       16-bit mono at 8000 Hz, raw.
//   bench_engine_live analyse [--channels C] FILE.raw
//       Reads a raw 16-bit recording of C channels (3 unless given) at 8000 Hz: channel 0 the
//       marked signal as played into the capture device, then one channel per path under test
//       (the engine's output, the sound server's own loopback ...). For each path prints the
//       latency of every mark (the first sound after each 200 ms silence, half-amplitude
//       crossing) as median, minimum and maximum, and every dropout: a silence of 2 ms or more
//       in the path that the source did not have at the same point. Then the losses of sound:
//       the path 30 dB or more below its own level of the 40 ms before, for 2 ms or more, where
//       the source was not silent. A level that a processing step lowers (noise reduction takes
//       a steady carrier down by at most its depth, 20 dB) counts as a silence in the first
//       figure, not in this one; a stretch of sound lost (zeros) counts in both.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsp/Filter.h"
#include "engine/FftWisdom.h"
#include "engine/FilterControl.h"
#include "engine/Speaker.h"
#include "engine/WorkerThread.h"
#include "platform/sound/SystemDriver.h"
#include "platform/sound/Wave.h"
#include "support/DiscardingDisplay.h"
#include "support/SpeakerTestAccess.h"

namespace tessaly {
namespace {

constexpr int kRate = 8000;
constexpr int kMarkEverySamples = 2 * kRate;  // a mark every 2 s
constexpr int kMarkGapSamples = kRate / 5;    // 200 ms of silence before each mark
constexpr double kToneHz = 1000.0;
constexpr int kChunk = kRate / 1000;     // envelope resolution: 1 ms
constexpr int kMinMarkGapChunks = 150;   // a silence this long precedes a mark
constexpr int kMinDropoutChunks = 2;     // shorter silences are not counted
constexpr int kLossLookbackChunks = 40;  // a loss is judged against the 40 ms before it
constexpr double kLossFall = 0.0316;     // 30 dB down

std::atomic<bool> g_bStop{false};
void OnSignal(int) { g_bStop.store(true); }

const char* Arg(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

// CPU seconds of each thread of this process, by thread id, with its name.
std::map<int, std::pair<std::string, double>> ThreadCpu() {
    std::map<int, std::pair<std::string, double>> cpu;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 13; ++i) rest >> field;  // state .. cmajflt
        rest >> utime >> stime;
        cpu[std::stoi(entry.path().filename())] = {text.substr(open + 1, close - open - 1),
                                                   static_cast<double>(utime + stime) / tick};
    }
    return cpu;
}

void PrintThreadCpu(const std::map<int, std::pair<std::string, double>>& from,
                    const std::map<int, std::pair<std::string, double>>& to, double seconds) {
    double total = 0;
    std::printf("CPU over %.0f s, %% of one core by thread:", seconds);
    for (const auto& [tid, named] : to) {
        const auto before = from.find(tid);
        const double used = named.second - (before != from.end() ? before->second.second : 0);
        total += used;
        if (used > 0) std::printf("  %s %.2f", named.first.c_str(), 100 * used / seconds);
    }
    std::printf("\nCPU of the process: %.2f %% of one core\n", 100 * total / seconds);
}

int Run(int argc, char** argv) {
    const int seconds = std::atoi(Arg(argc, argv, "--seconds", "0"));
    const int every = std::max(1, std::atoi(Arg(argc, argv, "--every", "10")));
    const auto in = static_cast<uint32_t>(std::atoi(Arg(argc, argv, "--in", "0")));
    const auto out = static_cast<uint32_t>(std::atoi(Arg(argc, argv, "--out", "0")));
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    // The plans the program uses: measured ones, from the wisdom it keeps.
    (void)PrepareFftPlansFromFile();
    // --audio pulse|alsa forces a sound path; the default is the one the program takes.
    const std::optional<SoundPath> path = ParseSoundPath(Arg(argc, argv, "--audio", ""));
    IWaveDriver& driver = path ? *MakeSystemWaveDriver(*path).release() : SystemWaveDriver();
    WaveCaps caps;
    if (driver.waveInGetDevCaps(in, &caps) == MMSYSERR_NOERROR)
        std::printf("input %u: %s\n", in, caps.szPname);
    if (driver.waveOutGetDevCaps(out, &caps) == MMSYSERR_NOERROR)
        std::printf("output %u: %s\n", out, caps.szPname);

    Speaker::Ptr sp = Speaker::Create(driver);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--low-latency") == 0) {
            SetupValues v = sp->GetSetupValues();
            v.bLowLatency = true;
            sp->SetSetupValues(v);
        }
    }
    // --nr DB: noise reduction at that depth, as "NR" with its depth does.
    if (const int depth = std::atoi(Arg(argc, argv, "--nr", "0")); depth > 0) {
        sp->ChangeReceiveOptions([depth](ReceiveSettings& o) { o.nNrDepth = depth; });
    }
    CDiscardingDisplay display(*g_pBuffPool);
    sp->SetDisplay(&display);
    CFilter band;
    CFilter shifter = CFilter::PhaseShifter();
    band.m_bPass = 1;
    SetBandEdges(band, BandEdges{});
    band.Design();
    auto worker = std::make_unique<CWorkerThread>(*sp, band, shifter);

    if (!sp->OpenSndIn(in)) {
        std::fprintf(stderr, "cannot open input %u: %s\n", in, driver.LastErrorDetail().c_str());
        return 1;
    }
    if (!sp->OpenSndOut(out)) {
        std::fprintf(stderr, "cannot open output %u: %s\n", out, driver.LastErrorDetail().c_str());
        sp->CloseSndIn();
        return 1;
    }
    sp->Read();
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    auto report = [&] {
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const HWAVEOUT hOut = test::CSpeakerTestAccess(*sp).WaveOut();
        const HWAVEIN hIn = test::CSpeakerTestAccess(*sp).WaveIn();
        const WaveStreamStatus os = driver.StreamStatus(hOut);
        const WaveStreamStatus is = driver.StreamStatus(hIn);
        const LiveAudioStats live = sp->LiveStats();
        std::printf(
            "t=%.0f s  latency estimate %d ms, output dropouts %llu, input overruns %llu"
            "  (queue gaps %llu, %llu samples; sound-system xruns out %llu in %llu; "
            "queued %llu; host latency in %.1f ms out %.1f ms)\n",
            t, live.nLatencyMs, static_cast<unsigned long long>(live.nOutputDropouts),
            static_cast<unsigned long long>(live.nInputOverruns),
            static_cast<unsigned long long>(os.nGaps),
            static_cast<unsigned long long>(driver.UnderrunSamples(hOut)),
            static_cast<unsigned long long>(os.nHostXruns),
            static_cast<unsigned long long>(is.nHostXruns),
            static_cast<unsigned long long>(os.nQueuedSamples), 1000 * is.dHostLatency,
            1000 * os.dHostLatency);
        std::fflush(stdout);
    };
    int elapsed = 0;
    // Each thread's share of a core over the run, after the first two seconds of settling.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto cpuFrom = ThreadCpu();
    const auto cpuStart = std::chrono::steady_clock::now();
    while (!g_bStop.load() && (seconds == 0 || elapsed < seconds)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ++elapsed;
        if (elapsed % every == 0) report();
    }
    report();
    PrintThreadCpu(
        cpuFrom, ThreadCpu(),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cpuStart).count());
    sp->CloseSndIn();
    sp->CloseSndOut();
    worker->Stop();
    worker.reset();
    sp->SetDisplay(nullptr);
    return 0;
}

int Tone(int argc, char** argv) {
    const int seconds = std::atoi(Arg(argc, argv, "--seconds", "60"));
    if (argc < 2) return 2;
    std::ofstream file(argv[argc - 1], std::ios::binary);
    if (!file) return 1;
    const double step = 2.0 * M_PI * kToneHz / kRate;
    std::vector<int16_t> s(static_cast<std::size_t>(seconds) * kRate);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::size_t inPeriod = i % kMarkEverySamples;
        const bool silent =
            inPeriod >= static_cast<std::size_t>(kMarkEverySamples - kMarkGapSamples);
        s[i] = silent ? 0 : static_cast<int16_t>(std::lround(16384.0 * std::sin(step * inPeriod)));
    }
    file.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
    return file ? 0 : 1;
}

// One channel of the recording seen at 1 ms resolution.
struct Channel {
    std::vector<int16_t> x;
    std::vector<int> peak;     // largest magnitude per chunk
    std::vector<bool> broken;  // the chunk holds part of a gap, however short
    double level = 0;          // the tone's amplitude: a high percentile of the chunk peaks

    bool Silent(std::size_t c) const { return peak[c] < 0.25 * level; }
};

Channel Extract(const std::vector<int16_t>& all, int channels, int ch) {
    Channel c;
    c.x.reserve(all.size() / channels);
    for (std::size_t i = ch; i < all.size(); i += channels) c.x.push_back(all[i]);
    c.peak.resize(c.x.size() / kChunk);
    for (std::size_t k = 0; k < c.peak.size(); ++k) {
        int m = 0;
        for (int j = 0; j < kChunk; ++j) m = std::max(m, std::abs(int(c.x[k * kChunk + j])));
        c.peak[k] = m;
    }
    std::vector<int> sorted = c.peak;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) c.level = sorted[sorted.size() * 9 / 10];
    // A gap of even a few samples: three small samples in a row, which a 1000 Hz tone sampled
    // at 8000 Hz never has (its neighbouring samples are 45 degrees apart).
    c.broken.assign(c.peak.size(), false);
    int run = 0;
    for (std::size_t i = 0; i < c.peak.size() * kChunk; ++i) {
        run = std::abs(int(c.x[i])) < 0.1 * c.level ? run + 1 : 0;
        if (run >= 3) c.broken[i / kChunk] = c.broken[(i - 2) / kChunk] = true;
    }
    return c;
}

// Silent runs [first, last) in chunks.
std::vector<std::pair<std::size_t, std::size_t>> SilentRuns(const Channel& c) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t k = 0;
    while (k < c.peak.size()) {
        if (!c.Silent(k)) {
            ++k;
            continue;
        }
        const std::size_t first = k;
        while (k < c.peak.size() && c.Silent(k)) ++k;
        runs.emplace_back(first, k);
    }
    return runs;
}

// Sample index of each mark: the first sample at half amplitude after a silence of at least
// kMinMarkGapChunks.
std::vector<double> Marks(const Channel& c) {
    std::vector<double> marks;
    for (const auto& [first, last] : SilentRuns(c)) {
        if (last - first < kMinMarkGapChunks || last >= c.peak.size()) continue;
        std::size_t i = last * kChunk > kChunk ? (last - 1) * kChunk : 0;
        while (i < c.x.size() && std::abs(int(c.x[i])) < 0.5 * c.level) ++i;
        if (i < c.x.size()) marks.push_back(static_cast<double>(i));
    }
    return marks;
}

void AnalysePath(const Channel& src, const Channel& path, const char* name) {
    const std::vector<double> srcMarks = Marks(src);
    const std::vector<double> pathMarks = Marks(path);
    // Pair each source mark with the first path mark within the second after it.
    std::vector<std::pair<double, double>> pairs;  // (source sample, latency in samples)
    std::size_t j = 0;
    for (double m : srcMarks) {
        while (j < pathMarks.size() && pathMarks[j] < m) ++j;
        if (j < pathMarks.size() && pathMarks[j] - m < kRate)
            pairs.emplace_back(m, pathMarks[j] - m);
    }
    if (pairs.empty()) {
        std::printf("%s: no marks came through (%zu marks in the source)\n", name, srcMarks.size());
        return;
    }
    std::vector<double> lat;
    for (const auto& p : pairs) lat.push_back(p.second * 1000.0 / kRate);
    std::vector<double> sorted = lat;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::printf(
        "%s: latency median %.1f ms, min %.1f ms, max %.1f ms, spread %.1f ms over %zu "
        "marks (%zu in the source), level %.0f\n",
        name, median, sorted.front(), sorted.back(), sorted.back() - sorted.front(), pairs.size(),
        srcMarks.size(), path.level);

    // Dropouts: silences of the path between its first and last mark that the source did not
    // have a latency earlier. The latency of the nearest mark places the source's stretch.
    const double from = pairs.front().first + pairs.front().second;
    const double to = pairs.back().first + pairs.back().second;
    const auto inSource = [&](std::size_t first, std::size_t last) {
        const double at = static_cast<double>(first) * kChunk;
        std::size_t near = 0;
        for (std::size_t p = 0; p < pairs.size(); ++p)
            if (std::abs(pairs[p].first + pairs[p].second - at) <
                std::abs(pairs[near].first + pairs[near].second - at))
                near = p;
        const auto shift = static_cast<std::ptrdiff_t>(std::lround(pairs[near].second / kChunk));
        // The source's gaps and silences, shifted by the latency, with 20 ms of slack either
        // side for the filter's ringing and the latency's own wander.
        for (std::size_t k = first; k < last; ++k) {
            for (std::ptrdiff_t d = -20; d <= 20; ++d) {
                const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(k) - shift + d;
                if (s >= 0 && static_cast<std::size_t>(s) < src.peak.size() &&
                    src.broken[static_cast<std::size_t>(s)])
                    return true;
            }
        }
        return false;
    };
    int dropouts = 0;
    double lost = 0;
    for (const auto& [first, last] : SilentRuns(path)) {
        const double at = static_cast<double>(first) * kChunk;
        if (at < from || at > to || last - first < kMinDropoutChunks) continue;
        if (inSource(first, last)) continue;
        ++dropouts;
        lost += static_cast<double>(last - first);
        std::printf("  %s dropout at %.3f s: %zu ms\n", name, at / kRate, last - first);
    }
    std::printf("%s: %d dropouts, %.0f ms silent, over %.0f s\n", name, dropouts, lost,
                (to - from) / kRate);

    // Losses of sound: falls of 30 dB or more below the path's own level just before.
    int losses = 0;
    double lossMs = 0;
    const auto firstChunk = static_cast<std::size_t>(from / kChunk) + kLossLookbackChunks;
    const std::size_t lastChunk = std::min(path.peak.size(), static_cast<std::size_t>(to / kChunk));
    for (std::size_t k = firstChunk; k < lastChunk;) {
        const int before = *std::max_element(
            path.peak.begin() + static_cast<std::ptrdiff_t>(k - kLossLookbackChunks),
            path.peak.begin() + static_cast<std::ptrdiff_t>(k));
        const double floor = kLossFall * before;
        // Judged where the path was playing: lowered or not, but not in a silence of its own.
        if (before < kLossFall * path.level || path.peak[k] >= floor) {
            ++k;
            continue;
        }
        const std::size_t first = k;
        while (k < lastChunk && path.peak[k] < floor) ++k;
        if (k - first < kMinDropoutChunks || inSource(first, k)) continue;
        ++losses;
        lossMs += static_cast<double>(k - first);
        std::printf("  %s loss of sound at %.3f s: %zu ms\n", name,
                    static_cast<double>(first) * kChunk / kRate, k - first);
    }
    std::printf("%s: %d losses of sound (30 dB below the 40 ms before), %.0f ms\n", name, losses,
                lossMs);
}

int Analyse(int argc, char** argv) {
    const int channels = std::atoi(Arg(argc, argv, "--channels", "3"));
    if (argc < 2 || channels < 2) return 2;
    std::ifstream file(argv[argc - 1], std::ios::binary);
    if (!file) return 1;
    std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    std::vector<int16_t> all(bytes.size() / 2);
    std::memcpy(all.data(), bytes.data(), all.size() * 2);
    const Channel src = Extract(all, channels, 0);
    std::printf("recording: %.1f s, %d channels\n", double(src.x.size()) / kRate, channels);
    // The source's own gaps (the player running late) are shown, not counted against a path.
    int srcGaps = 0;
    for (const auto& [first, last] : SilentRuns(src))
        if (last - first < kMinMarkGapChunks && last - first >= kMinDropoutChunks) ++srcGaps;
    std::printf("source: %d gaps of its own (the player running late)\n", srcGaps);
    for (int ch = 1; ch < channels; ++ch) {
        const char* name = ch == 1 ? "tessaly" : ch == 2 ? "reference" : "other";
        AnalysePath(src, Extract(all, channels, ch), name);
    }
    return 0;
}

int RunProgram(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return Run(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "tone") == 0) return Tone(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "analyse") == 0) return Analyse(argc, argv);
    std::fprintf(stderr, "usage: %s run|tone|analyse ... (see the file's header)\n", argv[0]);
    return 2;
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) { return tessaly::RunProgram(argc, argv); }
