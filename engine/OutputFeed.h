// COutputFeed: the output side of the engine. It writes processed blocks to the output device
// (the last step of the processing cycle: the live output, converted to the output's rate and
// steered by the depth of the output's queue), keeps file playback queued at the device, and
// takes back what the device played (the output service).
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
//
// Threads: WriteProcessed on the processing thread (it alone touches the converter and the
// steering); Service and WriteFileBuffers on the device-event thread only, so no file buffer
// overtakes another; DropEndedWrites on whichever thread ends an operation; LiveStats, the
// latency and the end marker from any thread (atomics).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "dsp/Rates.h"
#include "engine/BuffPool.h"
#include "engine/DeviceStreams.h"
#include "engine/DriftResampler.h"
#include "engine/EngineParams.h"
#include "engine/Transport.h"

namespace tessaly {

/// Samples (at the output rate) the live output queue should still hold when the next processed
/// block arrives: enough to ride out the jitter of the block's arrival and the output's host
/// period, and no more, since every sample here is heard as delay.
constexpr uint32_t kOutputWorkingDepth = 80;  // 10 ms
/// Samples of file playback kept queued at the output: three file buffers.
constexpr uint64_t kPlayWorkingDepth = 3 * kBlockSamples;

/// What the operator may want to know of the live audio since "On".
struct LiveAudioStats {
    int nLatencyMs = 0;            ///< capture to output, current estimate (0 while off)
    uint64_t nOutputDropouts = 0;  ///< the output ran dry or the sound system ran late
    uint64_t nInputOverruns = 0;   ///< captured audio lost for want of a buffer, or late
};

class COutputFeed {
  public:
    COutputFeed(CBuffpool& pool, IWaveDriver& driver, const CDeviceStreams& streams,
                CTransport& transport, const CEngineParams& params)
        : m_pool(pool),
          m_driver(driver),
          m_streams(streams),
          m_transport(transport),
          m_params(params) {}
    COutputFeed(const COutputFeed&) = delete;
    COutputFeed& operator=(const COutputFeed&) = delete;

    /// Writes every block of q_Out_mike to the output while it is open (a muted one with no
    /// samples, a pause marker on to the recording it belongs to); filterDelay is the samples
    /// the last block's filter delays it, for the latency estimate. Processing thread.
    void WriteProcessed(int filterDelay);
    /// A playback has ended: what the device still holds of the file comes back at once.
    /// Processing thread.
    void FlushPlayback();

    /// Takes back every buffer the output played, then tops file playback up to its working
    /// depth. Device-event thread.
    void Service();
    /// Returns to q_Pool every buffer at the front of q_write whose operation has ended.
    void DropEndedWrites();
    /// The playback whose end marker came back from the device last. Any thread.
    uint32_t EndMarkOp() const { return m_nEndMarkOp.load(); }

    /// The live audio's latency estimate and its dropouts and overruns since the devices were
    /// opened. Any thread.
    LiveAudioStats LiveStats() const;

  private:
    /// Converts a processed block to the output's rate, steered by the output queue's depth,
    /// and writes it; the block itself goes to q_write for the recording that runs, else to
    /// q_Pool.
    void FeedLive(AudioBuff* b, int filterDelay);
    /// b to q_write for the recording that runs, else back to q_Pool.
    void QueueForRecording(AudioBuff* b);
    /// Prepares and writes b to the output; on failure unprepares it and returns it to q_Pool.
    void WriteOutput(AudioBuff* b);
    /// Whether the front buffer of q_write is one the output takes: a file buffer (written to
    /// the device while its playback runs) or one of an operation that has ended (which goes to
    /// q_Pool). A recording's buffers stay for the record thread.
    bool OutputTakes(const AudioBuff* b) const;
    /// Whether a file buffer taken from q_write goes to the device: while its playback runs,
    /// and, the user having stopped it, while nothing else has begun: the rest of a stopped
    /// file (up to the buffers the play thread keeps ahead) still plays out after the output's
    /// reset, in order.
    bool PlaysFileBuffer(const AudioBuff* b) const;
    /// Writes the next file buffers of q_write to the output while it holds fewer than
    /// kPlayWorkingDepth samples.
    void WriteFileBuffers();

    CBuffpool& m_pool;
    IWaveDriver& m_driver;
    const CDeviceStreams& m_streams;
    CTransport& m_transport;
    const CEngineParams& m_params;

    // The live output's converter and steering (processing thread only).
    CDriftResampler m_resampler{kRateIn, kRateOut};
    CDepthSteer m_steer{kOutputWorkingDepth};
    HWAVEOUT m_hFedOut{};     // the device the steering knows
    uint64_t m_nFedGaps = 0;  // its gap count at the last block
    std::array<int16_t, 3 * kBlockSamples> m_outScratch{};
    std::atomic<int> m_nLatencyMs{0};
    std::atomic<uint32_t> m_nEndMarkOp{0};  // the playback whose end marker came back last
};

}  // namespace tessaly
