// The queueing core shared by every wave driver: one open device with its queued buffers, the
// real-time fill/drain code, and the thread that hands finished buffers back to the owner.
//
// Threads: the driver's operations call the public members below under this device's lock
// (m_lock), from any thread. The sound card's real-time path (Capture/Play, called by the derived
// class's clock) never takes that lock: buffers reach it through a lock-free single-producer ring
// (producers serialised by m_lock) and leave it through another (the clock produces, the callback
// thread consumes). While the clock is stopped, the operations themselves take the clock's side
// of both rings; StopClock's guarantee that no Capture/Play runs after it returns (PortAudio
// joins its callback thread; the simulated clock is joined or locked) is what makes that safe.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sound/Wave.h"
#include "platform/threads/AutoEvent.h"

namespace tessaly {

enum class WaveDir { In, Out };

/// Keeps the sound system's own text for the failure being reported on the calling thread;
/// IWaveDriver::LastErrorDetail gives it back.
void SetWaveErrorDetail(std::string detail);
std::string WaveErrorDetail();

/// The operations a simulated device can be told to fail.
enum class WaveOp { Open, Prepare, Unprepare, Queue, Start };

/// A fixed ring of pointers for exactly one producer and one consumer at a time; never blocks,
/// never allocates.
template <class T, std::size_t N>
class CSpscRing {
  public:
    bool Push(T* item) noexcept {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail - m_head.load(std::memory_order_acquire) == N) return false;
        m_items[tail % N] = item;
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }
    T* Pop() noexcept {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire)) return nullptr;
        T* item = m_items[head % N];
        m_head.store(head + 1, std::memory_order_release);
        return item;
    }

  private:
    std::array<T*, N> m_items{};
    std::atomic<std::size_t> m_head{0};
    std::atomic<std::size_t> m_tail{0};
};

class CWaveDevice : public std::enable_shared_from_this<CWaveDevice> {
  public:
    CWaveDevice(WaveDir dir, const WaveFormat& format);
    virtual ~CWaveDevice();
    CWaveDevice(const CWaveDevice&) = delete;
    CWaveDevice& operator=(const CWaveDevice&) = delete;

    /// Sets the owner's callback. With threaded set, a callback thread of this device delivers
    /// finished buffers; otherwise DeliverPending must be called (the simulated step mode).
    void Bind(uint32_t handle, WaveCallback callback, uintptr_t instance, bool threaded);
    /// Completes opening: an output starts playing (silence) at once.
    MMRESULT Open();

    MMRESULT Prepare(WaveHeader* hdr);
    MMRESULT Unprepare(WaveHeader* hdr);
    MMRESULT Queue(WaveHeader* hdr);
    MMRESULT Start();
    MMRESULT Stop();
    MMRESULT Pause();
    MMRESULT Restart();
    MMRESULT Reset();
    /// WAVERR_STILLPLAYING while buffers are queued or not yet handed back; buffers still queued
    /// at the device are then handed back at once, so closing can never wait on a stalled card.
    MMRESULT Close();

    /// Stops the device for good without handing anything back (its driver is going away).
    void Halt();

    /// Whether the device has failed for good: its stream ended on an error, or starting or
    /// stopping its clock did not return in time. detail (if given) gets the reason. A failed
    /// device moves no more samples and never calls into its sound system again, except to
    /// close what it can; its buffers still come back through reset and close.
    bool Failed(std::string* detail = nullptr) const;

    WaveDir Dir() const { return m_dir; }
    const WaveFormat& Format() const { return m_format; }
    uint64_t UnderrunSamples() const { return m_nUnderrunSamples.load(std::memory_order_relaxed); }
    uint64_t Underruns() const { return m_nUnderruns.load(std::memory_order_relaxed); }
    uint64_t DroppedSamples() const { return m_nDropped.load(std::memory_order_relaxed); }
    /// Input: stretches of capture dropped for want of a queued buffer.
    uint64_t Overruns() const { return m_nOverruns.load(std::memory_order_relaxed); }
    /// Times the sound system itself ran late (an output underflow or an input overflow it
    /// reported), whatever the queue held.
    uint64_t HostXruns() const { return m_nHostXruns.load(std::memory_order_relaxed); }
    /// Output: samples written and not yet played (the device's own queue).
    uint64_t QueuedSamples() const noexcept;
    /// Seconds of audio the sound system holds between the queue and the card.
    virtual double HostLatency() const { return 0.0; }
    /// Output: samples the sound system holds beyond the part it is about to play, which it
    /// plays on from when the queue runs short (a device that tops its buffer up through
    /// PlayQueued); 0 for a device that plays silence the moment the queue is empty.
    virtual uint64_t HostSpareSamples() const { return 0; }

    /// Calls the owner's callback for every buffer handed back so far, in order.
    void DeliverPending();

  protected:
    /// Real-time input: stores n captured samples into the queued buffers in order.
    void Capture(const int16_t* in, std::size_t n) noexcept;
    /// Real-time output: fills n samples from the queued buffers in order, silence where there
    /// is none. Returns how many samples came from buffers.
    std::size_t Play(int16_t* out, std::size_t n) noexcept;
    /// Real-time output into a sound system that keeps a buffer of its own: takes up to n
    /// samples from the queued buffers in order and nothing else; what the queue lacks now the
    /// sound system plays on from what it holds. Returns how many samples it gave. While paused,
    /// and until a buffer has played (the sound system holds nothing yet), it gives n samples,
    /// silence where the queue has none, as Play does.
    std::size_t PlayQueued(int16_t* out, std::size_t n) noexcept;
    /// Real-time: the sound system reports it ran late. Counted only once audio has flowed.
    void NoteHostXrun() noexcept;
    /// Real-time: a sound system fed through PlayQueued ran out of what it held and played a
    /// gap. Counted as the queue running dry (Underruns), once a buffer has played.
    void NoteHostGap() noexcept;
    /// Real-time: how long (in samples) the sound system's gap lasted, once it is over.
    void NoteHostGapLength(uint64_t samples) noexcept {
        m_nUnderrunSamples.fetch_add(samples, std::memory_order_relaxed);
    }
    /// Output: runs after a buffer was queued, under m_lock, so that a sound system left waiting
    /// for samples (PlayQueued gave it less than it asked for) can be told at once.
    virtual void Queued() noexcept {}

