/*
 * Carves the audio buffers out of two allocations, one per size, and refills an exhausted free
 * queue from buffers still waiting in a later one. The constructor fills the free queues, so
 * buffers circulate only as pointers and the blocks are released whole in the destructor. Recovery
 * keeps a ring of past recovery times to tell scattered exhaustions from a burst, which ends the
 * process. The display records are built the same way in a single block of their own.
 */
#include "engine/BuffPool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/threads/MessageBox.h"

namespace tessaly {

CBuffpool* g_pBuffPool = nullptr;

namespace {

// Lays out one population in a single block: the records first, then the data areas back to
// back, and pushes the records into their free queue in address order. A block that cannot be
// allocated leaves the population empty.
void* MakePopulation(PoolAlloc alloc, int count, uint32_t bytes, BuffQueue& freeQueue) {
    const std::size_t total = count * (sizeof(AudioBuff) + bytes);
    void* block = alloc(total);
    if (block == nullptr) return nullptr;
    auto* records = static_cast<AudioBuff*>(block);
    char* data = static_cast<char*>(block) + count * sizeof(AudioBuff);
    for (int i = 0; i < count; ++i) {
        // Placement new gives each record its default member values, so the records don't depend
        // on the allocator returning zeroed memory.
        AudioBuff* b = new (&records[i]) AudioBuff;
        b->pData = data + static_cast<std::size_t>(i) * bytes;
        b->nCapacity = bytes;
        b->hdr.lpData = b->pData;
        b->hdr.dwBufferLength = bytes;
        // The device callbacks receive only the header's address and get back to the record
        // through dwUser.
        b->hdr.dwUser = reinterpret_cast<uintptr_t>(b);
        freeQueue.push_back(b);
    }
    return block;
}

void* DefaultAlloc(std::size_t bytes) { return std::calloc(1, bytes); }

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CBuffpool::CBuffpool(PoolAlloc alloc, PoolClock clock)
    : m_pClock(clock != nullptr ? clock : &SteadyMs) {
    // A replacement allocator must return memory that std::free accepts, because the destructor
    // releases both blocks with it.
    if (alloc == nullptr) alloc = &DefaultAlloc;
    m_hSmall = MakePopulation(alloc, kSmallBuffers, kSmallBytes, q_Pool);
    m_hBig = MakePopulation(alloc, kBigBuffers, kBigBytes, q_PoolBig);
}

CBuffpool::~CBuffpool() {
    std::free(m_hSmall);
    std::free(m_hBig);
}

int CBuffpool::poolEmpty(int lineid, int pool) {
    const int64_t now = m_pClock();
    constexpr int kKept = kPoolFatalExhaustions - 1;
    // The oldest of the last kKept recoveries: with this call they make kPoolFatalExhaustions.
    const int64_t oldest = m_aRecoveryMs[m_nRecoveries % kKept];
    // Until six recoveries exist the slot holds no real time, hence the count test. With
    // recoveries at 0, 10, 20, 30, 40 and 50 s, a call at 59.999 s is fatal; at 60 s the
    // difference is no longer below 60000, so it recovers and overwrites the 0 s entry.
    if (m_nRecoveries >= kKept && now - oldest < kPoolFatalWindowMs) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "poolEmpty() - lineid=%d failed on pool=%.04Xh !%23s\n"
                      "q_In_rx=%d  g_pBuffPool->q_Out_mike=%d  g_pBuffPool->q_fft=%d  "
                      "g_pBuffPool->q_temp=%d  g_pBuffPool->q_write=%d  "
                      "g_pBuffPool->q_display=%d ",
                      lineid, static_cast<unsigned>(pool), "", static_cast<int>(q_In_rx.size()),
                      static_cast<int>(q_Out_mike.size()), static_cast<int>(q_fft.size()),
                      static_cast<int>(q_temp.size()), static_cast<int>(q_write.size()),
                      static_cast<int>(q_display.size()));
        ShowMessageBox(text, "Error", MsgIcon::Error);
        // Threads still run and hold buffers: leave without running any destructor.
        std::_Exit(5);
    }
    // Any other pool number moves nothing but still counts as a recovery.
    BuffQueue* from = pool == 1 ? &q_display : pool == 2 ? &q_write : nullptr;
    BuffQueue* to = pool == 1 ? &q_PoolBig : &q_Pool;
    if (from != nullptr) {
        while (AudioBuff* b = from->TakeFront()) to->push_back(b);
    }
    m_aRecoveryMs[m_nRecoveries % kKept] = now;
    ++m_nRecoveries;
    return 0;
}

CBuffpoolDisplay::CBuffpoolDisplay() {
    const std::size_t bytes = kRecords * (sizeof(DisplayRec) + kDisplayValues * sizeof(int32_t) +
                                          kDisplayValues * sizeof(DisplayPoint));
    m_hBlock = std::calloc(1, bytes);
    // On failure both queues stay empty, so taking a free record yields nullptr.
    if (m_hBlock == nullptr) return;
    auto* records = static_cast<DisplayRec*>(m_hBlock);
    auto* values = reinterpret_cast<int32_t*>(records + kRecords);
    auto* points = reinterpret_cast<DisplayPoint*>(values + kRecords * kDisplayValues);
    for (int i = 0; i < kRecords; ++i) {
        DisplayRec* r = new (&records[i]) DisplayRec;
        // Each record owns a fixed stretch: record 2 starts at value 4098.
        r->pValues = values + i * kDisplayValues;
        r->pPoints = points + i * kDisplayValues;
        q_DispFree.push_back(r);
    }
}

CBuffpoolDisplay::~CBuffpoolDisplay() { std::free(m_hBlock); }

}  // namespace tessaly
