// The whole engine on a real sound server: the private PulseAudio the test command starts, whose
// default source the test feeds and whose default sink it reads (tests/support/PulsePipes.h).
// The engine runs as in the program: Speaker over the system's wave devices, device 0 (the
// system default) both ways, the processing thread running the cycle with the band filter.
//
// Every figure is measured on a settled stretch of what the sink gave, and as a ratio of two
// components of the same stretch, so that the server's latency, a loaded machine and the
// output's occasional silence-filled gaps do not change the result. These tests skip when the
// private server is not running (a test program started by hand).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dsp/Filter.h"
#include "engine/DriftResampler.h"
#include "engine/FilterControl.h"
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

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr double kLowTone = 1000.0;
constexpr double kHighTone = 3500.0;
// The live output is converted to the output's rate, so the sink hears live tones at their own
// frequency. A recording keeps the processed samples as captured, marked at 8008 Hz: read or
// played at that rate its tones come out 0.1 % higher.
constexpr double kPlayedRatio = double(kRateOut) / kRateIn;
constexpr int kSinkRate = 8000;
// While it keeps the output queue at its depth, the steering pulls the live pitch by up to this
// much (half a cent at most; a little more allows for the frequency estimate).
constexpr double kPitchPullPpm = CDriftResampler::kMaxCorrectionPpm + 100.0;
// A stretch of output measured at once: one second.
constexpr std::size_t kMeasureSamples = kSinkRate;

bool ServerMissing() { return !test::CPulsePipes::Available(); }
constexpr const char* kSkipText =
    "the private PulseAudio server is not running (scripts/test.sh starts it; by hand: "
    "source scripts/pulse-private.sh; pulse_private_start)";

