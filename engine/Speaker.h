// Speaker: the audio engine, one per process.
//
// It owns the buffer pool (published as g_pBuffPool), the wave devices' side of the audio (open,
// start, the device callbacks, closing), the device-event thread WaveEventThread, the signal
// stages the processing cycle runs (the receive chain, the receive shifter, the speech processor
// and the noise snapshot, from dsp/), the spectrum measurement, the shift oscillator and the
// beep tone, and the play and record threads.
//
// Lifetime: built first thing in main (Speaker::Create) and destroyed last, when every window
// has gone. Destruction stops WaveEventThread (10000 ms at most) and waits for play and record
// threads; a thread that does not end in time is abandoned, never killed, and then the engine
// with its pool and everything that thread may touch is left alive rather than freed under it
// (the process is ending anyway). Other owners of threads that use the engine (the processing
// and display threads) report an abandoned thread with KeepAliveAtExit for the same reason.
//
// Threads and ownership:
//  - user-interface thread: OpenSndIn/Out, Read, CloseSndIn/Out, PlayFile, RecordFile, SetHost,
//    SetDisplay, and writes of the engine parameters;
//  - WaveEventThread: RequeueInput and ServiceOutput (nobody else);
//  - processing thread: ProcessBuffers, the signal stages, overlap states, phases, display-feed
//    slots and m_pSnapBuff (nobody else);
//  - the wave driver's callback threads: the two callbacks, which only queue and signal;
//  - play and record threads: PlayThread, RecordThread.
// They meet at the pool's queues (one lock), at the atomics below, at the wave driver (whose
// operations are safe from any thread), at the host (m_hostLock) and the display (m_displayLock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "dsp/BeepTone.h"
#include "dsp/MikeConf.h"
#include "dsp/Oscillator.h"
#include "dsp/Rates.h"
#include "dsp/SignalChain.h"
#include "dsp/SpectrumMeter.h"
#include "engine/BuffPool.h"
#include "engine/DisplayFeed.h"
#include "engine/EngineHost.h"
#include "engine/Event.h"
#include "platform/Wave.h"

class CFilter;

constexpr int kReadBuffers = 5;      ///< input buffers Read queues
constexpr std::size_t kFreshBufferReserve = 10;  ///< free buffers kept back from the input
constexpr int kEventWaitMs = 200;
constexpr int kEventThreadStopMs = 10000;
constexpr int kInitialBeepFreq = 150;
constexpr int kEndBeepFreq = 1100;

/// The processing cycle's signal to the processing thread: set after every input requeue.
extern CAutoEvent* g_hProcessEvent;

class Speaker;
/// The process's engine while it exists.
extern Speaker* g_pSpeaker;

class Speaker {
public:
    struct Deleter {
        void operator()(Speaker* speaker) const noexcept;
    };
    using Ptr = std::unique_ptr<Speaker, Deleter>;

    /// Builds the engine on the given wave devices: pool, parameters, plans, formats, tables,
    /// then WaveEventThread. nBeepFreq is the beep tone's first frequency.
    static Ptr Create(tessaly::IWaveDriver& driver, int nBeepFreq = kInitialBeepFreq);

    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    // ---- the windows around the engine ----
    /// Attaches the main dialog (nullptr detaches it). User-interface thread. Without a host
    /// the transport reads as idle, so file threads end, and no request reaches anybody.
    void SetHost(IEngineHost* host);
    /// Attaches the display window (nullptr detaches it). Once it returns, the engine no longer
    /// touches the previous display.
    void SetDisplay(IDisplayFeed* display);
    /// A thread that uses the engine was abandoned: the engine is not freed at the end.
    void KeepAliveAtExit() { m_bKeepAlive.store(true); }

    /// m_nTransport of the host (idle without one).
    int Transport() const;
    void SetTransport(int nTransport);
    /// m_bLoop of the host (off without one).
    bool Loop() const;

    // ---- sound-card streaming ----
    bool OpenSndIn(uint32_t nDevice);
    bool OpenSndOut(uint32_t nDevice);
    /// Queues the first input buffers and starts capture.
    void Read();
    bool CloseSndIn();
    bool CloseSndOut();

    // ---- processing cycle ----
    /// Carries everything captured since the last call through the receive or transmit chain
    /// to the output and the display. Processing thread.
    void ProcessBuffers(CFilter& band, CFilter& shifter);

    // ---- recording and playback ----
    /// Plays message-key file n (1..3), or path when n is 0. The caller has set the transport
    /// to playing.
    void PlayFile(int n, const std::string& path);
    /// Records into message-key file n (1..3), or path when n is 0. The caller has set the
    /// transport to recording.
    void RecordFile(int n, const std::string& path);
    /// Waits at most ms for play and record threads to end; false if one is still running.
    bool WaitFileThreads(int ms);

