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
// Threads and ownership:
//  - user-interface thread: OpenSndIn/Out, Read, CloseSndIn/Out, PlayFile, RecordFile, SetHost,
//    SetDisplay, and writes of the engine parameters;
//  - WaveEventThread: RequeueInput and ServiceOutput (nobody else);
//  - processing thread: ProcessBuffers, the signal stages, overlap states, phases, display-feed
//    slots and m_pSnapBuff (nobody else);
//  - the wave driver's callback threads: the two callbacks, which only queue and signal;
//  - play and record threads: PlayThread, RecordThread.
// They meet at the pool's queues (one lock), at the atomics below, at the transport, at the wave
// driver (whose operations are safe from any thread), at the host (m_hostLock) and the display
// (m_displayLock). Where a buffer goes is never decided by re-reading the transport later: a
// buffer queued for a playback or a recording carries that operation's number and destination
// (AudioBuff::nOp, nDest), and the transport lets it onto a queue only while that operation runs.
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
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "dsp/BeepTone.h"
#include "dsp/BlockGather.h"
#include "dsp/Convolution.h"
#include "dsp/DataPass.h"
#include "dsp/FftPlan.h"
#include "dsp/MikeConf.h"
#include "dsp/Oscillator.h"
#include "dsp/Rates.h"
#include "dsp/SignalChain.h"
#include "dsp/SpectrumMeter.h"
#include "engine/BuffPool.h"
#include "engine/DisplayFeed.h"
#include "engine/DriftResampler.h"
#include "engine/EngineHost.h"
#include "engine/Event.h"
#include "engine/Transport.h"
#include "platform/sound/Wave.h"
#include "platform/threads/AutoEvent.h"

namespace tessaly {

class CFilter;
struct BandEdges;
namespace test {
class CSpeakerTestAccess;  // the tests' look inside the engine
}  // namespace test

constexpr int kReadBuffers = 5;  ///< input buffers Read queues
/// Input buffers queued on the low-latency path: its partitions are an eighth of a block, and
/// this many still hold 96 ms of capture.
constexpr int kReadPartitions = 12;
constexpr std::size_t kFreshBufferReserve = 10;  ///< free buffers kept back from the input
constexpr int kEventWaitMs = 200;
constexpr int kEventThreadStopMs = 10000;
constexpr int kInitialBeepFreq = 150;
constexpr int kEndBeepFreq = 1100;
/// "On" with no captured block for this long means the input has stopped.
constexpr int kCaptureSilentMs = 1000;
/// The first block after "On" may take this much longer: a sound server starting a stream
/// took 1.3 s for it here.
constexpr int kFirstCaptureGraceMs = 2000;
/// The input holding no buffer this long while the pool has free ones is given fresh ones.
constexpr int kInputStarvedMs = 150;
/// The device-event thread wakes at least every kEventWaitMs. A gap in its own wake-ups this
/// long means the program did not run (the process was stopped, the machine slept, or the
/// desktop kept it from running): what the input did meanwhile says nothing of the device, so
/// the capture watchdog starts afresh.
constexpr int kStallMs = 500;
/// A gap this long is a pause: the streams are restarted, what they captured around it is
/// dropped, a recording keeps it as silence, and sound flows again without a report.
constexpr int kPauseMs = 1000;
/// Longest silence a recording keeps for one pause: a recording never runs longer.
constexpr int64_t kMaxGapMs = 15 * 60 * 1000;
/// Samples (at the output rate) the live output queue should still hold when the next processed
/// block arrives: enough to ride out the jitter of the block's arrival and the output's host
/// period, and no more, since every sample here is heard as delay.
constexpr uint32_t kOutputWorkingDepth = 80;  // 10 ms
/// Samples of file playback kept queued at the output: three file buffers.
constexpr uint64_t kPlayWorkingDepth = 3 * kBlockSamples;

/// What the operator may want to know of the live audio since "On".
struct LiveAudioStats {
    int nLatencyMs = 0;            ///< capture to output, current estimate (0 while off)
    uint64_t nOutputDropouts = 0;  ///< the output ran dry or the sound system ran late
    uint64_t nInputOverruns = 0;   ///< captured audio lost for want of a buffer, or late
};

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
    void SetDisplay(IDisplayFeed* display);
    /// A thread that uses the engine was abandoned: the engine is not freed at the end.
    void KeepAliveAtExit() { m_bKeepAlive.store(true); }

