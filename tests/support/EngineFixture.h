// An engine on simulated devices for a test: a main-dialog stand-in and a display that hands
// every block back at once are attached while the fixture lives; the band and shift filters and
// a message recorder come with it.
#pragma once

#include <gtest/gtest.h>

#include "dsp/Filter.h"
#include "engine/Speaker.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineTestSupport.h"

namespace tessaly::test {

class CEngineFixture : public ::testing::Test {
  protected:
    explicit CEngineFixture(SimWaveOptions options) : m_drv(options) {
        m_sp->SetHost(&m_host);
        m_sp->SetDisplay(&m_display);
    }
    ~CEngineFixture() override {
        m_sp->SetDisplay(nullptr);
        m_sp->SetHost(nullptr);
    }
    CBuffpool& Pool() { return PoolOf(*m_sp); }
    /// Opens both devices and starts capture, as "On" does.
    void SwitchOn() {
        ASSERT_TRUE(m_sp->OpenSndIn(0));
        ASSERT_TRUE(m_sp->OpenSndOut(0));
        m_sp->Read();
    }

    CSimWaveDriver m_drv;
    CTestHost m_host;
    CMessageRecorder m_msgs;
    Speaker::Ptr m_sp = Speaker::Create(m_drv);
    // Declared after the engine, so they go before it: the engine's end releases FFTW.
    CFilter m_band;
    CFilter m_shifter = CFilter::PhaseShifter();
    CTestDisplay m_display{PoolOf(*m_sp)};
};

}  // namespace tessaly::test
