// A sound device that dies, goes silent or stops answering while "On": the engine says so once,
// ends what was playing or recording, switching off finishes within a bound and every buffer
// comes home. An input left without buffers is given fresh ones once the pool has recovered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/Filter.h"
#include "engine/WorkerThread.h"
#include "platform/sound/SimWave.h"
#include "platform/sound/SystemDriver.h"
#include "platform/sound/Wave.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineFixture.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

class DeviceFailure : public test::CEngineFixture {
  protected:
    DeviceFailure() : test::CEngineFixture(SimWaveOptions{.dSpeed = 2.0, .dJitter = JitterOf()}) {}
    // The quick "On/Off" cycles run on a card whose callbacks come at random moments.
    static double JitterOf() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info != nullptr && std::string(info->name()).find("Quick") != std::string::npos
                   ? 1.0
                   : 0.0;
    }
    void SetUp() override {
        m_driver.FeedInput(test::MakeTone(900, 6000, 8000 * 60));
        test::ParamsOf(*m_pSpeaker).m_bSnapReq = 0;
    }
    void TearDown() override {
        m_driver.BlockClockCalls(false);
        SwitchOff();
        m_worker.Stop();
        EXPECT_TRUE(test::WaitUntil([&] {
            return test::CountSmall(*m_pSpeaker) == 50 && test::CountBig(*m_pSpeaker) == 12;
        })) << "small "
            << test::CountSmall(*m_pSpeaker) << " big " << test::CountBig(*m_pSpeaker);
    }
    // As "On/Off" does; returns how long it took.
    std::chrono::milliseconds SwitchOff() {
        const auto start = std::chrono::steady_clock::now();
        m_pSpeaker->StopTransport();
        m_pSpeaker->CloseSndIn();
        m_pSpeaker->CloseSndOut();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
    bool Capturing(int blocks) {
        const int wakes = m_display.m_nWakes.load();
        return test::WaitUntil([&] { return m_display.m_nWakes.load() >= wakes + blocks; });
    }

    CWorkerThread m_worker{*m_pSpeaker, m_band, m_shifter};
};

TEST_F(DeviceFailure, ADeadOrSilentDeviceIsReportedOnceAndEndsTheTransport) {
    struct Case {
        const char* name;
        WaveDir dir;
        bool reported;  // the device reports its failure, or only goes silent
        const char* text;
    };
    const Case cases[] = {
        {"input dies", WaveDir::In, true, "Sound input device failed: simulated device failure"},
        {"output dies", WaveDir::Out, true, "Sound output device failed: simulated device failure"},
        {"input goes silent", WaveDir::In, false,
         "Sound input device failed: nothing was captured for a second"},
    };
    std::size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchOn();
        ASSERT_TRUE(Capturing(4));
        EXPECT_FALSE(m_pSpeaker->DeviceFailed());
        test::CSpeakerTestAccess(*m_pSpeaker).BeginTransport(kTransportRecording);
        m_driver.KillDevices(c.dir, c.reported);
        ASSERT_TRUE(test::WaitUntil([&] { return m_host.Failures().size() == reports + 1; }));
        ++reports;
        EXPECT_EQ(m_host.Failures().back(), c.text);
        EXPECT_EQ(m_pSpeaker->DeviceFailure(), c.text);
        EXPECT_EQ(m_host.GetTransport(), kTransportIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_EQ(m_host.Failures().size(), reports) << "reported more than once";
        EXPECT_LT(SwitchOff().count(), 2000);
        EXPECT_TRUE(test::WaitUntil([&] { return test::CountSmall(*m_pSpeaker) == 50; }));
        EXPECT_TRUE(m_messages.Texts().empty());
    }
    // The next "On" starts afresh on new devices.
    SwitchOn();
    ASSERT_TRUE(Capturing(4));
    EXPECT_FALSE(m_pSpeaker->DeviceFailed());
    EXPECT_EQ(m_pSpeaker->DeviceFailure(), "");
}

