// Speaker: construction and destruction, the windows around the engine, and the device side of
// streaming (open, Read, the callbacks, WaveEventThread with RequeueInput and ServiceOutput,
// close).
#include "engine/Speaker.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/threads/BoundedJoin.h"
#include "platform/threads/MessageBox.h"
#include "platform/threads/UiCall.h"

namespace tessaly {

CAutoEvent* g_hProcessEvent = nullptr;
Speaker* g_pSpeaker = nullptr;

namespace {

constexpr uint32_t kHeaderSize = sizeof(WaveHeader);

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The monotonic clock that goes on while the machine sleeps (CLOCK_MONOTONIC stops then), so a
// suspend shows as a gap like a stopped process does.
int64_t BootTimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr int kWatchEveryMs = 50;
// Closing a device to reopen it after a pause: tries, and the wait between them.
constexpr int kReopenTries = 10;
constexpr int kReopenWaitMs = 20;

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

}  // namespace

// ---- construction and destruction ----------------------------------------------------------

Speaker::Ptr Speaker::Create(IWaveDriver& driver, int nBeepFreq) {
    return Ptr(new Speaker(driver, nBeepFreq));
}

Speaker::Speaker(IWaveDriver& driver, int nBeepFreq)
    : m_pPool(std::make_unique<CBuffpool>()), m_driver(driver), m_pClock(&BootTimeMs) {
    g_pBuffPool = m_pPool.get();
    // The parameters have their defaults from their declarations; the devices start closed.
    m_bInStopped.store(1);
    m_bOutOpen.store(0);

    m_pChain = std::make_unique<CSignalChain>();

    m_wfxOut = PcmFormat(kRateOut);
    m_wfxIn = PcmFormat(kRateIn);
    m_beep.SetToneFrequency(nBeepFreq);
    m_oscShift.BuildOscillator(kInitialBeepFreq);
    g_hProcessEvent = &m_processEvent;
    g_pSpeaker = this;
    m_pAlive = std::make_shared<std::atomic<Speaker*>>(this);
    m_bRun.store(1);
    m_eventThread = std::thread(&Speaker::WaveEventThread, this);
}

void Speaker::Deleter::operator()(Speaker* speaker) const noexcept { (void)End(speaker); }

bool Speaker::Shutdown(Ptr engine) { return End(engine.release()); }

bool Speaker::End(Speaker* speaker) noexcept {
    if (speaker == nullptr) return true;
    // The file threads see their operation ended and end within a poll.
    speaker->StopTransport();
    const bool stopped = speaker->StopEventThread(kEventThreadStopMs);
    const bool filesDone = speaker->WaitFileThreads(2000);
    if (!stopped || !filesDone || speaker->m_bKeepAlive.load()) {
        // A thread still runs with the engine's objects in hand: leave them all alive.
        return false;
    }
    delete speaker;
    return true;
}

bool Speaker::StopEventThread(int ms) {
    if (!m_eventThread.joinable()) return true;
    m_bRun.store(0);
    return JoinWithin(m_eventThread, m_endLock, m_endCv, ms, [&] { return m_bEventThreadEnded; });
}

bool Speaker::WaitFileThreads(int ms) {
    std::unique_lock lock(m_endLock);
    return m_endCv.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return m_nFileThreads == 0; });
}

Speaker::~Speaker() {
    // WaveEventThread has ended (the deleter saw to it). A failure report still on its way to
    // the user-interface thread finds the engine gone.
    m_pAlive->store(nullptr);
    if (m_pSnapBuff != nullptr) m_pPool->q_Pool.push_back(m_pSnapBuff);
    m_pSnapBuff = nullptr;
    m_feedIn.Release(*m_pPool);
    m_feedOut.Release(*m_pPool);
    m_pChain.reset();  // its plans go before the planner's state
    FftwCleanup();
    CloseSndIn();
    // The control surface closes the output when it switches off; should it still be open, it
    // is closed here too, so no device holds a buffer of the pool when the pool goes.
    if (m_hWaveOut.load() != HWAVEOUT{}) CloseSndOut();
    if (g_hProcessEvent == &m_processEvent) g_hProcessEvent = nullptr;
    if (g_pSpeaker == this) g_pSpeaker = nullptr;
    if (g_pBuffPool == m_pPool.get()) g_pBuffPool = nullptr;
    m_pPool.reset();
}

