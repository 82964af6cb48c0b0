// Speaker: construction and destruction, the windows around the engine, WaveEventThread, and
// the facade's operations that reach more than one part.
#include "engine/Speaker.h"

#include <chrono>

#include "dsp/FftPlan.h"
#include "engine/TempFiles.h"
#include "platform/threads/BoundedJoin.h"

namespace tessaly {

CAutoEvent* g_hProcessEvent = nullptr;
Speaker* g_pSpeaker = nullptr;

namespace {

constexpr int kWatchEveryMs = 50;
constexpr int kFileThreadsEndMs = 2000;

}  // namespace

// ---- construction and destruction ----------------------------------------------------------

Speaker::Ptr Speaker::Create(IWaveDriver& driver, int nBeepFreq) {
    return Ptr(new Speaker(driver, nBeepFreq));
}

Speaker::Speaker(IWaveDriver& driver, int nBeepFreq)
    : m_pPool(std::make_unique<CBuffpool>()),
      m_driver(driver),
      m_streams(*m_pPool, driver, m_params, m_transport, m_processEvent,
                [this](const std::string& text) { OnDeviceFailure(text); }),
      m_output(*m_pPool, driver, m_streams, m_transport, m_params),
      m_pCycle(std::make_unique<CProcessCycle>(*m_pPool, m_params, m_transport, m_output, m_host,
                                               m_meter, m_oscShift)),
      m_files(*m_pPool, m_transport, m_output, m_streams, m_host, nBeepFreq) {
    g_pBuffPool = m_pPool.get();
    m_oscShift.BuildOscillator(kInitialBeepFreq);
    g_hProcessEvent = &m_processEvent;
    g_pSpeaker = this;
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
    const bool filesDone = speaker->WaitFileThreads(kFileThreadsEndMs);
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

Speaker::~Speaker() {
    // WaveEventThread has ended (the deleter saw to it). A failure report still on its way to
    // the user-interface thread finds no host.
    m_host.Attach(nullptr);
    m_pCycle.reset();  // its plans go before the planner's state
    FftwCleanup();
    CloseSndIn();
    // The control surface closes the output when it switches off; should it still be open, it
    // is closed here too, so no device holds a buffer of the pool when the pool goes.
    if (m_streams.Out() != HWAVEOUT{}) CloseSndOut();
    if (g_hProcessEvent == &m_processEvent) g_hProcessEvent = nullptr;
    if (g_pSpeaker == this) g_pSpeaker = nullptr;
    if (g_pBuffPool == m_pPool.get()) g_pBuffPool = nullptr;
    m_pPool.reset();
}

// ---- the windows around the engine ---------------------------------------------------------

void Speaker::SetHost(IEngineHost* host) {
    m_host.Attach(host);
    m_transport.ShowOn(host);
}

void Speaker::OnDeviceFailure(const std::string& text) {
    // Whatever was playing or recording has ended; the host switches off, which hands every
    // buffer back to the pool, and returns the station to receive.
    StopTransport();
    m_host.PostDeviceFailure(text);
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
    m_params.m_bTxData.store(settings.bDataPass ? 1 : 0);
}

TransmitSettings Speaker::GetTransmitProcessing() const {
    return TransmitSettings{.bSpeechProcessor = m_params.m_nTxProc.load() != 0,
                            .bDataPass = m_params.m_bTxData.load() != 0};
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

// ---- WaveEventThread -----------------------------------------------------------------------

void Speaker::WaveEventThread() {
    int64_t lastWatch = m_streams.Now();
    int64_t lastWake = lastWatch;
    for (;;) {
        const CEventPair::Fired fired = m_streams.Wait(kEventWaitMs);
        const int run = m_bRun.load();
        // Before anything the input handed back is taken: after a pause that is stale.
        if (const int64_t gap = m_streams.Now() - lastWake; run != 0 && gap >= kStallMs) {
            m_streams.ResumeAfterGap(gap);
        }
        lastWake = m_streams.Now();
        if (fired == CEventPair::kFirst) {
            m_streams.RequeueInput();
            m_processEvent.Set();
        }
        // Output handed back without a wake-up of its own (see the output callback) is
        // serviced with whatever woke the thread, a time-out included.
        if (fired == CEventPair::kSecond || !m_pPool->q_temp.empty()) m_output.Service();
        if (run == 0) break;
        if (const int64_t now = m_streams.Now(); now - lastWatch >= kWatchEveryMs) {
            lastWatch = now;
            m_streams.Watch();
        }
    }
    {
        std::lock_guard guard(m_endLock);
        m_bEventThreadEnded = true;
    }
    m_endCv.notify_all();
}

// ---- streaming and files -------------------------------------------------------------------

bool Speaker::CloseSndIn() {
    m_streams.CloseIn();
    return true;
}

bool Speaker::CloseSndOut() {
    m_streams.CloseOut();
    CBuffpool& pool = *m_pPool;
    for (BuffQueue* q : {&pool.q_Out_mike, &pool.q_fft}) {
        while (AudioBuff* b = q->TakeFront()) pool.Return(b);
    }
    // What an ended playback or recording left on q_write has nobody to wait for it.
    m_output.DropEndedWrites();
    return true;
}

TransportToken Speaker::PlayFile(int n, const std::string& path) {
    return m_files.PlayFile(n != 0 ? TempFileName(n) : path);
}

TransportToken Speaker::RecordFile(int n, const std::string& path) {
    return m_files.RecordFile(n != 0 ? TempFileName(n) : path);
}

}  // namespace tessaly
