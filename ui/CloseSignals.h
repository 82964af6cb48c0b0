// Turns SIGTERM, SIGINT and SIGHUP (a logout) into an orderly close on the user-interface
// thread. The signal handler only writes a byte into a pipe; a socket notifier on the
// user-interface thread reads it and runs the close handler there. A second signal while the
// first is being handled ends the process the default way, so a stuck close can still be broken.
#pragma once

#include <array>
#include <functional>

class QSocketNotifier;

namespace tessaly {

class CCloseSignals {
  public:
    /// The process's one instance; installs the signal handlers the first time. Call on the
    /// user-interface thread after the application object exists.
    static CCloseSignals& Instance();

    /// What a signal runs on the user-interface thread (nullptr: remember it until one is set).
    void SetHandler(std::function<void()> handler);

    /// True once a signal has arrived.
    bool Received() const { return m_bReceived; }

  private:
    CCloseSignals();
    void OnSignal();
    /// Installs the handler on every close signal that was not ignored at start.
    void Arm();

    std::function<void()> m_handler;
    QSocketNotifier* m_pNotifier = nullptr;
    bool m_bReceived = false;
    bool m_bPending = false;
    std::array<bool, 3> m_bHandled{};  ///< per close signal: not ignored at start
};

}  // namespace tessaly
