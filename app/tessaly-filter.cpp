// tessaly-filter: runs the engine's receive (or transmit) chain over a WAV file.
//
//   tessaly-filter [--pass LOW-HIGH] [--stop FREQ[/WIDTH]] [--snr] [--notcher] [--afc]
//                  [--deconv] [--nr[=DB]] [--shift HZ] [--low-latency] [--tx] IN.wav OUT.wav
//
// "-" for IN.wav or OUT.wav is standard input or output, so the filter sits in a pipe.
// The blocks go through the same signal chain as live audio (CSignalChain, the stages the
// engine runs), block by block, with the settings the main dialog has after "Reset" and every
// option off except those the flags turn on. The chain runs directly on the file, on this one
// thread: no sound devices, no engine threads, no waiting; the file is read and written in large
// pieces. The input is 16-bit mono PCM at 8000 Hz, or at 8008 Hz as the program's own
// recordings are marked; the output is the processed samples at the input's rate. Exit codes:
// 0 done, 1 a file could not be read or written, 2 bad usage (one line saying what is wrong,
// and where to look).
//
// Where the output goes depends on what OUT.wav is. A new name or an existing regular file is
// written as an unnamed file in the same directory (O_TMPFILE) that is linked in under the name
// only once it is complete: a failure or any interruption, even SIGKILL, leaves no partial output
// behind, and an OUT.wav that existed before stays as it was unless the run succeeds. A file
// that is replaced keeps its permissions (and, for root, its owner); being a new file, it no
// longer shares its contents with other hard links to the old one, which keep the old contents.
// Where the file system has no O_TMPFILE, a named file beside OUT.wav takes its place; it is
// removed on failure and on SIGINT, SIGTERM, SIGHUP and SIGPIPE, but a SIGKILL leaves it. A
// symbolic link is followed and the file it leads to is replaced, the link stays. A device or a
// FIFO (/dev/null, /dev/stdout, a pipe to another program) is written in place as a stream,
// with the sizes in the header declared from the start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/FftPlan.h"
#include "dsp/Filter.h"
#include "dsp/MikeConf.h"
#include "dsp/NoiseReducer.h"
#include "dsp/Oscillator.h"
#include "dsp/Rates.h"
#include "dsp/SignalChain.h"
#include "dsp/SpectrumMeter.h"
#include "engine/FftWisdom.h"
#include "engine/FilterControl.h"
#include "engine/WaveFile.h"
#include "platform/system/Version.h"

namespace tessaly {
namespace {

constexpr const char* kUsage =
    "Usage: tessaly-filter [OPTIONS] IN.wav OUT.wav\n"
    "Runs Tessaly's receive chain (or with --tx its transmit chain) over a WAV file.\n"
    "IN.wav or OUT.wav may be -, standard input or output.\n"
    "IN.wav: 16-bit mono PCM at 8000 Hz (or 8008 Hz, as Tessaly's recordings are marked).\n"
    "OUT.wav: the processed samples, 16-bit mono PCM at the input's rate.\n"
    "\n"
    "  --pass LOW-HIGH     pass band in Hz (default off; values 300-2700 as after Reset)\n"
    "  --stop FREQ[/WIDTH] band-stop centre and width in Hz (width 100 unless given)\n"
    "  --snr               high-frequency shaping (S/N)\n"
    "  --notcher           automatic notcher\n"
    "  --afc               the band-stop follows the strongest signal (turns the band-stop\n"
    "                      on, width 100 unless --stop gives one)\n"
    "  --deconv            deconvolution by the noise snapshot (the first block)\n"
    "  --nr[=DB]           noise reduction after the receive chain, lowering the noise by DB\n"
    "                      (6..20, default 12); the output is 16 ms (128 samples) later,\n"
    "                      8 ms (64 samples) with --low-latency\n"
    "  --shift HZ          frequency shift, -500..500; the pass band and band-stop move with\n"
    "                      it; shifts from -39 to 39 are off\n"
    "  --low-latency       the receive filter by 64-sample partitions with its minimum-phase\n"
    "                      twin (the same magnitude, a few ms of delay instead of 32); --nr\n"
    "                      then runs on frames of 128 samples\n"
    "  --tx                transmit speech processor instead of the receive chain\n"
    "  --help              this text\n"
    "  --version           the program's version\n";

constexpr int kIoBlocks = 64;  ///< blocks read and written at a time: 64 KB of samples

struct Options {
    bool bPass = false;
    BandEdges edges;
    bool bStop = false;
    int nStopWidth = 100;
    bool bSnr = false;
    bool bNotcher = false;
    bool bAfc = false;
    bool bDeconv = false;
    int nNrDepth = 0;  ///< 0: no noise reduction
    bool bShift = false;
    int nShift = 150;
    bool bLowLatency = false;
    bool bTx = false;
    std::string strIn;
    std::string strOut;
};

bool ParseInt(std::string_view s, int& v) {
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    return r.ec == std::errc() && r.ptr == end;
}

// A usage error: what is wrong, in one line, and where the whole usage is.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "tessaly-filter: %s\nTry 'tessaly-filter --help' for more information.\n",
                 problem.c_str());
    return 2;
}

