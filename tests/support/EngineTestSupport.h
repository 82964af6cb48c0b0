// Shared pieces of the engine tests: a main-dialog stand-in, a display stand-in, waiting while
// the user-interface thread keeps serving hand-overs, and a look inside the engine.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/Speaker.h"
#include "support/DiscardingDisplay.h"
#include "support/QtWait.h"
#include "support/SpeakerTestAccess.h"

namespace tessaly::test {

/// The main dialog as the engine sees it.
class CTestHost : public IEngineHost {
  public:
    /// m_nTransport as the engine's transport shows it.
    int GetTransport() const noexcept { return m_nTransport.load(); }
    void SetTransport(int n) noexcept override { m_nTransport.store(n); }
    void OnDeviceFailed(const std::string& text) override {
        std::lock_guard guard(m_failLock);
        m_failures.push_back(text);
    }
    std::vector<std::string> Failures() const {
        std::lock_guard guard(m_failLock);
        return m_failures;
    }
    bool GetLoop() const noexcept override { return m_bLoop.load(); }
    void OnPlayDone() override {
        if (m_onPlayDone) m_onPlayDone();
        ++m_nPlayDone;
    }
    void OnAfcPeak() override {
        ++m_nAfc;
        if (m_onAfc) m_onAfc();
    }

    std::atomic<int> m_nTransport{kTransportIdle};
    std::atomic<bool> m_bLoop{false};
    std::atomic<int> m_nPlayDone{0};
    std::atomic<int> m_nAfc{0};
    std::function<void()> m_onAfc;       // runs on the user-interface thread
    std::function<void()> m_onPlayDone;  // runs on the user-interface thread
    mutable std::mutex m_failLock;
    std::vector<std::string> m_failures;  // OnDeviceFailed texts, in order
};

/// A display window that draws nothing (every finished block goes straight back to the pool,
/// unless bRecycle is false) and counts its wake-ups and feed settings.
class CTestDisplay final : public CDiscardingDisplay {
  public:
    explicit CTestDisplay(CBuffpool& pool, bool bRecycle = true)
        : CDiscardingDisplay(pool), m_bRecycle(bRecycle) {}
    void SetFeed(int nDisplay, int bLog, int nWindow) override {
        m_nDisplay = nDisplay;
        m_bLog = bLog;
        m_nWindow = nWindow;
    }
    void Wake() override {
        ++m_nWakes;
        if (m_bRecycle) Recycle();
    }
    bool m_bRecycle;
    std::atomic<int> m_nWakes{0};
    std::atomic<int> m_nDisplay{-1}, m_bLog{-1}, m_nWindow{-1};
};

/// Puts one captured block (the first kBlockSamples of samples) into q_In_rx, as the capture
/// side does; nullptr when no buffer is free.
inline AudioBuff* CaptureBlock(CBuffpool& pool, std::span<const int16_t> samples) {
    AudioBuff* b = pool.q_Pool.TakeFront();
    if (b == nullptr) return nullptr;
    std::memcpy(b->pData, samples.data(), kSmallBytes);
    b->hdr.dwBufferLength = kSmallBytes;
    pool.q_In_rx.push_back(b);
    return b;
}

/// Runs one captured block through the processing cycle on the caller's thread; what the cycle
/// puts out is appended to out when given, and its buffers go back to q_Pool. False when no
/// buffer was free for the block. Allocates nothing without out.
inline bool FeedBlock(Speaker& sp, CFilter& band, CFilter& shifter,
                      std::span<const int16_t> samples, std::vector<int16_t>* out = nullptr) {
    CBuffpool& pool = PoolOf(sp);
    if (CaptureBlock(pool, samples) == nullptr) return false;
    sp.ProcessBuffers(band, shifter);
    while (AudioBuff* b = pool.q_Out_mike.TakeFront()) {
        if (out != nullptr)
            out->insert(out->end(), b->Samples(), b->Samples() + b->hdr.dwBufferLength / 2);
        pool.q_Pool.push_back(b);
    }
    return true;
}

/// Every small and big buffer in a queue or held by the engine.
inline int CountSmall(Speaker& s) {
    CBuffpool& p = PoolOf(s);
    return static_cast<int>(p.q_Pool.size() + p.q_In_done.size() + p.q_In_rx.size() +
                            p.q_fft.size() + p.q_Out_mike.size() + p.q_temp.size() +
                            p.q_write.size()) +
           CSpeakerTestAccess(s).HeldSmall();
}
inline int CountBig(Speaker& s) {
    CBuffpool& p = PoolOf(s);
    return static_cast<int>(p.q_PoolBig.size() + p.q_display.size()) +
           CSpeakerTestAccess(s).HeldBig();
}

// A file whose writes can be made to stall, as on a slow USB stick or a network home.
class CStallingFile {
  public:
    static std::FILE* Open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        const cookie_io_functions_t io{nullptr, &Write, &Seek, &Close};
        return fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w+", io);
    }
    static void StallFor(std::chrono::milliseconds ms) {
        s_until.store(std::chrono::steady_clock::now() + ms);
    }
    static bool Stalled() { return std::chrono::steady_clock::now() < s_until.load(); }

  private:
    static int Fd(void* cookie) { return static_cast<int>(reinterpret_cast<intptr_t>(cookie)); }
    static ssize_t Write(void* cookie, const char* data, size_t n) {
        std::this_thread::sleep_until(s_until.load());
        return ::write(Fd(cookie), data, n);
    }
    static int Seek(void* cookie, off64_t* offset, int whence) {
        const off64_t at = ::lseek64(Fd(cookie), *offset, whence);
        if (at < 0) return -1;
        *offset = at;
        return 0;
    }
    static int Close(void* cookie) { return ::close(Fd(cookie)); }
    static inline std::atomic<std::chrono::steady_clock::time_point> s_until{};
};

}  // namespace tessaly::test
