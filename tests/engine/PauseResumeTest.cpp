// The program did not run for a while (the process was stopped, the machine slept) while "On" and
// recording: the simulated card's clocks are held and the engine's clock jumps 20 s, as after a
// suspend, without waiting 20 s. Sound flows again by itself with no report and "On" stays on,
// the recording goes on with the pause as silence and its header right after each pause, and
// every buffer comes home. A stream lost during the pause is opened again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/WaveFile.h"
#include "engine/WorkerThread.h"
#include "support/EngineFixture.h"
#include "support/Signals.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The engine's clock: the steady clock plus whatever the test has made it jump by.
std::atomic<int64_t> g_nJumpMs{0};
int64_t JumpingClock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           g_nJumpMs.load();
}

constexpr int64_t kPauseJumpMs = 20000;

class PauseResume : public test::CEngineFixture {
  protected:
    PauseResume() : test::CEngineFixture(SimWaveOptions{.dSpeed = 1.0}) {
        g_nJumpMs = 0;
        m_pSpeaker->SetClock(&JumpingClock);
    }
    void SetUp() override {
        m_driver.FeedInput(test::MakeTone(900, 6000, 8000 * 120));
        test::ParamsOf(*m_pSpeaker).m_bSnapReq = 0;
    }
    void TearDown() override {
        m_pSpeaker->StopTransport();
        m_pSpeaker->CloseSndIn();
        m_pSpeaker->CloseSndOut();
        m_worker.Stop();
        EXPECT_TRUE(m_pSpeaker->WaitFileThreads(3000));
        EXPECT_TRUE(test::WaitUntil([&] {
            return test::CountSmall(*m_pSpeaker) == kSmallBuffers &&
                   test::CountBig(*m_pSpeaker) == kBigBuffers;
        })) << "small "
            << test::CountSmall(*m_pSpeaker) << " big " << test::CountBig(*m_pSpeaker);
        m_pSpeaker->SetClock(nullptr);
    }
    // The program stops for 20 s: nothing moves for 300 ms of real time, then the clock has
    // jumped. With lose set the sound system drops the streams meanwhile.
    void Pause(bool lose) {
        m_driver.HoldClocks(true);
        test::WaitUntil([] { return false; }, 300);
        if (lose) {
            m_driver.KillDevices(WaveDir::In);
            m_driver.KillDevices(WaveDir::Out);
        }
        g_nJumpMs += kPauseJumpMs;
        m_driver.HoldClocks(false);
    }
    // New blocks were captured and processed, and the output plays the tone.
    bool Playing() {
        const int wakes = m_display.m_nWakes.load();
        if (!test::WaitUntil([&] { return m_display.m_nWakes.load() >= wakes + 4; }, 2000)) {
            return false;
        }
        m_driver.TakeOutput();
        return test::WaitUntil(
            [&] {
                const std::vector<int16_t> out = m_driver.Output();
                return std::count_if(out.begin(), out.end(), [](int16_t s) { return s > 1000; }) >
                       200;
            },
            2000);
    }
    // What the file holds as it stands (what a kill would leave) soon after a pause: readable,
    // and its header covering at least minBytes of samples.
    void ExpectReadableWithAtLeast(const std::string& path, uint64_t minBytes) {
        const std::string copy = path + ".now";
        uint64_t declared = 0;
        const bool covered = test::WaitUntil(
            [&] {
                fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
                CWaveReader r;
                if (r.Open(copy) != CWaveReader::Result::Ok) return false;
                declared = r.DataBytes();
                EXPECT_LE(declared + kWaveHeaderBytes, fs::file_size(copy));
                return declared >= minBytes;
            },
            1000);
        EXPECT_TRUE(covered) << "the header declares " << declared << " bytes";
    }

    test::CTempDir m_tmp{"tessaly-pause."};
    CWorkerThread m_worker{*m_pSpeaker, m_band, m_shifter};
};

// Longest run of exact zeros in the recording, in samples.
std::size_t LongestSilence(const std::vector<int16_t>& rec) {
    std::size_t best = 0, run = 0;
    for (int16_t s : rec) {
        run = s == 0 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

TEST_F(PauseResume, SoundComesBackAndTheRecordingKeepsThePauseAsSilence) {
    struct Case {
        const char* name;
        bool lose;  // the sound system dropped the streams during the pause
    };
    const Case cases[] = {{"streams kept", false}, {"streams lost", true}, {"again", false}};
    SwitchOn();
    ASSERT_TRUE(Playing()) << "no sound after On";
    const std::string path = (m_tmp.Path() / "rec.wav").string();
    m_pSpeaker->RecordFile(0, path);
    const uint64_t capturedAtStart = m_driver.CapturedSamples();
    test::WaitUntil([] { return false; }, 500);
    uint64_t pauses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pause(c.lose);
        ++pauses;
        EXPECT_TRUE(test::WaitUntil([&] { return m_pSpeaker->Pauses() == pauses; }, 1000));
        EXPECT_TRUE(Playing()) << "no sound within 2 s of the pause";
        EXPECT_TRUE(m_host.Failures().empty()) << m_host.Failures().front();
        EXPECT_FALSE(m_pSpeaker->DeviceFailed());
        EXPECT_EQ(m_host.GetTransport(), kTransportRecording);
        ExpectReadableWithAtLeast(path, pauses * kPauseJumpMs * 16);
    }
    m_pSpeaker->StopTransport();
    const uint64_t captured = m_driver.CapturedSamples() - capturedAtStart;
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 1; }));

    CWaveReader r;
    ASSERT_EQ(r.Open(path), CWaveReader::Result::Ok);
    const uint64_t bytes = fs::file_size(path) - kWaveHeaderBytes;
    EXPECT_EQ(r.DataBytes(), bytes);
    std::vector<int16_t> rec(bytes / 2);
    r.Read(rec.data(), bytes);
    // Each pause is 20.3 s of silence (the jump and the 300 ms the card was held, which it
    // never captured); the rest is the tone as captured, so the length is what the run took.
    EXPECT_NEAR(static_cast<double>(LongestSilence(rec)), 20.3 * 8000, 0.3 * 8000);
    const double expected = static_cast<double>(captured) + 3 * 20.3 * 8000;
    EXPECT_NEAR(static_cast<double>(rec.size()), expected, 0.5 * 8000);
    EXPECT_TRUE(m_messages.Texts().empty());
}

// A device that stops delivering while the program runs is still reported, after a pause too.
TEST_F(PauseResume, AnInputThatStopsWhileTheProgramRunsIsStillReported) {
    SwitchOn();
    ASSERT_TRUE(Playing());
    Pause(false);
    ASSERT_TRUE(test::WaitUntil([&] { return m_pSpeaker->Pauses() == 1; }, 1000));
    ASSERT_TRUE(Playing());
    m_driver.KillDevices(WaveDir::In, false);
    ASSERT_TRUE(test::WaitUntil([&] { return !m_host.Failures().empty(); }, 3000));
    EXPECT_EQ(m_host.Failures().front(),
              "Sound input device failed: nothing was captured for a second");
}

}  // namespace
}  // namespace tessaly
