// The program's one event: CAutoEvent, an auto-reset event. Set wakes one waiter (or the next
// one to wait), and that waiter's wake uses it up; Sets made before a waiter takes the wake
// count as one. Every wait has a time-out, so a waiting thread can poll its run flag.
//
// Set takes no lock and never blocks (it posts a POSIX semaphore, at most once while the event
// is set), so a real-time callback may call it. A waiter that wakes sees everything the setter
// wrote before its Set.
//
// CEventPair is two such events waited on together by one thread (the engine's device-event
// thread: input first, output second), on one CAutoEvent and a flag for each side.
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

/// Two auto-reset events, one waiter. A wake-up reports one event and uses it up; when both
/// are set the first wins and the second stays set for the next wait. Setting never blocks.
class CEventPair {
  public:
    enum Fired { kTimeout = -1, kFirst = 0, kSecond = 1 };

    void SetFirst() noexcept { Set(m_bFirst); }
    void SetSecond() noexcept { Set(m_bSecond); }
    /// Waits at most ms milliseconds for either event; the first wins when both are set.
    Fired Wait(int ms);

  private:
    void Set(std::atomic<bool>& flag) noexcept {
        flag.store(true);
        m_wake.Set();
    }
    CAutoEvent m_wake;
    std::atomic<bool> m_bFirst{false};
    std::atomic<bool> m_bSecond{false};
};

}  // namespace tessaly
