// tessaly-filter, run as a separate process the way a user runs it: its usage, its exit codes,
// its refusals of files it cannot take, that it never leaves a partial output behind, and that
// what it writes measures as filtered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/WaveFile.h"
#include "platform/system/Version.h"
#include "support/Signals.h"
#include "support/TempDir.h"

extern char** environ;  // the C library's

namespace tessaly {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A RIFF WAVE file with any format fields, holding the given bytes as its data.
std::string WaveBytes(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                      const std::string& data) {
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
        return s;
    };
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    std::string fmt = le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) +
                      le(align, 2) + le(bits, 2);
    std::string body = "WAVE" + std::string("fmt ") + le(16, 4) + fmt + "data" +
                       le(static_cast<uint32_t>(data.size()), 4) + data;
    return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

std::string SampleBytes(const std::vector<int16_t>& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

std::vector<int16_t> ReadSamples(const fs::path& p, uint32_t& rate) {
    CWaveReader r;
    if (r.Open(p.string()) != CWaveReader::Result::Ok) return {};
    rate = r.Format().nSamplesPerSec;
    if (!r.IsPcm16Mono(rate)) return {};
    std::vector<int16_t> v(r.DataBytes() / 2);
    v.resize(r.Read(v.data(), v.size() * 2) / 2);
    return v;
}

class FilterTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program keeps its FFTW wisdom in the user's cache: a cache of the test's own.
        setenv("XDG_CACHE_HOME", m_cache.c_str(), 1);
    }

    // Runs the program with args, its output and errors caught in files; with killAfterMs set,
    // sends it killSignal after that long.
    ToolRun RunTool(const std::vector<std::string>& args, int killAfterMs = -1,
                    int killSignal = SIGTERM) {
        const fs::path outFile = m_dir / ".stdout", errFile = m_dir / ".stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> all{TESSALY_FILTER_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ToolRun run;
        const int spawned =
            posix_spawn(&pid, TESSALY_FILTER_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << TESSALY_FILTER_EXE << ": "
                          << std::strerror(spawned);
            return run;
        }
        if (killAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
            kill(pid, killSignal);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = Slurp(outFile);
        run.err = Slurp(errFile);
        fs::remove(outFile);
        fs::remove(errFile);
        return run;
    }

    fs::path Write(const std::string& name, const std::string& bytes) {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
        return m_dir / name;
    }
    fs::path WriteTones(const std::string& name, uint32_t rate, int n = 3 * 8000) {
        return Write(
            name, WaveBytes(1, 1, rate, 16,
                            SampleBytes(test::MakeTones({{1000, 6000}, {3500, 6000}}, n, rate))));
    }
    // Every file in the test directory, by name.
    std::vector<std::string> Files() {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(m_dir)) v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }

    test::CTempDir m_tmp{"tessaly-filtertool."};
    test::CTempDir m_tmpCache{"tessaly-filtercache."};
    const fs::path m_dir = m_tmp.Path();
    const fs::path m_cache = m_tmpCache.Path();
};

