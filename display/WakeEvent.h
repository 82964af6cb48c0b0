// An auto-reset event: Set wakes one waiter (or the next one to wait), and the wake is used up
// by that waiter. Wait gives up after a time-out, so a waiting thread can poll its run flag.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class CWakeEvent {
  public:
    /// Signals the event; it stays signalled until one wait takes it.
    void Set() {
        {
            std::lock_guard lock(m_lock);
            m_bSignalled = true;
        }
        m_cv.notify_one();
    }
    /// Waits until the event is signalled (true, and resets it) or the time-out passes (false).
    bool Wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_lock);
        if (!m_cv.wait_for(lock, timeout, [this] { return m_bSignalled; })) return false;
        m_bSignalled = false;
        return true;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bSignalled = false;
};
