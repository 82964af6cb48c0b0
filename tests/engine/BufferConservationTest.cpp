// Every buffer is accounted for after a long randomized run of everything the operator can do,
// with all the engine's threads running at once on a fast simulated sound card. Run under the
// thread sanitizer this is also the engine's race test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "EngineTestSupport.h"
#include "dsp/Filter.h"
#include "engine/WaveFile.h"
#include "engine/WorkerThread.h"
#include "platform/MessageBox.h"
#include "platform/SimWave.h"
#include "support/Signals.h"

using namespace tessaly;

namespace {

namespace fs = std::filesystem;

TEST(BufferConservation, EveryBufferIsBackAfterARandomizedRun) {
    char tmpl[] = "/tmp/tessaly-conserve.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    {
        CWaveWriter w;
        ASSERT_TRUE(w.Create((dir / "play.qln").string(), kRateOut));
        const auto tone = testsig::MakeTone(600, 4000, 6 * kBlockSamples, kRateOut);
        w.Append(tone.data(), tone.size() * 2);
        ASSERT_TRUE(w.Close());
    }

    // 16 times real time: 4 ms per block.
    CSimWaveDriver drv{SimWaveOptions{.speed = 16.0}};
    drv.FeedInput(testsig::MakeTone(900, 6000, 8000 * 60));
    CTestHost host;
    CMessageRecorder msgs;
    CFilter band;
    CFilter shifter{1};
    Speaker::Ptr sp = Speaker::Create(drv);
    CTestDisplay display(sp->Pool());
    sp->SetHost(&host);
    sp->SetDisplay(&display);
    CWorkerThread worker(*sp, band, shifter);

    std::mt19937 rng(20261215);
    bool on = false;
    int fileThreads = 0;
    const auto start = std::chrono::steady_clock::now();
    // About 2500 blocks of audio.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        switch (rng() % 12) {
            case 0:
            case 1:
                if (!on) {
                    on = sp->OpenSndIn(0) && sp->OpenSndOut(0);
                    if (on) sp->Read();
                } else {
                    host.SetTransport(kTransportIdle);
                    sp->CloseSndIn();
                    sp->CloseSndOut();
                    on = false;
                }
                break;
            case 2:
                if (host.GetTransport() == kTransportIdle) {
                    host.m_bLoop = rng() % 2 == 0;
                    host.SetTransport(kTransportPlaying);
                    sp->PlayFile(0, (dir / "play.qln").string());
                    ++fileThreads;
                }
                break;
            case 3:
                if (host.GetTransport() == kTransportIdle) {
                    host.SetTransport(kTransportRecording);
                    sp->RecordFile(0, (dir / "rec.qln").string());
                    ++fileThreads;
                }
                break;
            case 4:
                host.SetTransport(kTransportIdle);
                break;
            case 5:
                sp->m_bMute = sp->m_bMute.load() ^ 1;
                break;
            case 6:
                sp->m_nTxProc = sp->m_nTxProc.load() ^ 1;
                break;
            case 7:
                sp->m_nShiftMode = static_cast<int>(rng() % 3);
                break;
            case 8:
                sp->m_bShowInput = !sp->m_bShowInput.load();
                sp->m_nDisplay = static_cast<int>(rng() % 3);
                break;
            case 9:
                // The display window is replaced: briefly there is none.
                sp->SetDisplay(nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                sp->SetDisplay(&display);
                break;
            case 10:
                sp->m_bNotcher = sp->m_bNotcher.load() ^ 1;
                sp->m_bSnapReq = 1;
                break;
            case 11:
                band.m_nStopFreq = 500 + static_cast<int>(rng() % 3000);
                band.m_bStop = 1;
                band.Design();
                break;
        }
        WaitUntil([] { return false; }, static_cast<int>(rng() % 40));
    }

    host.SetTransport(kTransportIdle);
    sp->CloseSndIn();
    sp->CloseSndOut();
    ASSERT_TRUE(WaitUntil([&] { return host.m_nPlayDone.load() == fileThreads; }, 10000));
    ASSERT_TRUE(worker.Stop());
    display.Wake();  // the display thread's last round
    CBuffpool& pool = sp->Pool();
    EXPECT_TRUE(WaitUntil([&] { return CountSmall(*sp) == kSmallBuffers; }));
    EXPECT_EQ(CountSmall(*sp), kSmallBuffers);
    EXPECT_EQ(CountBig(*sp), kBigBuffers);
    EXPECT_EQ(pool.q_In_done.size() + pool.q_temp.size() + pool.q_write.size() +
                  pool.q_Out_mike.size() + pool.q_fft.size(),
              0u);
    EXPECT_TRUE(msgs.Texts().empty());
    sp->SetDisplay(nullptr);
    sp->SetHost(nullptr);
    fs::remove_all(dir);
}

}  // namespace
