// CHostLink: the engine's side of the main dialog it is attached to, and the three hand-overs
// it makes to it: the AFC request and the end of a play or record thread (synchronous: the
// caller waits until the dialog has handled them on its own thread) and a device failure
// (posted: nobody waits).
//
// Threads: Attach on the user-interface thread; the rest from the engine's threads. The host
// pointer sits behind one lock held only to read or change it, never across a call into the
// dialog. A failure report still on its way when the engine goes finds no host.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/EngineHost.h"

namespace tessaly {

class CHostLink {
  public:
    CHostLink() : m_pState(std::make_shared<State>()) {}
    ~CHostLink() { Attach(nullptr); }
    CHostLink(const CHostLink&) = delete;
    CHostLink& operator=(const CHostLink&) = delete;

    /// The host from now on (nullptr: none).
    void Attach(IEngineHost* host);
    /// m_bLoop of the host (off without one).
    bool Loop() const;
    /// The receive peak moved while AFC is on: OnAfcPeak on the user-interface thread, waiting
    /// until it has run.
    void CallAfcPeak();
    /// A play or record thread ends: OnPlayDone on the user-interface thread, waiting until it
    /// has run. Nothing without a host.
    void CallPlayDone();
    /// A device failed: OnDeviceFailed(text) is posted to the user-interface thread.
    void PostDeviceFailure(const std::string& text);

  private:
    struct State {
        mutable std::mutex lock;
        IEngineHost* pHost = nullptr;
        IEngineHost* Host() const {
            std::lock_guard guard(lock);
            return pHost;
        }
    };
    std::shared_ptr<State> m_pState;
};

}  // namespace tessaly
