#include "dsp/ReceiveStages.h"

#include <algorithm>

void LimitInput(std::span<const int16_t> samples, std::span<double, kFftSize> frame) noexcept {
    const std::size_t n = std::min<std::size_t>(samples.size(), kFftSize);
    for (std::size_t i = 0; i < n; ++i) {
        frame[i] = std::clamp(static_cast<double>(samples[i]), -kInputLimit, kInputLimit);
    }
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(n), frame.end(), 0.0);
}

void Deconvolve(Spectrum w, const CFilterSpectra& band) noexcept {
    SpectrumDivide(w, band.m_snapSpectrum);
}

void CNoiseSnapshot::Capture(std::span<const int16_t> block, CFilter& band) {
    m_nSamples = static_cast<int>(std::min(block.size(), m_samples.size()));
    std::copy_n(block.begin(), m_nSamples, m_samples.begin());
    band.TakeSnapshot(Samples());
}

void CNotcher::Update(std::span<const double, kMagBins> magIn,
                      std::span<const double, kMagBins> magInPrev,
                      std::span<const double, kMagBins> magOut, CFilter& band) {
    double sum = 0.0;
    for (double m : magIn) {
        sum += m;
    }
    // 513 magnitudes over 512: the level the notcher has always compared against.
    m_dMeanLevel = sum / kHalfSize;
    for (int k = 0; k < kMagBins; ++k) {
        m_notchDecision[k] = magInPrev[k] - magOut[k];
    }
    const double level = m_dMeanLevel;
    band.EditMask([&](std::span<double, kFftSize> mask) {
        for (int k = 1; k < kHalfSize; ++k) {
            mask[k] = level <= m_notchDecision[k] ? 0.0 : 1.0;  // NaN opens the bin
            mask[kFftSize - k] = 0.0;
        }
    });
    band.RebuildFromMask();
}