// The file name that stands for standard input or output.
constexpr std::string_view kStdStream = "-";

// Parses the command line; returns -1 to go on, otherwise the exit code.
int Parse(int argc, char** argv, Options& o) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("tessaly-filter %s\n", kVersion);
            return 0;
        } else if (a == "--pass") {
            const auto dash = value(v) ? v.find('-', 1) : std::string::npos;
            if (dash == std::string::npos ||
                !ParseInt(std::string_view(v).substr(0, dash), o.edges.nPassLow) ||
                !ParseInt(std::string_view(v).substr(dash + 1), o.edges.nPassHigh) ||
                o.edges.nPassLow < 0 || o.edges.nPassHigh > kBandTop ||
                o.edges.nPassLow >= o.edges.nPassHigh) {
                return Usage("--pass needs LOW-HIGH in Hz, 0 <= LOW < HIGH <= 4000");
            }
            o.bPass = true;
        } else if (a == "--stop") {
            if (!value(v)) return Usage("--stop needs FREQ[/WIDTH]");
            const auto slash = v.find('/');
            const bool ok = ParseInt(std::string_view(v).substr(0, slash), o.edges.nStopFreq) &&
                            (slash == std::string::npos ||
                             ParseInt(std::string_view(v).substr(slash + 1), o.nStopWidth));
            if (!ok || o.edges.nStopFreq < 0 || o.edges.nStopFreq > kBandTop || o.nStopWidth < 0 ||
                o.nStopWidth > kBandTop) {
                return Usage("--stop needs FREQ[/WIDTH] in Hz, each 0..4000");
            }
            o.bStop = true;
        } else if (a == "--shift") {
            if (!value(v) || !ParseInt(v, o.nShift) || o.nShift < -500 || o.nShift > 500) {
                return Usage("--shift needs HZ, -500..500");
            }
            o.bShift = true;
        } else if (a == "--snr") {
            o.bSnr = true;
        } else if (a == "--notcher") {
            o.bNotcher = true;
        } else if (a == "--afc") {
            o.bAfc = true;
        } else if (a == "--deconv") {
            o.bDeconv = true;
        } else if (a == "--nr") {
            o.nNrDepth = kNrDepthDefault;
        } else if (a.starts_with("--nr=")) {
            if (!ParseInt(std::string_view(a).substr(5), o.nNrDepth) || o.nNrDepth < kNrDepthMin ||
                o.nNrDepth > kNrDepthMax) {
                return Usage("--nr=DB needs a depth of 6..20 dB");
            }
        } else if (a == "--low-latency") {
            o.bLowLatency = true;
        } else if (a == "--tx") {
            o.bTx = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return Usage("needs one input and one output file");
    // AFC moves the band-stop: without it the whistle AFC finds would stay.
    if (o.bAfc) o.bStop = true;
    o.strIn = files[0];
    o.strOut = files[1];
    if (o.strOut == kStdStream && isatty(STDOUT_FILENO)) {
        return Usage("will not write a WAV file to a terminal");
    }
    if (o.strIn == kStdStream || o.strOut == kStdStream) return -1;
    struct stat a {};
    struct stat b {};
    if (::stat(o.strIn.c_str(), &a) == 0 && ::stat(o.strOut.c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        return Usage("the output would overwrite the input");
    }
    return -1;
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "tessaly-filter: %s\n", text.c_str());
    return 1;
}

