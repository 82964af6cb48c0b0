// CDeviceStreams: the engine's two wave devices. It opens them, arms the input with capture
// buffers, takes captured buffers back (RequeueInput), watches the open devices, restarts them
// after the program did not run for a while (a pause), reopens a stream that failed meanwhile,
// and closes them. The two device callbacks live here too: they only queue the buffer the
// device handed back and signal the device-event thread.
//
// Arming and closing each have one bounded helper that every path uses (ArmInput, CloseCard):
// arming tries a given number of buffers, closing a given number of times, and nothing waits
// on the user-interface thread while a lock is held.
//
// Threads:
//  - user-interface thread: OpenIn, OpenOut, StartCapture, CloseIn, CloseOut;
//  - the device-event thread (Speaker's): RequeueInput, Watch, ResumeAfterGap, Wait;
//  - the driver's callback threads: the two callbacks;
//  - any thread: the handles, OutOpen, Capturing, the failure, WakeOutput, Now.
// Opening, starting and closing (the control surface's calls and the recovery after a pause)
// run one at a time under m_streamLock; the recovery only tries it, and skips when it is taken.
// The handles and flags are atomics read by the other parts of the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/BuffPool.h"
#include "engine/EngineParams.h"
#include "engine/Transport.h"
#include "platform/sound/Wave.h"
#include "platform/threads/AutoEvent.h"

namespace tessaly {

constexpr int kReadBuffers = 5;  ///< input buffers Read queues
/// Input buffers queued on the low-latency path: its partitions are an eighth of a block, and
/// this many still hold 96 ms of capture.
constexpr int kReadPartitions = 12;
constexpr std::size_t kFreshBufferReserve = 10;  ///< free buffers kept back from the input
/// "On" with no captured block for this long means the input has stopped.
constexpr int kCaptureSilentMs = 1000;
/// The first block after "On" may take this much longer: a sound server starting a stream
/// took 1.3 s for it here.
constexpr int kFirstCaptureGraceMs = 2000;
/// The input holding no buffer this long while the pool has free ones is given fresh ones.
constexpr int kInputStarvedMs = 150;
/// A gap this long in the device-event thread's wake-ups is a pause: the streams are
/// restarted, what they captured around it is dropped, a recording keeps it as silence, and
/// sound flows again without a report.
constexpr int kPauseMs = 1000;
/// Longest silence a recording keeps for one pause: a recording never runs longer.
constexpr int64_t kMaxGapMs = 15 * 60 * 1000;

class CDeviceStreams {
  public:
    /// Milliseconds of the clock the device watch runs on.
    using Clock = int64_t (*)();
    /// Told (on the device-event thread) when a device has failed while "On", once per "On".
    using FailureSink = std::function<void(const std::string& text)>;

    CDeviceStreams(CBuffpool& pool, IWaveDriver& driver, const CEngineParams& params,
                   CTransport& transport, CAutoEvent& processEvent, FailureSink onFailure);
    CDeviceStreams(const CDeviceStreams&) = delete;
    CDeviceStreams& operator=(const CDeviceStreams&) = delete;

    // ---- the control surface's operations (user-interface thread) ----
    bool OpenIn(uint32_t nDevice);
    bool OpenOut(uint32_t nDevice);
    /// Queues the first input buffers and starts capture; from then on the devices are watched.
    void StartCapture();
    /// Stops and closes the input; its queued buffers come back to the device-event thread.
    void CloseIn();
    /// Stops and closes the output; its queued buffers come back to the device-event thread.
    void CloseOut();

    // ---- the device-event thread's work ----
    /// Waits at most ms for a device to hand a buffer back (the input wins when both did).
    CEventPair::Fired Wait(int ms) { return m_events.Wait(ms); }
    /// Takes every captured buffer back: full ones to q_In_rx, the rest to q_Pool, each
    /// replaced at the device by a fresh one while the pool can spare it.
    void RequeueInput();
    /// A failed stream or an input that has captured nothing for kCaptureSilentMs ends "On"
    /// with one report; an input that holds no buffer while the pool has recovered gets fresh
    /// ones.
    void Watch();
    /// After a gap of gapMs in the device-event thread's wake-ups: restarts the watchdog, and
    /// after a pause restarts (or reopens, if they failed meanwhile) the streams, dropping what
    /// they captured around it, and marks the pause for a recording.
    void ResumeAfterGap(int64_t gapMs);

