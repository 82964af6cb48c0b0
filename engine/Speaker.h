// Speaker: the audio engine, one per process.
//
// It owns the buffer pool (published as g_pBuffPool), the wave devices' side of the audio (open,
// start, the device callbacks, closing), the device-event thread WaveEventThread, the signal
// stages the processing cycle runs (the receive chain, the receive shifter, the speech processor
// and the noise snapshot, from dsp/), the spectrum measurement, the shift oscillator and the
// beep tone, the transport (CTransport, whether a file plays or a recording runs) and the play
// and record threads.
//
// Lifetime: built first thing in main (Speaker::Create) and destroyed last, when every window
// has gone. Destruction stops WaveEventThread (10000 ms at most) and waits for play and record
// threads; a thread that does not end in time is abandoned, never killed, and then the engine
// with its pool and everything that thread may touch is left alive rather than freed under it
// (the process is ending anyway). Other owners of threads that use the engine (the processing
// and display threads) report an abandoned thread with KeepAliveAtExit for the same reason.
//
// Its jobs are parts with one owner each, members of the engine:
//  - CDeviceStreams (DeviceStreams.h): the two devices, their callbacks, arming the input,
//    the watch, the recovery after a pause and closing;
//  - CProcessCycle (ProcessCycle.h): the processing cycle with the signal stages of dsp/, the
//    noise snapshot and the display feeds;
//  - COutputFeed (OutputFeed.h): the live output with its converter and steering, and the
//    output service;
//  - CFileTransport (FileTransport.h): the play and record threads and the beep tone;
//  - CHostLink (HostLink.h): the main dialog attached, and the hand-overs to it;
//  - CTransport: whether a file plays or a recording runs; CEngineParams: the parameters.
// Speaker itself runs WaveEventThread, which calls the device streams and the output service,
// and is the facade: the control surface reaches the engine only through its operations.
//
// Threads:
//  - user-interface thread: OpenSndIn/Out, Read, CloseSndIn/Out, PlayFile, RecordFile, SetHost,
//    SetDisplay, and the operations that set the engine parameters;
//  - WaveEventThread: RequeueInput, the watch and the output service (nobody else);
//  - processing thread: ProcessBuffers;
//  - the wave driver's callback threads: the two callbacks, which only queue and signal;
//  - play and record threads.
// They meet at the pool's queues (one lock), at the parameters and the parts' atomics, at the
// transport, at the wave driver (whose operations are safe from any thread), at the host link
// and the display (each behind its own lock). Where a buffer goes is never decided by
// re-reading the transport later: a buffer queued for a playback or a recording carries that
// operation's number and destination (AudioBuff::nOp, nDest), and the transport lets it onto a
// queue only while that operation runs. Every route that is done with a buffer hands it back
// with CBuffpool::Return.
//
// The path of a block (small buffers come from q_Pool, the display's windows from q_PoolBig):
//
//   input device callback      WaveInProc: queues the full buffer and signals, nothing else
//         | q_In_done
//         v
//   WaveEventThread            RequeueInput: a fresh buffer to the device; sets g_hProcessEvent
//         | q_In_rx
//         v
//   processing thread          ProcessBuffers
//         | q_fft  ----------> FeedDisplay (input side, or output side after the chain)
//         v                          | q_display
//   receive or transmit chain        v
//         | q_Out_mike         display thread (IDisplayFeed) -> window
//         v
//   FeedLiveOutput             resampled to kRateOut into fresh buffers -> waveOutWrite; the
//         |                    block itself -> q_write for the recording that runs, else q_Pool
//         v
//   output device callback     WaveOutProc
//         | q_temp
//         v
//   WaveEventThread            ServiceOutput: buffers back to q_Pool (a muted block of a
//                              recording that still runs: to q_write)
//
//   Recording: q_write -> RecordThread -> file. Playback: file -> PlayThread -> q_write ->
//   ServiceOutput -> output device. A beep (QueueBeep) enters at q_fft like a captured block.
//   q_write holds buffers of one operation at a time in order: those of an ended operation
//   are ahead of the next one's, and whoever meets them returns them to q_Pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dsp/Rates.h"
#include "dsp/SpectrumMeter.h"
#include "engine/BuffPool.h"
#include "engine/DeviceStreams.h"
#include "engine/EngineHost.h"
#include "engine/EngineParams.h"
#include "engine/EngineSettings.h"
#include "engine/FileTransport.h"
#include "engine/HostLink.h"
#include "engine/OutputFeed.h"
#include "engine/ProcessCycle.h"
#include "engine/Transport.h"
#include "platform/sound/Wave.h"
#include "platform/threads/AutoEvent.h"