// A sound server that no longer answers: starting or stopping a stream never returns. Switching
// off still ends within a bound, and the buffers the dead devices held come home.
TEST_F(DeviceFailure, SwitchingOffADeviceThatNoLongerAnswersEndsInTime) {
    SwitchOn();
    ASSERT_TRUE(Capturing(4));
    m_driver.KillDevices(WaveDir::In, false);
    m_driver.KillDevices(WaveDir::Out, false);
    m_driver.BlockClockCalls(true);
    EXPECT_LT(SwitchOff().count(), 2000);
    EXPECT_TRUE(test::WaitUntil([&] { return test::CountSmall(*m_pSpeaker) == 50; }))
        << "small " << test::CountSmall(*m_pSpeaker);
    m_driver.BlockClockCalls(false);
    // The devices that were given up on are gone; new ones work.
    SwitchOn();
    EXPECT_TRUE(Capturing(4));
}

// The input hands back its last buffers while the pool is low and so gets none: once the pool
// has recovered it is given fresh ones, and capture goes on without a failure report.
TEST_F(DeviceFailure, AnInputLeftWithoutBuffersIsResuppliedWhenThePoolRecovers) {
    SwitchOn();
    ASSERT_TRUE(Capturing(4));
    std::vector<AudioBuff*> held;
    CBuffpool& pool = test::PoolOf(*m_pSpeaker);
    // For 400 ms the pool never holds more than eight free buffers: five queued blocks take
    // 160 ms at twice real time, and then the input holds none.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) {
        while (pool.q_Pool.size() > 8)
            if (AudioBuff* b = pool.q_Pool.TakeFront()) held.push_back(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (AudioBuff* b : held) pool.q_Pool.push_back(b);
    EXPECT_TRUE(Capturing(20)) << "capture did not resume";
    EXPECT_TRUE(m_host.Failures().empty());
}

// Quick "On/Off" cycles at random moments, now and then with a file playing or recording: after
// every "On" captured sound reaches the display and the output, and nothing is reported.
TEST_F(DeviceFailure, AudioFlowsAfterEveryQuickOn) {
    const char* env = std::getenv("TESSALY_ONOFF_CYCLES");
    const int cycles = env != nullptr ? std::atoi(env) : 20;
    std::mt19937 rng(4711);
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        SwitchOn();
        m_driver.TakeOutput();
        ASSERT_TRUE(Capturing(3)) << "no captured block after On";
        ASSERT_TRUE(test::WaitUntil([&] {
            for (int16_t s : m_driver.Output())
                if (s != 0) return true;
            return false;
        })) << "nothing played after On";
        if (rng() % 4 == 0)
            test::CSpeakerTestAccess(*m_pSpeaker).BeginTransport(kTransportRecording);
        test::WaitUntil([] { return false; }, static_cast<int>(rng() % 60));
        SwitchOff();
        test::WaitUntil([] { return false; }, static_cast<int>(rng() % 30));
    }
    EXPECT_TRUE(m_host.Failures().empty());
}