    // ---- any thread ----
    HWAVEIN In() const { return m_hWaveIn.load(); }
    HWAVEOUT Out() const { return m_hWaveOut.load(); }
    bool InStopped() const { return m_bInStopped.load() != 0; }
    /// The output is open and takes buffers.
    bool OutOpen() const { return m_bOutOpen.load() != 0; }
    /// StartCapture started the input and CloseIn has not ended it.
    bool Capturing() const { return m_bCapturing.load(); }
    /// Wakes the device-event thread for the output (new file buffers to write).
    void WakeOutput() { m_events.SetSecond(); }
    const WaveFormat& OutputFormat() const { return m_wfxOut; }
    /// Why the devices failed while "On"; empty while they work. Cleared by StartCapture.
    std::string Failure() const;
    bool Failed() const { return m_bDeviceFailed.load(); }
    uint64_t Pauses() const { return m_nPauses.load(); }
    /// The device watch's clock; nullptr restores CLOCK_BOOTTIME, which also counts the time
    /// the machine slept. Set while the devices are closed.
    void SetClock(Clock clock);
    int64_t Now() const { return m_pClock.load()(); }

  private:
    static void WaveInProc(uint32_t hDevice, uint32_t uMsg, uintptr_t dwInstance,
                           uintptr_t dwParam1, uintptr_t dwParam2);
    static void WaveOutProc(uint32_t hDevice, uint32_t uMsg, uintptr_t dwInstance,
                            uintptr_t dwParam1, uintptr_t dwParam2);

    /// What arming the input came to.
    struct Armed {
        int nQueued = 0;              ///< buffers now at the device
        bool bPrepareFailed = false;  ///< a prepare failed (arming stopped there)
        bool bLastFailed = false;     ///< the last buffer tried could not be queued
    };
    /// Arms the input hIn with up to n fresh buffers while q_Pool holds more than reserve: each
    /// is prepared and added; one that cannot be prepared ends the arming, one that cannot be
    /// added goes back and the next is tried. Every buffer not queued is back in q_Pool.
    Armed ArmInput(HWAVEIN hIn, int n, std::size_t reserve);
    /// Bytes of each buffer queued at the input, and how many are kept queued.
    uint32_t InputBufferBytes() const;
    int InputBuffers() const;
    /// Takes back every buffer the input handed back, without using its audio.
    void DropCaptured(HWAVEIN hIn);
    /// Closes and opens the input or output again on the same device; null when that fails.
    /// Device-event thread, under m_streamLock.
    HWAVEIN ReopenIn(HWAVEIN hIn);
    HWAVEOUT ReopenOut(HWAVEOUT hOut);
    /// Why the input could not be started again, in the sound system's words where it has any.
    std::string FailureText(HWAVEIN hIn);
    /// Records the failure and tells the sink (once per "On").
    void ReportFailure(const std::string& text);
    /// The watchdog gives the input a fresh second from now.
    void RestartWatchdog();

    CBuffpool& m_pool;
    IWaveDriver& m_driver;
    const CEngineParams& m_params;
    CTransport& m_transport;
    CAutoEvent& m_processEvent;
    FailureSink m_onFailure;

    WaveFormat m_wfxOut;
    WaveFormat m_wfxIn;
    std::atomic<HWAVEIN> m_hWaveIn{};
    std::atomic<HWAVEOUT> m_hWaveOut{};
    std::atomic<int> m_bInStopped{1};
    std::atomic<int> m_bOutOpen{0};
    CEventPair m_events;  // input (first), output (second)

    std::atomic<Clock> m_pClock;
    std::mutex m_streamLock;
    std::atomic<uint32_t> m_nInDevice{0};  // the devices last opened, for reopening them
    std::atomic<uint32_t> m_nOutDevice{0};
    std::atomic<uint64_t> m_nPauses{0};
    std::atomic<bool> m_bCapturing{false};
    std::atomic<int> m_nInHeld{0};             // buffers queued at the input, not yet back
    std::atomic<int64_t> m_nLastCaptureMs{0};  // m_pClock, last full block (or StartCapture)
    int64_t m_nInEmptySinceMs = -1;            // device-event thread only
    std::atomic<bool> m_bDeviceFailed{false};
    mutable std::mutex m_failLock;  // m_strDeviceFailure
    std::string m_strDeviceFailure;
};

}  // namespace tessaly
