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
    explicit CEngineFixture(SimWaveOptions options) : m_driver(options) {
        m_pSpeaker->SetHost(&m_host);
        m_pSpeaker->SetDisplay(&m_display);
    }
    ~CEngineFixture() override {
        m_pSpeaker->SetDisplay(nullptr);
        m_pSpeaker->SetHost(nullptr);
    }
    CBuffpool& Pool() { return PoolOf(*m_pSpeaker); }
    /// Opens both devices and starts capture, as "On" does.
    void SwitchOn() {
        ASSERT_TRUE(m_pSpeaker->OpenSndIn(0));
        ASSERT_TRUE(m_pSpeaker->OpenSndOut(0));
        m_pSpeaker->Read();
    }

    CSimWaveDriver m_driver;
    CTestHost m_host;
    CMessageRecorder m_messages;
    Speaker::Ptr m_pSpeaker = Speaker::Create(m_driver);
    // Declared after the engine, so they go before it: the engine's end releases FFTW.
    CFilter m_band;
    CFilter m_shifter = CFilter::PhaseShifter();
    CTestDisplay m_display{PoolOf(*m_pSpeaker)};
};

}  // namespace tessaly::test
