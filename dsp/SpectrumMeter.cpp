#include "dsp/SpectrumMeter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessaly {

CSpectrumMeter::CSpectrumMeter()
    : m_avgSum(kDisplayBins, 0.0),
      m_avgHist(static_cast<std::size_t>(kAvgMaxSpectra) * kDisplayBins) {}

namespace {

bool Fits(int a, std::size_t values, std::size_t needed, std::size_t magnitudes) {
    const bool powerOfTwo = a >= 4 && a <= 2 * (kDisplayBins - 1) && (a & (a - 1)) == 0;
    return powerOfTwo && values >= needed && magnitudes >= static_cast<std::size_t>(a / 2) + 1;
}

}  // namespace

bool CSpectrumMeter::MeasureSpectrum(std::span<const double> X, std::span<double> M, int a,
                                     int slot, bool accumulate, const MeasureSettings& settings) {
    if (!Fits(a, X.size(), static_cast<std::size_t>(a), M.size())) return false;
    const double* x = X.data();
    return Measure([x, a](int k) { return std::pair(x[k], x[a - k]); }, X[0], X[a / 2], M, a, slot,
                   accumulate, settings);
}

bool CSpectrumMeter::MeasureSpectrum(std::span<const std::complex<double>> X, std::span<double> M,
                                     int a, int slot, bool accumulate,
                                     const MeasureSettings& settings) {
    if (!Fits(a, X.size(), static_cast<std::size_t>(a / 2) + 1, M.size())) return false;
    // Read as interleaved doubles, as std::complex<double> is laid out.
    const double* x = reinterpret_cast<const double*>(X.data());
    return Measure([x](int k) { return std::pair(x[2 * k], x[2 * k + 1]); }, X[0].real(),
                   X[a / 2].real(), M, a, slot, accumulate, settings);
}

template <class Bin>
bool CSpectrumMeter::Measure(Bin bin, double re0, double reHalf, std::span<double> M, int a,
                             int slot, bool accumulate, const MeasureSettings& settings) {
    const int h = a / 2;
    PeakRecord& peak = m_peak[Slot(slot)];
    const int previousFreq = peak.nPeakFreq.load(std::memory_order_relaxed);

    // With this scale a sine of amplitude A filling half the frame (512 of 1024 samples) reads
    // A at an even bin, which is what the receive chain's zero-padded blocks are.
    // a / 4 is a power of two, so multiplying by its inverse is exact: the same values as a
    // division, in a loop the compiler turns into vector code. The peak is searched after.
    const double scale = 4.0 / a;
    double* m = M.data();
    m[0] = std::fabs(re0) * scale;
    m[h] = std::fabs(reHalf) * scale;
    for (int k = 1; k < h; ++k) {
        const auto [re, im] = bin(k);
        m[k] = std::sqrt(re * re + im * im) * scale;
    }
    peak.dPeakMag = m[0];
    int peakBin = 0;
    for (int k = 1; k < h; ++k) {
        if (m[k] > peak.dPeakMag) {
            peak.dPeakMag = m[k];
            peakBin = k;
        }
    }
    if (settings.bLog && slot != 0) {
        for (int k = 0; k <= h; ++k) {
            M[k] = 20.0 * std::log10(M[k] + 0.01);
        }
    }

    UpdateAverage(M, h + 1, accumulate, settings);

    peak.fBinWidth.store(static_cast<float>(static_cast<double>(kRateIn) / a),
                         std::memory_order_relaxed);
    const int freq = static_cast<int>(peakBin * static_cast<double>(kRateIn) / a);
    peak.nPeakFreq.store(freq, std::memory_order_relaxed);

    return slot == 0 && settings.bAfc && freq != previousFreq;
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
    double* hist = &m_avgHist[static_cast<std::size_t>(m_avgIndex) * kDisplayBins];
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

}  // namespace tessaly