// ---- the windows around the engine ---------------------------------------------------------

void Speaker::SetHost(IEngineHost* host) {
    std::lock_guard guard(m_hostLock);
    m_pHost = host;
    m_transport.ShowOn(host);
}

void Speaker::SetDisplay(IDisplayFeed* display) {
    std::lock_guard guard(m_displayLock);
    m_pDisplay = display;
}

bool Speaker::Loop() const {
    std::lock_guard guard(m_hostLock);
    return m_pHost != nullptr && m_pHost->GetLoop();
}

void Speaker::SetClock(EngineClock clock) {
    m_pClock.store(clock != nullptr ? clock : &BootTimeMs);
}

// ---- the engine parameters ---------------------------------------------------------------

void Speaker::SetReceiveOptions(const ReceiveSettings& o) {
    CEngineParams& p = m_params;
    p.m_bNoAvg.store(o.bNoAvg ? 1 : 0);
    p.m_bLog.store(o.bLog ? 1 : 0);
    p.m_bShowInput.store(o.bShowInput);
    p.m_nDisplay.store(o.nDisplay);
    p.m_bMute.store(o.bMute ? 1 : 0);
    p.m_bNotcher.store(o.bNotcher ? 1 : 0);
    p.m_bAfc.store(o.bAfc ? 1 : 0);
    p.m_nNrDepth.store(o.nNrDepth);
}

ReceiveSettings Speaker::GetReceiveOptions() const {
    const CEngineParams& p = m_params;
    return ReceiveSettings{.bNoAvg = p.m_bNoAvg.load() != 0,
                           .bLog = p.m_bLog.load() != 0,
                           .bShowInput = p.m_bShowInput.load(),
                           .nDisplay = p.m_nDisplay.load(),
                           .bMute = p.m_bMute.load() != 0,
                           .bNotcher = p.m_bNotcher.load() != 0,
                           .bAfc = p.m_bAfc.load() != 0,
                           .nNrDepth = p.m_nNrDepth.load()};
}

void Speaker::SetSetupValues(const SetupValues& v) {
    m_params.m_nAvgSamples.store(v.nAvgSamples);
    m_params.m_nWindow.store(v.nWindow);
    m_params.m_bDeconv.store(v.bDeconv ? 1 : 0);
    m_params.m_bLowLatency.store(v.bLowLatency ? 1 : 0);
}

SetupValues Speaker::GetSetupValues() const {
    return SetupValues{.nAvgSamples = m_params.m_nAvgSamples.load(),
                       .nWindow = m_params.m_nWindow.load(),
                       .bDeconv = m_params.m_bDeconv.load() != 0,
                       .bLowLatency = m_params.m_bLowLatency.load() != 0};
}

void Speaker::SetTransmitProcessing(const TransmitSettings& settings) {
    m_params.m_nTxProc.store(settings.bSpeechProcessor ? 1 : 0);
}

TransmitSettings Speaker::GetTransmitProcessing() const {
    return TransmitSettings{.bSpeechProcessor = m_params.m_nTxProc.load() != 0};
}

QueueDepths Speaker::GetQueueDepths() const {
    const CBuffpool& pool = *m_pPool;
    return QueueDepths{.nPool = pool.q_Pool.size(),
                       .nInRx = pool.q_In_rx.size(),
                       .nOutMike = pool.q_Out_mike.size(),
                       .nFft = pool.q_fft.size(),
                       .nTemp = pool.q_temp.size(),
                       .nWrite = pool.q_write.size(),
                       .nDisplay = pool.q_display.size(),
                       .nPoolBig = pool.q_PoolBig.size()};
}

std::string Speaker::DeviceFailure() const {
    std::lock_guard guard(m_failLock);
    return m_strDeviceFailure;
}

// ---- device callbacks ----------------------------------------------------------------------

