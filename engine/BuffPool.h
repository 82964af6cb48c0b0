// The fixed population of audio buffers and the queues they travel through.
//
// Every block of audio lives in one of 50 small (1024-byte) or 12 big (8192-byte) buffers made
// once at start-up and never freed while the program runs. A buffer is always in exactly one
// place: a queue, a sound device, or the hands of the one thread working on it. All nine queues
// share one lock; each queue operation takes it for its own duration only, so any thread may
// move buffers (device callbacks, device-event thread, processing, display, play and record
// threads, the dialog's timer). No queue ever allocates: each is a ring large enough for every
// buffer there is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "dsp/Rates.h"
#include "platform/sound/WaveHeader.h"

namespace tessaly {

/// Where a buffer travels for an operation of the transport: nowhere (back to q_Pool after its
/// stage), into the recording's file (through q_write once played), or to the output device as
/// part of a played file (through q_write, then back to q_Pool).
constexpr int32_t kDestNone = 0;
constexpr int32_t kDestFile = 1;
constexpr int32_t kDestDevice = 2;

/// One audio buffer. The header comes first, so the record and its header share one address.
struct AudioBuff {
    WaveHeader hdr;
    char* pData = nullptr;
    uint32_t nCapacity = 0;    ///< 1024 for small buffers, 8192 for big ones
    int32_t nMark = 0;         ///< 0 ordinary audio; kMarkLastOfFile ends a played file;
                               ///< kMarkLiveOutput carries converted live output; kMarkGap
                               ///< stands for a pause in the captured audio
    uint64_t nGapSamples = 0;  ///< kMarkGap: samples of silence a recording keeps for it
    /// The playback or recording the buffer travels for (0: none, live audio) and where it goes
    /// for it; both set when it is queued for that operation (CTransport).
    uint32_t nOp = 0;
    int32_t nDest = kDestNone;  ///< kDestNone, kDestFile or kDestDevice

    /// Ordinary audio again, of no operation: what every buffer is on its way back to q_Pool.
    void Untag() {
        nMark = 0;
        nOp = 0;
        nDest = kDestNone;
    }

    int16_t* Samples() { return reinterpret_cast<int16_t*>(pData); }
    const int16_t* Samples() const { return reinterpret_cast<const int16_t*>(pData); }
};

constexpr int32_t kMarkLastOfFile = 2;
/// Live output converted to the output's rate: it goes back to q_Pool once played, also while
/// recording (the recording took the processed block itself).
constexpr int32_t kMarkLiveOutput = 3;
/// No audio, only the length of a stretch the program did not run (the process was stopped,
/// the machine slept): it travels the capture path in order, and a recording writes that much
/// silence, so what follows keeps its place in time.
constexpr int32_t kMarkGap = 4;
constexpr int kSmallBuffers = 50;
constexpr int kBigBuffers = 12;
constexpr uint32_t kSmallBytes = kBlockBytes;
constexpr uint32_t kBigBytes = 8192;
constexpr int kPoolLineProcessing = 1918;  ///< poolEmpty's line id for the processing cycle

/// A first-in-first-out queue of pointers sharing its owner's lock. Capacity 64 holds every
/// buffer of either population, so pushing never allocates and never fails.
template <class T>
class CLockedQueue {
  public:
    explicit CLockedQueue(std::mutex& lock) : m_lock(lock) {}
    CLockedQueue(const CLockedQueue&) = delete;
    CLockedQueue& operator=(const CLockedQueue&) = delete;

    void push_back(T* item) {
        std::lock_guard guard(m_lock);
        if (m_nCount == kCapacity) return;  // cannot happen: fewer items exist than slots
        m_items[(m_nHead + m_nCount) % kCapacity] = item;
        ++m_nCount;
    }
    /// Removes and returns the front item, or nullptr when the queue is empty.
    T* TakeFront() {
        return TakeFrontIf([](const T*) { return true; });
    }
    /// Removes and returns the front item if take(item) holds for it, else nullptr. take runs
    /// under the queue's lock: it must only look at the item.
    template <class Pred>
    T* TakeFrontIf(Pred take) {
        std::lock_guard guard(m_lock);
        if (m_nCount == 0 || !take(m_items[m_nHead])) return nullptr;
        T* item = m_items[m_nHead];
        m_nHead = (m_nHead + 1) % kCapacity;
        --m_nCount;
        return item;
    }
    /// The front item without removing it, or nullptr when empty.
    T* front() const {
        std::lock_guard guard(m_lock);
        return m_nCount == 0 ? nullptr : m_items[m_nHead];
    }
    std::size_t size() const {
        std::lock_guard guard(m_lock);
        return m_nCount;
    }
    bool empty() const { return size() == 0; }