    /// The transport state (kTransportPlaying, kTransportIdle, kTransportRecording). Any thread.
    int Transport() const { return m_transport.State(); }
    /// Ends whatever plays or records ("Stop", "On/Off" off, the recording limit). Any thread.
    void StopTransport() { m_transport.Stop(); }
    /// m_bLoop of the host (off without one).
    bool Loop() const;

    /// Why the sound devices failed while "On" (an input or output stream ended on an error, the
    /// sound system stopped answering, or nothing was captured for a second); empty while they
    /// work. Cleared by the next Read. Any thread.
    std::string DeviceFailure() const;
    bool DeviceFailed() const { return m_bDeviceFailed.load(); }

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
    /// Plays message-key file n (1..3), or path when n is 0: ends whatever played or recorded,
    /// sets the transport to playing and starts the play thread, which ends only this playback.
    TransportToken PlayFile(int n, const std::string& path);
    /// Records into message-key file n (1..3), or path when n is 0, as PlayFile does.
    TransportToken RecordFile(int n, const std::string& path);
    /// Opens the file a recording goes into; by default the file is created with fopen. Tests
    /// and benchmarks give one whose writes stall. Set while no recording runs.
    using RecordOpener = std::FILE* (*)(const std::string& path);
    void SetRecordOpener(RecordOpener open) { m_pRecordOpener.store(open); }
    /// Waits at most ms for play and record threads to end; false if one is still running.
    bool WaitFileThreads(int ms);

    /// The live audio's latency estimate and its dropouts and overruns since the devices were
    /// opened. Any thread.
    LiveAudioStats LiveStats() const;

    // ---- engine parameters: written by the control surface, read by the cycle ----
    std::atomic<int> m_nAvgSamples{5};
    std::atomic<int> m_nShiftMode{0};
    std::atomic<int> m_nTxProc{0};
    /// Transmitting in a data mode of the rig: the input passes at its level, unprocessed
    /// (before the speech processor and the receive chain).
    std::atomic<int> m_bTxData{0};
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
    /// Noise reduction on receive: its depth in dB (6..20), 0 while "NR" is off.
    std::atomic<int> m_nNrDepth{0};
    /// Low latency: capture comes in partitions (64 samples) and the receive band filter runs
    /// on them (CSignalChain::ReceiveLowLatency); the measurements, the noise snapshot, the
    /// display and the transmit chain still get whole blocks. Read by the cycle per block and
    /// by the input for each buffer it queues; devices opened while it is set are asked for
    /// periods of a partition. Noise reduction does not run on this path.
    std::atomic<int> m_bLowLatency{0};

    // ---- streaming state ----
    WaveFormat m_wfxOut;
    WaveFormat m_wfxIn;
    std::atomic<HWAVEIN> m_hWaveIn{};
    std::atomic<HWAVEOUT> m_hWaveOut{};
    std::atomic<int> m_bInStopped{1};
    std::atomic<int> m_bOutOpen{0};
    std::atomic<int> m_bRun{0};

    /// The speech processor's settings the transmit chain uses (the main dialog's m_pMikeConf;
    /// the engine's own default ones until it is set). Set while the processing thread is
    /// stopped; the object must outlive the engine's use of it.
    void SetMikeConf(const CMikeConf* conf) {
        m_pMikeConf.store(conf != nullptr ? conf : &m_mikeConf);
    }

