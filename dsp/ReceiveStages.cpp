/*
 * Runs a receive block through one spectrum that is measured, optionally deconvolved, filtered and
 * measured again. Process and Measure share Analyse for this, and only Process transforms back and
 * changes the block. Magnitudes alternate between two slots, so the notcher can set this block's
 * output against the previous block's input. Its decision is only stored here; the band filter's
 * mask changes when the caller runs Apply.
 */
#include "dsp/ReceiveStages.h"

#include <algorithm>

#include "dsp/Sample.h"

namespace tessaly {

ReceiveOptions ReceiveOptions::ForAfcAndNotcher(const MeasureSettings& measure, bool bDeconv,
                                                int nNrDepth, bool bNotcher) {
    ReceiveOptions options;
    options.measure = measure;
    options.bDeconv = bDeconv;
    options.nNrDepth = nNrDepth;
    options.bNotcher = bNotcher;
    // Either reader alone is enough to need the measurements; with both off they are skipped.
    options.bMeasure = measure.bAfc || bNotcher;
    return options;
}

void LimitInput(std::span<const int16_t> samples, std::span<double, kFftSize> frame) noexcept {
    // Process and Measure pass at most 512 samples, so at least half of the frame is zeros and the
    // filter's tail has room.
    const std::size_t n = std::min<std::size_t>(samples.size(), kFftSize);
    for (std::size_t i = 0; i < n; ++i) {
        frame[i] = std::clamp(static_cast<double>(samples[i]), -kInputLimit, kInputLimit);
    }
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(n), frame.end(), 0.0);
}

void Deconvolve(Spectrum w, const CFilterSpectra& band) noexcept {
    SpectrumDivide(w, band.m_snapBins);
}

std::size_t CNoiseSnapshot::Capture(std::span<const int16_t> block, std::span<int16_t> keep,
                                    CFilter& band) {
    const std::size_t n = std::min(block.size(), keep.size());
    std::copy_n(block.begin(), n, keep.begin());
    // Only the n samples just copied are handed over, so older contents of a longer keep stay out
    // of the spectrum.
    band.TakeSnapshot(keep.first(n));
    return n;
}

bool CNotcher::Update(std::span<const double, kSpectrumBins> magIn,
                      std::span<const double, kSpectrumBins> magInPrev,
                      std::span<const double, kSpectrumBins> magOut, CFilter& band,
                      uint64_t designGen) {
    Decide(magIn, magInPrev, magOut);
    return Apply(band, designGen);
}

void CNotcher::Decide(std::span<const double, kSpectrumBins> magIn,
                      std::span<const double, kSpectrumBins> magInPrev,
                      std::span<const double, kSpectrumBins> magOut) noexcept {
    double sum = 0.0;
    for (double m : magIn) {
        sum += m;
    }
    // 513 magnitudes over 512: the level the notcher has always compared against.
    m_dMeanLevel = sum / kHalfSize;
    for (int k = 0; k < kSpectrumBins; ++k) {
        m_notchDecision[k] = magInPrev[k] - magOut[k];
    }
}

bool CNotcher::Apply(CFilter& band, uint64_t designGen) const {
    const double level = m_dMeanLevel;
    const bool written = band.EditMask(designGen, [&](std::span<double, kFftSize> mask) {
        for (int k = 1; k < kHalfSize; ++k) {
            // With a mean level of 400, a bin that had 900 in the previous input and 300 after
            // filtering differs by 600 and is closed; at 600 after filtering it differs by 300 and
            // stays open. Equality closes.
            mask[k] = level <= m_notchDecision[k] ? 0.0 : 1.0;  // NaN opens the bin
            mask[kFftSize - k] = 0.0;
        }
    });
    // The rebuild runs only if the mask was written, and is given the same generation.
    return written && band.RebuildFromMask(designGen);
}

ReceiveFindings CReceiveChain::Process(std::span<int16_t> block, CFilter& band,
                                       CSpectrumMeter& meter, const ReceiveOptions& options,
                                       OverlapState& ola) {
    ReceiveFindings found;
    // Samples beyond the first 512 are left as they were.
    const int n = static_cast<int>(std::min<std::size_t>(block.size(), kBlockSamples));
    const int tail = Analyse(block.first(n), band, meter, options, found);
    m_conv.Inverse(n, tail, m_out, ola);
    for (int i = 0; i < n; ++i) block[i] = ToSample(m_out[i]);
    return found;
}

ReceiveFindings CReceiveChain::Measure(std::span<const int16_t> block, CFilter& band,
                                       CSpectrumMeter& meter, const ReceiveOptions& options) {
    ReceiveFindings found;
    if (!options.bMeasure) {
        // A block skipped here breaks the sequence, so the notcher must not compare the next one
        // with magnitudes from before the gap.
        m_bPrevMeasured = false;
        return found;
    }
    Analyse(block.first(std::min<std::size_t>(block.size(), kBlockSamples)), band, meter, options,
            found);
    return found;
}

int CReceiveChain::Analyse(std::span<const int16_t> block, CFilter& band, CSpectrumMeter& meter,
                           const ReceiveOptions& options, ReceiveFindings& found) {
    const int t = m_nFrameSel;
    LimitInput(block, m_conv.Frame());
    const Spectrum w = m_conv.TransformFrame();
    // Has to come before the division and multiplication below, which change w in place.
    if (options.bMeasure &&
        meter.MeasureSpectrum(w, m_magIn[t], kFftSize, 0, false, options.measure)) {
        ++found.nAfcRequests;
    }
    // Read before the filtered measurement, which uses slot 0 too and could replace the input's
    // peak.
    if (options.bMeasure) found.nAfcPeak = meter.PeakFrequency(0);
    int tail = 0;
    {
        // Snapshot spectrum, response and tail length come from one view, so they belong together.
        // The scope ends the view before the second measurement, and tail is copied out for the
        // overlap-add.
        const CFilter::CView set = band.View();
        if (options.bDeconv) Deconvolve(w, *set);
        SpectrumMultiply(w, set->m_responseBins);
        tail = set->m_nTailLen - 1;
    }
    if (options.bMeasure &&
        meter.MeasureSpectrum(w, m_magOut[t], kFftSize, 0, false, options.measure)) {
        ++found.nAfcRequests;
    }
    // The notcher compares with the previous block's input: it waits for a block whose
    // predecessor was measured too.
    if (options.bMeasure && m_bPrevMeasured && options.bNotcher) {
        m_notcher.Decide(m_magIn[t], m_magIn[1 - t], m_magOut[t]);
        found.bNotchMask = true;
    }
    m_bPrevMeasured = options.bMeasure;
    // The slot just filled becomes the previous one, which is also where MagIn and MagOut look.
    m_nFrameSel = 1 - t;
    return tail;
}

}  // namespace tessaly