// Runs close on a thread of its own and waits at most limit for it. A close that hangs fails
// the test at once rather than stalling the whole run; the process then ends without running
// destructors under the stuck thread.
void CloseWithin(std::chrono::seconds limit, const std::function<void()>& close) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([close, done] {
        close();
        done->set_value();
    }).detach();
    if (ended.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "closing the sound cards did not end within " << limit.count() << " s";
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

class EngineLive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (ServerMissing()) GTEST_SKIP() << kSkipText;
        m_pipes = std::make_unique<test::CPulsePipes>();
        ASSERT_TRUE(m_pipes->Ok());
        m_pSpeaker = Speaker::Create(SystemWaveDriver());
        m_display = std::make_unique<test::CTestDisplay>(test::PoolOf(*m_pSpeaker));
        m_pSpeaker->SetHost(&m_host);
        m_pSpeaker->SetDisplay(m_display.get());
        m_worker = std::make_unique<CWorkerThread>(*m_pSpeaker, m_band, m_shifter);
    }

    void TearDown() override {
        if (m_pSpeaker) {
            m_pSpeaker->StopTransport();
            SwitchOff();
            m_worker.reset();
            m_pSpeaker->SetDisplay(nullptr);
            m_pSpeaker->SetHost(nullptr);
            m_pSpeaker.reset();
        }
        m_pipes.reset();
    }

    void QuickOnCycles(int cycles, std::chrono::milliseconds hold);

    void SwitchOn() {
        ASSERT_TRUE(m_pSpeaker->OpenSndIn(0)) << Driver().LastErrorDetail();
        ASSERT_TRUE(m_pSpeaker->OpenSndOut(0)) << Driver().LastErrorDetail();
        m_hOut = test::CSpeakerTestAccess(*m_pSpeaker).WaveOut();
        m_pSpeaker->Read();
        m_onAt = std::chrono::steady_clock::now();
    }

    // Switching off as the control surface does, within a bound whatever the device does.
    void SwitchOff() {
        if (test::CSpeakerTestAccess(*m_pSpeaker).WaveIn() == HWAVEIN{} &&
            test::CSpeakerTestAccess(*m_pSpeaker).WaveOut() == HWAVEOUT{})
            return;
        m_pSpeaker->StopTransport();
        Speaker* sp = m_pSpeaker.get();
        CloseWithin(20s, [sp] {
            sp->CloseSndIn();
            sp->CloseSndOut();
        });
    }

    IWaveDriver& Driver() { return m_pSpeaker->Driver(); }

    // The band filter as the controls would set it, redesigned at once (the processing thread
    // picks the new spectrum up at its next block).
    void SetBand(bool pass, bool stop) {
        m_band.m_bPass = pass ? 1 : 0;
        m_band.m_bStop = stop ? 1 : 0;
        m_band.m_nStopWidth = 100;
        SetBandEdges(m_band, BandEdges{300, 2700, 1000});
        m_band.Design();
    }

    // The sink's output once what was on its way before now has passed: drops about 1.5 s
    // (the server's latency and the sink pipe's backlog), then returns one second.
    std::vector<int16_t> SettledOutput() {
        std::this_thread::sleep_for(1500ms);
        m_pipes->DiscardSink();
        std::vector<int16_t> got;
        test::WaitUntil(
            [&] {
                const auto more = m_pipes->TakeSink();
                got.insert(got.end(), more.begin(), more.end());
                return got.size() >= kMeasureSamples + kSinkRate / 4;
            },
            15000);
        if (got.size() < kMeasureSamples) return got;
        return std::vector<int16_t>(got.end() - kMeasureSamples, got.end());
    }

    struct Levels {
        double low;   // the 1000 Hz component as played
        double high;  // the 3500 Hz component as played
        double peak;  // frequency of the strongest component
    };
    Levels Measure(const std::vector<int16_t>& s) {
        return {test::ToneLevelNear(s, kLowTone, kPitchPullPpm, kSinkRate),
                test::ToneLevelNear(s, kHighTone, kPitchPullPpm, kSinkRate),
                test::PeakFrequency(s, kSinkRate)};
    }

    // Gaps the output filled with silence since it opened, reported, never asserted: the
    // output consumes 8 samples a second more than the input gives.
    void ReportUnderruns() {
        const uint64_t gaps = Driver().Underruns(m_hOut);
        const uint64_t silence = Driver().UnderrunSamples(m_hOut);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_onAt).count();
        std::printf("output underruns: %llu in %.1f s (%.3f per s), %llu silence samples\n",
                    static_cast<unsigned long long>(gaps), seconds, gaps / seconds,
                    static_cast<unsigned long long>(silence));
        RecordProperty("output_underruns", static_cast<int>(gaps));
        RecordProperty("output_underrun_samples", static_cast<int>(silence));
        RecordProperty("output_seconds", static_cast<int>(seconds));
    }

    std::unique_ptr<test::CPulsePipes> m_pipes;
    test::CTempDir m_tmp{"tessaly-live."};
    const fs::path m_dir = m_tmp.Path();
    test::CTestHost m_host;
    CMessageRecorder m_messages;
    Speaker::Ptr m_pSpeaker;
    // Declared after the engine, so they go before it: the engine's end releases FFTW.
    CFilter m_band;
    CFilter m_shifter = CFilter::PhaseShifter();
    std::unique_ptr<test::CTestDisplay> m_display;
    std::unique_ptr<CWorkerThread> m_worker;
    HWAVEOUT m_hOut{};
    std::chrono::steady_clock::time_point m_onAt;
};

TEST_F(EngineLive, BandFilterShapesWhatTheServerPlays) {
    // One second of both tones holds whole periods of each, so it repeats seamlessly.
    m_pipes->Feed(test::MakeTones({{kLowTone, 6000}, {kHighTone, 6000}}, kSinkRate));
    m_pipes->SetRepeat(true);
    SetBand(false, false);
    SwitchOn();

    const Levels open = Measure(SettledOutput());
    std::printf("no filter: 1000 Hz %.0f, 3500 Hz %.0f, peak %.2f Hz\n", open.low, open.high,
                open.peak);
    ASSERT_GT(open.low, 1000.0) << "the tones did not come through the server";
    ASSERT_GT(open.high, 1000.0);

    SetBand(true, false);
    const auto passed = SettledOutput();
    const Levels pass = Measure(passed);
    const double passRejection = test::Db(pass.low, pass.high);
    std::printf("pass band 300..2700: 3500 Hz %.1f dB below 1000 Hz\n", passRejection);
    RecordProperty("pass_band_rejection_db", static_cast<int>(passRejection));
    EXPECT_GE(passRejection, 40.0);
    // Converted to the output's rate, the tone comes out at its own frequency, give or take the
    // steering's pull.
    EXPECT_NEAR(pass.peak, kLowTone, kLowTone * kPitchPullPpm * 1e-6);
    std::printf("output tone %.2f Hz\n", pass.peak);

    SetBand(false, true);
    const Levels stop = Measure(SettledOutput());
    // The 3500 Hz component, untouched by the band-stop, is the reference in both stretches.
    const double fall = test::Db(open.low, open.high) - test::Db(stop.low, stop.high);
    std::printf("band-stop 1000/100: the 1000 Hz component fell by %.1f dB\n", fall);
    RecordProperty("band_stop_fall_db", static_cast<int>(fall));
    EXPECT_GE(fall, 30.0);
    EXPECT_GT(stop.high, 1000.0);

    ReportUnderruns();
    EXPECT_TRUE(m_messages.Texts().empty());
}

