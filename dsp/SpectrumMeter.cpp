#include "dsp/SpectrumMeter.h"

#include <algorithm>
#include <cmath>

CSpectrumMeter::CSpectrumMeter()
    : m_avgSum(kAvgBins, 0.0),
      m_avgHist(static_cast<std::size_t>(kAvgMaxSpectra) * kAvgBins, 0.0) {}

void CSpectrumMeter::MeasureSpectrum(std::span<const double> X, std::span<double> M, int a,
                                     int slot, bool accumulate, const MeasureSettings& settings) {
    const bool powerOfTwo = a >= 4 && a <= 2 * (kAvgBins - 1) && (a & (a - 1)) == 0;
    const int h = a / 2;
    if (!powerOfTwo || X.size() < static_cast<std::size_t>(a) ||
        M.size() < static_cast<std::size_t>(h) + 1) {
        return;
    }
    PeakRecord& peak = m_peak[Slot(slot)];
    const int previousFreq = peak.nPeakFreq.load(std::memory_order_relaxed);

    // With this scale a sine of amplitude A filling half the frame (512 of 1024 samples) reads
    // A at an even bin, which is what the receive chain's zero-padded blocks are.
    const double d = a / 4.0;
    M[0] = std::fabs(X[0]) / d;
    M[h] = std::fabs(X[h]) / d;
    peak.dPeakMag = M[0];
    int peakBin = 0;
    for (int k = 1; k < h; ++k) {
        M[k] = std::sqrt(X[k] * X[k] + X[a - k] * X[a - k]) / d;
        if (M[k] > peak.dPeakMag) {
            peak.dPeakMag = M[k];
            peakBin = k;
        }
    }
    if (settings.bLog && slot != 0) {
        for (int k = 0; k <= h; ++k) {
            M[k] = 20.0 * std::log10(M[k] + 0.01);
        }
    }

    UpdateAverage(M, h + 1, accumulate, settings);

    peak.fBinWidth.store(static_cast<float>(kMeasureRate / a), std::memory_order_relaxed);
    const int freq = static_cast<int>(peakBin * kMeasureRate / a);
    peak.nPeakFreq.store(freq, std::memory_order_relaxed);

    // No lock is held here: the hook waits while the dialog redesigns the band filter.
    if (slot == 0 && settings.bAfc && freq != previousFreq && m_afcHook) {
        m_afcHook();
    }
}

void CSpectrumMeter::UpdateAverage(std::span<double> M, int bins, bool accumulate,
                                   const MeasureSettings& settings) {
    // The ring holds 50 spectra; a count outside 1..50 is kept inside it.
    const int n = std::clamp(settings.nAvgSamples, 1, kAvgMaxSpectra);
    if (!accumulate && n == m_avgCountUsed.load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard guard(m_avgLock);
    if (n != m_avgCountUsed.load(std::memory_order_relaxed)) {
        // A new N restarts the average with a new filling phase.
        m_avgIndex = 0;
        m_avgFilling = true;
        m_avgCountUsed.store(n, std::memory_order_relaxed);
        std::fill(m_avgSum.begin(), m_avgSum.end(), 0.0);
    }
    if (!accumulate) {
        return;
    }
    double* hist = &m_avgHist[static_cast<std::size_t>(m_avgIndex) * kAvgBins];
    for (int k = 0; k < bins; ++k) {
        m_avgSum[k] += m_avgFilling ? M[k] : M[k] - hist[k];
        hist[k] = M[k];
    }
    if (!settings.bNoAvg) {
        const double count = m_avgFilling ? m_avgIndex + 1 : n;
        for (int k = 0; k < bins; ++k) {
            M[k] = m_avgSum[k] / count;
        }
    }
    if (++m_avgIndex >= n) {
        m_avgIndex = 0;
        m_avgFilling = false;
    }
}