TEST_F(FilterTool, HelpPrintsTheUsage) {
    const ToolRun r = RunTool({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: tessaly-filter", 0), 0u) << r.out;
    for (const char* option : {"--pass", "--stop", "--snr", "--notcher", "--afc", "--deconv",
                               "--shift", "--tx", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_TRUE(r.err.empty());
}

TEST_F(FilterTool, BadUsageExitsWithTwoAndWritesNothing) {
    const std::string in = WriteTones("in.wav", 8000).string();
    const std::string out = (m_dir / "out.wav").string();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{}, "needs one input and one output file"},
        {{in}, "needs one input and one output file"},
        {{in, out, out}, "needs one input and one output file"},
        {{"--loud", in, out}, "unknown option --loud"},
        {{"--pass", "300", in, out}, "--pass needs LOW-HIGH"},
        {{"--pass", "2700-300", in, out}, "--pass needs LOW-HIGH"},
        {{"--pass", "300-5000", in, out}, "--pass needs LOW-HIGH"},
        {{"--pass", "a-b", in, out}, "--pass needs LOW-HIGH"},
        {{in, out, "--pass"}, "--pass needs LOW-HIGH"},
        {{"--stop", "1000/x", in, out}, "--stop needs FREQ[/WIDTH]"},
        {{"--stop", "9000", in, out}, "--stop needs FREQ[/WIDTH]"},
        {{"--shift", "600", in, out}, "--shift needs HZ"},
        {{"--shift", "5O", in, out}, "--shift needs HZ"},
        {{in, in}, "the output would overwrite the input"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        const ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, 2) << line;
        // One line that says what is wrong, then where the whole usage is.
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(first.rfind("tessaly-filter: ", 0), 0u) << line << "\n" << r.err;
        EXPECT_NE(first.find(c.says), std::string::npos) << line << "\n" << r.err;
        EXPECT_EQ(r.err.substr(std::min(r.err.size(), first.size() + 1)),
                  "Try 'tessaly-filter --help' for more information.\n")
            << line;
        EXPECT_EQ(Files(), std::vector<std::string>{"in.wav"}) << line;
    }
}

TEST_F(FilterTool, VersionIsTheBuildsOne) {
    const ToolRun r = RunTool({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "tessaly-filter " + std::string(kVersion) + "\n");
}

// "-" reads standard input and writes standard output, so the filter works in a pipe.
TEST_F(FilterTool, DashIsStandardInputAndOutput) {
    const fs::path in = WriteTones("in.wav", 8000);
    const fs::path file = m_dir / "file.wav";
    ASSERT_EQ(RunTool({"--pass", "300-2700", in.string(), file.string()}).exitCode, 0);
    // Through pipes on both sides, as a shell runs it.
    const std::string piped = (m_dir / "piped.wav").string();
    const std::string command = "cat '" + in.string() + "' | " + TESSALY_FILTER_EXE +
                                " --pass 300-2700 - - | cat > '" + piped + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string expected = Slurp(file);
    ASSERT_GT(expected.size(), 46u);
    EXPECT_EQ(Slurp(piped), expected) << "the same bytes as written to a named file";
}

TEST_F(FilterTool, RefusesWhatItCannotReadAndKeepsTheOldOutput) {
    const std::string tones = SampleBytes(test::MakeTone(1000, 6000, 8000));
    struct Case {
        const char* what;
        std::string bytes;  // empty: no input file at all
        const char* says;
    };
    const Case cases[] = {
        {"44100 Hz", WaveBytes(1, 1, 44100, 16, tones),
         "expected 16-bit mono PCM at 8000 or 8008 Hz, found format tag 1, 1 channel(s), "
         "16 bits, 44100 Hz"},
        {"stereo", WaveBytes(1, 2, 8000, 16, tones), "found format tag 1, 2 channel(s), 16 bits"},
        {"8-bit", WaveBytes(1, 1, 8000, 8, tones), "found format tag 1, 1 channel(s), 8 bits"},
        {"float", WaveBytes(3, 1, 8000, 32, tones), "found format tag 3"},
        {"not RIFF", "this is not a sound file, only text that is long enough", "not a WAV file"},
        {"no data chunk", WaveBytes(1, 1, 8000, 16, tones).substr(0, 36), "not a WAV file"},
        {"missing", "", "cannot be read"},
    };
    const std::string old = "the user's earlier output";
    for (const Case& c : cases) {
        fs::remove(m_dir / "in.wav");
        if (!c.bytes.empty()) Write("in.wav", c.bytes);
        Write("out.wav", old);
        const ToolRun r = RunTool(
            {"--pass", "300-2700", (m_dir / "in.wav").string(), (m_dir / "out.wav").string()});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find((m_dir / "in.wav").string()), std::string::npos) << c.what;
        EXPECT_EQ(Slurp(m_dir / "out.wav"), old) << c.what;
        auto expected = c.bytes.empty() ? std::vector<std::string>{"out.wav"}
                                        : std::vector<std::string>{"in.wav", "out.wav"};
        EXPECT_EQ(Files(), expected) << c.what;
    }
}

TEST_F(FilterTool, AnOutputThatCannotBeWrittenFailsCleanly) {
    const fs::path in = WriteTones("in.wav", 8000);
    struct Case {
        fs::path out;
        const char* says;
    };
    fs::create_directory(m_dir / "adir");
    const Case cases[] = {
        {m_dir / "missing" / "out.wav", "cannot create the file"},
        {m_dir / "adir", "cannot be replaced"},  // a directory of that name is in the way
    };
    for (const Case& c : cases) {
        const ToolRun r = RunTool({in.string(), c.out.string()});
        EXPECT_EQ(r.exitCode, 1) << c.out;
        EXPECT_NE(r.err.find(c.out.string() + ": " + c.says), std::string::npos) << r.err;
        EXPECT_EQ(Files(), (std::vector<std::string>{"adir", "in.wav"})) << c.out;
        EXPECT_TRUE(fs::is_empty(m_dir / "adir"));
    }
}

TEST_F(FilterTool, AnInterruptedRunLeavesNoPartialOutput) {
    // Killed at different moments of a long run: before, while or after it writes, also by
    // SIGKILL, which no handler sees. What is left is the earlier output untouched, or a
    // complete new one, never a part.
    const fs::path in = WriteTones("in.wav", 8000, 120 * 8000);
    uint32_t rate = 0;
    const std::size_t samples = ReadSamples(in, rate).size();
    for (int sig : {SIGTERM, SIGKILL}) {
        for (int ms : {0, 20, 60, 150, 400}) {
            SCOPED_TRACE(std::to_string(sig) + " after " + std::to_string(ms) + " ms");
            Write("out.wav", "earlier");
            const ToolRun r =
                RunTool({"--notcher", in.string(), (m_dir / "out.wav").string()}, ms, sig);
            EXPECT_EQ(Files(), (std::vector<std::string>{"in.wav", "out.wav"}));
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 128 + sig) << r.exitCode;
            // The kill may also come after the output took its name, while the program ends.
            const bool untouched = Slurp(m_dir / "out.wav") == "earlier";
            if (r.exitCode == 0 || !untouched) {
                EXPECT_EQ(ReadSamples(m_dir / "out.wav", rate).size(), samples);
            }
        }
    }
}

// What the output name is decides what is written: a file is replaced whole and keeps its mode
// (other hard links keep the old contents); a link is followed and the file it leads to is
// replaced; a device or a FIFO is written through as a stream and stays what it is.
TEST_F(FilterTool, OutputIsReplacedOnlyWhereItIsAFile) {
    const fs::path in = WriteTones("in.wav", 8000);
    uint32_t rate = 0;
    const std::size_t samples = ReadSamples(in, rate).size();
    auto ran = [&](const fs::path& out) {
        const ToolRun r = RunTool({in.string(), out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    };

    // A file with its own mode and a second hard link.
    const fs::path file = Write("file.wav", "old");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_hard_link(file, m_dir / "other-name.wav");
    ran(file);
    EXPECT_EQ(ReadSamples(file, rate).size(), samples);
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Slurp(m_dir / "other-name.wav"), "old");

    // Links, to a file that exists and to one that does not yet.
    fs::create_directory(m_dir / "elsewhere");
    Write("elsewhere/target.wav", "old");
    fs::create_symlink("elsewhere/target.wav", m_dir / "link.wav");
    fs::create_symlink(m_dir / "elsewhere" / "new.wav", m_dir / "dangling.wav");
    ran(m_dir / "link.wav");
    ran(m_dir / "dangling.wav");
    for (const char* link : {"link.wav", "dangling.wav"}) {
        EXPECT_TRUE(fs::is_symlink(m_dir / link)) << link;
        EXPECT_EQ(ReadSamples(m_dir / link, rate).size(), samples) << link;
    }

    // A FIFO another program reads: it receives a whole file with its sizes, as a stream.
    const fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string streamed;
    std::atomic<bool> read{false};
    std::thread reader([&] {
        streamed = Slurp(fifo);
        read = true;
    });
    ran(fifo);
    // The reader's open waits for a writer: should the program have ended without opening the
    // FIFO (it did not start, or failed first), a writer of our own that writes nothing lets
    // the reader through to an end of file instead of waiting for ever.
    for (int i = 0; !read && i < 1000; ++i) {
        if (const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(read) << "the FIFO's reader did not finish";
    reader.join();
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    Write("streamed.wav", streamed);
    EXPECT_EQ(ReadSamples(m_dir / "streamed.wav", rate).size(), samples);
    CWaveReader check;
    ASSERT_EQ(check.Open((m_dir / "streamed.wav").string()), CWaveReader::Result::Ok);
    EXPECT_EQ(check.DataBytes(), samples * 2);

    // A device node of the null device, where the system allows making one.
    const fs::path null = m_dir / "null";
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        ran(null);
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(null)));
    }
    EXPECT_EQ(Files(),
              (std::vector<std::string>{"dangling.wav", "elsewhere", "fifo", "file.wav", "in.wav",
                                        "link.wav", "null", "other-name.wav", "streamed.wav"}));
    for (const auto& e : fs::directory_iterator(m_dir / "elsewhere"))
        EXPECT_TRUE(e.path().filename() == "target.wav" || e.path().filename() == "new.wav")
            << e.path();
}

TEST_F(FilterTool, OutputMeasuresAsFiltered) {
    // Levels of the 1000 Hz and 3500 Hz components of the input and of the output, over the
    // last two seconds (the filter has settled there).
    struct Case {
        std::vector<std::string> options;
        uint32_t rate;
        double minLowOverHighDb;  // how far 3500 Hz must lie below 1000 Hz at least
        double maxLowOverHighDb;  // and at most
    };
    const Case cases[] = {
        {{"--pass", "300-2700"}, 8000, 40, 200},
        {{"--pass", "300-2700"}, 8008, 40, 200},  // as the program's own recordings are marked
        // The band-stop takes 1000 Hz down by 30 dB at least; 3500 Hz stays.
        {{"--stop", "1000/100"}, 8000, -200, -30},
    };
    for (const Case& c : cases) {
        const fs::path in = WriteTones("in.wav", c.rate);
        Write("out.wav", "an earlier output, replaced by a successful run");
        std::vector<std::string> args = c.options;
        args.push_back(in.string());
        args.push_back((m_dir / "out.wav").string());
        const ToolRun r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Files(), (std::vector<std::string>{"in.wav", "out.wav"}));

        uint32_t inRate = 0, outRate = 0;
        const auto input = ReadSamples(in, inRate);
        const auto output = ReadSamples(m_dir / "out.wav", outRate);
        EXPECT_EQ(outRate, c.rate);
        ASSERT_EQ(output.size(), input.size());
        const std::vector<int16_t> settled(output.end() - 2 * 8000, output.end());
        const double low = test::ToneLevel(settled, 1000, c.rate);
        const double high = test::ToneLevel(settled, 3500, c.rate);
        const double inRatio =
            test::Db(test::ToneLevel(input, 1000, c.rate), test::ToneLevel(input, 3500, c.rate));
        const double ratio = test::Db(low, high) - inRatio;
        EXPECT_GE(ratio, c.minLowOverHighDb) << c.options[0] << " at " << c.rate;
        EXPECT_LE(ratio, c.maxLowOverHighDb) << c.options[0] << " at " << c.rate;
        EXPECT_GT(std::max(low, high), 3000.0) << "the kept tone passes";
    }
}