namespace tessaly {

class CFilter;
struct BandEdges;
namespace test {
class CSpeakerTestAccess;  // the tests' look inside the engine
}  // namespace test

constexpr int kEventWaitMs = 200;
constexpr int kEventThreadStopMs = 10000;
/// The device-event thread wakes at least every kEventWaitMs. A gap in its own wake-ups this
/// long means the program did not run (the process was stopped, the machine slept, or the
/// desktop kept it from running): what the input did meanwhile says nothing of the device, so
/// the capture watchdog starts afresh (and after kPauseMs the streams restart).
constexpr int kStallMs = 500;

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
    static Ptr Create(IWaveDriver& driver, int nBeepFreq = kInitialBeepFreq);
    /// Ends the engine as its deleter does and tells whether it was freed. False when a thread
    /// that may still use it was abandoned: then the engine, and the wave driver it uses, must
    /// stay alive to the end of the process.
    static bool Shutdown(Ptr engine);

    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    // ---- the windows around the engine ----
    /// Attaches the main dialog (nullptr detaches it), on which the transport state shows as
    /// m_nTransport. User-interface thread. Detaching ends whatever plays or records, so file
    /// threads end, and no request reaches anybody.
    void SetHost(IEngineHost* host);
    /// Attaches the display window (nullptr detaches it). Once it returns, the engine no longer
    /// touches the previous display.
    void SetDisplay(IDisplayFeed* display) { m_pCycle->SetDisplay(display); }
    /// A thread that uses the engine was abandoned: the engine is not freed at the end.
    void KeepAliveAtExit() { m_bKeepAlive.store(true); }

    /// The transport state (kTransportPlaying, kTransportIdle, kTransportRecording). Any thread.
    int Transport() const { return m_transport.State(); }
    /// Ends whatever plays or records ("Stop", "On/Off" off, the recording limit). Any thread.
    void StopTransport() { m_transport.Stop(); }
    /// m_bLoop of the host (off without one).
    bool Loop() const { return m_host.Loop(); }

    /// Why the sound devices failed while "On" (an input or output stream ended on an error, the
    /// sound system stopped answering, or nothing was captured for a second); empty while they
    /// work. Cleared by the next Read. Any thread.
    std::string DeviceFailure() const { return m_streams.Failure(); }
    bool DeviceFailed() const { return m_streams.Failed(); }

    // ---- sound-card streaming ----
    bool OpenSndIn(uint32_t nDevice) { return m_streams.OpenIn(nDevice); }
    bool OpenSndOut(uint32_t nDevice) { return m_streams.OpenOut(nDevice); }
    /// Queues the first input buffers and starts capture.
    void Read() { m_streams.StartCapture(); }
    bool CloseSndIn();
    /// Closes the output; what waited for it (processed blocks, blocks not yet processed,
    /// writes of an ended operation) goes back to the pool.
    bool CloseSndOut();

    // ---- processing cycle ----
    /// Carries everything captured since the last call through the receive or transmit chain
    /// to the output and the display. Processing thread.
    void ProcessBuffers(CFilter& band, CFilter& shifter) {
        m_pCycle->ProcessBuffers(band, shifter);
    }

    // ---- recording and playback ----
    /// Plays message-key file n (1..3), or path when n is 0: ends whatever played or recorded,
    /// sets the transport to playing and starts the play thread, which ends only this playback.
    TransportToken PlayFile(int n, const std::string& path);
    /// Records into message-key file n (1..3), or path when n is 0, as PlayFile does.
    TransportToken RecordFile(int n, const std::string& path);
    /// Opens the file a recording goes into; by default the file is created with fopen. Tests
    /// and benchmarks give one whose writes stall. Set while no recording runs.
    using RecordOpener = CFileTransport::RecordOpener;
    void SetRecordOpener(RecordOpener open) { m_files.SetRecordOpener(open); }
    /// Waits at most ms for play and record threads to end; false if one is still running.
    bool WaitFileThreads(int ms) { return m_files.WaitThreads(ms); }

    /// The live audio's latency estimate and its dropouts and overruns since the devices were
    /// opened. Any thread.
    LiveAudioStats LiveStats() const { return m_output.LiveStats(); }

    // ---- engine parameters: the control surface's settings, read by the engine's threads ----
    /// The receive and display switches of the main dialog's controls. User-interface thread.
    /// The notcher's flag is stored before this returns: the caller then redesigns the band
    /// filter, and a mask the cycle decided before that loses against the new design.
    void SetReceiveOptions(const ReceiveSettings& options);
    ReceiveSettings GetReceiveOptions() const;
    /// Changes some of the receive options: change edits a copy of the current ones.
    template <class Change>
    void ChangeReceiveOptions(Change&& change) {
        ReceiveSettings options = GetReceiveOptions();
        change(options);
        SetReceiveOptions(options);
    }
    /// The "General setup" values (averaging, window, deconvolution, the low-latency path).
    void SetSetupValues(const SetupValues& values);
    SetupValues GetSetupValues() const;
    /// What a block goes through while the station transmits. User-interface thread.
    void SetTransmitProcessing(const TransmitSettings& settings);
    TransmitSettings GetTransmitProcessing() const;
    /// The receive shifter's mode (kShiftOff, kShiftDown, kShiftUp); ApplyShift sets it with the
    /// oscillator.
    void SetShiftMode(int nMode) { m_params.m_nShiftMode.store(nMode); }
    int ShiftMode() const { return m_params.m_nShiftMode.load(); }
    /// Asks for a new noise snapshot: the next receive block takes it.
    void RequestSnapshot() { m_params.m_bSnapReq.store(1); }
    /// The pool's queues, for the Debug box. Any thread.
    QueueDepths GetQueueDepths() const;

