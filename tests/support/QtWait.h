// Waiting in tests that run on the user-interface thread.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>

namespace tessaly::test {

/// Waits until pred holds or ms pass, serving the user-interface thread's hand-overs meanwhile
/// (the test runs on that thread). True when pred held.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tessaly::test
