// CPartitionedConvolver: low-latency convolution with a long impulse response, one partition of
// 64 samples (8 ms at 8000 Hz) at a time.
//
// Uniformly partitioned overlap-save: the response is cut into partitions of kPartition taps,
// each kept as the spectrum of a kPartitionFft-point transform (the partition and as many
// zeros). Every input partition is transformed once, together with the one before it, and its
// spectrum enters a frequency-domain delay line; the output partition is the inverse transform
// of the sum over the line of each past input spectrum times the response partition of its age,
// of which the second half is the linear convolution (the first half wraps and is dropped). An
// impulse therefore leaves with the partition it came in with: the only delay is the
// response's own.
//
// A new response (SetResponse) is faded in over one partition: for that partition both
// responses run on the same delay line and the output passes linearly from the old to the new,
// so a redesign while a tone plays causes no click.
//
// Arrays and plans are made in the constructor for the longest response it takes; nothing
// allocates or waits afterwards. One thread at a time (the processing thread).
#pragma once

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "dsp/FftPlan.h"

namespace tessaly {

/// Samples of one partition of the low-latency path (8 ms at 8000 Hz).
constexpr int kPartition = 64;
/// Points of its transforms (a partition and the one before it), and their bins 0..64.
constexpr int kPartitionFft = 2 * kPartition;
constexpr int kPartitionBins = kPartitionFft / 2 + 1;

class CPartitionedConvolver {
  public:
    /// A convolver for responses of up to nMaxTaps taps (rounded up to whole partitions).
    /// Until the first SetResponse it passes nothing (the response is zero).
    explicit CPartitionedConvolver(int nMaxTaps);
    ~CPartitionedConvolver();
    CPartitionedConvolver(const CPartitionedConvolver&) = delete;
    CPartitionedConvolver& operator=(const CPartitionedConvolver&) = delete;

    /// Takes a new impulse response (taps beyond the longest taken are dropped). The next
    /// Process fades from the response in use to this one; a second call before that replaces
    /// the waiting one. With bFade clear (the first response, a stream starting over) it
    /// applies from the next partition at once.
    void SetResponse(std::span<const double> taps, bool bFade = true) noexcept;

    /// Filters one partition: out may be in itself.
    void Process(std::span<const double, kPartition> in,
                 std::span<double, kPartition> out) noexcept;

    /// Forgets the past input (the delay line and the partition before), as after a gap.
    void Clear() noexcept;

    /// Partitions of the longest response taken.
    int Partitions() const noexcept { return m_nParts; }

  private:
    using Bins = std::array<Complex, kPartitionBins>;
    // Sums the delay line times response r into m_acc and transforms it into m_result.
    void Convolve(int r) noexcept;

    struct CAreas {
        alignas(64) std::array<double, kPartitionFft> frame{};   ///< previous and current input
        alignas(64) Bins spectrum{};                             ///< the frame's spectrum
        alignas(64) Bins acc{};                                  ///< the output's spectrum
        alignas(64) std::array<double, kPartitionFft> result{};  ///< its inverse
        alignas(64) std::array<double, kPartition> faded{};      ///< old response's output
        alignas(64) std::array<double, kPartitionFft> taps{};    ///< one response partition
    };
    const int m_nParts;
    std::unique_ptr<CAreas> m_pAreas;             ///< on the heap: the plans keep its addresses
    std::vector<Bins> m_line;                     ///< m_nParts past input spectra, a ring
    std::array<std::vector<Bins>, 2> m_response;  ///< two responses, m_nParts spectra each
    std::array<int, 2> m_nUsed{};  ///< partitions of each response holding a non-zero tap
    int m_nHead = 0;               ///< the ring's newest spectrum
    int m_nActive = 0;             ///< the response in use
    bool m_bPending = false;       ///< the other response waits to be faded in
    CFftPlan m_fwd;                ///< frame -> spectrum
    CFftPlan m_inv;                ///< acc -> result (destroys acc)
};

}  // namespace tessaly