void Speaker::WaveInProc(uint32_t, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                         uintptr_t) {
    if (uMsg != WIM_DATA) return;
    auto* self = reinterpret_cast<Speaker*>(dwInstance);
    self->m_pPool->q_In_done.push_back(BuffOf(dwParam1));
    self->m_events.SetFirst();
}

void Speaker::WaveOutProc(uint32_t, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                          uintptr_t) {
    if (uMsg != WOM_DONE) return;
    auto* self = reinterpret_cast<Speaker*>(dwInstance);
    AudioBuff* b = BuffOf(dwParam1);
    // On the low-latency path a played partition of live output only goes back to the pool: it
    // waits for the device-event thread's next wake-up (the next captured partition, a partition
    // later at most) instead of waking that thread once more for every partition played.
    const bool later = b->nMark == kMarkLiveOutput && self->m_params.m_bLowLatency.load() != 0 &&
                       self->m_bCapturing.load() && self->m_bOutOpen.load() != 0;
    self->m_pPool->q_temp.push_back(b);  // the event thread owns b from here
    if (!later) self->m_events.SetSecond();
}

// ---- WaveEventThread -----------------------------------------------------------------------

void Speaker::WaveEventThread() {
    int64_t lastWatch = Now();
    int64_t lastWake = lastWatch;
    for (;;) {
        const CEventPair::Fired fired = m_events.Wait(kEventWaitMs);
        const int run = m_bRun.load();
        // Before anything the input handed back is taken: after a pause that is stale.
        if (const int64_t gap = Now() - lastWake; run != 0 && gap >= kStallMs) {
            ResumeAfterGap(gap);
        }
        lastWake = Now();
        if (fired == CEventPair::kFirst) {
            RequeueInput();
            m_processEvent.Set();
        }
        // Output handed back without a wake-up of its own (see WaveOutProc) is serviced with
        // whatever woke the thread, a time-out included.
        if (fired == CEventPair::kSecond || !m_pPool->q_temp.empty()) ServiceOutput();
        if (run == 0) break;
        if (const int64_t now = Now(); now - lastWatch >= kWatchEveryMs) {
            lastWatch = now;
            WatchDevices();
        }
    }
    {
        std::lock_guard guard(m_endLock);
        m_bEventThreadEnded = true;
    }
    m_endCv.notify_all();
}

void Speaker::RequeueInput() {
    if (m_bInStopped.load() != 0) SleepMs(100);
    CBuffpool& pool = *m_pPool;
    while (AudioBuff* b = pool.q_In_done.TakeFront()) {
        m_nInHeld.fetch_sub(1);
        const HWAVEIN hIn = m_hWaveIn.load();
        WaveHeader& h = b->hdr;
        const bool done = (h.dwFlags & WHDR_DONE) && (h.dwFlags & WHDR_PREPARED);
        if (!done || m_driver.waveInUnprepareHeader(hIn, &h, kHeaderSize) != MMSYSERR_NOERROR) {
            pool.q_Pool.push_back(b);
            continue;
        }
        if (h.dwBytesRecorded == h.dwBufferLength) {
            h.dwBufferLength = h.dwBytesRecorded;
            pool.q_In_rx.push_back(b);
            m_nLastCaptureMs.store(Now());
        } else {
            pool.q_Pool.push_back(b);  // partial, as a reset returns it
        }
        SupplyInput(1);
    }
}

int Speaker::SupplyInput(int n) {
    CBuffpool& pool = *m_pPool;
    const HWAVEIN hIn = m_hWaveIn.load();
    int queued = 0;
    while (queued < n && m_bInStopped.load() == 0 && pool.q_Pool.size() > kFreshBufferReserve) {
        AudioBuff* fresh = pool.q_Pool.TakeFront();
        if (fresh == nullptr) break;
        fresh->hdr.dwBufferLength = InputBufferBytes();
        fresh->hdr.dwFlags = 0;
        fresh->hdr.dwLoops = 0;
        fresh->Untag();
        if (m_driver.waveInPrepareHeader(hIn, &fresh->hdr, kHeaderSize) != MMSYSERR_NOERROR) {
            pool.q_Pool.push_back(fresh);
            break;
        }
        m_nInHeld.fetch_add(1);  // counted before the device can hand it back
        if (m_driver.waveInAddBuffer(hIn, &fresh->hdr, kHeaderSize) != MMSYSERR_NOERROR) {
            m_nInHeld.fetch_sub(1);
            m_driver.waveInUnprepareHeader(hIn, &fresh->hdr, kHeaderSize);
            pool.q_Pool.push_back(fresh);
            break;
        }
        ++queued;
    }
    return queued;
}

