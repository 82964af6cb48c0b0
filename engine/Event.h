// The device-event thread's pair of auto-reset events (input, output), waited on together: a
// waiting thread wakes when another sets either, and the wake-up consumes the one it reports.
// When both are set the input wins and the output stays set for the next wait. Every wait has a
// time-out. A single event is tessaly::CAutoEvent (platform/threads/AutoEvent.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessaly {

class CEventPair {
  public:
    enum Fired { kTimeout = -1, kFirst = 0, kSecond = 1 };

    void SetFirst() { Set(m_bFirst); }
    void SetSecond() { Set(m_bSecond); }
    /// Waits at most ms milliseconds for either event; the first wins when both are set.
    Fired Wait(int ms) {
        std::unique_lock lock(m_lock);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return m_bFirst || m_bSecond; })) {
            return kTimeout;
        }
        if (m_bFirst) {
            m_bFirst = false;
            return kFirst;
        }
        m_bSecond = false;
        return kSecond;
    }

  private:
    void Set(bool& flag) {
        {
            std::lock_guard guard(m_lock);
            flag = true;
        }
        m_cv.notify_one();
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bFirst = false;
    bool m_bSecond = false;
};

}  // namespace tessaly