// A named file being written beside the output, removed again when the run fails or is
// interrupted. The signal handler reads it, so it is a plain array written before the
// handlers are installed.
char g_szPartial[4096] = "";

void RemovePartialAndDie(int sig) {
    if (g_szPartial[0] != '\0') ::unlink(g_szPartial);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

bool SetPartialName(const std::string& name) {
    if (name.size() >= sizeof g_szPartial) return false;
    std::memcpy(g_szPartial, name.c_str(), name.size() + 1);
    return true;
}

// Follows a chain of symbolic links to the name it ends at (which need not exist yet).
std::filesystem::path FollowLinks(std::filesystem::path p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p;
}

// Standard input goes through an unnamed temporary file: a WAV file is read by seeking to its
// chunks. Standard output is written as a stream, its sizes declared in the header from the start.
std::FILE* SpoolStdin() {
    std::FILE* tmp = std::tmpfile();
    if (tmp == nullptr) return nullptr;
    char chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        if (std::fwrite(chunk, 1, n, tmp) != n) break;
    }
    if (std::ferror(stdin) || std::ferror(tmp) || std::fflush(tmp) != 0 ||
        std::fseek(tmp, 0, SEEK_SET) != 0) {
        std::fclose(tmp);
        return nullptr;
    }
    return tmp;
}

// The output of one run: see the head of this file for what is done with each kind of target.
class COutput {
  public:
    ~COutput() { Abandon(); }

