// The receive chain and its adaptive stages: input limiting, noise snapshot capture,
// deconvolution by the snapshot spectrum and the automatic notcher.
//
// The processing cycle calls them for each receive block in this order: snapshot capture (on
// the raw block, before the frequency shifter), then the receive chain: limiting, forward
// transform, input measurement, deconvolution, filter multiplication, filtered measurement,
// notcher's decision, inverse transform and overlap-add. All run on the processing thread and
// allocate nothing; the only wait is the filter's set lock, for a moment. What the measurements
// found (an AFC request, a new notcher mask) is returned: the caller acts on it between blocks.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/Convolution.h"
#include "dsp/FastConvolver.h"
#include "dsp/Filter.h"
#include "dsp/SpectrumMeter.h"

namespace tessaly {

/// Receive input samples are limited to +-kInputLimit before their transform.
constexpr double kInputLimit = 20000.0;

/// Magnitudes of bins 0..512 of a block's spectrum.
using Magnitudes = std::array<double, kSpectrumBins>;

/// Fills the receive frame: each sample as a double limited to -20000..20000, then zeros up to
/// 1024 values. The samples themselves are not changed. At most 1024 samples are taken.
void LimitInput(std::span<const int16_t> samples, std::span<double, kFftSize> frame) noexcept;

/// Divides the working spectrum by the noise snapshot's spectrum (SpectrumDivide). A block
/// equal to the snapshot gives 5120 (no imaginary part) in every bin, the snapshot spectrum
/// being scaled by 1/5120.
void Deconvolve(Spectrum w, const CFilterSpectra& band) noexcept;

/// The noise snapshot: the spectrum of one captured block, kept by the band filter.
class CNoiseSnapshot {
  public:
    /// Copies the block into keep (as much as fits: the engine keeps it in a pool buffer held
    /// for the whole run) and lets the band filter take its spectrum and level curve from the
    /// copy (TakeSnapshot). Returns the samples kept. The caller clears the snapshot request.
    std::size_t Capture(std::span<const int16_t> block, std::span<int16_t> keep, CFilter& band);
};

/// The automatic notcher: after both measurements of a block it decides to close, for the next
/// block, every bin whose level in the previous block's input exceeded this block's filtered
/// level by at least the mean input level, and to open every other bin (Decide); Apply then
/// writes that mask into the band filter and rebuilds its kernel from it.
class CNotcher {
  public:
    /// magIn: this block's input magnitudes, magInPrev: the previous block's, magOut: this
    /// block's filtered magnitudes (513 each). Keeps the differences and the mean level; the
    /// filter is not touched. A decision against a non-number opens the bin.
    void Decide(std::span<const double, kSpectrumBins> magIn,
                std::span<const double, kSpectrumBins> magInPrev,
                std::span<const double, kSpectrumBins> magOut) noexcept;
    /// Writes the last decisions into the band filter's mask (real slots 1..511 the 0/1
    /// decisions, their imaginary slots 0; slots 0 and 512 are left alone) and runs its
    /// RebuildFromMask. designGen is the band filter's DesignGeneration, read before the caller
    /// found the notcher still on: once a newer design has begun (the notcher turned off, a
    /// setting changed), neither the mask nor the filter is touched, and the result is false.
    bool Apply(CFilter& band, uint64_t designGen) const;

    /// Decide, then Apply: the notcher run in one step, for a caller that decides and writes
    /// at once.
    bool Update(std::span<const double, kSpectrumBins> magIn,
                std::span<const double, kSpectrumBins> magInPrev,
                std::span<const double, kSpectrumBins> magOut, CFilter& band, uint64_t designGen);

    /// Previous input minus current filtered magnitude per bin, from the last Update.
    std::span<const double, kSpectrumBins> Decisions() const { return m_notchDecision; }
    /// Mean input level of the last Update: the sum of the 513 magnitudes divided by 512.
    double MeanLevel() const { return m_dMeanLevel; }

