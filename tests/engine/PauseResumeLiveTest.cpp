// A real stop of the process on the private PulseAudio server, through each of the system's wave
// drivers (the server's own protocol, and PortAudio on ALSA's plugin to the server): this test
// program runs again as a child with the engine "On" and recording, and the test
// stops it with SIGSTOP for 3 s and continues it, as a suspend does. Sound comes back at the
// sink, the child saw one pause and no failure, its recording holds the stop as silence, and
// every buffer came home. Skips without the private server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dsp/Filter.h"
#include "engine/WaveFile.h"
#include "engine/WorkerThread.h"
#include "platform/sound/SystemDriver.h"
#include "platform/sound/Wave.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineTestSupport.h"
#include "support/PulsePipes.h"
#include "support/Signals.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildDir = "TESSALY_PAUSE_CHILD";
constexpr const char* kChildPath = "TESSALY_PAUSE_PATH";  // "pulse" or "alsa"
constexpr auto kStop = 3s;

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The child: "On" and recording until the test says stop, then off; prints what it saw.
TEST(PauseResumeLiveChild, RunsUntilTold) {
    const char* dir = std::getenv(kChildDir);
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of PauseResumeLive";
    const char* path = std::getenv(kChildPath);
    const std::optional<SoundPath> soundPath = ParseSoundPath(path != nullptr ? path : "");
    ASSERT_TRUE(soundPath.has_value());
    test::CTestHost host;
    CMessageRecorder msgs;
    const std::unique_ptr<IWaveDriver> driver = MakeSystemWaveDriver(*soundPath);
    Speaker::Ptr sp = Speaker::Create(*driver);
    CFilter band;
    CFilter shifter = CFilter::PhaseShifter();
    test::CTestDisplay display(test::PoolOf(*sp));
    sp->SetHost(&host);
    sp->SetDisplay(&display);
    test::ParamsOf(*sp).m_bSnapReq = 0;
    {
        CWorkerThread worker(*sp, band, shifter);
        ASSERT_TRUE(sp->OpenSndIn(0));
        ASSERT_TRUE(sp->OpenSndOut(0));
        sp->Read();
        sp->RecordFile(0, (fs::path(dir) / "rec.wav").string());
        std::ofstream(fs::path(dir) / "on") << "on\n";
        while (!Exists(fs::path(dir) / "stop")) std::this_thread::sleep_for(20ms);
        std::printf("pauses %llu failures %zu on %d\n",
                    static_cast<unsigned long long>(sp->Pauses()), host.Failures().size(),
                    host.GetTransport() == kTransportRecording ? 1 : 0);
        sp->StopTransport();
        EXPECT_TRUE(test::WaitUntil([&] { return host.m_nPlayDone.load() == 1; }));
        sp->CloseSndIn();
        sp->CloseSndOut();
    }
    EXPECT_TRUE(test::WaitUntil([&] {
        return test::CountSmall(*sp) == kSmallBuffers && test::CountBig(*sp) == kBigBuffers;
    })) << "small "
        << test::CountSmall(*sp) << " big " << test::CountBig(*sp);
    sp->SetDisplay(nullptr);
    sp->SetHost(nullptr);
    ASSERT_TRUE(Speaker::Shutdown(std::move(sp)));
}

// Level of a stretch of samples: the mean of their magnitudes.
double MeanLevel(const std::vector<int16_t>& s, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n && i < s.size(); ++i) sum += std::abs(s[i]);
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

class PauseResumeLive : public ::testing::TestWithParam<const char*> {};

TEST_P(PauseResumeLive, AStoppedProcessComesBackWithSoundAndItsRecordingGoesOn) {
    if (!test::CPulsePipes::Available()) GTEST_SKIP() << "the private PulseAudio is not running";
    test::CPulsePipes pipes;
    ASSERT_TRUE(pipes.Ok());
    pipes.Feed(test::MakeTone(1000, 8000, 8000));
    pipes.SetRepeat(true);
    test::CTempDir tmp("tessaly-pause-live.");
    const fs::path dir = tmp.Path();

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=PauseResumeLiveChild.*";
    std::string env = std::string(kChildDir) + "=" + dir.string();
    std::string envPath = std::string(kChildPath) + "=" + GetParam();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        putenv(env.data());
        putenv(envPath.data());
        char* argv[] = {self.data(), filter.data(), nullptr};
        execv(self.c_str(), argv);
        _exit(127);
    }
    close(out[1]);
    ASSERT_TRUE(test::WaitUntil([&] { return Exists(dir / "on"); }, 10000));
    std::this_thread::sleep_for(1500ms);
    kill(child, SIGSTOP);
    std::this_thread::sleep_for(kStop);
    pipes.DiscardSink();
    kill(child, SIGCONT);
    std::this_thread::sleep_for(2500ms);
    // Within about two seconds of the continue the tone plays again: a half second of the last
    // one and a half is loud (the server's own latency and a loaded machine shift it a little).
    const std::vector<int16_t> sink = pipes.TakeSink();
    ASSERT_GE(sink.size(), 12000u);
    double loudest = 0;
    for (std::size_t at = sink.size() - 12000; at + 4000 <= sink.size(); at += 1000) {
        loudest = std::max(loudest, MeanLevel(sink, at, 4000));
    }
    EXPECT_GT(loudest, 2000.0);
    std::this_thread::sleep_for(1000ms);
    std::ofstream(dir / "stop") << "stop\n";

    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("pauses 1 failures 0 on 1"), std::string::npos) << text;

    // The recording: sound, about three seconds of silence, sound again.
    CWaveReader r;
    ASSERT_EQ(r.Open((dir / "rec.wav").string()), CWaveReader::Result::Ok);
    std::vector<int16_t> rec(r.DataBytes() / 2);
    r.Read(rec.data(), rec.size() * 2);
    std::size_t longest = 0, run = 0;
    for (int16_t s : rec) {
        run = s == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_NEAR(static_cast<double>(longest), 3.0 * 8000, 0.5 * 8000);
    EXPECT_GT(MeanLevel(rec, rec.size() - 4000, 4000), 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PauseResumeLive, ::testing::Values("pulse", "alsa"));

}  // namespace
}  // namespace tessaly