// Starts a program with the given arguments and extra environment; returns its process id.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args;
    for (auto& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string path = "/usr/bin/" + args[0];
    const pid_t pid = fork();
    if (pid == 0) {
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// The real sound server is killed while "On": a server of this test's own (the suite's shared
// one stays up). The engine says so once, the transport goes idle, switching off ends within
// two seconds and every buffer comes home; once the server is back, "On" works again.
TEST(DeviceFailureLive, KillingTheSoundServerWhileOnIsReportedAndSwitchingOffEnds) {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "no pulseaudio";
    char tmpl[] = "/tmp/tessaly-kill.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    fs::create_directory(dir / "xdg");
    fs::permissions(dir / "xdg", fs::perms::owner_all);
    const std::string socket = (dir / "native").string();
    // The socket comes last, so the devices are in place once it exists.
    std::ofstream(dir / "pa.conf")
        << "load-module module-null-sink sink_name=ns rate=8000 channels=1 format=s16le\n"
        << "set-default-sink ns\nset-default-source ns.monitor\n"
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n";
    pid_t server = Spawn({"pulseaudio", "-n", "-F", (dir / "pa.conf").string(), "--daemonize=no",
                          "--exit-idle-time=-1", "--use-pid-file=no",
                          "--log-target=file:" + (dir / "pa.log").string()},
                         {"XDG_RUNTIME_DIR=" + (dir / "xdg").string()});
    ASSERT_GT(server, 0);
    const bool up = test::WaitUntil([&] { return fs::exists(socket); }, 10000);
    const char* old = std::getenv("PULSE_SERVER");
    const std::string saved = old != nullptr ? old : "";
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    {
        test::CTestHost host;
        CMessageRecorder msgs;
        Speaker::Ptr sp = Speaker::Create(SystemWaveDriver());
        sp->SetHost(&host);
        test::ParamsOf(*sp).m_bSnapReq = 0;
        const bool on = up && sp->OpenSndIn(0) && sp->OpenSndOut(0);
        if (on) {
            sp->Read();
            // Captured blocks arrive; nothing consumes them but the test.
            EXPECT_TRUE(test::WaitUntil([&] { return test::PoolOf(*sp).q_In_rx.size() >= 3; }));
            EXPECT_TRUE(host.Failures().empty()) << host.Failures()[0];
            test::CSpeakerTestAccess(*sp).BeginTransport(kTransportRecording);
            kill(server, SIGKILL);
            EXPECT_TRUE(test::WaitUntil([&] { return host.Failures().size() == 1; }, 3000));
            if (!host.Failures().empty()) {
                EXPECT_EQ(host.Failures()[0].rfind("Sound ", 0), 0u) << host.Failures()[0];
            }
            EXPECT_EQ(host.GetTransport(), kTransportIdle);
            const auto start = std::chrono::steady_clock::now();
            sp->CloseSndIn();
            sp->CloseSndOut();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
            CBuffpool& pool = test::PoolOf(*sp);
            while (AudioBuff* b = pool.q_In_rx.TakeFront()) pool.q_Pool.push_back(b);
            EXPECT_TRUE(test::WaitUntil([&] { return test::CountSmall(*sp) == kSmallBuffers; }));
            EXPECT_EQ(test::CountBig(*sp), kBigBuffers);
            test::WaitUntil([] { return false; }, 300);
            EXPECT_EQ(host.Failures().size(), 1u);

            // The server comes back: switching on works again, without a restart.
            waitpid(server, nullptr, 0);
            fs::remove(socket);
            server = Spawn({"pulseaudio", "-n", "-F", (dir / "pa.conf").string(), "--daemonize=no",
                            "--exit-idle-time=-1", "--use-pid-file=no",
                            "--log-target=file:" + (dir / "pa2.log").string()},
                           {"XDG_RUNTIME_DIR=" + (dir / "xdg").string()});
            ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(socket); }, 10000));
            sp->StopTransport();
            ASSERT_TRUE(sp->OpenSndIn(0) && sp->OpenSndOut(0)) << sp->Driver().LastErrorDetail();
            sp->Read();
            EXPECT_TRUE(test::WaitUntil([&] { return test::PoolOf(*sp).q_In_rx.size() >= 3; }));
            sp->CloseSndIn();
            sp->CloseSndOut();
            while (AudioBuff* b = pool.q_In_rx.TakeFront()) pool.q_Pool.push_back(b);
            EXPECT_TRUE(test::WaitUntil([&] { return test::CountSmall(*sp) == kSmallBuffers; }));
            EXPECT_EQ(host.Failures().size(), 1u);
        }
        sp->SetHost(nullptr);
        if (saved.empty()) {
            unsetenv("PULSE_SERVER");
        } else {
            setenv("PULSE_SERVER", saved.c_str(), 1);
        }
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        fs::remove_all(dir);
        if (!on) GTEST_SKIP() << "this test's own sound server did not start";
    }
}

}  // namespace
}  // namespace tessaly
