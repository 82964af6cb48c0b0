/*
 * Takes the caller's buffers through one open sound device and back. Queue puts a header in
 * m_pending, the clock side (Capture, Play or PlayQueued) fills or drains it as m_pCurrent, Finish
 * moves it to m_done, and DeliverPending passes it to the callback. Operations are serialised by
 * m_lock, which the clock side does not take; ReturnAll may therefore touch the buffers only once
 * the clock has been stopped or cut off. Starting, stopping and releasing the clock run on a
 * helper thread with a time limit, and a call that exceeds it fails the device for good.
 */
#include "platform/sound/WaveDevice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <utility>
#include <vector>

namespace tessaly {
namespace {
// One text per thread, so a text set on a helper thread has to be carried over to the caller by
// hand, as StartClockBounded does.
thread_local std::string t_errorDetail;
}  // namespace

void SetWaveErrorDetail(std::string detail) { t_errorDetail = std::move(detail); }
std::string WaveErrorDetail() { return t_errorDetail; }

CWaveDevice::CWaveDevice(WaveDir dir, const WaveFormat& format) : m_dir(dir), m_format(format) {}

CWaveDevice::~CWaveDevice() { StopCallbackThread(); }

void CWaveDevice::Bind(uint32_t handle, WaveCallback callback, uintptr_t instance, bool threaded) {
    m_handle = handle;
    m_callback = callback;
    m_instance = instance;
    m_bThreaded = threaded;
    // Started last, so the new thread finds the handle, callback and instance already set.
    if (threaded) m_thread = std::thread([this] { CallbackThread(); });
}

// An output's clock runs from opening, so it plays silence before the first write; an input's
// clock waits for Start.
MMRESULT CWaveDevice::Open() {
    std::lock_guard lock(m_lock);
    if (m_dir == WaveDir::In) return MMSYSERR_NOERROR;
    const MMRESULT r = StartClockBounded();
    m_bClockRunning = r == MMSYSERR_NOERROR;
    return r;
}

MMRESULT CWaveDevice::Prepare(WaveHeader* hdr) {
    std::lock_guard lock(m_lock);
    if (m_bClosed) return MMSYSERR_INVALHANDLE;
    if (hdr == nullptr || hdr->lpData == nullptr) return MMSYSERR_INVALPARAM;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // Asked before the flag changes, so a failed prepare leaves the header as it was.
    if (const MMRESULT r = Fault(WaveOp::Prepare)) return r;
    hdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevice::Unprepare(WaveHeader* hdr) {
    std::lock_guard lock(m_lock);
    if (m_bClosed) return MMSYSERR_INVALHANDLE;
    if (hdr == nullptr) return MMSYSERR_INVALPARAM;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (const MMRESULT r = Fault(WaveOp::Unprepare)) return r;
    hdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevice::Queue(WaveHeader* hdr) {
    std::lock_guard lock(m_lock);
    if (m_bClosed) return MMSYSERR_INVALHANDLE;
    if (hdr == nullptr || hdr->lpData == nullptr) return MMSYSERR_INVALPARAM;
    if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // m_nQueued falls only after a buffer's callback has returned, so this limit covers m_pending,
    // m_pCurrent and m_done together and neither ring can overflow. A buffer still counts while
    // its own callback runs.
    if (m_nQueued.load() >= kRing) return MMSYSERR_NOMEM;
    if (const MMRESULT r = Fault(WaveOp::Queue)) return r;
    // The flags and counts are set before the push, because the clock may take and finish the
    // buffer as soon as it is in the ring.
    hdr->dwFlags = (hdr->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (m_dir == WaveDir::In) hdr->dwBytesRecorded = 0;
    // Only whole 16-bit samples count: a length of 321 bytes counts as 320. ReturnAll and
    // PlayGated round the same way, so the queued and consumed totals meet again.
    if (m_dir == WaveDir::Out) m_nBytesQueued.fetch_add(hdr->dwBufferLength & ~1u);
    m_nQueued.fetch_add(1);
    m_pending.Push(hdr);  // cannot be full: fewer than kRing buffers are queued
    if (m_dir == WaveDir::Out) Queued();
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevice::Start() {
    std::lock_guard lock(m_lock);
    if (m_bClosed) return MMSYSERR_INVALHANDLE;
    if (m_dir != WaveDir::In) return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = Fault(WaveOp::Start)) return r;
    if (m_bStarted) return MMSYSERR_NOERROR;
    const MMRESULT r = StartClockBounded();
    if (r != MMSYSERR_NOERROR) return r;
    m_bClockRunning = m_bStarted = true;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevice::Stop() {
    uint64_t target = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_bClosed || m_dir != WaveDir::In) return MMSYSERR_INVALHANDLE;
        if (m_bClockRunning) StopClockBounded();
        m_bClockRunning = m_bStarted = false;
        // Only the partly filled buffer goes back; those in m_pending stay for the next Start.
        ReturnAll(true);
        target = m_nReturned.load();
    }
    // Waits without m_lock, so that a callback which calls an operation of this device can finish.
    WaitDelivered(target);
    return MMSYSERR_NOERROR;
}

// The clock keeps running while paused: PlayGated gives silence and takes nothing from the queue,
// so playing resumes at the same sample.
MMRESULT CWaveDevice::Pause() {
    std::lock_guard lock(m_lock);
    if (m_bClosed || m_dir != WaveDir::Out) return MMSYSERR_INVALHANDLE;
    m_bPaused.store(true);
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevice::Restart() {
    std::lock_guard lock(m_lock);
    if (m_bClosed || m_dir != WaveDir::Out) return MMSYSERR_INVALHANDLE;
    m_bPaused.store(false);
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevice::Reset() {
    uint64_t target = 0;
    MMRESULT result = MMSYSERR_NOERROR;
    {
        std::lock_guard lock(m_lock);
        if (m_bClosed) return MMSYSERR_INVALHANDLE;
        const bool wasRunning = m_bClockRunning;
        if (wasRunning) StopClockBounded();
        m_bClockRunning = false;
        BeforeReturnAll();
        ReturnAll(false);
        // Forgets that audio was playing, so the silence before the next write is not counted as
        // an underrun.
        m_bPrimed = m_bInGap = false;
        if (m_dir == WaveDir::In) {
            m_bStarted = false;
        } else if (wasRunning) {
            // An output keeps playing after a reset: later writes are heard.
            result = StartClockBounded();
            m_bClockRunning = result == MMSYSERR_NOERROR;
        }
        // Read after ReturnAll and still under the lock, so the wait covers every buffer handed
        // back here but none queued later.
        target = m_nReturned.load();
    }
    WaitDelivered(target);
    return result;
}

// Closing with buffers queued takes more than one call: the first returns them and answers
// WAVERR_STILLPLAYING, and a later one closes once their callbacks have returned and m_nQueued is
// zero.
MMRESULT CWaveDevice::Close() {
    bool closed = false;
    {
        std::lock_guard lock(m_lock);
        if (m_bClosed) return MMSYSERR_INVALHANDLE;
        if (m_nQueued.load() > 0) {
            // Hand back what the card still holds instead of waiting for it to play or fill:
            // a stalled card must not keep the caller's retry loop going for ever.
            if (m_bClockRunning) StopClockBounded();
            m_bClockRunning = m_bStarted = false;
            ReturnAll(false);
        } else {
            if (m_bClockRunning) StopClockBounded();
            m_bClockRunning = m_bStarted = false;
            ReleaseClockBounded();
            m_bClosed = closed = true;
        }
    }
    if (!closed) {
        if (!m_bThreaded) DeliverPending();
        m_wake.Set();
        return WAVERR_STILLPLAYING;
    }
    StopCallbackThread();
    return MMSYSERR_NOERROR;
}

// Ends the device whatever is queued, where Close would refuse; buffers still in m_pending are not
// handed back. The clock is released only if Close has not already done so.
void CWaveDevice::Halt() {
    {
        std::lock_guard lock(m_lock);
        if (m_bClockRunning) StopClockBounded();
        m_bClockRunning = m_bStarted = false;
        if (!m_bClosed) ReleaseClockBounded();
        m_bClosed = true;
    }
    // Joined without m_lock, since a callback in progress may be waiting for that lock.
    StopCallbackThread();
}

bool CWaveDevice::Failed(std::string* detail) const {
    if (!m_bFailed.load()) return false;
    if (detail != nullptr) {
        std::lock_guard lock(m_failLock);
        *detail = m_strFailure;
    }
    return true;
}

// The first reason stays; later ones are ignored. The text is stored before the flag, so whoever
// sees the flag finds the text.
void CWaveDevice::MarkFailed(const std::string& detail) {
    std::lock_guard lock(m_failLock);
    if (m_bFailed.load()) return;
    m_strFailure = detail;
    m_bFailed.store(true);
}

bool CWaveDevice::EnterClock() noexcept {
    // Paired with CutOffClock: either the cut-off sees this call counted and waits for it, or
    // this call sees the cut-off and leaves the buffers alone.
    m_nInClock.fetch_add(1);
    // The increment and this load need their sequentially consistent order: with a weaker one,
    // this call and CutOffClock could each miss the other's write, and both would use the buffers.
    if (!m_bClockCutOff.load()) return true;
    m_nInClock.fetch_sub(1);
    return false;
}

void CWaveDevice::CutOffClock() noexcept {
    m_bClockCutOff.store(true);
    // A Capture or Play already inside copies at most one period and never waits.
    while (m_nInClock.load() != 0) std::this_thread::yield();
}

// Runs call on a helper thread and waits at most kClockCallMs; false means it was refused or did
// not finish in time. Callers hold m_lock during the wait, so a StartClock, StopClock or
// ReleaseClock that took m_lock would run into the limit.
bool CWaveDevice::BoundedClockCall(const std::function<void()>& call) {
    // After one timeout further calls are refused at once, so a later Reset or Close does not wait
    // the limit again.
    if (m_bClockCutOff.load()) return false;
    const std::shared_ptr<CWaveDevice> self = weak_from_this().lock();
    if (!self) {
        call();  // the device is being destroyed: nobody else can be waiting for it
        return true;
    }
    struct CallState {
        std::mutex lock;
        std::condition_variable done;
        bool bDone = false;
    };
    // Shared with the helper, which may still write to it after this function has given up and
    // returned.
    auto state = std::make_shared<CallState>();
    // The helper keeps the device alive: an abandoned call may still return into it later.
    std::thread([state, self, call] {
        call();
        {
            std::lock_guard lock(state->lock);
            state->bDone = true;
        }
        state->done.notify_all();
    }).detach();
    std::unique_lock lock(state->lock);
    if (state->done.wait_for(lock, std::chrono::milliseconds(kClockCallMs),
                             [&] { return state->bDone; })) {
        return true;
    }
    lock.unlock();
    // Must come before returning: the caller goes on to ReturnAll although the clock may still be
    // running, and only the cut-off keeps the two apart.
    CutOffClock();
    MarkFailed("the sound system did not answer");
    // The sound system may still call into this device one day (a stream it never let go of):
    // the device is kept for the rest of the process.
    static std::mutex s_keptLock;
    // Held through a pointer that is never deleted, so the destruction of statics at exit does not
    // destroy the kept devices.
    static std::vector<std::shared_ptr<CWaveDevice>>* s_kept = nullptr;
    std::lock_guard keep(s_keptLock);
    if (s_kept == nullptr) s_kept = new std::vector<std::shared_ptr<CWaveDevice>>;
    s_kept->push_back(self);
    return false;
}

MMRESULT CWaveDevice::StartClockBounded() {
    // A device whose stream has already failed is never started again: a sound system that has
    // gone away may never return from a start.
    if (m_bFailed.load()) {
        SetWaveErrorDetail(FailureDetail());
        return MMSYSERR_ERROR;
    }
    // On the heap because an abandoned call may store its result long after this function has
    // returned.
    auto result = std::make_shared<std::pair<MMRESULT, std::string>>(MMSYSERR_ERROR, "");
    if (!BoundedClockCall([this, result] {
            result->first = StartClock();
            // Read on the helper thread, where StartClock left its text; the caller then stores it
            // as its own.
            result->second = WaveErrorDetail();
        })) {
        SetWaveErrorDetail(FailureDetail());
        return MMSYSERR_ERROR;
    }
    SetWaveErrorDetail(result->second);
    return result->first;
}

// The result can be ignored: whether the clock stopped or was cut off, it no longer touches the
// buffers.
void CWaveDevice::StopClockBounded() noexcept {
    BoundedClockCall([this] { StopClock(); });
}

void CWaveDevice::ReleaseClockBounded() noexcept {
    BoundedClockCall([this] { ReleaseClock(); });
}

std::string CWaveDevice::FailureDetail() const {
    std::lock_guard lock(m_failLock);
    return m_strFailure;
}

// The lock keeps callbacks one at a time and in queue order when several threads deliver, as they
// may without a callback thread.
void CWaveDevice::DeliverPending() {
    std::lock_guard lock(m_deliverLock);
    const uint32_t msg = m_dir == WaveDir::In ? WIM_DATA : WOM_DONE;
    while (WaveHeader* hdr = m_done.Pop()) {
        if (m_callback != nullptr) {
            m_callback(m_handle, msg, m_instance, reinterpret_cast<uintptr_t>(hdr), 0);
        }
        // Counted down only after the callback, so Close cannot succeed while one is running. hdr
        // is not read again here, as its owner may already have reused or freed it.
        m_nQueued.fetch_sub(1);
        m_nDelivered.fetch_add(1);
    }
}

void CWaveDevice::Finish(WaveHeader* hdr) noexcept {
    // The flags must be final before the push, since the callback may get the header immediately
    // afterwards.
    hdr->dwFlags = (hdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    m_done.Push(hdr);  // cannot be full: at most kRing buffers are queued
    m_nReturned.fetch_add(1, std::memory_order_release);
    m_wake.Set();
}

// The clock must be stopped or cut off first. The current buffer goes before the pending ones,
// which keeps the order of queueing.
void CWaveDevice::ReturnAll(bool partialOnly) {
    if (m_pCurrent != nullptr) {
        const bool hasData = m_dir == WaveDir::In ? m_pCurrent->dwBytesRecorded > 0 : true;
        if (!partialOnly || hasData) {
            if (m_dir == WaveDir::Out) {
                const uint32_t size = m_pCurrent->dwBufferLength & ~1u;
                // Counts the unplayed rest as consumed: with 200 of 640 bytes played it adds 440,
                // so the total matches what Queue added.
                m_nBytesConsumed.fetch_add(size - std::min(m_nOffset, size));
            }
            Finish(m_pCurrent);
            m_pCurrent = nullptr;
            m_nOffset = 0;
        }
    }
    if (partialOnly) return;
    while (WaveHeader* hdr = m_pending.Pop()) {
        if (m_dir == WaveDir::Out) m_nBytesConsumed.fetch_add(hdr->dwBufferLength & ~1u);
        Finish(hdr);
    }
}

uint64_t CWaveDevice::QueuedSamples() const noexcept {
    // Consumed first: it never passes queued, so the difference is never negative.
    const uint64_t consumed = m_nBytesConsumed.load(std::memory_order_acquire);
    const uint64_t queued = m_nBytesQueued.load(std::memory_order_acquire);
    // Bytes to samples: 1280 queued and 400 consumed leave 440 samples.
    return queued > consumed ? (queued - consumed) / 2 : 0;
}

void CWaveDevice::NoteHostXrun() noexcept {
    // Reset leaves m_bFlowed set, unlike m_bPrimed, so late runs still count after a reset.
    if (m_bFlowed.load(std::memory_order_relaxed)) {
        m_nHostXruns.fetch_add(1, std::memory_order_relaxed);
    }
}

// For a host that plays on from its own buffer through PlayQueued, which counts no underruns
// itself. A gap counts once, until PlayGated delivers samples and clears m_bInGap.
void CWaveDevice::NoteHostGap() noexcept {
    if (!EnterClock()) return;
    if (m_bPrimed && !m_bInGap) m_nUnderruns.fetch_add(1, std::memory_order_relaxed);
    m_bInGap = m_bPrimed;
    LeaveClock();
}

void CWaveDevice::WaitDelivered(uint64_t target) {
    if (!m_bThreaded) {
        DeliverPending();
        return;
    }
    // The callback thread normally delivers within a millisecond; the bound only matters when
    // the owner's callback is stuck, and then the caller must not be stuck with it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Both counts are running totals: with 10 buffers returned earlier and 3 now, the target is
    // 13, and the wait ends once 13 callbacks have returned.
    while (m_nDelivered.load() < target && std::chrono::steady_clock::now() < until) {
        m_wake.Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CWaveDevice::CallbackThread() {
    while (!m_bStopThread.load()) {
        m_wake.Wait(100);
        DeliverPending();
    }
}

// May be called repeatedly: after the first join, or without a callback thread, there is nothing
// to join.
void CWaveDevice::StopCallbackThread() {
    m_bStopThread.store(true);
    m_wake.Set();
    if (!m_thread.joinable()) return;
    // A thread cannot join itself, which would happen when the callback closes the device.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

void CWaveDevice::Capture(const int16_t* in, std::size_t n) noexcept {
    if (!EnterClock()) return;
    CaptureGated(in, n);
    LeaveClock();
}

// Fills all of out even when cut off; the result counts only samples taken from buffers.
std::size_t CWaveDevice::Play(int16_t* out, std::size_t n) noexcept {
    if (!EnterClock()) {
        std::fill(out, out + n, int16_t{0});
        return 0;
    }
    const std::size_t played = PlayGated(out, n, true);
    LeaveClock();
    return played;
}

// Returns how many samples were written; out beyond that count is left untouched.
std::size_t CWaveDevice::PlayQueued(int16_t* out, std::size_t n) noexcept {
    if (!EnterClock()) return 0;
    const std::size_t played = PlayGated(out, n, false);
    LeaveClock();
    return played;
}

// One period may span buffers: 512 samples into 640-byte buffers fill the first with 320 and put
// 192 in the second, which stays current for the next call.
void CWaveDevice::CaptureGated(const int16_t* in, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n) {
        if (m_pCurrent == nullptr) {
            m_pCurrent = m_pending.Pop();
            if (m_pCurrent == nullptr) {
                m_nDropped.fetch_add(n - i, std::memory_order_relaxed);
                // Counts a stretch of dropped capture once, however many periods it lasts;
                // m_nDropped counts its samples.
                if (!m_bDropping) m_nOverruns.fetch_add(1, std::memory_order_relaxed);
                m_bDropping = true;
                return;
            }
        }
        m_bDropping = false;
        m_bFlowed.store(true, std::memory_order_relaxed);
        WaveHeader* hdr = m_pCurrent;
        const uint32_t size = hdr->dwBufferLength & ~1u;
        // Limited to size, because the header is the caller's memory and a larger value would make
        // size - have wrap around.
        const uint32_t have = std::min(hdr->dwBytesRecorded, size);
        const std::size_t k = std::min<std::size_t>((size - have) / 2, n - i);
        std::memcpy(hdr->lpData + have, in + i, k * 2);
        hdr->dwBytesRecorded = have + static_cast<uint32_t>(k * 2);
        i += k;
        // Also true for a buffer of size zero, which goes back at once so that the loop moves on.
        if (hdr->dwBytesRecorded >= size) {
            Finish(hdr);
            m_pCurrent = nullptr;
        }
    }
}

std::size_t CWaveDevice::PlayGated(int16_t* out, std::size_t n, bool fillSilence) noexcept {
    if (m_bPaused.load(std::memory_order_relaxed)) {
        std::fill(out, out + n, int16_t{0});
        // PlayQueued reports the pause's silence as n samples to play, whereas Play reports none
        // from the queue.
        return fillSilence ? 0 : n;
    }
    std::size_t i = 0;
    while (i < n) {
        if (m_pCurrent == nullptr) {
            m_pCurrent = m_pending.Pop();
            m_nOffset = 0;
            if (m_pCurrent == nullptr) break;
        }
        WaveHeader* hdr = m_pCurrent;
        const uint32_t size = hdr->dwBufferLength & ~1u;
        if (size == 0) m_bPrimed = false;  // deliberate silence (muted) is no underrun
        const std::size_t k = std::min<std::size_t>((size - std::min(m_nOffset, size)) / 2, n - i);
        std::memcpy(out + i, hdr->lpData + m_nOffset, k * 2);
        m_nOffset += static_cast<uint32_t>(k * 2);
        // Released for the acquire in QueuedSamples, which other threads may call while this runs.
        m_nBytesConsumed.fetch_add(k * 2, std::memory_order_release);
        if (k > 0) {
            i += k;
            m_bPrimed = true;
            m_bFlowed.store(true, std::memory_order_relaxed);
            m_bInGap = false;
        }
        if (m_nOffset >= size) {
            Finish(hdr);
            m_pCurrent = nullptr;
            m_nOffset = 0;
        }
    }
    // Until a buffer has played (since opening, a reset or deliberate silence) the sound system
    // holds nothing to play on from: it gets silence, as from Play.
    if (i < n && !fillSilence && !m_bPrimed) {
        std::fill(out + i, out + n, int16_t{0});
        return n;
    }
    const std::size_t played = i;
    // With 320 samples queued for a period of 512, 192 are silence and one underrun is counted; an
    // empty period after it adds 512 samples but no further underrun. PlayQueued skips this and
    // returns the short count.
    if (i < n && fillSilence) {
        std::fill(out + i, out + n, int16_t{0});
        if (m_bPrimed) {
            if (!m_bInGap) m_nUnderruns.fetch_add(1, std::memory_order_relaxed);
            m_bInGap = true;
            m_nUnderrunSamples.fetch_add(n - i, std::memory_order_relaxed);
        }
    }
    return played;
}

}  // namespace tessaly
