#include "engine/OutputFeed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace tessaly {
namespace {

constexpr uint32_t kHeaderSize = sizeof(WaveHeader);

}  // namespace

// ---- the live output (processing thread) ---------------------------------------------------

void COutputFeed::WriteProcessed(int filterDelay) {
    while (m_streams.OutOpen()) {
        AudioBuff* b = m_pool.q_Out_mike.TakeFront();
        if (b == nullptr) break;
        if (b->nMark == kMarkGap) {
            // A pause: the output has nothing to play for it; the recording it was marked for
            // keeps it as silence while it still runs.
            if (b->nDest != kDestFile || !m_transport.QueueFor(b->nOp, m_pool.q_write, b)) {
                m_pool.Return(b);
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
        FeedLive(b, filterDelay);
    }
}

void COutputFeed::FlushPlayback() {
    const HWAVEOUT hOut = m_streams.Out();
    m_driver.waveOutReset(hOut);
    m_driver.waveOutRestart(hOut);
}

void COutputFeed::FeedLive(AudioBuff* b, int filterDelay) {
    const HWAVEOUT hOut = m_streams.Out();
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
        AudioBuff* o = m_pool.q_Pool.TakeFront();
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
    const WaveStreamStatus in = m_driver.StreamStatus(m_streams.In());
    const double queue = std::max(0.0, m_steer.SmoothedDepth() - double(out.nHostSpare));
    const double ms =
        1000.0 *
        (double(samples + static_cast<std::size_t>(filterDelay + m_resampler.DelaySamples())) /
             kRateIn +
         queue / kRateOut + in.dHostLatency + out.dHostLatency);
    m_nLatencyMs.store(static_cast<int>(std::lround(ms)));
}

void COutputFeed::QueueForRecording(AudioBuff* b) {
    const TransportToken now = m_transport.Current();
    b->nMark = 0;
    b->nOp = now.nOp;
    b->nDest = kDestFile;
    if (now.nState != kTransportRecording || !m_transport.QueueFor(now.nOp, m_pool.q_write, b)) {
        m_pool.Return(b);
    }
}

void COutputFeed::WriteOutput(AudioBuff* b) {
    const HWAVEOUT hOut = m_streams.Out();
    if (m_driver.waveOutPrepareHeader(hOut, &b->hdr, kHeaderSize) != MMSYSERR_NOERROR ||
        m_driver.waveOutWrite(hOut, &b->hdr, kHeaderSize) != MMSYSERR_NOERROR) {
        m_driver.waveOutUnprepareHeader(hOut, &b->hdr, kHeaderSize);
        m_pool.Return(b);
    }
}

// ---- the output service (device-event thread) ----------------------------------------------

void COutputFeed::Service() {
    while (AudioBuff* b = m_pool.q_temp.TakeFront()) {
        if (b->hdr.dwFlags & WHDR_PREPARED) {
            if (m_driver.waveOutUnprepareHeader(m_streams.Out(), &b->hdr, kHeaderSize) ==
                MMSYSERR_NOERROR) {
                b->hdr.dwFlags = 0;
            }
        }
        if (b->nMark == kMarkLastOfFile) {
            // The whole file has been played: its playback ends, and only that one. A marker
            // handed back after its playback was stopped (by the reset that follows) says
            // nothing of the file's end.
            if (m_transport.Running(b->nOp)) m_nEndMarkOp.store(b->nOp);
            m_transport.End(TransportToken{b->nOp, kTransportPlaying});
        }
        // A muted block sent while a recording ran goes on to it, if it still runs; everything
        // else the device played (live output, file buffers) is done with.
        const bool recorded =
            b->nDest == kDestFile && m_transport.QueueFor(b->nOp, m_pool.q_write, b);
        if (!recorded) m_pool.Return(b);
    }
    // File playback: the device is topped up to its working depth, however many buffers came
    // back in this wake-up (one write per wake-up would let the queue shrink to nothing when
    // two completions meet, and playback would stall).
    WriteFileBuffers();
}

bool COutputFeed::OutputTakes(const AudioBuff* b) const {
    return b->nDest == kDestDevice || !m_transport.Running(b->nOp);
}

bool COutputFeed::PlaysFileBuffer(const AudioBuff* b) const {
    return b->nDest == kDestDevice &&
           (m_transport.Running(b->nOp) || m_transport.State() == kTransportIdle);
}

void COutputFeed::WriteFileBuffers() {
    const HWAVEOUT hOut = m_streams.Out();
    while (m_driver.StreamStatus(hOut).nQueuedSamples < kPlayWorkingDepth) {
        AudioBuff* b =
            m_pool.q_write.TakeFrontIf([this](const AudioBuff* f) { return OutputTakes(f); });
        if (b == nullptr) break;
        if (!PlaysFileBuffer(b)) {
            // A recording's audio too late for its file, or the rest of a file stopped when
            // another playback or a recording has begun since.
            m_pool.Return(b);
            continue;
        }
        WriteOutput(b);
    }
}

void COutputFeed::DropEndedWrites() {
    while (AudioBuff* b = m_pool.q_write.TakeFrontIf(
               [this](const AudioBuff* f) { return !m_transport.Running(f->nOp); })) {
        m_pool.Return(b);
    }
}

LiveAudioStats COutputFeed::LiveStats() const {
    LiveAudioStats stats;
    const HWAVEIN hIn = m_streams.In();
    const HWAVEOUT hOut = m_streams.Out();
    if (hIn == HWAVEIN{} && hOut == HWAVEOUT{}) return stats;
    const WaveStreamStatus in = m_driver.StreamStatus(hIn);
    const WaveStreamStatus out = m_driver.StreamStatus(hOut);
    stats.nLatencyMs = m_nLatencyMs.load();
    stats.nOutputDropouts = out.nGaps + out.nHostXruns;
    stats.nInputOverruns = in.nOverruns + in.nHostXruns;
    return stats;
}

}  // namespace tessaly