  private:
    Magnitudes m_notchDecision{};
    double m_dMeanLevel = 0.0;
};

/// What one receive block is processed with, read by the caller at the start of the block.
struct ReceiveOptions {
    MeasureSettings measure;
    /// Measure the input and filtered spectra: two thirds of a block's cost besides its
    /// transforms. Only AFC and the notcher read them; a caller running neither turns it off.
    bool bMeasure = true;
    bool bDeconv = false;
    /// The notcher decides a mask for this block (the caller writes it, CReceiveChain::ApplyNotch).
    bool bNotcher = false;
    /// Noise reduction after the chain (CNoiseReducer, run by CSignalChain): its depth in dB,
    /// 0 off.
    int nNrDepth = 0;

    /// The options of a caller whose only readers of the measurements are AFC and the notcher
    /// (the engine's cycle, the command-line filter): measuring runs while either is on.
    static ReceiveOptions ForAfcAndNotcher(const MeasureSettings& measure, bool bDeconv,
                                           int nNrDepth, bool bNotcher);
};

/// What the measurements of one receive block (or of the blocks of one call) found, for the
/// caller to act on once the call has returned.
struct ReceiveFindings {
    /// AFC requests: slot-0 measurements whose peak moved while AFC was on (two a block at
    /// most: the input's against the previous block's filtered peak, the filtered against the
    /// input's).
    int nAfcRequests = 0;
    /// The peak frequency (Hz) of the last measured input spectrum: where a request puts the
    /// band-stop. Each request moved it there for the block's own filtering once, when the
    /// request was handled inside the block; handled after it, the next block is filtered so.
    int nAfcPeak = 0;
    /// The notcher decided a new mask for the band filter.
    bool bNotchMask = false;

    void Add(const ReceiveFindings& more) noexcept {
        if (more.nAfcRequests > 0 || nAfcRequests == 0) nAfcPeak = more.nAfcPeak;
        nAfcRequests += more.nAfcRequests;
        bNotchMask = bNotchMask || more.bNotchMask;
    }
};

/// The receive chain on one block, with its transforms, measurements and notcher.
class CReceiveChain {
  public:
    /// Limits the block (at most 512 samples) into the frame, transforms it, measures the
    /// input (slot 0), deconvolves it when asked, multiplies it by the band filter, measures
    /// the result, lets the notcher decide when it is on (the two measurements only with
    /// bMeasure; the notcher needs them for this block and the one before), transforms back and
    /// overlap-adds with ola (L = the filter's m_nTailLen - 1) into the block, each value
    /// returned to 16 bits by ToSample. Returns the AFC requests and whether a mask was decided.
    ReceiveFindings Process(std::span<int16_t> block, CFilter& band, CSpectrumMeter& meter,
                            const ReceiveOptions& options, OverlapState& ola);

    /// The same measurements and notcher decision as Process on a block, without filtering it:
    /// the low-latency path filters by partitions and measures whole blocks on the side.
    /// Nothing is measured without bMeasure.
    ReceiveFindings Measure(std::span<const int16_t> block, CFilter& band, CSpectrumMeter& meter,
                            const ReceiveOptions& options);

    /// The last block's input and filtered magnitudes.
    const Magnitudes& MagIn() const { return m_magIn[1 - m_nFrameSel]; }
    const Magnitudes& MagOut() const { return m_magOut[1 - m_nFrameSel]; }
    const CNotcher& Notcher() const { return m_notcher; }
    /// Writes the notcher's last decided mask into band (CNotcher::Apply): the caller's step
    /// between blocks, after it read band's DesignGeneration and then found the notcher on.
    bool ApplyNotch(CFilter& band, uint64_t designGen) const {
        return m_notcher.Apply(band, designGen);
    }

  private:
    // Limits, transforms, measures, deconvolves and multiplies the block, lets the notcher
    // decide; returns the tail length the block is overlap-added with.
    int Analyse(std::span<const int16_t> block, CFilter& band, CSpectrumMeter& meter,
                const ReceiveOptions& options, ReceiveFindings& found);

    CFastConvolver m_conv;
    CNotcher m_notcher;
    // Magnitudes per frame selector: the notcher compares this block's with the previous one's.
    std::array<Magnitudes, 2> m_magIn{};
    std::array<Magnitudes, 2> m_magOut{};
    std::array<double, kBlockSamples> m_out{};
    int m_nFrameSel = 0;
    // The previous block's spectra were measured (before the first block, the zeroed
    // magnitudes stand for the silence before it).
    bool m_bPrevMeasured = true;
};

}  // namespace tessaly