  private:
    static constexpr std::size_t kCapacity = 64;
    std::mutex& m_lock;
    std::array<T*, kCapacity> m_items{};
    std::size_t m_nHead = 0;
    std::size_t m_nCount = 0;
};

using BuffQueue = CLockedQueue<AudioBuff>;

/// Allocation function for the two memory blocks; tests inject failures through it.
using PoolAlloc = void* (*)(std::size_t bytes);
/// Milliseconds of a monotonic clock; tests give one they move by hand.
using PoolClock = int64_t (*)();

/// Exhaustions this close together mean the display is stuck for good: the seventh within a
/// minute ends the program. Exhaustions spread out (a busy desktop now and then over a night)
/// are each recovered from.
constexpr int kPoolFatalExhaustions = 7;
constexpr int64_t kPoolFatalWindowMs = 60000;

class CBuffpool {
  public:
    explicit CBuffpool(PoolAlloc alloc = nullptr, PoolClock clock = nullptr);
    virtual ~CBuffpool();
    CBuffpool(const CBuffpool&) = delete;
    CBuffpool& operator=(const CBuffpool&) = delete;

    /// Recovery for an exhausted pool (1 big, 2 small): drains the queue that holds that
    /// population's waiting buffers back to its free queue. The kPoolFatalExhaustions-th call
    /// within kPoolFatalWindowMs shows the queue sizes and ends the process with exit code 5.
    /// Called only by the processing thread.
    int poolEmpty(int lineid, int pool);

    /// Hands a small buffer back as free: it becomes ordinary audio of no operation (Untag) and
    /// goes to the back of q_Pool. The one way every route returns a buffer it is done with.
    void Return(AudioBuff* b) {
        b->Untag();
        q_Pool.push_back(b);
    }

  private:
    mutable std::mutex m_lock;  // declared first: the queues refer to it

  public:
    BuffQueue q_Pool{m_lock};
    BuffQueue q_PoolBig{m_lock};
    BuffQueue q_In_rx{m_lock};
    BuffQueue q_Out_mike{m_lock};
    BuffQueue q_fft{m_lock};
    BuffQueue q_temp{m_lock};
    BuffQueue q_write{m_lock};
    BuffQueue q_display{m_lock};
    BuffQueue q_In_done{m_lock};

  private:
    void* m_hSmall = nullptr;
    void* m_hBig = nullptr;
    PoolClock m_pClock;
    // When the last kPoolFatalExhaustions - 1 recoveries happened, oldest first (a ring).
    std::array<int64_t, kPoolFatalExhaustions - 1> m_aRecoveryMs{};
    int m_nRecoveries = 0;  // recoveries ever made
};

/// The process's one pool, published by the engine while it exists.
extern CBuffpool* g_pBuffPool;

struct DisplayPoint {
    int32_t x = 0;
    int32_t y = 0;
};

constexpr int kDisplayValues = 2049;

/// One record of drawing data for the display window.
struct DisplayRec {
    int32_t* pValues = nullptr;       ///< kDisplayValues scaled values
    DisplayPoint* pPoints = nullptr;  ///< kDisplayValues points, the polyline while drawing
    int32_t nKind = 0;
    int32_t nCount = 0;
    bool bLog = false;
};

/// The display window's own small pool: four records, free and ready queues.
class CBuffpoolDisplay {
  public:
    CBuffpoolDisplay();
    virtual ~CBuffpoolDisplay();
    CBuffpoolDisplay(const CBuffpoolDisplay&) = delete;
    CBuffpoolDisplay& operator=(const CBuffpoolDisplay&) = delete;

    static constexpr int kRecords = 4;

  private:
    mutable std::mutex m_lock;

  public:
    CLockedQueue<DisplayRec> q_DispFree{m_lock};
    CLockedQueue<DisplayRec> q_DispReady{m_lock};

  private:
    void* m_hBlock = nullptr;
};

}  // namespace tessaly
