// A sound device that dies, goes silent or stops answering while "On": the engine says so once,
// ends what was playing or recording, switching off finishes within a bound and every buffer
// comes home. An input left without buffers is given fresh ones once the pool has recovered.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "dsp/Filter.h"
#include "engine/WorkerThread.h"
#include "platform/MessageBox.h"
#include "platform/SimWave.h"
#include "support/Signals.h"

using namespace tessaly;

namespace {

class DeviceFailure : public ::testing::Test {
protected:
    void SetUp() override {
        m_drv.FeedInput(testsig::MakeTone(900, 6000, 8000 * 60));
        m_sp->SetHost(&m_host);
        m_sp->SetDisplay(&m_display);
        m_sp->m_bSnapReq = 0;
    }
    void TearDown() override {
        m_drv.BlockClockCalls(false);
        SwitchOff();
        m_worker.Stop();
        EXPECT_TRUE(WaitUntil([&] { return CountSmall(*m_sp) == 50 && CountBig(*m_sp) == 12; }))
            << "small " << CountSmall(*m_sp) << " big " << CountBig(*m_sp);
        m_sp->SetDisplay(nullptr);
        m_sp->SetHost(nullptr);
    }
    void SwitchOn() {
        ASSERT_TRUE(m_sp->OpenSndIn(0));
        ASSERT_TRUE(m_sp->OpenSndOut(0));
        m_sp->Read();
    }
    // As "On/Off" does; returns how long it took.
    std::chrono::milliseconds SwitchOff() {
        const auto start = std::chrono::steady_clock::now();
        m_host.SetTransport(kTransportIdle);
        m_sp->CloseSndIn();
        m_sp->CloseSndOut();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
    bool Capturing(int blocks) {
        const int wakes = m_display.m_nWakes.load();
        return WaitUntil([&] { return m_display.m_nWakes.load() >= wakes + blocks; });
    }

    CSimWaveDriver m_drv{SimWaveOptions{.speed = 2.0}};
    CTestHost m_host;
    CMessageRecorder m_msgs;
    Speaker::Ptr m_sp = Speaker::Create(m_drv);
    CFilter m_band;
    CFilter m_shifter{1};
    CTestDisplay m_display{m_sp->Pool()};
    CWorkerThread m_worker{*m_sp, m_band, m_shifter};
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
        EXPECT_FALSE(m_sp->DeviceFailed());
        m_host.SetTransport(kTransportRecording);
        m_drv.KillDevices(c.dir, c.reported);
        ASSERT_TRUE(WaitUntil([&] { return m_host.Failures().size() == reports + 1; }));
        ++reports;
        EXPECT_EQ(m_host.Failures().back(), c.text);
        EXPECT_EQ(m_sp->DeviceFailure(), c.text);
        EXPECT_EQ(m_host.GetTransport(), kTransportIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_EQ(m_host.Failures().size(), reports) << "reported more than once";
        EXPECT_LT(SwitchOff().count(), 2000);
        EXPECT_TRUE(WaitUntil([&] { return CountSmall(*m_sp) == 50; }));
        EXPECT_TRUE(m_msgs.Texts().empty());
    }
    // The next "On" starts afresh on new devices.
    SwitchOn();
    ASSERT_TRUE(Capturing(4));
    EXPECT_FALSE(m_sp->DeviceFailed());
    EXPECT_EQ(m_sp->DeviceFailure(), "");
}

// A sound server that no longer answers: starting or stopping a stream never returns. Switching
// off still ends within a bound, and the buffers the dead devices held come home.
TEST_F(DeviceFailure, SwitchingOffADeviceThatNoLongerAnswersEndsInTime) {
    SwitchOn();
    ASSERT_TRUE(Capturing(4));
    m_drv.KillDevices(WaveDir::In, false);
    m_drv.KillDevices(WaveDir::Out, false);
    m_drv.BlockClockCalls(true);
    EXPECT_LT(SwitchOff().count(), 2000);
    EXPECT_TRUE(WaitUntil([&] { return CountSmall(*m_sp) == 50; }))
        << "small " << CountSmall(*m_sp);
    m_drv.BlockClockCalls(false);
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
    CBuffpool& pool = m_sp->Pool();
    while (pool.q_Pool.size() > 8)
        if (AudioBuff* b = pool.q_Pool.TakeFront()) held.push_back(b);
    // Five queued blocks take 160 ms at twice real time; then the input holds none.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (AudioBuff* b : held) pool.q_Pool.push_back(b);
    EXPECT_TRUE(Capturing(20)) << "capture did not resume";
    EXPECT_TRUE(m_host.Failures().empty());
}

}  // namespace
