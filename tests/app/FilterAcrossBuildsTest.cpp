// tessaly-filter of this build beside the same program of another build (another processor:
// the arm64 build under qemu-user beside the PC's), on the same input. The two differ in the
// last bits of their arithmetic (fused multiply-adds, FFTW's own code for each processor), so
// the linear stages must agree within one step of the 16-bit output, and the adaptive ones,
// whose decisions may fall either way on such a difference, in the level of every 100 Hz band.
// TESSALY_FILTER_OTHER names the other program; without it there is nothing to compare.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"

extern char** environ;  // the C library's

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 8000;
constexpr int kSeconds = 4;
constexpr int kBandHz = 100;
constexpr int kSegment = 800;  // 10 Hz resolution, ten bins to a band

// Four seconds of what a receiver gives: a carrier whistle for the notcher and AFC to find,
// two keyed tones, a slow sweep and white noise, from a fixed seed.
std::vector<int16_t> MakeInput() {
    std::mt19937 gen(35);
    std::normal_distribution<double> noise(0.0, 900.0);
    std::vector<int16_t> s(kRate * kSeconds);
    double sweepPhase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const bool keyed = static_cast<int>(t * 5.0) % 2 == 0;
        sweepPhase += 2.0 * std::numbers::pi * (400.0 + 600.0 * t) / kRate;
        const double v = 5000.0 * std::sin(2.0 * std::numbers::pi * 1200.0 * t) +
                         (keyed ? 4000.0 * std::sin(2.0 * std::numbers::pi * 700.0 * t) : 0.0) +
                         3000.0 * std::sin(2.0 * std::numbers::pi * 2100.0 * t) +
                         2000.0 * std::sin(sweepPhase) + noise(gen);
        s[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
    return s;
}

void WriteWave(const fs::path& p, const std::vector<int16_t>& s) {
    auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
        return b;
    };
    const auto bytes = static_cast<uint32_t>(s.size() * 2);
    std::ofstream f(p, std::ios::binary);
    f << "RIFF" << le(36 + bytes, 4) << "WAVEfmt " << le(16, 4) << le(1, 2) << le(1, 2)
      << le(kRate, 4) << le(kRate * 2, 4) << le(2, 2) << le(16, 2) << "data" << le(bytes, 4);
    f.write(reinterpret_cast<const char*>(s.data()), bytes);
}

// The samples of the data chunk of a 16-bit mono file, as tessaly-filter writes it.
std::vector<int16_t> ReadWave(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t data = b.find("data", 12);
    if (data == std::string::npos || b.size() < data + 8) return {};
    std::vector<int16_t> s((b.size() - data - 8) / 2);
    std::memcpy(s.data(), b.data() + data + 8, s.size() * 2);
    return s;
}