void Speaker::WatchDevices() {
    if (!m_bCapturing.load() || m_bDeviceFailed.load()) {
        m_nInEmptySinceMs = -1;
        return;
    }
    std::string detail;
    if (m_driver.DeviceFailed(m_hWaveIn.load(), &detail)) {
        ReportDeviceFailure("Sound input device failed: " + detail);
        return;
    }
    if (const HWAVEOUT hOut = m_hWaveOut.load();
        hOut != HWAVEOUT{} && m_driver.DeviceFailed(hOut, &detail)) {
        ReportDeviceFailure("Sound output device failed: " + detail);
        return;
    }
    const int64_t now = Now();
    // An input left without buffers (the pool ran low while it handed its last ones back) never
    // asks for more by itself: it is given fresh ones once the pool has recovered.
    if (m_nInHeld.load() > 0) {
        m_nInEmptySinceMs = -1;
    } else if (m_nInEmptySinceMs < 0) {
        m_nInEmptySinceMs = now;
    } else if (now - m_nInEmptySinceMs >= kInputStarvedMs && SupplyInput(InputBuffers()) > 0) {
        m_nInEmptySinceMs = -1;
    }
    if (now - m_nLastCaptureMs.load() >= kCaptureSilentMs) {
        ReportDeviceFailure("Sound input device failed: nothing was captured for a second");
    }
}

void Speaker::ReportDeviceFailure(const std::string& text) {
    if (m_bDeviceFailed.exchange(true)) return;
    {
        std::lock_guard guard(m_failLock);
        m_strDeviceFailure = text;
    }
    // Whatever was playing or recording has ended; the host switches off, which hands every
    // buffer back to the pool, and returns the station to receive.
    StopTransport();
    PostOnUiThread([alive = m_pAlive, text] {
        Speaker* self = alive->load();
        if (self == nullptr) return;
        IEngineHost* host = nullptr;
        {
            std::lock_guard guard(self->m_hostLock);
            host = self->m_pHost;
        }
        if (host != nullptr) host->OnDeviceFailed(text);
    });
}

// ---- coming back from a pause --------------------------------------------------------------

void Speaker::ResumeAfterGap(int64_t gapMs) {
    if (!m_bCapturing.load() || m_bDeviceFailed.load()) return;
    // Whatever the input did while the program did not run, the watchdog gives it a fresh second.
    const auto restartWatchdog = [this](int64_t from) {
        int64_t last = m_nLastCaptureMs.load();
        while (last < from && !m_nLastCaptureMs.compare_exchange_weak(last, from)) {
        }
    };
    if (gapMs < kPauseMs) {
        restartWatchdog(Now());
        return;
    }
    // "On/Off" changing the devices right now has the last word.
    std::unique_lock streams(m_streamLock, std::try_to_lock);
    if (!streams.owns_lock() || !m_bCapturing.load()) {
        restartWatchdog(Now());
        return;
    }
    CBuffpool& pool = *m_pPool;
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
        if (AudioBuff* gap = pool.q_Pool.TakeFront()) {
            const int64_t silentMs = std::clamp<int64_t>(Now() - lastCapture, 0, kMaxGapMs);
            gap->nMark = kMarkGap;
            gap->nOp = record.nOp;
            gap->nDest = kDestFile;
            gap->nGapSamples = static_cast<uint64_t>(silentMs) * kRateIn / 1000;
            gap->hdr.dwBufferLength = 0;
            pool.q_In_rx.push_back(gap);
            m_processEvent.Set();
        }
    }
    const auto startIn = [this](HWAVEIN h) {
        if (h == HWAVEIN{} || m_driver.DeviceFailed(h)) return false;
        SupplyInput(kReadBuffers);  // none while the pool is low: the watch supplies them later
        return m_driver.waveInStart(h) == MMSYSERR_NOERROR;
    };
    if (!startIn(hIn) && !startIn(ReopenIn(hIn))) {
        ReportDeviceFailure("Sound input device failed: " + FailureText(m_hWaveIn.load()));
        return;
    }

    // The output: live output queued before the pause would be heard late, so it goes; a file
    // that plays goes on where it was.
    if (const HWAVEOUT hOut = m_hWaveOut.load(); hOut != HWAVEOUT{}) {
        if (Transport() != kTransportPlaying) m_driver.waveOutReset(hOut);
        if (m_driver.DeviceFailed(hOut) && ReopenOut(hOut) == HWAVEOUT{}) {
            const std::string detail = m_driver.LastErrorDetail();
            ReportDeviceFailure("Sound output device failed: " +
                                (detail.empty() ? "it could not be opened again" : detail));
            return;
        }
    }
    // A stream the sound system has to set up again may take a moment for its first block.
    m_nLastCaptureMs.store(Now() + kFirstCaptureGraceMs);
}