    /// Opens the output for dataBytes sample bytes at rate and attaches the writer to it.
    /// False, with the reason in error, when it cannot.
    bool Open(const std::string& out, uint32_t rate, uint64_t dataBytes, CWaveWriter& writer,
              std::string& error) {
        if (out.empty()) {  // standard output, written through as a stream
            return AttachStream(::dup(STDOUT_FILENO), "cannot be written: ", rate, dataBytes,
                                writer, error);
        }
        m_target = FollowLinks(out);
        struct stat st {};
        const bool exists = ::stat(m_target.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            error = "cannot be replaced: it is a directory";
            return false;
        }
        if (exists && !S_ISREG(st.st_mode)) {
            // A device or FIFO: written through, never replaced by a file.
            return AttachStream(::open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC),
                                "cannot open it for writing: ", rate, dataBytes, writer, error);
        }
        const std::filesystem::path dir =
            m_target.parent_path().empty() ? "." : m_target.parent_path();
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, RemovePartialAndDie);
        int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_unnamedFd = ::dup(fd);
        } else {
            const std::string name =
                (dir / ("." + m_target.filename().string() + ".partial-XXXXXX")).string();
            if (!SetPartialName(name)) {
                error = "the output file name is too long";
                return false;
            }
            fd = ::mkstemp(g_szPartial);
            if (fd < 0) {
                error = std::string("cannot create the file: ") + std::strerror(errno);
                g_szPartial[0] = '\0';
                return false;
            }
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::fchmod(fd, mode);
        // Root replacing another user's file gives it back to that user; for anyone else this
        // fails harmlessly.
        if (exists && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not allowed: the new file stays this user's.
        }
        std::FILE* file = ::fdopen(fd, "wb");
        if (file == nullptr) {
            error = std::string("cannot create the file: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        m_bReplace = true;
        if (!writer.Attach(file, rate)) {
            error = writer.Error();
            return false;
        }
        return true;
    }

    /// After the writer has closed: gives the complete output its name.
    bool Commit(std::string& error) {
        if (!m_bReplace) return true;
        m_bReplace = false;
        if (m_unnamedFd >= 0) {
            // Linked in under the final name directly when that is free, else under a name
            // aside that then replaces the old file in one rename.
            const std::string self = "/proc/self/fd/" + std::to_string(m_unnamedFd);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                return Done();
            }
            if (errno != EEXIST) return Failed(error, "cannot be written");
            const std::filesystem::path dir =
                m_target.parent_path().empty() ? "." : m_target.parent_path();
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::string aside =
                    (dir / ("." + m_target.filename().string() + ".partial-" +
                            std::to_string(::getpid()) + "-" + std::to_string(attempt)))
                        .string();
                if (!SetPartialName(aside)) return Failed(error, "cannot be written");
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, g_szPartial, AT_SYMLINK_FOLLOW) ==
                    0) {
                    break;
                }
                g_szPartial[0] = '\0';
                if (errno != EEXIST) return Failed(error, "cannot be written");
            }
            if (g_szPartial[0] == '\0') return Failed(error, "cannot be written");
        }
        if (::rename(g_szPartial, m_target.c_str()) != 0) {
            return Failed(error, "cannot be replaced");
        }
        g_szPartial[0] = '\0';
        return Done();
    }

    /// Leaves nothing of a run that did not succeed.
    void Abandon() {
        m_bReplace = false;
        if (g_szPartial[0] != '\0') ::unlink(g_szPartial);
        g_szPartial[0] = '\0';
        Done();
    }

  private:
    /// Attaches the writer to the stream on fd (taken over), whose header declares its sizes
    /// from the start. False, with what failed after `what`, when it cannot.
    static bool AttachStream(int fd, const char* what, uint32_t rate, uint64_t dataBytes,
                             CWaveWriter& writer, std::string& error) {
        std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (file == nullptr) {
            error = std::string(what) + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return false;
        }
        if (!writer.AttachStream(file, rate, dataBytes)) {
            error = writer.Error();
            return false;
        }
        return true;
    }

    bool Done() {
        if (m_unnamedFd >= 0) ::close(m_unnamedFd);
        m_unnamedFd = -1;
        return true;
    }
    bool Failed(std::string& error, const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        Abandon();
        return false;
    }

    std::filesystem::path m_target;
    int m_unnamedFd = -1;     ///< a second descriptor of the unnamed file, for linking it in
    bool m_bReplace = false;  ///< the output is a new file that takes the target's name at the end
};