TEST_F(FilterTool, AfcPutsTheBandStopOnTheStrongestTone) {
    // A strong whistle at 1000 Hz beside a weaker tone at 2000 Hz: AFC finds the whistle and the
    // band-stop takes it down, whether or not --stop is given (it then sets the width only).
    const fs::path in = Write(
        "in.wav", WaveBytes(1, 1, 8000, 16,
                            SampleBytes(test::MakeTones({{1000, 8000}, {2000, 2000}}, 3 * 8000))));
    const std::vector<std::string> cases[] = {{"--afc"}, {"--afc", "--stop", "3000/300"}};
    for (const auto& options : cases) {
        std::vector<std::string> args = options;
        args.push_back(in.string());
        args.push_back((m_dir / "out.wav").string());
        const ToolRun r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        uint32_t rate = 0;
        const auto output = ReadSamples(m_dir / "out.wav", rate);
        const std::vector<int16_t> settled(output.end() - 2 * 8000, output.end());
        const double whistle = test::ToneLevel(settled, 1000);
        const double tone = test::ToneLevel(settled, 2000);
        EXPECT_GT(tone, 1500.0) << options.size();
        EXPECT_LT(test::Db(whistle, tone), -30.0 + test::Db(8000, 2000)) << options.size();
    }
}

TEST_F(FilterTool, ShiftMovesTheToneAndShortFilesKeepTheirLength) {
    struct Case {
        std::string shift;
        double expected;  // the shift oscillator is made for 8008 Hz: 499.5 Hz for 500
        int samples;
    };
    const Case cases[] = {
        {"500", 1499.5, 3 * 8000}, {"-500", 500.5, 3 * 8000},
        {"39", 1000, 3 * 8000},   // within -39..39 the shift is off
        {"0", 1000, 1000},        // shorter than one block
        {"0", 1000, 8000 + 100},  // a short last block
    };
    for (const Case& c : cases) {
        const fs::path in =
            Write("in.wav",
                  WaveBytes(1, 1, 8000, 16, SampleBytes(test::MakeTone(1000, 6000, c.samples))));
        const ToolRun r = RunTool({"--shift", c.shift, in.string(), (m_dir / "out.wav").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        uint32_t rate = 0;
        const auto output = ReadSamples(m_dir / "out.wav", rate);
        ASSERT_EQ(static_cast<int>(output.size()), c.samples) << c.shift;
        const std::vector<int16_t> tail(output.end() - std::min(c.samples, 8000) + 200,
                                        output.end());
        EXPECT_NEAR(test::PeakFrequency(tail), c.expected, 3) << c.shift;
    }
}

TEST_F(FilterTool, TransmitChainCompressesSpeechLevels) {
    // The speech processor lifts a quiet tone a great deal and a loud one little.
    const fs::path quiet = Write(
        "quiet.wav", WaveBytes(1, 1, 8000, 16, SampleBytes(test::MakeTone(1000, 500, 16000))));
    const fs::path loud = Write(
        "loud.wav", WaveBytes(1, 1, 8000, 16, SampleBytes(test::MakeTone(1000, 16000, 16000))));
    double gain[2] = {};
    int i = 0;
    for (const fs::path& in : {quiet, loud}) {
        const ToolRun r =
            RunTool({"--tx", "--pass", "300-2700", in.string(), (m_dir / "out.wav").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        uint32_t rate = 0, inRate = 0;
        const auto output = ReadSamples(m_dir / "out.wav", rate);
        const auto input = ReadSamples(in, inRate);
        ASSERT_EQ(output.size(), input.size());
        const std::vector<int16_t> tail(output.end() - 8000, output.end());
        gain[i++] = test::Db(test::ToneLevel(tail, 1000), test::ToneLevel(input, 1000));
    }
    EXPECT_GT(gain[0], 10.0);
    EXPECT_LT(gain[1], 6.0);
    EXPECT_GT(gain[0] - gain[1], 10.0);
}

}  // namespace
}  // namespace tessaly
