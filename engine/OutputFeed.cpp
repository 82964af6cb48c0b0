// The live output: the last step of the processing cycle, on the processing thread.
//
// A processed block (512 samples at the capture rate) passes the drift resampler into the
// output's rate, steered so that the device still holds its working depth when the next block
// arrives (DriftResampler.h), and goes out in buffers of at most a block, marked as live output.
// A sound server that plays on from a buffer of its own when the queue runs short counts its
// spare part towards that depth: then the working depth waits there, not twice over.
// A new or emptied queue first gets silence up to that depth, so the block after it cannot find
// the device dry; a queue far too deep (blocks that piled up behind a stall) loses the surplus
// from the block's start instead of keeping the delay. The processed block itself is what a
// recording keeps: it goes to q_write for the recording that runs, so recordings hold the
// processed samples exactly as before.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "engine/Speaker.h"

namespace tessaly {
namespace {}  // namespace

void Speaker::WriteProcessedOutput() {
    CBuffpool& pool = *m_pPool;
    while (m_bOutOpen.load() != 0) {
        AudioBuff* b = pool.q_Out_mike.TakeFront();
        if (b == nullptr) break;
        if (b->nMark == kMarkGap) {
            // A pause: the output has nothing to play for it; the recording it was marked for
            // keeps it as silence while it still runs.
            if (b->nDest != kDestFile || !m_transport.QueueFor(b->nOp, pool.q_write, b)) {
                b->Untag();
                pool.q_Pool.push_back(b);
            }
            continue;
        }
        if (m_params.m_bMute.load() != 0) {
            // A muted block still travels to the device and back, with nothing in it; a
            // recording that runs now gets it when it comes back.
            const TransportToken now = m_transport.Current();
            b->nOp = now.nState == kTransportRecording ? now.nOp : 0;
            b->nDest = b->nOp != 0 ? kDestFile : kDestNone;
            b->hdr.dwBufferLength = 0;
            WriteOutput(b);
            continue;
        }
        FeedLiveOutput(b);
    }
}

void Speaker::FeedLiveOutput(AudioBuff* b) {
    CBuffpool& pool = *m_pPool;
    const HWAVEOUT hOut = m_hWaveOut.load();
    const WaveStreamStatus out = m_driver.StreamStatus(hOut);
    const bool newDevice = hOut != m_hFedOut;
    if (newDevice) {
        m_steer.Reset();
        m_resampler.Reset();
    }
    const bool ranDry = newDevice || out.nGaps != m_nFedGaps;
    m_hFedOut = hOut;
    m_nFedGaps = out.nGaps;

    // A partition of the low-latency path moves the steering by its share of a block.
    const std::size_t samples = std::min<uint32_t>(b->hdr.dwBufferLength, kSmallBytes) / 2;
    const CDepthSteer::Step step =
        m_steer.Next(out.nQueuedSamples + out.nHostSpare, ranDry, static_cast<uint32_t>(samples));
    m_resampler.SetCorrectionPpm(step.dPpm);
    const std::size_t prime = std::min<std::size_t>(step.nPrime, kBlockSamples);
    std::fill_n(m_outScratch.begin(), prime, int16_t{0});
    const std::size_t n =
        prime + m_resampler.Process(std::span<const int16_t>(b->Samples(), samples),
                                    std::span<int16_t>(m_outScratch).subspan(prime));
    const std::size_t trim = std::min<std::size_t>(step.nTrim, n);

    QueueForRecording(b);
    for (std::size_t at = trim; at < n;) {
        AudioBuff* o = pool.q_Pool.TakeFront();
        if (o == nullptr) break;  // none free: the device plays a gap, and the steering refills
        const std::size_t k =
            std::min<std::size_t>(n - at, std::min(o->nCapacity, kSmallBytes) / 2);
        std::memcpy(o->pData, m_outScratch.data() + at, k * 2);
        o->hdr.dwBufferLength = static_cast<uint32_t>(k * 2);
        o->hdr.dwFlags = 0;
        o->hdr.dwLoops = 0;
        o->Untag();
        o->nMark = kMarkLiveOutput;
        WriteOutput(o);
        at += k;
    }

    // Capture to output: the block's own length (a partition on the low-latency path), the
    // filter's and the converter's delay, the queue the block meets and what the sound system
    // holds either side (its spare part is in its own latency already).
    const WaveStreamStatus in = m_driver.StreamStatus(m_hWaveIn.load());
    const double queue = std::max(0.0, m_steer.SmoothedDepth() - double(out.nHostSpare));
    const double ms =
        1000.0 *
        (double(samples + static_cast<std::size_t>(m_nFilterDelay + m_resampler.DelaySamples())) /
             kRateIn +
         queue / kRateOut + in.dHostLatency + out.dHostLatency);
    m_nLatencyMs.store(static_cast<int>(std::lround(ms)));
}

void Speaker::QueueForRecording(AudioBuff* b) {
    const TransportToken now = m_transport.Current();
    b->nMark = 0;
    b->nOp = now.nOp;
    b->nDest = kDestFile;
    if (now.nState != kTransportRecording || !m_transport.QueueFor(now.nOp, m_pPool->q_write, b)) {
        b->Untag();
        m_pPool->q_Pool.push_back(b);
    }
}

LiveAudioStats Speaker::LiveStats() const {
    LiveAudioStats stats;
    const HWAVEIN hIn = m_hWaveIn.load();
    const HWAVEOUT hOut = m_hWaveOut.load();
    if (hIn == HWAVEIN{} && hOut == HWAVEOUT{}) return stats;
    const WaveStreamStatus in = m_driver.StreamStatus(hIn);
    const WaveStreamStatus out = m_driver.StreamStatus(hOut);
    stats.nLatencyMs = m_nLatencyMs.load();
    stats.nOutputDropouts = out.nGaps + out.nHostXruns;
    stats.nInputOverruns = in.nOverruns + in.nHostXruns;
    return stats;
}

}  // namespace tessaly