    /// The speech processor's settings the transmit chain uses (the main dialog's m_pMikeConf;
    /// the engine's own default ones until it is set). Set while the processing thread is
    /// stopped; the object must outlive the engine's use of it.
    void SetMikeConf(const CMikeConf* conf) { m_pCycle->SetMikeConf(conf); }

    IWaveDriver& Driver() { return m_driver; }

    /// Milliseconds of the clock the device watch runs on; by default CLOCK_BOOTTIME, which
    /// also counts the time the machine slept. Tests give one they can move on by hand. Set
    /// while the devices are closed.
    using EngineClock = CDeviceStreams::Clock;
    void SetClock(EngineClock clock) { m_streams.SetClock(clock); }
    /// Pauses the engine has come back from since it was made. Any thread.
    uint64_t Pauses() const { return m_streams.Pauses(); }

    // ---- beep, spectrum peaks and the display's measurement ----
    /// Sets the frequency of the beeps that follow (end of a played file, recording limit).
    void SetBeepFrequency(int nFreq) { m_files.SetBeepFrequency(nFreq); }
    /// Queues one block of the beep tone for the output, taken from the free pool and passed on
    /// like a captured block. False when the pool has no free buffer. Any thread.
    bool QueueBeep() { return m_files.QueueBeep(); }
    /// Peak frequency (Hz) and bin width (Hz) of the last measurement of slot 0 (the receive
    /// chain) or slot 1 (the display). Any thread.
    int PeakFrequency(int slot) const { return m_meter.PeakFrequency(slot); }
    float BinWidth(int slot) const { return m_meter.BinWidth(slot); }
    /// The receive peak (Hz) the last AFC request names. Any thread.
    int AfcPeak() const { return m_pCycle->AfcPeak(); }
    /// The meter the display window measures into (its slot 1, which "Max" and a click on the
    /// display read), and the engine's averaging and "log" settings it measures with.
    CSpectrumMeter& DisplayMeter() { return m_meter; }
    MeasureSettings DisplaySettings() const {
        return MeasureSettings{m_params.m_nAvgSamples.load(), m_params.m_bNoAvg.load() != 0,
                               m_params.m_bLog.load() != 0, false};
    }

  protected:
    Speaker(IWaveDriver& driver, int nBeepFreq);
    virtual ~Speaker();

  private:
    friend class test::CSpeakerTestAccess;
    // Builds the shift oscillator as the shift control sets it.
    friend bool ApplyShift(Speaker& speaker, CFilter& band, const BandEdges& unshifted, int shift,
                           bool bShift, bool bShiftFilter);

    /// Stops the engine's threads and frees it unless one of them had to be abandoned.
    static bool End(Speaker* speaker) noexcept;
    /// Waits for the devices and serves them: captured buffers back to the input and on to the
    /// processing thread, played ones back to the pool, the watch, the recovery after a pause.
    void WaveEventThread();
    /// Stops WaveEventThread, waiting at most ms; false when it had to be abandoned.
    bool StopEventThread(int ms);
    /// A device failed while "On": whatever plays or records ends and the host is told.
    void OnDeviceFailure(const std::string& text);

    // The spectrum measurement: slot 0 for the receive chain, slot 1 for the display.
    CSpectrumMeter m_meter;
    // The shift oscillator OSC_SHIFT, rebuilt by the shift control.
    COscillator m_oscShift;

    // The pool comes first: everything else may use it.
    std::unique_ptr<CBuffpool> m_pPool;
    IWaveDriver& m_driver;
    CEngineParams m_params;
    CHostLink m_host;
    // Whether a file plays or a recording runs: written through its operations only.
    CTransport m_transport;
    CAutoEvent m_processEvent;

    CDeviceStreams m_streams;
    COutputFeed m_output;
    // Made with the engine and destroyed before FFTW's planner state is released.
    std::unique_ptr<CProcessCycle> m_pCycle;
    CFileTransport m_files;

    // Device-event thread.
    std::thread m_eventThread;
    std::atomic<int> m_bRun{0};
    std::mutex m_endLock;  // guards the end flag
    std::condition_variable m_endCv;
    bool m_bEventThreadEnded = false;
    std::atomic<bool> m_bKeepAlive{false};
};

}  // namespace tessaly
