// CLowLatencyReceive: the receive band filter by partitions, for the low-latency path.
//
// Each piece of audio is limited as the block path limits it and filtered 64 samples at a
// time by the minimum-phase twin of the band filter's published spectrum (divided by the noise
// snapshot's when deconvolution is on), run by a partitioned convolver: an impulse leaves with
// the partition it arrived in, a few milliseconds of the filter's own delay later. Whenever the
// band filter publishes a new spectrum (a setting changed, AFC moved the band-stop, the notcher
// rebuilt its mask) the twin is redesigned before the next partition and faded in over it.
//
// The measurements keep their whole blocks: the same limited samples gather into 512-sample
// blocks, each measured on the side by the block path's own chain (input and filtered spectra,
// AFC, the notcher) exactly as a block of the block path would be.
//
// Processing thread (or the command-line filter's one thread); nothing allocates after
// construction.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dsp/BlockGather.h"
#include "dsp/Filter.h"
#include "dsp/MinimumPhase.h"
#include "dsp/PartitionedConvolver.h"
#include "dsp/ReceiveStages.h"
#include "dsp/SpectrumMeter.h"

namespace tessaly {

/// Taps of the minimum-phase response the low-latency path runs: twice the block filter's
/// kernel, for the tail its twin keeps beyond it.
constexpr int kLowLatencyTaps = 2 * kBlockSamples;

class CLowLatencyReceive {
  public:
    CLowLatencyReceive();

    /// Filters block in place (any length: whole partitions, a last short piece zero-padded)
    /// and measures every completed 512-sample block with measure (CReceiveChain::Measure);
    /// returns what those measurements found.
    ReceiveFindings Process(std::span<int16_t> block, CFilter& band, CReceiveChain& measure,
                            CSpectrumMeter& meter, const ReceiveOptions& options);

    /// Starts over: the past input and a part-gathered block are forgotten (the path was off).
    void Restart() noexcept;

    /// Samples from an impulse's arrival to the peak of the filter's response.
    int DelaySamples() const noexcept { return m_nDelay; }

  private:
    // Redesigns the response when the band filter published a new one (or deconvolution was
    // switched) since the last design.
    void Follow(const CFilter& band, bool bDeconv) noexcept;

    CMinimumPhase m_design;
    CPartitionedConvolver m_conv{kLowLatencyTaps};
    CBlockGather m_measured;
    std::vector<double> m_taps = std::vector<double>(kLowLatencyTaps);
    std::array<double, kPartition> m_in{};
    std::array<double, kPartition> m_out{};
    uint64_t m_nDesigned = 0;  ///< the band filter's publication designed from
    bool m_bDesigned = false;  ///< a response is in use
    bool m_bDeconv = false;    ///< it was divided by the snapshot
    int m_nDelay = 0;
};

}  // namespace tessaly
