// CTransport: the one owner of the transport state, which says whether a file is playing, a
// recording runs, or neither.
//
// Beginning a playback or a recording ends whatever ran before and hands out a token naming
// the new operation; ending takes a token and ends only the operation it names, so a thread
// that finishes late can never end one begun after it. "Stop" ends whatever runs. Buffers that
// travel for an operation carry its number (AudioBuff::nOp) and their destination from the
// moment they are queued; QueueFor puts such a buffer on a queue only while its operation still
// runs, under the same lock that ends operations, so once an operation has ended nothing of it
// arrives anywhere any more.
//
// The state is shown on the host as its m_nTransport (the main dialog's, which the operator
// sees): the transport writes it on every change, under its lock, so the shown value always
// follows the changes in their order. Nobody else writes it.
//
// Threads: any. Begin, End, Stop and QueueFor take the lock for a short while (QueueFor also
// the pool's lock inside it); State, Current and Running read one atomic and never block.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/BuffPool.h"
#include "engine/EngineHost.h"

namespace tessaly {

/// One playback or recording, as its beginning handed it out. nOp 0 names no operation.
struct TransportToken {
    uint32_t nOp = 0;
    int nState = kTransportIdle;
};

class CTransport {
  public:
    CTransport() = default;
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;

    /// Where the state is shown from now on (its current value is written at once); nullptr
    /// shows it nowhere and ends whatever runs, so that the file threads end.
    void ShowOn(IEngineHost* host);

    /// Ends whatever runs and begins a playback (kTransportPlaying) or a recording
    /// (kTransportRecording); the token names it.
    TransportToken Begin(int nState);
    /// Ends the operation the token names if it still runs; true when it did.
    bool End(TransportToken token);
    /// Ends whatever runs.
    void Stop();

    /// kTransportPlaying, kTransportIdle or kTransportRecording.
    int State() const { return StateOf(m_nWord.load()); }
    /// The operation that runs (nOp 0 while idle).
    TransportToken Current() const;
    /// Whether operation nOp still runs (never for 0).
    bool Running(uint32_t nOp) const { return nOp != 0 && OpOf(m_nWord.load()) == nOp; }

    /// Pushes b onto q if operation nOp still runs; false, leaving b with the caller, when it
    /// has ended.
    bool QueueFor(uint32_t nOp, BuffQueue& q, AudioBuff* b);

  private:
    static int StateOf(uint64_t word) { return static_cast<int>(word & 0xffu); }
    static uint32_t OpOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
    static uint64_t WordOf(uint32_t nOp, int nState) {
        return (uint64_t{nOp} << 32) | static_cast<uint32_t>(nState);
    }
    // Sets the state and shows it. Under m_lock.
    void SetLocked(uint64_t word);

    mutable std::mutex m_lock;  // orders the changes, their showing and QueueFor
    std::atomic<uint64_t> m_nWord{WordOf(0, kTransportIdle)};
    uint32_t m_nLastOp = 0;          // under m_lock
    IEngineHost* m_pHost = nullptr;  // under m_lock
};

}  // namespace tessaly
