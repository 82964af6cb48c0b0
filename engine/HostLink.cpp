/*
 * Carries engine events to the host on the user-interface thread, looking the host up again when
 * the call runs there.
 */
#include "engine/HostLink.h"

#include "platform/threads/UiCall.h"

namespace tessaly {

void CHostLink::Attach(IEngineHost* host) {
    std::lock_guard guard(m_pState->lock);
    m_pState->pHost = host;
}

bool CHostLink::Loop() const {
    std::lock_guard guard(m_pState->lock);
    return m_pState->pHost != nullptr && m_pState->pHost->GetLoop();
}

void CHostLink::CallAfcPeak() {
    CallOnUiThread([this] {
        if (IEngineHost* host = m_pState->Host()) host->OnAfcPeak();
    });
}

void CHostLink::CallPlayDone() {
    if (m_pState->Host() == nullptr) return;
    CallOnUiThread([this] {
        if (IEngineHost* host = m_pState->Host()) host->OnPlayDone();
    });
}

void CHostLink::PostDeviceFailure(const std::string& text) {
    // The lambda shares ownership of the state instead of capturing this, because it may run after
    // this object is destroyed.
    PostOnUiThread([state = m_pState, text] {
        if (IEngineHost* host = state->Host()) host->OnDeviceFailed(text);
    });
}

}  // namespace tessaly
