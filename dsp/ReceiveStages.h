// The adaptive stages of the receive chain, besides plain filtering and measurement:
// input limiting, noise snapshot capture, deconvolution by the snapshot spectrum and the
// automatic notcher.
//
// The processing cycle calls them for each receive block in this order: snapshot capture (on
// the raw block, before the frequency shifter), then in the receive chain limiting, forward
// transform, input measurement, deconvolution, filter multiplication, filtered measurement,
// notcher. All run on the processing thread, allocate nothing and never wait on another thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/Convolution.h"
#include "dsp/Filter.h"

/// Magnitudes per bin of a 1024-point spectrum (bins 0..512).
constexpr int kMagBins = kHalfSize + 1;
/// Receive input samples are limited to +-kInputLimit before their transform.
constexpr double kInputLimit = 20000.0;

/// Fills the receive frame: each sample as a double limited to -20000..20000, then zeros up to
/// 1024 values. The samples themselves are not changed. At most 1024 samples are taken.
void LimitInput(std::span<const int16_t> samples, std::span<double, kFftSize> frame) noexcept;

/// Divides the working spectrum by the noise snapshot's spectrum (SpectrumDivide). A block
/// equal to the snapshot gives 5120 in the real slot of every non-zero bin, the snapshot
/// spectrum being scaled by 1/5120.
void Deconvolve(Spectrum w, const CFilterSpectra& band) noexcept;

/// The noise snapshot: the spectrum of one captured block, kept by the band filter.
/// The copy of the block lives in a buffer of its own, kept for the whole run.
class CNoiseSnapshot {
  public:
    /// Copies the block (at most 512 samples) into the snapshot buffer and lets the band
    /// filter take its spectrum and level curve from the copy (TakeSnapshot). The caller
    /// clears the snapshot request.
    void Capture(std::span<const int16_t> block, CFilter& band);

    /// The samples of the last capture.
    std::span<const int16_t> Samples() const { return std::span(m_samples).first(m_nSamples); }

  private:
    std::array<int16_t, kFftSize / 2> m_samples{};
    int m_nSamples = 0;
};

/// The automatic notcher: after both measurements of a block it closes, for the next block,
/// every bin whose level in the previous block's input exceeded this block's filtered level by
/// at least the mean input level, and opens every other bin; then it rebuilds the band
/// filter's kernel from that mask.
class CNotcher {
  public:
    /// magIn: this block's input magnitudes, magInPrev: the previous block's, magOut: this
    /// block's filtered magnitudes (513 each). Writes the mask's real slots 1..511 with the
    /// 0/1 decisions and their imaginary slots with 0 (slots 0 and 512 are left alone), then
    /// runs the band filter's RebuildFromMask. A decision against a non-number opens the bin.
    void Update(std::span<const double, kMagBins> magIn,
                std::span<const double, kMagBins> magInPrev,
                std::span<const double, kMagBins> magOut, CFilter& band);

    /// Previous input minus current filtered magnitude per bin, from the last Update.
    std::span<const double, kMagBins> Decisions() const { return m_notchDecision; }
    /// Mean input level of the last Update: the sum of the 513 magnitudes divided by 512.
    double MeanLevel() const { return m_dMeanLevel; }

  private:
    std::array<double, kMagBins> m_notchDecision{};
    double m_dMeanLevel = 0.0;
};
