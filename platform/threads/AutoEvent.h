// An auto-reset event: Set wakes one waiter (or the next one to wait), and that waiter's wake
// uses it up; Sets made before a waiter takes the wake count as one. Every wait has a time-out,
// so a waiting thread can poll its run flag.
//
// Set takes no lock and never blocks (it posts a POSIX semaphore, at most once while the event
// is set), so a real-time callback may call it. A waiter that wakes sees everything the setter
// wrote before its Set.
#pragma once

#include <semaphore.h>

#include <atomic>

namespace tessaly {

class CAutoEvent {
  public:
    CAutoEvent() { sem_init(&m_sem, 0, 0); }
    ~CAutoEvent() { sem_destroy(&m_sem); }
    CAutoEvent(const CAutoEvent&) = delete;
    CAutoEvent& operator=(const CAutoEvent&) = delete;

    /// Signals the event; it stays signalled until one wait takes it. Any thread.
    void Set() noexcept {
        if (!m_bSet.exchange(true)) sem_post(&m_sem);
    }
    /// Waits at most ms milliseconds; true when the event was set (and is now clear again).
    bool Wait(int ms);

  private:
    sem_t m_sem;  // posted once per clear-to-set change of m_bSet: its count is 0 or 1
    std::atomic<bool> m_bSet{false};
};

}  // namespace tessaly