// Quick On/Off cycles on the real server: after every "On" the tone reaches the sink (and keeps
// coming for hold). The server's sink is silent between cycles, so each cycle's sound is its own.
void EngineLive::QuickOnCycles(int cycles, std::chrono::milliseconds hold) {
    m_pipes->Feed(test::MakeTones({{kLowTone, 6000}}, kSinkRate));
    m_pipes->SetRepeat(true);
    SetBand(false, false);
    const auto loud = [](const std::vector<int16_t>& s) {
        for (int16_t v : s)
            if (v > 1000 || v < -1000) return true;
        return false;
    };
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        // Whatever the last cycle left in the server has played out.
        std::vector<int16_t> tail;
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                tail = m_pipes->TakeSink();
                return tail.size() > kSinkRate / 10 && !loud(tail);
            },
            10000));
        SwitchOn();
        std::vector<int16_t> got;
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                const auto more = m_pipes->TakeSink();
                got.insert(got.end(), more.begin(), more.end());
                return loud(got);
            },
            5000))
            << "nothing played after On";
        if (hold.count() > 0) {
            std::this_thread::sleep_for(hold);
            EXPECT_TRUE(loud(m_pipes->TakeSink())) << "the sound stopped while On";
        }
        SwitchOff();
        EXPECT_TRUE(
            test::WaitUntil([&] { return test::CountSmall(*m_pSpeaker) == kSmallBuffers; }, 3000))
            << "buffers missing after Off";
    }
    EXPECT_TRUE(m_messages.Texts().empty());
}

// A few cycles here; TESSALY_ONOFF_CYCLES=200 for a long run by hand.
TEST_F(EngineLive, AudioFlowsAfterEveryQuickOn) {
    const char* env = std::getenv("TESSALY_ONOFF_CYCLES");
    QuickOnCycles(env != nullptr ? std::atoi(env) : 5, 0ms);
}

// With Low latency on, each "On" keeps capturing past the first block's grace (it once stopped
// after an Off and On: "nothing was captured for a second").
TEST_F(EngineLive, LowLatencyKeepsCapturingAfterEveryOn) {
    test::ParamsOf(*m_pSpeaker).m_bLowLatency.store(1);
    QuickOnCycles(3, 4000ms);
}