    IWaveDriver& Driver() { return m_driver; }

    /// Milliseconds of the clock the device watch runs on; by default CLOCK_BOOTTIME, which
    /// also counts the time the machine slept. Tests give one they can move on by hand. Set
    /// while the devices are closed.
    using EngineClock = int64_t (*)();
    void SetClock(EngineClock clock);
    /// Pauses the engine has come back from since it was made. Any thread.
    uint64_t Pauses() const { return m_nPauses.load(); }

    // ---- beep, spectrum peaks and the display's measurement ----
    /// Sets the frequency of the beeps that follow (end of a played file, recording limit).
    void SetBeepFrequency(int nFreq) { m_beep.SetToneFrequency(nFreq); }
    /// Queues one block of the beep tone for the output, taken from the free pool and passed on
    /// like a captured block. False when the pool has no free buffer. Any thread.
    bool QueueBeep();
    /// Peak frequency (Hz) and bin width (Hz) of the last measurement of slot 0 (the receive
    /// chain) or slot 1 (the display). Any thread.
    int PeakFrequency(int slot) const { return m_meter.PeakFrequency(slot); }
    float BinWidth(int slot) const { return m_meter.BinWidth(slot); }
    /// The meter the display window measures into (its slot 1, which "Max" and a click on the
    /// display read), and the engine's averaging and "log" settings it measures with.
    CSpectrumMeter& DisplayMeter() { return m_meter; }
    MeasureSettings DisplaySettings() const {
        return MeasureSettings{m_nAvgSamples.load(), m_bNoAvg.load() != 0, m_bLog.load() != 0,
                               false};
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

    static void WaveInProc(uint32_t hDevice, uint32_t uMsg, uintptr_t dwInstance,
                           uintptr_t dwParam1, uintptr_t dwParam2);
    static void WaveOutProc(uint32_t hDevice, uint32_t uMsg, uintptr_t dwInstance,
                            uintptr_t dwParam1, uintptr_t dwParam2);
    void WaveEventThread();
    void RequeueInput();
    /// Queues up to n fresh buffers at the input, keeping kFreshBufferReserve free; returns how
    /// many it queued. WaveEventThread and Read.
    int SupplyInput(int n);
    /// WaveEventThread's look at the open devices: a failed stream or an input that has
    /// captured nothing for kCaptureSilentMs ends "On" with one report; an input that holds no
    /// buffer while the pool has recovered gets fresh ones.
    void WatchDevices();
    /// Records the failure, stops the transport and tells the host (once per "On").
    void ReportDeviceFailure(const std::string& text);
    /// WaveEventThread, after a gap of gapMs in its wake-ups: restarts the watchdog, and after a
    /// pause restarts (or reopens, if they failed meanwhile) the streams, dropping what they
    /// captured around it, and marks the pause for a recording.
    void ResumeAfterGap(int64_t gapMs);
    /// Takes back every buffer the input handed back, without using its audio. WaveEventThread.
    void DropCaptured(HWAVEIN hIn);
    /// Closes and opens the input or output again on the same device; null when that fails.
    /// WaveEventThread, under m_streamLock.
    HWAVEIN ReopenIn(HWAVEIN hIn);
    HWAVEOUT ReopenOut(HWAVEOUT hOut);
    /// Why the input could not be started again, in the sound system's words where it has any.
    std::string FailureText(HWAVEIN hIn);
    int64_t Now() const { return m_pClock.load()(); }
    void ServiceOutput();
    /// Whether the front buffer of q_write is one the output takes: a file buffer (written to
    /// the device while its playback runs) or one of an operation that has ended (which goes to
    /// q_Pool). A recording's buffers stay for the record thread.
    bool OutputTakes(const AudioBuff* b) const;
    /// Whether a file buffer taken from q_write goes to the device: while its playback runs,
    /// and, the user having stopped it, while nothing else has begun: the rest of a stopped
    /// file (up to the buffers the play thread keeps ahead) still plays out after the output's
    /// reset, in order.
    bool PlaysFileBuffer(const AudioBuff* b) const;
    /// Writes the next file buffers of q_write to the output while it holds fewer than
    /// kPlayWorkingDepth samples. WaveEventThread only, so none overtakes another.
    void WriteFileBuffers();
    /// Returns to q_Pool every buffer at the front of q_write whose operation has ended.
    void DropEndedWrites();
    /// Prepares and writes b to the output; on failure unprepares it and returns it to q_Pool.
    void WriteOutput(AudioBuff* b);
    /// Stops WaveEventThread, waiting at most ms; false when it had to be abandoned.
    bool StopEventThread(int ms);

    // Processing cycle steps (ProcessCycle.cpp), each calling the signal chain.
    // shiftMode: the receive shifter's mode for this block (off while a file plays).
    void ReceiveChain(AudioBuff* b, CFilter& band, CFilter& shifter, int shiftMode);
    void NoiseSnapshot(AudioBuff* b, CFilter& band);
    /// Takes the snapshot from a whole block while one is requested.
    void TakeSnapshot(std::span<const int16_t> samples, CFilter& band);
    void TransmitChain(AudioBuff* b, CFilter& band, CFilter& shifter);
    void FeedDisplay(CDisplayFeed& feed, AudioBuff* b);
    /// A display window is finished: the display is told (if one is attached).
    void WakeDisplay();
    /// The display feeds take whole blocks: on the low-latency path a partition is gathered
    /// first (gather is the side's own).
    void FeedDisplayGathered(CDisplayFeed& feed, CBlockGather& gather, AudioBuff* b);
    /// Transmit on the low-latency path: partitions gather into whole blocks for the speech
    /// processor; each whole block goes on to the output. The partitions go back to q_Pool.
    void TransmitGathered(AudioBuff* b, CFilter& band, CFilter& shifter);
    /// Bytes of each buffer queued at the input, and how many are kept queued.
    uint32_t InputBufferBytes() const;
    int InputBuffers() const;

    // The live output (OutputFeed.cpp).
    void WriteProcessedOutput();
    /// Converts a processed block to the output's rate, steered by the output queue's depth,
    /// and writes it; the block itself goes to q_write for the recording that runs, else to
    /// q_Pool.
    void FeedLiveOutput(AudioBuff* b);
    /// b to q_write for the recording that runs, else back to q_Pool.
    void QueueForRecording(AudioBuff* b);

    // File threads (FileTransport.cpp).
    struct PlayRun;  // one playback's file, end marker and progress
    void PlayThread(TransportToken play, const std::string& path);
    /// The play thread's steps: the first buffers of the file, which the output service writes
    /// at once; the rest of it, kept queued a few buffers ahead while the playback runs; the
    /// wait for the end marker to come back. Each returns false once the playback has ended.
    bool PlayPrime(PlayRun& run);
    bool PlayFeed(PlayRun& run);
    bool PlayOut(PlayRun& run);
    /// Queues file buffers on q_write up to kPlayQueueBuffers; at the end of the file (not
    /// looping) the end marker follows the last one.
    void FillPlayQueue(PlayRun& run);
    void RecordThread(TransportToken record, const std::string& path);
    void NotifyPlayDone();
    TransportToken StartFileThread(void (Speaker::*body)(TransportToken, const std::string&),
                                   int nState, std::string path);
    void DrainTo(BuffQueue& from, BuffQueue& to);

    // The spectrum measurement: slot 0 for the receive chain, slot 1 for the display.
    CSpectrumMeter m_meter;
    // The beep tone (end of a played file, the recording-limit warning).
    CBeepTone m_beep;
    // The shift oscillator OSC_SHIFT, rebuilt by the shift control.
    COscillator m_oscShift;

    // The pool comes first: everything else may use it.
    std::unique_ptr<CBuffpool> m_pPool;
    IWaveDriver& m_driver;

    // Host and display, each behind its own lock held only for one short call.
    mutable std::mutex m_hostLock;
    IEngineHost* m_pHost = nullptr;
    std::mutex m_displayLock;
    IDisplayFeed* m_pDisplay = nullptr;

    // Whether a file plays or a recording runs: written through its operations only.
    CTransport m_transport;

    // Processing-cycle state (processing thread only).
    // The signal stages with their plans, work arrays, overlap states and shift phase; made
    // with the engine and destroyed before FFTW's planner state is released.
    std::unique_ptr<CSignalChain> m_pChain;
    CDataPass m_dataPass;  ///< the transmit pass of data modes
    int m_nRxCount = 0;
    AudioBuff* m_pSnapBuff = nullptr;
    bool m_bPlayedLast = false;  // a file played during the last cycle
    CDisplayFeed m_feedIn;
    CDisplayFeed m_feedOut;
    // Whole blocks gathered from partitions on the low-latency path: the display's two sides,
    // the noise snapshot and the transmit chain. Cleared whenever the path is switched.
    CBlockGather m_gatherIn;
    CBlockGather m_gatherOut;
    CBlockGather m_gatherSnap;
    CBlockGather m_gatherTx;
    bool m_bLowLatencyCycle = false;         // the mode the last cycle ran in
    int m_nFilterDelay = kBlockSamples / 2;  // samples the last block's filter delays it
    CMikeConf m_mikeConf;
    std::atomic<const CMikeConf*> m_pMikeConf{&m_mikeConf};

    // The live output's converter and steering (processing thread only).
    CDriftResampler m_resampler{kRateIn, kRateOut};
    CDepthSteer m_steer{kOutputWorkingDepth};
    HWAVEOUT m_hFedOut{};     // the device the steering knows
    uint64_t m_nFedGaps = 0;  // its gap count at the last block
    std::array<int16_t, 3 * kBlockSamples> m_outScratch{};
    std::atomic<int> m_nLatencyMs{0};

    // Device-event thread.
    CEventPair m_events;  // input (first), output (second)
    CAutoEvent m_processEvent;
    std::thread m_eventThread;
    std::mutex m_endLock;  // guards the two end flags and the file-thread count
    std::condition_variable m_endCv;
    bool m_bEventThreadEnded = false;
    int m_nFileThreads = 0;
    std::atomic<bool> m_bKeepAlive{false};
    std::atomic<RecordOpener> m_pRecordOpener{nullptr};
    std::atomic<uint32_t> m_nEndMarkOp{0};  // the playback whose end marker came back last

    // Watching the devices while "On".
    std::atomic<EngineClock> m_pClock;
    // Opening, starting and closing the devices: the control surface's calls and the recovery
    // after a pause, one at a time (the recovery only tries, and skips when it is taken).
    std::mutex m_streamLock;
    std::atomic<uint32_t> m_nInDevice{0};  // the devices last opened, for reopening them
    std::atomic<uint32_t> m_nOutDevice{0};
    std::atomic<uint64_t> m_nPauses{0};
    std::atomic<bool> m_bCapturing{false};     // Read started the input; CloseSndIn ends it
    std::atomic<int> m_nInHeld{0};             // buffers queued at the input, not yet back
    std::atomic<int64_t> m_nLastCaptureMs{0};  // m_pClock, last full block (or Read)
    int64_t m_nInEmptySinceMs = -1;            // WaveEventThread only
    std::atomic<bool> m_bDeviceFailed{false};
    mutable std::mutex m_failLock;  // m_strDeviceFailure
    std::string m_strDeviceFailure;
    // Lets a failure report posted to the user-interface thread find out whether the engine
    // still exists when it runs.
    std::shared_ptr<std::atomic<Speaker*>> m_pAlive;
};

}  // namespace tessaly