    /// Makes the clock call Capture/Play. Called under m_lock, through a bounded call: a sound
    /// system that does not return in time leaves the device failed (and this call abandoned).
    virtual MMRESULT StartClock() = 0;
    /// Stops the clock; once it returns no Capture/Play runs. Under m_lock, bounded as above.
    virtual void StopClock() noexcept = 0;
    /// Releases the clock's resources at close, after StopClock. Under m_lock, bounded as above;
    /// never called once the device has failed by a time-out.
    virtual void ReleaseClock() noexcept {}
    /// A simulated failure for op (0 for none).
    virtual MMRESULT Fault(WaveOp) { return MMSYSERR_NOERROR; }
    /// Runs just before a reset hands the buffers back, clock stopped, under m_lock.
    virtual void BeforeReturnAll() {}

    /// Ends the callback thread. Derived destructors call it after stopping their clock.
    void StopCallbackThread();
    /// Records that the device has failed for good (first reason kept). Any thread.
    void MarkFailed(const std::string& detail);
    /// Longest a clock operation may take before the device is given up (milliseconds).
    static constexpr int kClockCallMs = 500;
    /// True once a clock operation timed out: the device no longer heeds its clock.
    bool ClockCutOff() const { return m_bClockCutOff.load(); }

  private:
    /// Runs a clock operation on a helper thread and waits at most kClockCallMs for it. On a
    /// time-out the clock is cut off (no Capture/Play touches a buffer again), the device is
    /// failed, and the helper is left to finish whenever the sound system lets it. False then.
    bool BoundedClockCall(const std::function<void()>& call);
    MMRESULT StartClockBounded();
    void StopClockBounded() noexcept;
    void ReleaseClockBounded() noexcept;
    /// The clock's entry gate: Capture and Play do nothing once the clock is cut off.
    bool EnterClock() noexcept;
    void LeaveClock() noexcept { m_nInClock.fetch_sub(1); }
    void CutOffClock() noexcept;
    std::string FailureDetail() const;
    void CaptureGated(const int16_t* in, std::size_t n) noexcept;
    std::size_t PlayGated(int16_t* out, std::size_t n, bool fillSilence) noexcept;

    void Finish(WaveHeader* hdr) noexcept;
    /// Hands back the buffer being filled or played and every queued one. Clock stopped.
    void ReturnAll(bool partialOnly);
    void WaitDelivered(uint64_t target);
    void CallbackThread();

    static constexpr std::size_t kRing = 64;  // more than all the buffers of the program

    const WaveDir m_dir;
    const WaveFormat m_format;
    uint32_t m_handle = 0;
    WaveCallback m_callback = nullptr;
    uintptr_t m_instance = 0;
    bool m_bThreaded = false;

    std::mutex m_lock;             // serialises the operations; never taken by the clock
    bool m_bClockRunning = false;  // under m_lock
    bool m_bStarted = false;       // input capturing, under m_lock
    bool m_bClosed = false;        // under m_lock

    CSpscRing<WaveHeader, kRing> m_pending;  // queued, not yet reached by the clock
    CSpscRing<WaveHeader, kRing> m_done;     // handed back, callback not yet called
    std::atomic<uint64_t> m_nQueued{0};      // queued and not yet delivered
    std::atomic<uint64_t> m_nReturned{0};    // pushed to m_done, ever
    std::atomic<uint64_t> m_nDelivered{0};   // callbacks made, ever

    // Owned by the clock (or by an operation while the clock is stopped).
    WaveHeader* m_pCurrent = nullptr;
    uint32_t m_nOffset = 0;  // bytes of m_pCurrent already played
    bool m_bPrimed = false;  // output: a buffer has played since opening or the last reset
    bool m_bInGap = false;   // output: playing silence after a buffer ran out
    // Input: the last capture found no buffer.
    bool m_bDropping = false;

    std::atomic<bool> m_bPaused{false};
    std::atomic<uint64_t> m_nUnderrunSamples{0};
    std::atomic<uint64_t> m_nUnderruns{0};
    std::atomic<uint64_t> m_nDropped{0};
    std::atomic<uint64_t> m_nOverruns{0};
    std::atomic<uint64_t> m_nHostXruns{0};
    // Output bytes ever queued, and ever played or handed back unplayed: their difference is
    // the queue's depth. Queue adds under m_lock; the clock (or an operation with the clock
    // stopped) consumes.
    std::atomic<uint64_t> m_nBytesQueued{0};
    std::atomic<uint64_t> m_nBytesConsumed{0};
    std::atomic<bool> m_bFlowed{false};  // a buffer has been filled or played since opening

    std::atomic<int> m_nInClock{0};           // Capture/Play calls running now
    std::atomic<bool> m_bClockCutOff{false};  // a clock call timed out: the clock is ignored
    std::atomic<bool> m_bFailed{false};
    mutable std::mutex m_failLock;  // m_strFailure
    std::string m_strFailure;

    std::mutex m_deliverLock;  // one deliverer at a time (callback thread, or step and reset)
    CAutoEvent m_wake;
    std::atomic<bool> m_bStopThread{false};
    std::thread m_thread;
};

}  // namespace tessaly
