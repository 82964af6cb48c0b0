// Shared pieces of the engine tests: a main-dialog stand-in, a display stand-in, waiting while
// the user-interface thread keeps serving hand-overs, and a look inside the engine.
#pragma once

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/Speaker.h"
#include "support/QtWait.h"

/// The main dialog as the engine sees it.
class CTestHost : public IEngineHost {
public:
    int GetTransport() const noexcept override { return m_nTransport.load(); }
    void SetTransport(int n) noexcept override { m_nTransport.store(n); }
    bool GetLoop() const noexcept override { return m_bLoop.load(); }
    void OnPlayDone() override { ++m_nPlayDone; }
    void OnAfcPeak() override {
        ++m_nAfc;
        if (m_onAfc) m_onAfc();
    }

    std::atomic<int> m_nTransport{kTransportIdle};
    std::atomic<bool> m_bLoop{false};
    std::atomic<int> m_nPlayDone{0};
    std::atomic<int> m_nAfc{0};
    std::function<void()> m_onAfc;  // runs on the user-interface thread
};

/// A display window that draws nothing: every finished block goes straight back to the pool.
class CTestDisplay : public IDisplayFeed {
public:
    explicit CTestDisplay(CBuffpool& pool, bool bRecycle = true)
        : m_pool(pool), m_bRecycle(bRecycle) {}
    void SetFeed(int nDisplay, int bLog, int nWindow) override {
        m_nDisplay = nDisplay;
        m_bLog = bLog;
        m_nWindow = nWindow;
    }
    void Wake() override {
        ++m_nWakes;
        if (!m_bRecycle) return;
        while (AudioBuff* b = m_pool.q_display.TakeFront()) m_pool.q_PoolBig.push_back(b);
    }
    CBuffpool& m_pool;
    bool m_bRecycle;
    std::atomic<int> m_nWakes{0};
    std::atomic<int> m_nDisplay{-1}, m_bLog{-1}, m_nWindow{-1};
};

/// What the tests read and run inside the engine.
class CSpeakerTestAccess {
public:
    explicit CSpeakerTestAccess(Speaker& s) : m_s(s) {}
    /// The engine's receive chain (its last block's magnitudes).
    const CReceiveChain& Receive() const { return m_s.m_chain->ReceiveStage(); }
    AudioBuff* SnapBuff() const { return m_s.m_pSnapBuff; }
    bool StopEventThread(int ms) { return m_s.StopEventThread(ms); }
    /// Small buffers the engine holds outside the queues (the snapshot).
    int HeldSmall() const { return m_s.m_pSnapBuff != nullptr ? 1 : 0; }
    /// Big buffers the display feeds hold.
    int HeldBig() const { return m_s.m_feedIn.Held() + m_s.m_feedOut.Held(); }

private:
    Speaker& m_s;
};

/// Every small and big buffer in a queue or held by the engine.
inline int CountSmall(Speaker& s) {
    CBuffpool& p = s.Pool();
    return static_cast<int>(p.q_Pool.size() + p.q_In_done.size() + p.q_In_rx.size() +
                            p.q_fft.size() + p.q_Out_mike.size() + p.q_temp.size() +
                            p.q_write.size()) +
           CSpeakerTestAccess(s).HeldSmall();
}
inline int CountBig(Speaker& s) {
    CBuffpool& p = s.Pool();
    return static_cast<int>(p.q_PoolBig.size() + p.q_display.size()) +
           CSpeakerTestAccess(s).HeldBig();
}
