/*
 * Tracks the running operation by packing its number and state into one atomic word, which readers
 * load without the lock. Changes go through SetLocked under m_lock, which stores the word before
 * telling the host.
 */
#include "engine/Transport.h"

namespace tessaly {

void CTransport::ShowOn(IEngineHost* host) {
    std::lock_guard guard(m_lock);
    m_pHost = host;
    // m_pHost is already null, so SetLocked does not call the departing host.
    if (host == nullptr) {
        SetLocked(WordOf(0, kTransportIdle));
        return;
    }
    host->SetTransport(StateOf(m_nWord.load()));
}

TransportToken CTransport::Begin(int nState) {
    std::lock_guard guard(m_lock);
    // Numbers are never reused within a run (0 is none): a token of an ended operation never
    // names a later one.
    if (++m_nLastOp == 0) ++m_nLastOp;
    const TransportToken token{m_nLastOp, nState};
    SetLocked(WordOf(token.nOp, nState));
    return token;
}

bool CTransport::End(TransportToken token) {
    std::lock_guard guard(m_lock);
    // Checked under the lock, so a Begin cannot slip in before the change.
    if (!Running(token.nOp)) return false;
    SetLocked(WordOf(0, kTransportIdle));
    return true;
}

void CTransport::Stop() {
    std::lock_guard guard(m_lock);
    SetLocked(WordOf(0, kTransportIdle));
}

TransportToken CTransport::Current() const {
    const uint64_t word = m_nWord.load();
    return TransportToken{OpOf(word), StateOf(word)};
}

bool CTransport::QueueFor(uint32_t nOp, BuffQueue& q, AudioBuff* b) {
    std::lock_guard guard(m_lock);
    if (!Running(nOp)) return false;
    q.push_back(b);
    return true;
}

void CTransport::SetLocked(uint64_t word) {
    m_nWord.store(word);
    // Runs with m_lock held: calling Begin, End or Stop from SetTransport would deadlock.
    if (m_pHost != nullptr) m_pHost->SetTransport(StateOf(word));
}

}  // namespace tessaly
