#include "engine/DeviceStreams.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "dsp/PartitionedConvolver.h"
#include "dsp/Rates.h"
#include "platform/threads/MessageBox.h"

namespace tessaly {
namespace {

constexpr uint32_t kHeaderSize = sizeof(WaveHeader);
// Closing a card: how often it is asked while it answers "still playing", and the wait between
// the tries. The reopening after a pause is in more of a hurry.
constexpr int kCloseTries = 50;
constexpr int kCloseWaitMs = 100;
constexpr int kReopenTries = 10;
constexpr int kReopenWaitMs = 20;
// How long closing the input waits for the device to hand its queued buffers back.
constexpr int kInputHandBackMs = 200;
// How long closing the output lets the processing thread see it closed, and the device take
// its pause and its reset.
constexpr int kOutputSettleMs = 100;
constexpr int kOutputResetMs = 200;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The monotonic clock that goes on while the machine sleeps (CLOCK_MONOTONIC stops then), so a
// suspend shows as a gap like a stopped process does.
int64_t BootTimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

WaveFormat PcmFormat(uint32_t rate) {
    WaveFormat f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = rate * 2;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    f.cbSize = 0;
    return f;
}

AudioBuff* BuffOf(uintptr_t header) {
    auto* hdr = reinterpret_cast<WaveHeader*>(header);
    return reinterpret_cast<AudioBuff*>(hdr->dwUser);
}

// Closes a card: close() until it no longer answers "still playing", at most tries times, with
// again() (a further reset, where one helps) and a wait of waitMs before each retry. True once
// it closed. The caller holds no lock across it, unless it runs on the device-event thread.
template <class Close, class Again>
bool CloseCard(Close close, Again again, int tries, int waitMs) {
    for (int i = 0; i < tries; ++i) {
        if (close() != WAVERR_STILLPLAYING) return true;
        again();
        SleepMs(waitMs);
    }
    return false;
}

}  // namespace

CDeviceStreams::CDeviceStreams(CBuffpool& pool, IWaveDriver& driver, const CEngineParams& params,
                               CTransport& transport, CAutoEvent& processEvent,
                               FailureSink onFailure)
    : m_pool(pool),
      m_driver(driver),
      m_params(params),
      m_transport(transport),
      m_processEvent(processEvent),
      m_onFailure(std::move(onFailure)),
      m_wfxOut(PcmFormat(kRateOut)),
      m_wfxIn(PcmFormat(kRateIn)),
      m_pClock(&BootTimeMs) {}

void CDeviceStreams::SetClock(Clock clock) {
    m_pClock.store(clock != nullptr ? clock : &BootTimeMs);
}

std::string CDeviceStreams::Failure() const {
    std::lock_guard guard(m_failLock);
    return m_strDeviceFailure;
}

// ---- device callbacks ----------------------------------------------------------------------

void CDeviceStreams::WaveInProc(uint32_t, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                                uintptr_t) {
    if (uMsg != WIM_DATA) return;
    auto* self = reinterpret_cast<CDeviceStreams*>(dwInstance);
    self->m_pool.q_In_done.push_back(BuffOf(dwParam1));
    self->m_events.SetFirst();
}

void CDeviceStreams::WaveOutProc(uint32_t, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                                 uintptr_t) {
    if (uMsg != WOM_DONE) return;
    auto* self = reinterpret_cast<CDeviceStreams*>(dwInstance);
    AudioBuff* b = BuffOf(dwParam1);
    // On the low-latency path a played partition of live output only goes back to the pool: it
    // waits for the device-event thread's next wake-up (the next captured partition, a partition
    // later at most) instead of waking that thread once more for every partition played.
    const bool later = b->nMark == kMarkLiveOutput && self->m_params.m_bLowLatency.load() != 0 &&
                       self->m_bCapturing.load() && self->m_bOutOpen.load() != 0;
    self->m_pool.q_temp.push_back(b);  // the event thread owns b from here
    if (!later) self->m_events.SetSecond();
}

// ---- arming the input ----------------------------------------------------------------------

uint32_t CDeviceStreams::InputBufferBytes() const {
    return m_params.m_bLowLatency.load() != 0 ? static_cast<uint32_t>(2 * kPartition) : kSmallBytes;
}

int CDeviceStreams::InputBuffers() const {
    return m_params.m_bLowLatency.load() != 0 ? kReadPartitions : kReadBuffers;
}

CDeviceStreams::Armed CDeviceStreams::ArmInput(HWAVEIN hIn, int n, std::size_t reserve) {
    Armed armed;
    for (int i = 0; i < n && m_bInStopped.load() == 0 && m_pool.q_Pool.size() > reserve; ++i) {
        AudioBuff* b = m_pool.q_Pool.TakeFront();
        if (b == nullptr) break;
        b->hdr.dwBufferLength = InputBufferBytes();
        b->hdr.dwFlags = 0;
        b->hdr.dwLoops = 0;
        b->Untag();
        if (m_driver.waveInPrepareHeader(hIn, &b->hdr, kHeaderSize) != MMSYSERR_NOERROR) {
            m_driver.waveInUnprepareHeader(hIn, &b->hdr, kHeaderSize);
            m_pool.Return(b);
            armed.bPrepareFailed = true;
            armed.bLastFailed = true;
            break;
        }
        m_nInHeld.fetch_add(1);  // counted before the device can hand it back
        if (m_driver.waveInAddBuffer(hIn, &b->hdr, kHeaderSize) != MMSYSERR_NOERROR) {
            m_nInHeld.fetch_sub(1);
            m_driver.waveInUnprepareHeader(hIn, &b->hdr, kHeaderSize);
            m_pool.Return(b);
            armed.bLastFailed = true;
            continue;
        }
        armed.bLastFailed = false;
        ++armed.nQueued;
    }
    return armed;
}

void CDeviceStreams::RequeueInput() {
    if (m_bInStopped.load() != 0) SleepMs(100);
    while (AudioBuff* b = m_pool.q_In_done.TakeFront()) {
        m_nInHeld.fetch_sub(1);
        const HWAVEIN hIn = m_hWaveIn.load();
        WaveHeader& h = b->hdr;
        const bool done = (h.dwFlags & WHDR_DONE) && (h.dwFlags & WHDR_PREPARED);
        if (!done || m_driver.waveInUnprepareHeader(hIn, &h, kHeaderSize) != MMSYSERR_NOERROR) {
            m_pool.Return(b);
            continue;
        }
        if (h.dwBytesRecorded == h.dwBufferLength) {
            h.dwBufferLength = h.dwBytesRecorded;
            m_pool.q_In_rx.push_back(b);
            m_nLastCaptureMs.store(Now());
        } else {
            m_pool.Return(b);  // partial, as a reset returns it
        }
        ArmInput(hIn, 1, kFreshBufferReserve);
    }
}

void CDeviceStreams::DropCaptured(HWAVEIN hIn) {
    while (AudioBuff* b = m_pool.q_In_done.TakeFront()) {
        m_nInHeld.fetch_sub(1);
        m_driver.waveInUnprepareHeader(hIn, &b->hdr, kHeaderSize);
        m_pool.Return(b);
    }
}

// ---- watching the devices ------------------------------------------------------------------

void CDeviceStreams::Watch() {
    if (!m_bCapturing.load() || m_bDeviceFailed.load()) {
        m_nInEmptySinceMs = -1;
        return;
    }
    std::string detail;
    if (m_driver.DeviceFailed(m_hWaveIn.load(), &detail)) {
        ReportFailure("Sound input device failed: " + detail);
        return;
    }
    if (const HWAVEOUT hOut = m_hWaveOut.load();
        hOut != HWAVEOUT{} && m_driver.DeviceFailed(hOut, &detail)) {
        ReportFailure("Sound output device failed: " + detail);
        return;
    }
    const int64_t now = Now();
    // An input left without buffers (the pool ran low while it handed its last ones back) never
    // asks for more by itself: it is given fresh ones once the pool has recovered.
    if (m_nInHeld.load() > 0) {
        m_nInEmptySinceMs = -1;
    } else if (m_nInEmptySinceMs < 0) {
        m_nInEmptySinceMs = now;
    } else if (now - m_nInEmptySinceMs >= kInputStarvedMs &&
               ArmInput(m_hWaveIn.load(), InputBuffers(), kFreshBufferReserve).nQueued > 0) {
        m_nInEmptySinceMs = -1;
    }
    if (now - m_nLastCaptureMs.load() >= kCaptureSilentMs) {
        ReportFailure("Sound input device failed: nothing was captured for a second");
    }
}

void CDeviceStreams::ReportFailure(const std::string& text) {
    if (m_bDeviceFailed.exchange(true)) return;
    {
        std::lock_guard guard(m_failLock);
        m_strDeviceFailure = text;
    }
    if (m_onFailure) m_onFailure(text);
}

void CDeviceStreams::RestartWatchdog() {
    const int64_t from = Now();
    int64_t last = m_nLastCaptureMs.load();
    while (last < from && !m_nLastCaptureMs.compare_exchange_weak(last, from)) {
    }
}

// ---- coming back from a pause --------------------------------------------------------------

void CDeviceStreams::ResumeAfterGap(int64_t gapMs) {
    if (!m_bCapturing.load() || m_bDeviceFailed.load()) return;
    // Whatever the input did while the program did not run, the watchdog gives it a fresh second.
    if (gapMs < kPauseMs) {
        RestartWatchdog();
        return;
    }
    // "On/Off" changing the devices right now has the last word.
    std::unique_lock streams(m_streamLock, std::try_to_lock);
    if (!streams.owns_lock() || !m_bCapturing.load()) {
        RestartWatchdog();
        return;
    }
    const int64_t lastCapture = m_nLastCaptureMs.load();
    m_nPauses.fetch_add(1);

    // The input: what it holds was captured around the pause (a partial block from before it,
    // the backlog the sound system kept meanwhile) and would arrive late; it is dropped and
    // capture starts afresh, on a new stream if the old one was lost.
    HWAVEIN hIn = m_hWaveIn.load();
    m_driver.waveInReset(hIn);
    DropCaptured(hIn);
    if (const TransportToken record = m_transport.Current(); record.nState == kTransportRecording) {
        // The recording keeps the stretch from the last block it has to the restart as silence.
        if (AudioBuff* gap = m_pool.q_Pool.TakeFront()) {
            const int64_t silentMs = std::clamp<int64_t>(Now() - lastCapture, 0, kMaxGapMs);
            gap->nMark = kMarkGap;
            gap->nOp = record.nOp;
            gap->nDest = kDestFile;
            gap->nGapSamples = static_cast<uint64_t>(silentMs) * kRateIn / 1000;
            gap->hdr.dwBufferLength = 0;
            m_pool.q_In_rx.push_back(gap);
            m_processEvent.Set();
        }
    }
    const auto startIn = [this](HWAVEIN h) {
        if (h == HWAVEIN{} || m_driver.DeviceFailed(h)) return false;
        // None while the pool is low: the watch supplies them later.
        ArmInput(h, kReadBuffers, kFreshBufferReserve);
        return m_driver.waveInStart(h) == MMSYSERR_NOERROR;
    };
    if (!startIn(hIn) && !startIn(ReopenIn(hIn))) {
        ReportFailure("Sound input device failed: " + FailureText(m_hWaveIn.load()));
        return;
    }

    // The output: live output queued before the pause would be heard late, so it goes; a file
    // that plays goes on where it was.
    if (const HWAVEOUT hOut = m_hWaveOut.load(); hOut != HWAVEOUT{}) {
        if (m_transport.State() != kTransportPlaying) m_driver.waveOutReset(hOut);
        if (m_driver.DeviceFailed(hOut) && ReopenOut(hOut) == HWAVEOUT{}) {
            const std::string detail = m_driver.LastErrorDetail();
            ReportFailure("Sound output device failed: " +
                          (detail.empty() ? "it could not be opened again" : detail));
            return;
        }
    }
    // A stream the sound system has to set up again may take a moment for its first block.
    m_nLastCaptureMs.store(Now() + kFirstCaptureGraceMs);
}

std::string CDeviceStreams::FailureText(HWAVEIN hIn) {
    std::string detail;
    if (hIn != HWAVEIN{} && m_driver.DeviceFailed(hIn, &detail)) return detail;
    detail = m_driver.LastErrorDetail();
    return detail.empty() ? "it could not be started again" : detail;
}

HWAVEIN CDeviceStreams::ReopenIn(HWAVEIN hIn) {
    if (hIn != HWAVEIN{}) {
        m_driver.waveInReset(hIn);
        DropCaptured(hIn);
        // Nothing is queued any more; a device still busy handing back is given a moment.
        CloseCard([&] { return m_driver.waveInClose(hIn); }, [] {}, kReopenTries, kReopenWaitMs);
    }
    HWAVEIN h{};
    if (m_driver.waveInOpen(&h, m_nInDevice.load(), &m_wfxIn, &CDeviceStreams::WaveInProc,
                            reinterpret_cast<uintptr_t>(this),
                            CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        h = HWAVEIN{};  // the watchdog reports the input once its grace is over
    }
    m_hWaveIn.store(h);
    return h;
}

HWAVEOUT CDeviceStreams::ReopenOut(HWAVEOUT hOut) {
    // The processing thread may still write to the old handle: a closed handle refuses the
    // buffer and the live output takes it back.
    m_driver.waveOutReset(hOut);
    CloseCard([&] { return m_driver.waveOutClose(hOut); }, [&] { m_driver.waveOutReset(hOut); },
              kReopenTries, kReopenWaitMs);
    HWAVEOUT h{};
    if (m_driver.waveOutOpen(&h, m_nOutDevice.load(), &m_wfxOut, &CDeviceStreams::WaveOutProc,
                             reinterpret_cast<uintptr_t>(this),
                             CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        h = HWAVEOUT{};
    }
    m_hWaveOut.store(h);
    return h;
}

// ---- opening, starting, closing ------------------------------------------------------------

bool CDeviceStreams::OpenIn(uint32_t nDevice) {
    std::lock_guard streams(m_streamLock);
    m_driver.SetPeriodHint(m_params.m_bLowLatency.load() != 0 ? kPartition : 0);
    HWAVEIN h{};
    const MMRESULT r = m_driver.waveInOpen(&h, nDevice, &m_wfxIn, &CDeviceStreams::WaveInProc,
                                           reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) return false;
    m_nInDevice.store(nDevice);
    m_hWaveIn.store(h);
    m_bInStopped.store(0);
    return true;
}

bool CDeviceStreams::OpenOut(uint32_t nDevice) {
    std::lock_guard streams(m_streamLock);
    m_driver.SetPeriodHint(m_params.m_bLowLatency.load() != 0 ? kPartition : 0);
    HWAVEOUT h{};
    const MMRESULT r = m_driver.waveOutOpen(&h, nDevice, &m_wfxOut, &CDeviceStreams::WaveOutProc,
                                            reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) return false;
    m_nOutDevice.store(nDevice);
    m_hWaveOut.store(h);
    m_bOutOpen.store(1);
    return true;
}

void CDeviceStreams::StartCapture() {
    bool started = false;
    Armed armed;
    {
        std::lock_guard streams(m_streamLock);
        const HWAVEIN hIn = m_hWaveIn.load();
        armed = ArmInput(hIn, InputBuffers(), 0);
        started = !armed.bLastFailed && armed.nQueued > 0 &&
                  m_driver.waveInStart(hIn) == MMSYSERR_NOERROR;
        if (started) {
            // From here the devices are watched: a new "On" starts with a clean record.
            {
                std::lock_guard guard(m_failLock);
                m_strDeviceFailure.clear();
            }
            m_nLastCaptureMs.store(Now() + kFirstCaptureGraceMs);
            m_bDeviceFailed.store(false);
            m_bCapturing.store(true);
        }
    }
    // The boxes wait for the operator: no lock is held meanwhile.
    if (armed.bPrepareFailed) {
        ShowMessageBox("Speaker::Read() - waveInPrepareHeader() failed! ", "", MsgIcon::None,
                       m_driver.LastErrorDetail());
    }
    if (!started) {
        ShowMessageBox("Speaker::Read() - waveInStart() failed! ", "", MsgIcon::None,
                       m_driver.LastErrorDetail());
    }
}

void CDeviceStreams::CloseIn() {
    m_bCapturing.store(false);
    HWAVEIN hIn{};
    {
        std::lock_guard streams(m_streamLock);
        m_bInStopped.store(1);
        hIn = m_hWaveIn.load();
        if (hIn == HWAVEIN{}) return;
        m_driver.waveInStop(hIn);
        m_driver.waveInReset(hIn);
    }
    // The reset hands every queued buffer back; the device-event thread sorts them (full ones
    // to q_In_rx, partial ones to q_Pool, no fresh ones) before the handle closes.
    for (int waited = 0; m_nInHeld.load() > 0 && waited < kInputHandBackMs; waited += 5) {
        SleepMs(5);
    }
    // The device answers "still playing" while buffers are queued; it hands them back and
    // closes on a later try.
    CloseCard(
        [&] {
            std::lock_guard streams(m_streamLock);
            return m_driver.waveInClose(hIn);
        },
        [] {}, kCloseTries, kCloseWaitMs);
    std::lock_guard streams(m_streamLock);
    if (m_hWaveIn.load() == hIn) m_hWaveIn.store(HWAVEIN{});
}

void CDeviceStreams::CloseOut() {
    m_bOutOpen.store(0);
    HWAVEOUT hOut{};
    {
        std::lock_guard streams(m_streamLock);
        hOut = m_hWaveOut.load();
    }
    if (hOut == HWAVEOUT{}) return;
    const auto locked = [this](auto call) {
        std::lock_guard streams(m_streamLock);
        return call();
    };
    // The processing and play threads see the output closed before it stops; what the reset
    // hands back the device-event thread takes before the handle closes.
    SleepMs(kOutputSettleMs);
    locked([&] { return m_driver.waveOutPause(hOut); });
    SleepMs(kOutputSettleMs);
    locked([&] { return m_driver.waveOutReset(hOut); });
    SleepMs(kOutputResetMs);
    CloseCard([&] { return locked([&] { return m_driver.waveOutClose(hOut); }); }, [] {},
              kCloseTries, kCloseWaitMs);
    std::lock_guard streams(m_streamLock);
    if (m_hWaveOut.load() == hOut) m_hWaveOut.store(HWAVEOUT{});
}

}  // namespace tessaly
