// The processing cycle: every captured block through the receive or transmit chain to the
// output and the display, by calling the engine's signal stages from dsp/. Runs on the
// processing thread only; allocates nothing.
#include "engine/ProcessCycle.h"

#include <algorithm>

#include "dsp/Filter.h"

namespace tessaly {
namespace {

// Samples a block holds for the chain: half its valid bytes, never more than a small buffer.
int BlockSamples(const AudioBuff* b) {
    return static_cast<int>(std::min<uint32_t>(b->hdr.dwBufferLength, kSmallBytes) / 2);
}

}  // namespace

CProcessCycle::CProcessCycle(CBuffpool& pool, CEngineParams& params, CTransport& transport,
                             COutputFeed& output, CHostLink& host, CSpectrumMeter& meter,
                             const COscillator& osc)
    : m_pool(pool),
      m_params(params),
      m_transport(transport),
      m_output(output),
      m_host(host),
      m_meter(meter),
      m_oscShift(osc),
      m_pChain(std::make_unique<CSignalChain>()) {}

CProcessCycle::~CProcessCycle() {
    if (m_pSnapBuff != nullptr) m_pool.Return(m_pSnapBuff);
    m_pSnapBuff = nullptr;
    m_feedIn.Release(m_pool);
    m_feedOut.Release(m_pool);
}

void CProcessCycle::SetDisplay(IDisplayFeed* display) {
    std::lock_guard guard(m_displayLock);
    m_pDisplay = display;
}

void CProcessCycle::ProcessBuffers(CFilter& band, CFilter& shifter) {
    CBuffpool& pool = m_pool;
    // Only the side on show holds display windows: the other side's half-filled ones go back to
    // q_PoolBig, or a side switched away from would keep three of the twelve big buffers out of
    // use for as long as it stays off (and show stale samples when it comes back).
    (m_params.m_bShowInput.load() ? m_feedOut : m_feedIn).Release(pool);
    // Blocks part-gathered on the low-latency path belong to the mode they began in.
    if (const bool low = m_params.m_bLowLatency.load() != 0; low != m_bLowLatencyCycle) {
        m_bLowLatencyCycle = low;
        for (CBlockGather* g : {&m_gatherIn, &m_gatherOut, &m_gatherSnap, &m_gatherTx}) g->Clear();
    }

    // Intake: captured blocks join the chain's queue, feeding the input-side display. A pause
    // marker carries no audio: it only keeps its place in the queue.
    while (AudioBuff* b = pool.q_In_rx.TakeFront()) {
        if (m_params.m_bShowInput.load() && b->nMark != kMarkGap) {
            FeedDisplayGathered(m_feedIn, m_gatherIn, b);
        }
        pool.q_fft.push_back(b);
    }

    // One look at the transport per cycle: every block of the cycle goes one way.
    const bool playing = m_transport.State() == kTransportPlaying;
    if (playing) {
        // The output plays a file: the live input is analysed and filtered, not played.
        while (AudioBuff* b = pool.q_fft.TakeFront()) {
            if (b->nMark == kMarkGap) {
                pool.Return(b);
                continue;
            }
            ReceiveChain(b, band, shifter, kShiftOff);  // analysed, not shifted
            if (!m_params.m_bShowInput.load()) FeedDisplayGathered(m_feedOut, m_gatherOut, b);
            pool.Return(b);
        }
    } else {
        // Playback has ended: what the device still holds of the file comes back at once.
        if (m_bPlayedLast) m_output.FlushPlayback();
        while (AudioBuff* b = pool.q_fft.TakeFront()) {
            if (b->nMark == kMarkGap) {
                pool.q_Out_mike.push_back(b);  // on to a recording, in its place
                continue;
            }
            if (m_params.m_bTxData.load() != 0) {
                // A data mode's tones go out as they came in, whatever the buffer's length.
                m_dataPass.Process(std::span<int16_t>(b->Samples(), BlockSamples(b)));
            } else if (m_params.m_nTxProc.load() != 0) {
                if (m_bLowLatencyCycle && BlockSamples(b) < kBlockSamples) {
                    TransmitGathered(b, band, shifter);
                    continue;
                }
                TransmitChain(b, band, shifter);
            } else {
                NoiseSnapshot(b, band);
                ReceiveChain(b, band, shifter, m_params.m_nShiftMode.load());
            }
            if (!m_params.m_bShowInput.load()) FeedDisplayGathered(m_feedOut, m_gatherOut, b);
            pool.q_Out_mike.push_back(b);
        }
        m_output.WriteProcessed(m_nFilterDelay);
    }
    m_bPlayedLast = playing;
}

void CProcessCycle::ReceiveChain(AudioBuff* b, CFilter& band, CFilter& shifter, int shiftMode) {
    const ReceiveOptions options = ReceiveOptions::ForAfcAndNotcher(
        {m_params.m_nAvgSamples.load(), m_params.m_bNoAvg.load() != 0, m_params.m_bLog.load() != 0,
         m_params.m_bAfc.load() != 0},
        m_params.m_bDeconv.load() != 0, m_params.m_nNrDepth.load(),
        m_params.m_bNotcher.load() != 0);
    ReceiveFindings found;
    if (m_bLowLatencyCycle) {
        // Every buffer at its own length: partitions, or whole blocks queued before the switch.
        found = m_pChain->ReceiveLowLatency(std::span<int16_t>(b->Samples(), BlockSamples(b)), band,
                                            shifter, m_oscShift, shiftMode, m_meter, options);
        m_nFilterDelay = m_pChain->LowLatencyDelay();
    } else {
        // The block length is fixed by the first block the chain sees.
        if (m_nRxCount == 0) m_nRxCount = BlockSamples(b);
        const int n = std::min(m_nRxCount, static_cast<int>(b->nCapacity / 2));
        found = m_pChain->Receive(std::span<int16_t>(b->Samples(), n), band, shifter, m_oscShift,
                                  shiftMode, m_meter, options);
        // The kernel is centred on its middle sample; noise reduction adds its overlap while on.
        m_nFilterDelay = kBlockSamples / 2 + m_pChain->NoiseReductionDelay();
    }
    HandOver(found, band);
}

void CProcessCycle::HandOver(const ReceiveFindings& found, CFilter& band) {
    // The AFC request: the dialog moves the band-stop to the receive peak and redesigns, on its
    // own thread, while this one waits; the next block is filtered with the new design.
    if (found.nAfcRequests > 0) {
        m_nAfcPeak.store(found.nAfcPeak);
        m_host.CallAfcPeak();
    }
    if (found.bNotchMask) {
        // The generation first, then the flag: a notcher turned off after this point is
        // followed by a new design, which the mask then loses against.
        const uint64_t designGen = band.DesignGeneration();
        if (m_params.m_bNotcher.load() != 0) m_pChain->ApplyNotch(band, designGen);
    }
}

void CProcessCycle::NoiseSnapshot(AudioBuff* b, CFilter& band) {
    CBuffpool& pool = m_pool;
    if (m_params.m_bSnapReq.load() == 0 || pool.q_Pool.empty()) return;
    const std::span<const int16_t> samples(b->Samples(), BlockSamples(b));
    if (m_bLowLatencyCycle && samples.size() < kBlockSamples) {
        // The snapshot is a whole block: partitions gather first.
        m_gatherSnap.Append(samples, [&](CBlockGather::Block whole) { TakeSnapshot(whole, band); });
        return;
    }
    TakeSnapshot(std::span<const int16_t>(b->Samples(), b->hdr.dwBufferLength / 2), band);
}

void CProcessCycle::TakeSnapshot(std::span<const int16_t> samples, CFilter& band) {
    CBuffpool& pool = m_pool;
    if (m_params.m_bSnapReq.load() == 0) return;
    // The copy lives in a pool buffer the engine keeps for the rest of the run.
    if (m_pSnapBuff == nullptr) m_pSnapBuff = pool.q_Pool.TakeFront();
    if (m_pSnapBuff == nullptr) return;  // taken meanwhile: the request stays pending
    const std::size_t n = std::min<std::size_t>(samples.size(), m_pSnapBuff->nCapacity / 2);
    const std::size_t kept =
        m_pChain->Snapshot(samples.first(n), std::span<int16_t>(m_pSnapBuff->Samples(), n), band);
    m_pSnapBuff->hdr.dwBufferLength = static_cast<uint32_t>(kept * 2);
    m_params.m_bSnapReq.store(0);
}

void CProcessCycle::TransmitChain(AudioBuff* b, CFilter& band, CFilter& shifter) {
    m_nFilterDelay = kBlockSamples / 2;
    m_pChain->Transmit(std::span<int16_t>(b->Samples(), BlockSamples(b)), band, shifter, m_oscShift,
                       m_params.m_nShiftMode.load(), *m_pMikeConf.load());
}

void CProcessCycle::FeedDisplay(CDisplayFeed& feed, AudioBuff* b) {
    feed.Feed(*b, m_pool, [this] { WakeDisplay(); });
}

void CProcessCycle::WakeDisplay() {
    std::lock_guard guard(m_displayLock);
    if (m_pDisplay == nullptr) return;  // the block waits on q_display for the next window
    m_pDisplay->SetFeed(m_params.m_nDisplay.load(), m_params.m_bLog.load(),
                        m_params.m_nWindow.load());
    m_pDisplay->Wake();
}

void CProcessCycle::FeedDisplayGathered(CDisplayFeed& feed, CBlockGather& gather, AudioBuff* b) {
    const int n = BlockSamples(b);
    if (!m_bLowLatencyCycle || n >= kBlockSamples) {
        FeedDisplay(feed, b);
        return;
    }
    gather.Append(std::span<const int16_t>(b->Samples(), n), [&](CBlockGather::Block whole) {
        feed.FeedBytes(reinterpret_cast<const char*>(whole.data()), kBlockBytes, m_pool,
                       [this] { WakeDisplay(); });
    });
}

void CProcessCycle::TransmitGathered(AudioBuff* b, CFilter& band, CFilter& shifter) {
    CBuffpool& pool = m_pool;
    m_gatherTx.Append(std::span<const int16_t>(b->Samples(), BlockSamples(b)),
                      [&](CBlockGather::Block whole) {
                          AudioBuff* block = pool.q_Pool.TakeFront();
                          if (block == nullptr) return;  // none free: the block is lost
                          std::copy(whole.begin(), whole.end(), block->Samples());
                          block->hdr.dwBufferLength = kBlockBytes;
                          block->hdr.dwBytesRecorded = kBlockBytes;
                          block->Untag();
                          TransmitChain(block, band, shifter);
                          if (!m_params.m_bShowInput.load()) FeedDisplay(m_feedOut, block);
                          pool.q_Out_mike.push_back(block);
                      });
    pool.Return(b);
}

}  // namespace tessaly
