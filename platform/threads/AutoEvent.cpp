#include "platform/threads/AutoEvent.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace tessaly {

// The time-out counts on the monotonic clock: a wall clock set back while the program runs (by
// hand or by NTP) must not stretch a 100 ms poll, nor a bounded stop waiting on it.
bool CAutoEvent::Wait(int ms) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(&m_sem, CLOCK_MONOTONIC, &until) == 0) {
            // A Set between the post taken and this clear is part of this wake; the exchange
            // (not a plain store) makes what that setter wrote visible here too.
            m_bSet.exchange(false);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

CEventPair::Fired CEventPair::Wait(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // A flag set before its wake was taken is found here; a wake left over from a flag
        // already reported only costs one more turn.
        if (m_bFirst.exchange(false)) return kFirst;
        if (m_bSecond.exchange(false)) return kSecond;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !m_wake.Wait(static_cast<int>(left.count()))) {
            if (m_bFirst.exchange(false)) return kFirst;
            if (m_bSecond.exchange(false)) return kSecond;
            return kTimeout;
        }
    }
}

}  // namespace tessaly
