// Ending a thread without waiting for ever: the owner has told the thread to stop, and the thread
// reports its end under a lock and a condition variable the owner shares with it. Waiting for
// that report is bounded; a thread that has not ended in time is detached (abandoned, never
// killed), and the owner must then keep alive whatever the thread still uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessaly {

/// Waits at most ms milliseconds on cv under lock until ended() holds, then joins thread (true)
/// or, when it has not ended by then, detaches it (false). The lock is not held while joining.
template <class Ended>
bool JoinWithin(std::thread& thread, std::mutex& lock, std::condition_variable& cv, int ms,
                Ended ended) {
    std::unique_lock guard(lock);
    const bool done = cv.wait_for(guard, std::chrono::milliseconds(ms), ended);
    guard.unlock();
    if (done) {
        thread.join();
    } else {
        thread.detach();
    }
    return done;
}

}  // namespace tessaly
