// One display feed of the processing cycle: gathers consecutive blocks into four staggered
// 2048-sample windows held in big buffers, so that once four blocks have passed one window is
// finished per block (consecutive windows overlap by 1536 samples).
//
// The processing thread owns each feed; it meets other threads only at the pool's queues.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/BuffPool.h"

namespace tessaly {

constexpr uint32_t kDisplayWindowBytes = 4096;  ///< 2048 samples
constexpr int kDisplaySlots = 4;

class CDisplayFeed {
  public:
    /// Copies b's valid bytes into every open window, opening a new one first. A finished
    /// window goes to q_display and onWindow() is called. With q_PoolBig empty, the pool's
    /// recovery runs and b is skipped.
    template <class OnWindow>
    void Feed(const AudioBuff& b, CBuffpool& pool, OnWindow&& onWindow) {
        FeedBytes(b.pData, b.hdr.dwBufferLength, pool, onWindow);
    }

    /// The same for length bytes of samples held elsewhere.
    template <class OnWindow>
    void FeedBytes(const char* data, uint32_t length, CBuffpool& pool, OnWindow&& onWindow) {
        AudioBuff* big = pool.q_PoolBig.TakeFront();
        if (big == nullptr) {
            pool.poolEmpty(kPoolLineProcessing, 1);
            return;
        }
        Slot& next = m_slots[m_nNext];
        // Only short blocks could leave a window unfinished here; its buffer goes back rather
        // than out of circulation.
        if (next.pBuff != nullptr) pool.q_PoolBig.push_back(next.pBuff);
        next = Slot{big, 0, kDisplayWindowBytes};
        m_nNext = (m_nNext + 1) % kDisplaySlots;

        for (Slot& s : m_slots) {
            if (s.pBuff == nullptr) continue;
            const uint32_t n = length < s.nRemaining ? length : s.nRemaining;
            std::memcpy(s.pBuff->pData + s.nPos, data, n);
            s.nPos += n;
            s.nRemaining -= n;
            if (s.nRemaining == 0) {
                s.pBuff->hdr.dwBufferLength = s.nPos;
                s.pBuff->hdr.dwBytesRecorded = s.nPos;
                pool.q_display.push_back(s.pBuff);
                s = Slot{};
                onWindow();
            }
        }
    }

    /// Returns every open window's buffer to q_PoolBig (the side is not shown, or the engine is
    /// going).
    void Release(CBuffpool& pool) {
        for (Slot& s : m_slots) {
            if (s.pBuff != nullptr) pool.q_PoolBig.push_back(s.pBuff);
            s = Slot{};
        }
    }

    /// Windows being filled.
    int Held() const {
        int n = 0;
        for (const Slot& s : m_slots) n += s.pBuff != nullptr ? 1 : 0;
        return n;
    }

  private:
    struct Slot {
        AudioBuff* pBuff = nullptr;
        uint32_t nPos = 0;
        uint32_t nRemaining = 0;
    };
    std::array<Slot, kDisplaySlots> m_slots{};
    int m_nNext = 0;
};

}  // namespace tessaly
