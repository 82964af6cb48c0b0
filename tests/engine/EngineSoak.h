// A randomized run of everything the operator can do, with all the engine's threads running at
// once on a fast simulated sound card: "On/Off", play (looping or not), record (into a file
// whose writes now and then stall for seconds), stop, mute, transmit, shift, the notcher, the
// display's settings and window, band-filter redesigns, and a device that dies. A failure report
// is answered as the main dialog answers it: the station switches off. At the end every buffer
// must be home. The short run is a test (also the engine's race test under the thread
// sanitizer); the long one is a benchmark program.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "dsp/Filter.h"
#include "engine/WaveFile.h"
#include "engine/WorkerThread.h"
#include "platform/sound/SimWave.h"
#include "platform/threads/MessageBox.h"
#include "support/EngineTestSupport.h"
#include "support/Signals.h"

namespace tessaly::test {

struct SoakOptions {
    double speed = 16.0;    ///< the simulated card's multiple of real time
    long minBlocks = 1500;  ///< run until the simulated card has captured this many blocks
    int minSeconds = 10;    ///< ... and at least this long,
    int maxSeconds = 20;    ///< but never longer than this
    unsigned seed = 20261215;
};

struct SoakResult {
    long blocks = 0;
    double seconds = 0;
    int small = 0;  ///< small buffers accounted for at the end
    int big = 0;
    int failures = 0;  ///< device failures reported (and answered by switching off)
    int fileThreads = 0;
    int filesReported = 0;  ///< play and record threads that reported their end
    bool workerStopped = false;
    std::vector<std::string> messages;  ///< message boxes other than write failures
};

inline SoakResult RunEngineSoak(const SoakOptions& opt) {
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    SoakResult res;
    char tmpl[] = "/tmp/tessaly-soak.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return res;
    const fs::path dir = tmpl;
    {
        CWaveWriter w;
        w.Create((dir / "play.qln").string(), kRateOut);
        const auto tone = test::MakeTone(600, 4000, 6 * kBlockSamples, kRateOut);
        w.Append(tone.data(), tone.size() * 2);
        w.Close();
    }

    CSimWaveDriver drv{SimWaveOptions{.dSpeed = opt.speed}};
    drv.FeedInput(test::MakeTone(900, 6000, 8000 * 60));
    CTestHost host;
    CMessageRecorder msgs;
    Speaker::Ptr sp = Speaker::Create(drv);
    CFilter band;  // after the engine, so they go before it: the engine's end releases FFTW
    CFilter shifter = CFilter::PhaseShifter();
    CTestDisplay display(PoolOf(*sp));
    sp->SetHost(&host);
    sp->SetDisplay(&display);
    sp->SetRecordOpener(&CStallingFile::Open);
    CWorkerThread worker(*sp, band, shifter);

    std::mt19937 rng(opt.seed);
    bool on = false;
    std::size_t failuresSeen = 0;
    auto switchOff = [&] {
        sp->StopTransport();
        sp->CloseSndIn();
        sp->CloseSndOut();
        on = false;
    };
    const auto start = Clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto blocks = static_cast<long>(drv.CapturedSamples() / kBlockSamples);
        if ((blocks >= opt.minBlocks && elapsed >= opt.minSeconds) || elapsed >= opt.maxSeconds)
            break;
        // The dialog's answer to a failure report: back to receive and off.
        if (host.Failures().size() != failuresSeen) {
            failuresSeen = host.Failures().size();
            if (on) switchOff();
        }
        // Mostly the sound is on and the operator works the controls; now and then "On/Off".
        const unsigned pick = rng() % 100;
        const unsigned action = (!on && pick < 25) || pick < 2 ? 0 : 2 + pick % 12;
        switch (action) {
            case 0:
                if (!on) {
                    on = sp->OpenSndIn(0) && sp->OpenSndOut(0);
                    if (on) sp->Read();
                } else {
                    switchOff();
                }
                break;
            case 2:
                if (host.GetTransport() == kTransportIdle) {
                    host.m_bLoop = rng() % 2 == 0;
                    sp->PlayFile(0, (dir / "play.qln").string());
                    ++res.fileThreads;
                }
                break;
            case 3:
                if (host.GetTransport() == kTransportIdle) {
                    sp->RecordFile(0, (dir / "rec.qln").string());
                    ++res.fileThreads;
                    // Now and then the disk stalls for up to three seconds.
                    if (rng() % 3 == 0)
                        CStallingFile::StallFor(std::chrono::milliseconds(rng() % 3000));
                }
                break;
            case 4:
                sp->StopTransport();
                break;
            case 5:
                test::ParamsOf(*sp).m_bMute = test::ParamsOf(*sp).m_bMute.load() ^ 1;
                break;
            case 6:
                test::ParamsOf(*sp).m_nTxProc = test::ParamsOf(*sp).m_nTxProc.load() ^ 1;
                break;
            case 7:
                test::ParamsOf(*sp).m_nShiftMode = static_cast<int>(rng() % 3);
                break;
            case 8:
                test::ParamsOf(*sp).m_bShowInput = !test::ParamsOf(*sp).m_bShowInput.load();
                test::ParamsOf(*sp).m_nDisplay = static_cast<int>(rng() % 3);
                break;
            case 9:
                // The display window is replaced: briefly there is none. The new one takes
                // what waits for it at once (the pool's recovery for an empty big pool ends the
                // process at its seventh call, and at 32 times real time a slow swap would
                // call it).
                sp->SetDisplay(nullptr);
                std::this_thread::yield();
                sp->SetDisplay(&display);
                display.Wake();
                break;
            case 10:
                test::ParamsOf(*sp).m_bNotcher = test::ParamsOf(*sp).m_bNotcher.load() ^ 1;
                test::ParamsOf(*sp).m_bSnapReq = 1;
                break;
            case 11:
                band.m_nStopFreq = 500 + static_cast<int>(rng() % 3000);
                band.m_bStop = 1;
                band.Design();
                break;
            case 12:
                // Rarely, a device dies (its sound server went away), reported or silent.
                if (on && rng() % 8 == 0)
                    drv.KillDevices(rng() % 2 == 0 ? WaveDir::In : WaveDir::Out, rng() % 2 == 0);
                break;
            case 13:
                break;
        }
        WaitUntil([] { return false; }, static_cast<int>(rng() % 40));
    }

    switchOff();
    CStallingFile::StallFor(std::chrono::milliseconds(0));
    WaitUntil([&] { return host.m_nPlayDone.load() == res.fileThreads; }, 20000);
    res.filesReported = host.m_nPlayDone.load();
    res.workerStopped = worker.Stop();
    display.Wake();  // the display thread's last round
    WaitUntil([&] { return CountSmall(*sp) == kSmallBuffers; });
    res.small = CountSmall(*sp);
    res.big = CountBig(*sp);
    res.blocks = static_cast<long>(drv.CapturedSamples() / kBlockSamples);
    res.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    res.failures = static_cast<int>(host.Failures().size());
    for (const auto& m : msgs.Texts())
        if (m.rfind("Can not write file.", 0) != 0) res.messages.push_back(m);
    sp->SetRecordOpener(nullptr);
    sp->SetDisplay(nullptr);
    sp->SetHost(nullptr);
    fs::remove_all(dir);
    return res;
}

}  // namespace tessaly::test
