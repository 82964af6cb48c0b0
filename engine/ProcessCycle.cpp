// The processing cycle: every captured block through the receive or transmit chain to the
// output and the display, by calling the engine's signal stages from dsp/. Runs on the
// processing thread only; allocates nothing.
#include <algorithm>

#include "dsp/Filter.h"
#include "engine/Speaker.h"

namespace tessaly {
namespace {

// Samples a block holds for the chain: half its valid bytes, never more than a small buffer.
int BlockSamples(const AudioBuff* b) {
    return static_cast<int>(std::min<uint32_t>(b->hdr.dwBufferLength, kSmallBytes) / 2);
}

}  // namespace

void Speaker::ProcessBuffers(CFilter& band, CFilter& shifter) {
    CBuffpool& pool = *m_pPool;
    // Only the side on show holds display windows: the other side's half-filled ones go back to
    // q_PoolBig, or a side switched away from would keep three of the twelve big buffers out of
    // use for as long as it stays off (and show stale samples when it comes back).
    (m_bShowInput.load() ? m_feedOut : m_feedIn).Release(pool);
    // Blocks part-gathered on the low-latency path belong to the mode they began in.
    if (const bool low = m_bLowLatency.load() != 0; low != m_bLowLatencyCycle) {
        m_bLowLatencyCycle = low;
        for (CBlockGather* g : {&m_gatherIn, &m_gatherOut, &m_gatherSnap, &m_gatherTx}) g->Clear();
    }

    // Intake: captured blocks join the chain's queue, feeding the input-side display. A pause
    // marker carries no audio: it only keeps its place in the queue.
    while (AudioBuff* b = pool.q_In_rx.TakeFront()) {
        if (m_bShowInput.load() && b->nMark != kMarkGap) {
            FeedDisplayGathered(m_feedIn, m_gatherIn, b);
        }
        pool.q_fft.push_back(b);
    }

    // One look at the transport per cycle: every block of the cycle goes one way.
    const bool playing = Transport() == kTransportPlaying;
    if (playing) {
        // The output plays a file: the live input is analysed and filtered, not played.
        while (AudioBuff* b = pool.q_fft.TakeFront()) {
            if (b->nMark == kMarkGap) {
                b->Untag();
                pool.q_Pool.push_back(b);
                continue;
            }
            ReceiveChain(b, band, shifter, kShiftOff);  // analysed, not shifted
            if (!m_bShowInput.load()) FeedDisplayGathered(m_feedOut, m_gatherOut, b);
            pool.q_Pool.push_back(b);
        }
    } else {
        if (m_bPlayedLast) {
            // Playback has ended: what the device still holds of the file comes back at once.
            const HWAVEOUT hOut = m_hWaveOut.load();
            m_driver.waveOutReset(hOut);
            m_driver.waveOutRestart(hOut);
        }
        while (AudioBuff* b = pool.q_fft.TakeFront()) {
            if (b->nMark == kMarkGap) {
                pool.q_Out_mike.push_back(b);  // on to a recording, in its place
                continue;
            }
            if (m_nTxProc.load() != 0) {
                if (m_bLowLatencyCycle && BlockSamples(b) < kBlockSamples) {
                    TransmitGathered(b, band, shifter);
                    continue;
                }
                TransmitChain(b, band, shifter);
            } else {
                NoiseSnapshot(b, band);
                ReceiveChain(b, band, shifter, m_nShiftMode.load());
            }
            if (!m_bShowInput.load()) FeedDisplayGathered(m_feedOut, m_gatherOut, b);
            pool.q_Out_mike.push_back(b);
        }
        WriteProcessedOutput();
    }
    m_bPlayedLast = playing;
}

void Speaker::ReceiveChain(AudioBuff* b, CFilter& band, CFilter& shifter, int shiftMode) {
    const ReceiveOptions options = ReceiveOptions::ForAfcAndNotcher(
        {m_nAvgSamples.load(), m_bNoAvg.load() != 0, m_bLog.load() != 0, m_bAfc.load() != 0},
        m_bDeconv.load() != 0, m_nNrDepth.load(), &m_bNotcher);
    if (m_bLowLatencyCycle) {
        // Every buffer at its own length: partitions, or whole blocks queued before the switch.
        m_pChain->ReceiveLowLatency(std::span<int16_t>(b->Samples(), BlockSamples(b)), band,
                                    shifter, m_oscShift, shiftMode, m_meter, options);
        m_nFilterDelay = m_pChain->LowLatencyDelay();
        return;
    }
    // The block length is fixed by the first block the chain sees.
    if (m_nRxCount == 0) m_nRxCount = BlockSamples(b);
    const int n = std::min(m_nRxCount, static_cast<int>(b->nCapacity / 2));
    m_pChain->Receive(std::span<int16_t>(b->Samples(), n), band, shifter, m_oscShift, shiftMode,
                      m_meter, options);
    // The kernel is centred on its middle sample; noise reduction adds its overlap while on.
    m_nFilterDelay = kBlockSamples / 2 + m_pChain->NoiseReductionDelay();
}

void Speaker::NoiseSnapshot(AudioBuff* b, CFilter& band) {
    CBuffpool& pool = *m_pPool;
    if (m_bSnapReq.load() == 0 || pool.q_Pool.empty()) return;
    const std::span<const int16_t> samples(b->Samples(), BlockSamples(b));
    if (m_bLowLatencyCycle && samples.size() < kBlockSamples) {
        // The snapshot is a whole block: partitions gather first.
        m_gatherSnap.Append(samples, [&](CBlockGather::Block whole) { TakeSnapshot(whole, band); });
        return;
    }
    TakeSnapshot(std::span<const int16_t>(b->Samples(), b->hdr.dwBufferLength / 2), band);
}

void Speaker::TakeSnapshot(std::span<const int16_t> samples, CFilter& band) {
    CBuffpool& pool = *m_pPool;
    if (m_bSnapReq.load() == 0) return;
    // The copy lives in a pool buffer the engine keeps for the rest of the run.
    if (m_pSnapBuff == nullptr) m_pSnapBuff = pool.q_Pool.TakeFront();
    if (m_pSnapBuff == nullptr) return;  // taken meanwhile: the request stays pending
    const std::size_t n = std::min<std::size_t>(samples.size(), m_pSnapBuff->nCapacity / 2);
    const std::size_t kept =
        m_pChain->Snapshot(samples.first(n), std::span<int16_t>(m_pSnapBuff->Samples(), n), band);
    m_pSnapBuff->hdr.dwBufferLength = static_cast<uint32_t>(kept * 2);
    m_bSnapReq.store(0);
}

void Speaker::TransmitChain(AudioBuff* b, CFilter& band, CFilter& shifter) {
    m_nFilterDelay = kBlockSamples / 2;
    m_pChain->Transmit(std::span<int16_t>(b->Samples(), BlockSamples(b)), band, shifter, m_oscShift,
                       m_nShiftMode.load(), *m_pMikeConf.load());
}

void Speaker::FeedDisplay(CDisplayFeed& feed, AudioBuff* b) {
    feed.Feed(*b, *m_pPool, [this] { WakeDisplay(); });
}

void Speaker::WakeDisplay() {
    std::lock_guard guard(m_displayLock);
    if (m_pDisplay == nullptr) return;  // the block waits on q_display for the next window
    m_pDisplay->SetFeed(m_nDisplay.load(), m_bLog.load(), m_nWindow.load());
    m_pDisplay->Wake();
}

void Speaker::FeedDisplayGathered(CDisplayFeed& feed, CBlockGather& gather, AudioBuff* b) {
    const int n = BlockSamples(b);
    if (!m_bLowLatencyCycle || n >= kBlockSamples) {
        FeedDisplay(feed, b);
        return;
    }
    gather.Append(std::span<const int16_t>(b->Samples(), n), [&](CBlockGather::Block whole) {
        feed.FeedBytes(reinterpret_cast<const char*>(whole.data()), kBlockBytes, *m_pPool,
                       [this] { WakeDisplay(); });
    });
}

void Speaker::TransmitGathered(AudioBuff* b, CFilter& band, CFilter& shifter) {
    CBuffpool& pool = *m_pPool;
    m_gatherTx.Append(std::span<const int16_t>(b->Samples(), BlockSamples(b)),
                      [&](CBlockGather::Block whole) {
                          AudioBuff* block = pool.q_Pool.TakeFront();
                          if (block == nullptr) return;  // none free: the block is lost
                          std::copy(whole.begin(), whole.end(), block->Samples());
                          block->hdr.dwBufferLength = kBlockBytes;
                          block->hdr.dwBytesRecorded = kBlockBytes;
                          block->Untag();
                          TransmitChain(block, band, shifter);
                          if (!m_bShowInput.load()) FeedDisplay(m_feedOut, block);
                          pool.q_Out_mike.push_back(block);
                      });
    b->Untag();
    pool.q_Pool.push_back(b);
}

}  // namespace tessaly