std::string Speaker::FailureText(HWAVEIN hIn) {
    std::string detail;
    if (hIn != HWAVEIN{} && m_driver.DeviceFailed(hIn, &detail)) return detail;
    detail = m_driver.LastErrorDetail();
    return detail.empty() ? "it could not be started again" : detail;
}

void Speaker::DropCaptured(HWAVEIN hIn) {
    CBuffpool& pool = *m_pPool;
    while (AudioBuff* b = pool.q_In_done.TakeFront()) {
        m_nInHeld.fetch_sub(1);
        m_driver.waveInUnprepareHeader(hIn, &b->hdr, kHeaderSize);
        b->Untag();
        pool.q_Pool.push_back(b);
    }
}

HWAVEIN Speaker::ReopenIn(HWAVEIN hIn) {
    if (hIn != HWAVEIN{}) {
        m_driver.waveInReset(hIn);
        DropCaptured(hIn);
        // Nothing is queued any more; a device still busy handing back is given a moment.
        for (int i = 0; i < kReopenTries && m_driver.waveInClose(hIn) == WAVERR_STILLPLAYING; ++i) {
            SleepMs(kReopenWaitMs);
        }
    }
    HWAVEIN h{};
    if (m_driver.waveInOpen(&h, m_nInDevice.load(), &m_wfxIn, &Speaker::WaveInProc,
                            reinterpret_cast<uintptr_t>(this),
                            CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        h = HWAVEIN{};  // the watchdog reports the input once its grace is over
    }
    m_hWaveIn.store(h);
    return h;
}

HWAVEOUT Speaker::ReopenOut(HWAVEOUT hOut) {
    // The processing thread may still write to the old handle: a closed handle refuses the
    // buffer and WriteOutput takes it back.
    m_driver.waveOutReset(hOut);
    for (int i = 0; i < kReopenTries && m_driver.waveOutClose(hOut) == WAVERR_STILLPLAYING; ++i) {
        m_driver.waveOutReset(hOut);
        SleepMs(kReopenWaitMs);
    }
    HWAVEOUT h{};
    if (m_driver.waveOutOpen(&h, m_nOutDevice.load(), &m_wfxOut, &Speaker::WaveOutProc,
                             reinterpret_cast<uintptr_t>(this),
                             CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        h = HWAVEOUT{};
    }
    m_hWaveOut.store(h);
    return h;
}

void Speaker::ServiceOutput() {
    CBuffpool& pool = *m_pPool;
    while (AudioBuff* b = pool.q_temp.TakeFront()) {
        if (b->hdr.dwFlags & WHDR_PREPARED) {
            if (m_driver.waveOutUnprepareHeader(m_hWaveOut.load(), &b->hdr, kHeaderSize) ==
                MMSYSERR_NOERROR) {
                b->hdr.dwFlags = 0;
            }
        }
        if (b->nMark == kMarkLastOfFile) {
            // The whole file has been played: its playback ends, and only that one. A marker
            // handed back after its playback was stopped (by the reset that follows) says
            // nothing of the file's end.
            if (m_transport.Running(b->nOp)) m_nEndMarkOp.store(b->nOp);
            m_transport.End(TransportToken{b->nOp, kTransportPlaying});
        }
        // A muted block sent while a recording ran goes on to it, if it still runs; everything
        // else the device played (live output, file buffers) is done with.
        const bool recorded =
            b->nDest == kDestFile && m_transport.QueueFor(b->nOp, pool.q_write, b);
        if (!recorded) {
            b->Untag();
            pool.q_Pool.push_back(b);
        }
    }
    // File playback: the device is topped up to its working depth, however many buffers came
    // back in this wake-up (one write per wake-up would let the queue shrink to nothing when
    // two completions meet, and playback would stall).
    WriteFileBuffers();
}

bool Speaker::OutputTakes(const AudioBuff* b) const {
    return b->nDest == kDestDevice || !m_transport.Running(b->nOp);
}

bool Speaker::PlaysFileBuffer(const AudioBuff* b) const {
    return b->nDest == kDestDevice &&
           (m_transport.Running(b->nOp) || m_transport.State() == kTransportIdle);
}

void Speaker::WriteFileBuffers() {
    CBuffpool& pool = *m_pPool;
    const HWAVEOUT hOut = m_hWaveOut.load();
    while (m_driver.StreamStatus(hOut).nQueuedSamples < kPlayWorkingDepth) {
        AudioBuff* b =
            pool.q_write.TakeFrontIf([this](const AudioBuff* f) { return OutputTakes(f); });
        if (b == nullptr) break;
        if (!PlaysFileBuffer(b)) {
            // A recording's audio too late for its file, or the rest of a file stopped when
            // another playback or a recording has begun since.
            b->Untag();
            pool.q_Pool.push_back(b);
            continue;
        }
        WriteOutput(b);
    }
}

void Speaker::DropEndedWrites() {
    CBuffpool& pool = *m_pPool;
    while (AudioBuff* b = pool.q_write.TakeFrontIf(
               [this](const AudioBuff* f) { return !m_transport.Running(f->nOp); })) {
        b->Untag();
        pool.q_Pool.push_back(b);
    }
}

void Speaker::WriteOutput(AudioBuff* b) {
    const HWAVEOUT hOut = m_hWaveOut.load();
    if (m_driver.waveOutPrepareHeader(hOut, &b->hdr, kHeaderSize) != MMSYSERR_NOERROR ||
        m_driver.waveOutWrite(hOut, &b->hdr, kHeaderSize) != MMSYSERR_NOERROR) {
        m_driver.waveOutUnprepareHeader(hOut, &b->hdr, kHeaderSize);
        b->Untag();
        m_pPool->q_Pool.push_back(b);
    }
}

// ---- opening, starting, closing ------------------------------------------------------------

uint32_t Speaker::InputBufferBytes() const {
    return m_params.m_bLowLatency.load() != 0 ? static_cast<uint32_t>(2 * kPartition) : kSmallBytes;
}

int Speaker::InputBuffers() const {
    return m_params.m_bLowLatency.load() != 0 ? kReadPartitions : kReadBuffers;
}

bool Speaker::OpenSndIn(uint32_t nDevice) {
    std::lock_guard streams(m_streamLock);
    m_driver.SetPeriodHint(m_params.m_bLowLatency.load() != 0 ? kPartition : 0);
    HWAVEIN h{};
    const MMRESULT r = m_driver.waveInOpen(&h, nDevice, &m_wfxIn, &Speaker::WaveInProc,
                                           reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) return false;
    m_nInDevice.store(nDevice);
    m_hWaveIn.store(h);
    m_bInStopped.store(0);
    return true;
}

bool Speaker::OpenSndOut(uint32_t nDevice) {
    std::lock_guard streams(m_streamLock);
    m_driver.SetPeriodHint(m_params.m_bLowLatency.load() != 0 ? kPartition : 0);
    HWAVEOUT h{};
    const MMRESULT r = m_driver.waveOutOpen(&h, nDevice, &m_wfxOut, &Speaker::WaveOutProc,
                                            reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) return false;
    m_nOutDevice.store(nDevice);
    m_hWaveOut.store(h);
    m_bOutOpen.store(1);
    return true;
}

void Speaker::Read() {
    std::lock_guard streams(m_streamLock);
    CBuffpool& pool = *m_pPool;
    const HWAVEIN hIn = m_hWaveIn.load();
    bool failed = false;
    bool any = false;
    const int buffers = InputBuffers();
    for (int i = 0; i < buffers; ++i) {
        AudioBuff* b = pool.q_Pool.TakeFront();
        if (b == nullptr) continue;
        any = true;
        b->hdr.dwFlags = 0;
        b->hdr.dwLoops = 0;
        b->hdr.dwBufferLength = InputBufferBytes();
        b->Untag();
        if (m_driver.waveInPrepareHeader(hIn, &b->hdr, kHeaderSize) != MMSYSERR_NOERROR) {
            ShowMessageBox("Speaker::Read() - waveInPrepareHeader() failed! ", "", MsgIcon::None,
                           m_driver.LastErrorDetail());
            m_driver.waveInUnprepareHeader(hIn, &b->hdr, kHeaderSize);
            pool.q_Pool.push_back(b);
            failed = true;
            break;
        }
        m_nInHeld.fetch_add(1);
        if (m_driver.waveInAddBuffer(hIn, &b->hdr, kHeaderSize) != MMSYSERR_NOERROR) {
            m_nInHeld.fetch_sub(1);
            m_driver.waveInUnprepareHeader(hIn, &b->hdr, kHeaderSize);
            pool.q_Pool.push_back(b);
            failed = true;
        } else {
            failed = false;
        }
    }
    if (failed || !any || m_driver.waveInStart(hIn) != MMSYSERR_NOERROR) {
        ShowMessageBox("Speaker::Read() - waveInStart() failed! ", "", MsgIcon::None,
                       m_driver.LastErrorDetail());
        return;
    }
    // From here the devices are watched: a new "On" starts with a clean record.
    {
        std::lock_guard guard(m_failLock);
        m_strDeviceFailure.clear();
    }
    m_nLastCaptureMs.store(Now() + kFirstCaptureGraceMs);
    m_bDeviceFailed.store(false);
    m_bCapturing.store(true);
}

bool Speaker::CloseSndIn() {
    m_bCapturing.store(false);
    std::lock_guard streams(m_streamLock);
    m_bInStopped.store(1);
    const HWAVEIN hIn = m_hWaveIn.load();
    if (hIn == HWAVEIN{}) return true;
    m_driver.waveInStop(hIn);
    m_driver.waveInReset(hIn);
    SleepMs(200);
    // The device answers "still playing" while buffers are queued; it hands them back and
    // closes on a later try (the driver never lets a stalled card keep this loop going).
    while (m_driver.waveInClose(hIn) == WAVERR_STILLPLAYING) SleepMs(100);
    m_hWaveIn.store(HWAVEIN{});
    return true;
}

bool Speaker::CloseSndOut() {
    m_bOutOpen.store(0);
    std::lock_guard streams(m_streamLock);
    const HWAVEOUT hOut = m_hWaveOut.load();
    CBuffpool& pool = *m_pPool;
    if (hOut != HWAVEOUT{}) {
        SleepMs(100);
        m_driver.waveOutPause(hOut);
        SleepMs(100);
        m_driver.waveOutReset(hOut);
        SleepMs(200);
        while (m_driver.waveOutClose(hOut) == WAVERR_STILLPLAYING) SleepMs(100);
        m_hWaveOut.store(HWAVEOUT{});
    }
    DrainTo(pool.q_Out_mike, pool.q_Pool);
    DrainTo(pool.q_fft, pool.q_Pool);
    // What an ended playback or recording left on q_write has nobody to wait for it.
    DropEndedWrites();
    return true;
}

void Speaker::DrainTo(BuffQueue& from, BuffQueue& to) {
    while (AudioBuff* b = from.TakeFront()) to.push_back(b);
}

}  // namespace tessaly