// Runs one program on in with args, writing out; its FFTW wisdom goes to a cache of its own
// (the two builds' plans are not interchangeable). Returns the exit code.
int RunFilter(const std::string& exe, std::vector<std::string> args, const fs::path& in,
              const fs::path& out, const fs::path& cache) {
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(in.string());
    all.push_back(out.string());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"XDG_CACHE_HOME=" + cache.string()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The level in dB of every 100 Hz band from 0 to 4000 Hz: Hann-windowed segments of 800
// samples, half overlapped, their power summed over the band's ten bins.
std::vector<double> BandLevels(const std::vector<int16_t>& s) {
    const int bands = kRate / 2 / kBandHz;
    const int binsPerBand = kBandHz * kSegment / kRate;
    std::vector<double> power(static_cast<std::size_t>(bands), 0.0);
    // The window and one turn of cosine and sine, so the transform below indexes instead of
    // calling the library's cos and sin (the test also runs under an emulator).
    std::vector<double> w(kSegment), c(kSegment), sn(kSegment);
    for (int n = 0; n < kSegment; ++n) {
        const double a = 2.0 * std::numbers::pi * n / kSegment;
        w[n] = 0.5 - 0.5 * std::cos(a);
        c[n] = std::cos(a);
        sn[n] = std::sin(a);
    }
    std::vector<double> x(kSegment);
    for (std::size_t start = 0; start + kSegment <= s.size(); start += kSegment / 2) {
        for (int n = 0; n < kSegment; ++n) x[n] = w[n] * s[start + n];
        for (int k = 0; k < bands * binsPerBand; ++k) {
            double re = 0.0, im = 0.0;
            for (int n = 0, m = 0; n < kSegment; ++n, m = (m + k) % kSegment) {
                re += x[n] * c[m];
                im -= x[n] * sn[m];
            }
            power[k / binsPerBand] += re * re + im * im;
        }
    }
    std::vector<double> db;
    for (double p : power) db.push_back(10.0 * std::log10(p + 1.0));
    return db;
}

class FilterAcrossBuilds : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* other = std::getenv("TESSALY_FILTER_OTHER");
        if (other == nullptr || *other == '\0') {
            GTEST_SKIP() << "TESSALY_FILTER_OTHER names no tessaly-filter of another build";
        }
        m_other = other;
        m_in = m_dir.Path() / "in.wav";
        WriteWave(m_in, MakeInput());
    }

    // Both programs' outputs for args; fails the test when either does not run.
    std::pair<std::vector<int16_t>, std::vector<int16_t>> Both(
        const std::vector<std::string>& args) {
        const fs::path mine = m_dir.Path() / "mine.wav", theirs = m_dir.Path() / "theirs.wav";
        EXPECT_EQ(RunFilter(TESSALY_FILTER_EXE, args, m_in, mine, m_dir.Path() / "cache-mine"), 0);
        EXPECT_EQ(RunFilter(m_other, args, m_in, theirs, m_dir.Path() / "cache-theirs"), 0)
            << m_other;
        return {ReadWave(mine), ReadWave(theirs)};
    }

    test::CTempDir m_dir{"tessaly-across-"};
    std::string m_other;
    fs::path m_in;
};

struct Stage {
    const char* name;
    std::vector<std::string> args;
};

// Linear stages: the same filter, so the same samples but for a rounding step either way.
TEST_F(FilterAcrossBuilds, LinearStagesAgreeWithinOneStep) {
    const std::vector<Stage> stages = {
        {"pass band", {"--pass", "300-2700"}},
        {"band-stop", {"--pass", "300-2700", "--stop", "1200/100"}},
        {"S/N", {"--pass", "300-2700", "--snr"}},
        {"shift", {"--pass", "300-2700", "--shift", "200"}},
        {"low latency", {"--low-latency", "--pass", "300-2700", "--stop", "2100/200"}},
        {"transmit chain", {"--tx"}},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        const auto [mine, theirs] = Both(stage.args);
        ASSERT_EQ(mine.size(), theirs.size());
        ASSERT_EQ(mine.size(), static_cast<std::size_t>(kRate * kSeconds));
        int worst = 0;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            const int d = std::abs(mine[i] - theirs[i]);
            worst = std::max(worst, d);
            differing += d != 0 ? 1 : 0;
        }
        EXPECT_LE(worst, 1) << differing << " samples differ";
        std::printf("%s: %zu of %zu samples differ, by at most %d\n", stage.name, differing,
                    mine.size(), worst);
    }
}

// Adaptive stages: where a last-bit difference turns a decision, the samples part ways, but
// every band keeps its level.
TEST_F(FilterAcrossBuilds, AdaptiveStagesAgreeInEveryBand) {
    const std::vector<Stage> stages = {
        {"notcher", {"--pass", "300-2700", "--notcher"}},
        {"AFC", {"--pass", "300-2700", "--afc"}},
        {"NR", {"--pass", "300-2700", "--nr"}},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        const auto [mine, theirs] = Both(stage.args);
        ASSERT_EQ(mine.size(), theirs.size());
        ASSERT_FALSE(mine.empty());
        const std::vector<double> a = BandLevels(mine), b = BandLevels(theirs);
        double worst = 0.0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_NEAR(a[k], b[k], 0.1) << "band " << k * kBandHz << " Hz";
            worst = std::max(worst, std::abs(a[k] - b[k]));
        }
        std::printf("%s: bands differ by at most %.4f dB\n", stage.name, worst);
    }
}

}  // namespace
}  // namespace tessaly