TEST_F(EngineLive, RecordsTheLiveOutputAndPlaysItBack) {
    m_pipes->Feed(test::MakeTones({{kLowTone, 6000}, {kHighTone, 6000}}, kSinkRate));
    m_pipes->SetRepeat(true);
    SetBand(true, false);
    SwitchOn();
    // Let the first blocks (and the filter's start) pass before recording.
    std::this_thread::sleep_for(1000ms);

    const std::string path = (m_dir / "live.qln").string();
    m_pSpeaker->RecordFile(0, path);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return fs::exists(path) && fs::file_size(path) >= 46 + 40 * 1024; }, 30000))
        << "the recording did not grow";
    m_pSpeaker->StopTransport();
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 1; }, 10000));

    const auto size = fs::file_size(path);
    EXPECT_EQ((size - 46) % 1024, 0u) << size;
    CWaveReader reader;
    ASSERT_EQ(reader.Open(path), CWaveReader::Result::Ok);
    ASSERT_TRUE(reader.IsPcm16Mono(kRateOut));
    std::vector<int16_t> recorded((size - 46) / 2);
    ASSERT_EQ(reader.Read(recorded.data(), size - 46), size - 46);
    // The file holds what was played: the 1000 Hz tone, the 3500 Hz one filtered away.
    const std::vector<int16_t> late(recorded.end() - kBlockSamples * 8, recorded.end());
    EXPECT_NEAR(test::PeakFrequency(late, kRateOut), kLowTone * kPlayedRatio, 1.0);
    EXPECT_GE(test::Db(test::ToneLevel(late, kLowTone * kPlayedRatio, kRateOut),
                       test::ToneLevel(late, kHighTone * kPlayedRatio, kRateOut)),
              40.0);

    // The input falls silent, so whatever tone reaches the sink now comes from the file.
    m_pipes->SetRepeat(false);
    ASSERT_TRUE(test::WaitUntil([&] { return m_pipes->Queued() == 0; }, 5000));
    std::this_thread::sleep_for(1500ms);
    m_pipes->DiscardSink();
    const auto quiet = SettledOutput();
    const double quietLevel = test::ToneLevel(quiet, kLowTone * kPlayedRatio, kSinkRate);

    m_pipes->DiscardSink();
    m_pSpeaker->PlayFile(0, path);
    ASSERT_TRUE(test::WaitUntil([&] { return m_host.m_nPlayDone.load() == 2; }, 60000))
        << "the playback did not end";
    EXPECT_EQ(m_host.GetTransport(), kTransportIdle);
    std::this_thread::sleep_for(1500ms);  // the rest of the file and the beep reach the sink
    const auto heard = m_pipes->TakeSink();
    ASSERT_GT(heard.size(), kMeasureSamples);
    // The file's tone at its loudest second of what was heard.
    double best = 0.0;
    double bestFreq = 0.0;
    for (std::size_t at = 0; at + kMeasureSamples <= heard.size(); at += kSinkRate / 4) {
        const std::vector<int16_t> s(heard.begin() + static_cast<long>(at),
                                     heard.begin() + static_cast<long>(at + kMeasureSamples));
        const double level = test::ToneLevel(s, kLowTone * kPlayedRatio, kSinkRate);
        if (level > best) {
            best = level;
            bestFreq = test::PeakFrequency(s, kSinkRate);
        }
    }
    std::printf("played back: 1001 Hz at %.0f (silent input: %.0f), peak %.2f Hz\n", best,
                quietLevel, bestFreq);
    EXPECT_GT(best, 1000.0);
    EXPECT_GE(test::Db(best, quietLevel), 30.0);
    EXPECT_NEAR(bestFreq, kLowTone * kPlayedRatio, 1.0);
    ReportUnderruns();
    EXPECT_TRUE(m_messages.Texts().empty());
}

// Nobody writes the server's source, so capture never delivers: switching off must still end.
TEST(EngineLiveStall, SwitchingOffEndsWhenCaptureStalls) {
    if (ServerMissing()) GTEST_SKIP() << kSkipText;
    test::CPulsePipes pipes(false);
    ASSERT_TRUE(pipes.Ok());
    test::CTestHost host;
    CMessageRecorder msgs;
    Speaker::Ptr sp = Speaker::Create(SystemWaveDriver());
    sp->SetHost(&host);
    ASSERT_TRUE(sp->OpenSndIn(0));
    ASSERT_TRUE(sp->OpenSndOut(0));
    sp->Read();
    std::this_thread::sleep_for(500ms);
    Speaker* raw = sp.get();
    const auto t0 = std::chrono::steady_clock::now();
    CloseWithin(20s, [raw] {
        raw->CloseSndIn();
        raw->CloseSndOut();
    });
    std::printf("switched off in %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // Every buffer the devices held came back.
    EXPECT_TRUE(test::WaitUntil([&] { return test::CountSmall(*sp) == kSmallBuffers; }, 3000))
        << test::CountSmall(*sp);
    sp->SetHost(nullptr);
}

}  // namespace
}  // namespace tessaly