    // ---- engine parameters: written by the control surface, read by the cycle ----
    std::atomic<int> m_nAvgSamples{5};
    std::atomic<int> m_nShiftMode{0};
    std::atomic<int> m_nTxProc{0};
    std::atomic<bool> m_bShowInput{true};
    std::atomic<int> m_nWindow{1};
    std::atomic<int> m_bNoAvg{1};
    std::atomic<int> m_bLog{0};
    std::atomic<int> m_nDisplay{0};
    std::atomic<int> m_bMute{0};
    std::atomic<int> m_bNotcher{0};
    std::atomic<int> m_bAfc{0};
    std::atomic<int> m_bSnapReq{1};
    std::atomic<int> m_bDeconv{0};

    // ---- streaming state ----
    tessaly::WaveFormat m_wfxOut;
    tessaly::WaveFormat m_wfxIn;
    std::atomic<tessaly::HWAVEIN> m_hWaveIn{};
    std::atomic<tessaly::HWAVEOUT> m_hWaveOut{};
    std::atomic<int> m_bInStopped{1};
    std::atomic<int> m_bOutOpen{0};
    std::atomic<int> m_bRun{0};

    /// The speech processor's settings the transmit chain uses (the main dialog's m_pMikeConf;
    /// the engine's own default ones until it is set). Set while the processing thread is
    /// stopped; the object must outlive the engine's use of it.
    void SetMikeConf(const CMikeConf* conf) { m_pMikeConf.store(conf != nullptr ? conf : &m_mikeConf); }

    CBuffpool& Pool() { return *m_pPool; }
    tessaly::IWaveDriver& Driver() { return m_driver; }
    /// The spectrum measurement: slot 0 for the receive chain, slot 1 for the display.
    CSpectrumMeter m_meter;
    /// The beep tone (end of a played file, the recording-limit warning).
    CBeepTone m_beep;
    /// The shift oscillator OSC_SHIFT.
    COscillator m_oscShift;

protected:
    Speaker(tessaly::IWaveDriver& driver, int nBeepFreq);
    virtual ~Speaker();

private:
    friend class CSpeakerTestAccess;

    static void WaveInProc(uint32_t hDevice, uint32_t uMsg, uintptr_t dwInstance,
                           uintptr_t dwParam1, uintptr_t dwParam2);
    static void WaveOutProc(uint32_t hDevice, uint32_t uMsg, uintptr_t dwInstance,
                            uintptr_t dwParam1, uintptr_t dwParam2);
    void WaveEventThread();
    void RequeueInput();
    void ServiceOutput();
    /// Prepares and writes b to the output; on failure unprepares it and returns it to q_Pool.
    void WriteOutput(AudioBuff* b);
    /// Stops WaveEventThread, waiting at most ms; false when it had to be abandoned.
    bool StopEventThread(int ms);

    // Processing cycle steps (ProcessCycle.cpp), each calling the signal chain.
    // shiftMode: the receive shifter's mode for this block (off while a file plays).
    void ReceiveChain(AudioBuff* b, CFilter& band, CFilter& shifter, int shiftMode);
    void NoiseSnapshot(AudioBuff* b, CFilter& band);
    void TransmitChain(AudioBuff* b, CFilter& band, CFilter& shifter);
    void FeedDisplay(CDisplayFeed& feed, AudioBuff* b);
    void WriteProcessedOutput();

    // File threads (FileTransport.cpp).
    void PlayThread(std::string path);
    void RecordThread(std::string path);
    void NotifyPlayDone();
    void StartFileThread(void (Speaker::*body)(std::string), std::string path);
    void DrainTo(BuffQueue& from, BuffQueue& to);

    // The pool comes first: everything else may use it.
    std::unique_ptr<CBuffpool> m_pPool;
    tessaly::IWaveDriver& m_driver;

    // Host and display, each behind its own lock held only for one short call.
    mutable std::mutex m_hostLock;
    IEngineHost* m_pHost = nullptr;
    std::mutex m_displayLock;
    IDisplayFeed* m_pDisplay = nullptr;

    // Processing-cycle state (processing thread only).
    // The signal stages with their plans, work arrays, overlap states and shift phase; made
    // with the engine and destroyed before FFTW's planner state is released.
    std::unique_ptr<CSignalChain> m_chain;
    int m_nRxCount = 0;
    AudioBuff* m_pSnapBuff = nullptr;
    int m_nPrevTransport = kTransportIdle;
    CDisplayFeed m_feedIn;
    CDisplayFeed m_feedOut;
    CMikeConf m_mikeConf;
    std::atomic<const CMikeConf*> m_pMikeConf{&m_mikeConf};

    // Device-event thread.
    CEventPair m_events;  // input (first), output (second)
    CAutoEvent m_processEvent;
    std::thread m_eventThread;
    std::mutex m_endLock;  // guards the two end flags and the file-thread count
    std::condition_variable m_endCv;
    bool m_bEventThreadEnded = false;
    int m_nFileThreads = 0;
    std::atomic<bool> m_bKeepAlive{false};
};