int RunProgram(int argc, char** argv) {
    Options o;
    if (const int rc = Parse(argc, argv, o); rc >= 0) return rc;

    CWaveReader reader;
    const bool fromStdin = o.strIn == kStdStream;
    const bool toStdout = o.strOut == kStdStream;
    if (fromStdin) o.strIn = "standard input";
    if (toStdout) o.strOut = "standard output";
    switch (fromStdin ? reader.Attach(SpoolStdin()) : reader.Open(o.strIn)) {
        case CWaveReader::Result::Unreadable:
            return Fail(o.strIn + ": cannot be read");
        case CWaveReader::Result::WrongFormat:
            return Fail(o.strIn +
                        ": not a WAV file (no RIFF WAVE header with \"fmt \" and \"data\")");
        case CWaveReader::Result::Ok:
            break;
    }
    const WaveFileFormat& f = reader.Format();
    const uint32_t rate = f.nSamplesPerSec;
    if (!reader.IsPcm16Mono(kRateIn) && !reader.IsPcm16Mono(kRateOut)) {
        char found[160];
        std::snprintf(found, sizeof found,
                      "%s: expected 16-bit mono PCM at 8000 or 8008 Hz, found format tag %u, "
                      "%u channel(s), %u bits, %u Hz",
                      o.strIn.c_str(), f.wFormatTag, f.nChannels, f.wBitsPerSample, rate);
        return Fail(found);
    }

    // Measured plans from the user's cache (made and kept there on the first run).
    PrepareFftPlansFromFile();
    CFilter band;
    CFilter shifter = CFilter::PhaseShifter();
    std::atomic<int> shiftMode{0};
    COscillator osc;
    band.m_bPass = o.bPass ? 1 : 0;
    band.m_nStopWidth = o.nStopWidth;
    band.m_bStop = o.bStop ? 1 : 0;
    band.m_bSnr = o.bSnr ? 1 : 0;
    SetBandEdges(band, o.edges);
    ApplyShift(shiftMode, osc, band, o.edges, o.nShift, o.bShift, true);
    band.Design();

    CSpectrumMeter meter;
    CSignalChain chain;
    const CMikeConf conf;
    MeasureSettings measure;
    measure.bAfc = o.bAfc;
    const ReceiveOptions options =
        ReceiveOptions::ForAfcAndNotcher(measure, o.bDeconv, o.nNrDepth, o.bNotcher);
    // The first receive block becomes the noise snapshot, as the first captured block does.
    std::array<int16_t, kBlockSamples> snapshot{};
    bool bSnapTaken = false;

    CWaveWriter writer;
    std::string error;
    COutput output;
    const uint64_t total = reader.DataBytes() / 2;
    if (!output.Open(toStdout ? std::string() : o.strOut, rate, total * 2, writer, error)) {
        writer.Close();
        output.Abandon();
        return Fail(o.strOut + ": " + error);
    }
    const bool progress = isatty(STDERR_FILENO) && total > 5 * rate;
    uint64_t done = 0;
    int lastPercent = -1;
    bool ok = true;
    bool readFailed = false;
    std::vector<int16_t> samples(kIoBlocks * kBlockSamples);
    while (ok && done < total) {
        const std::size_t want = std::min<uint64_t>(samples.size(), total - done);
        const std::size_t got = reader.Read(samples.data(), want * 2) / 2;
        if (got == 0) {
            // The file held these samples when it was opened: this is a read error.
            readFailed = true;
            break;
        }
        // A short last block is padded with silence; only the file's own samples are written.
        const std::size_t blocks = (got + kBlockSamples - 1) / kBlockSamples;
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(got),
                  samples.begin() + static_cast<std::ptrdiff_t>(blocks * kBlockSamples), 0);
        for (std::size_t i = 0; i < blocks; ++i) {
            const std::span<int16_t> block(samples.data() + i * kBlockSamples, kBlockSamples);
            if (o.bTx) {
                chain.Transmit(block, band, shifter, osc, shiftMode.load(), conf);
                continue;
            }
            if (!bSnapTaken) {
                chain.Snapshot(block, snapshot, band);
                bSnapTaken = true;
            }
            const ReceiveFindings found =
                o.bLowLatency
                    ? chain.ReceiveLowLatency(block, band, shifter, osc, shiftMode.load(), meter,
                                              options)
                    : chain.Receive(block, band, shifter, osc, shiftMode.load(), meter, options);
            // Between blocks, as the live engine does: an AFC request moves the band-stop to
            // the receive peak and redesigns, as the dialog does; then the notcher's mask.
            if (found.nAfcRequests > 0) {
                FollowAfcPeak(band, found.nAfcPeak);
                band.Design();
            }
            if (found.bNotchMask) chain.ApplyNotch(band, band.DesignGeneration());
        }
        ok = writer.Append(samples.data(), got * 2);
        done += got;
        const int percent = static_cast<int>(100 * done / total);
        if (progress && percent != lastPercent) {
            std::fprintf(stderr, "\r%3d%%  %llu of %llu s", percent,
                         static_cast<unsigned long long>(done / rate),
                         static_cast<unsigned long long>(total / rate));
            lastPercent = percent;
        }
    }
    if (progress) std::fputc('\n', stderr);
    if (!writer.Close() || !ok) {
        output.Abandon();
        return Fail(o.strOut + ": " + writer.Error());
    }
    if (readFailed) {
        output.Abandon();
        return Fail(o.strIn + ": cannot be read to its end");
    }
    if (!output.Commit(error)) return Fail(o.strOut + ": " + error);
    return 0;
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) { return tessaly::RunProgram(argc, argv); }
