// Magnitude spectra with peak tracking, dB scaling and averaging, and the AFC request.
//
// The receive chain measures every block twice in slot 0 (its input spectrum and its filtered
// spectrum, 1024 points); the display thread measures its own 4096-point spectrum in slot 1,
// with averaging. Each slot has its own PeakRecord. The averaging state is shared by all
// measurements: only averaging calls (the display's) write it, but any call resets it when the
// number of averaged spectra has just changed, so those two steps run under one lock.
//
// AFC: a slot-0 measurement whose peak frequency differs from the previous slot-0 measurement
// returns an AFC request while AFC is on. The measurement only says so: whoever runs it (the
// engine's processing cycle, between blocks) hands the request to whoever follows the peak.
#pragma once

#include <atomic>
#include <complex>
#include <mutex>
#include <span>
#include <vector>

#include "dsp/Rates.h"
#include "dsp/ZeroedArray.h"

namespace tessaly {

/// Result of the last measurement of one slot.
struct PeakRecord {
    /// Largest magnitude found by the last search; used only by the slot's measuring thread.
    double dPeakMag = 0.0;
    /// fs / a of the last measurement, Hz (7.8125 for 1024 points, 1.953125 for 4096).
    std::atomic<float> fBinWidth{0.0f};
    /// trunc(peak bin * fs / a) of the last measurement, Hz.
    std::atomic<int> nPeakFreq{0};
};

/// The engine parameters a measurement reads, taken by the caller at the call.
struct MeasureSettings {
    int nAvgSamples = 5;  ///< N, spectra averaged ("# smpl to average"), 1..50
    bool bNoAvg = true;   ///< averaging off ("avrg" unchecked)
    bool bLog = false;    ///< dB scaling of slot-1 measurements ("log")
    bool bAfc = false;    ///< AFC on
};

constexpr int kAvgMaxSpectra = 50;

class CSpectrumMeter {
  public:
    CSpectrumMeter();
    CSpectrumMeter(const CSpectrumMeter&) = delete;
    CSpectrumMeter& operator=(const CSpectrumMeter&) = delete;

    /// Measures the halfcomplex spectrum X of a points (a power of two from 4 to 4096) into the
    /// a/2 + 1 magnitudes M, scaled by 4/a so a steady sine of amplitude A at an even bin of a
    /// 512-sample block reads A with a = 1024. Tracks the peak of slot (0 or 1; bin a/2 is never
    /// the peak, ties keep the lower bin); scales slot 1 to dB (floor -40 dB) with bLog;
    /// with accumulate, adds M to the running average and, unless bNoAvg, replaces M by the
    /// mean of the last N spectra. Returns true (an AFC request) in slot 0 with bAfc when the
    /// peak frequency changed. Sizes that do not fit leave M untouched and return false.
    /// Slot 0 is measured by one thread and slot 1 by another; neither allocates.
    bool MeasureSpectrum(std::span<const double> X, std::span<double> M, int a, int slot,
                         bool accumulate, const MeasureSettings& settings);
    /// The same on the spectrum X as bins 0..a/2 (the layout of the real-to-complex
    /// transforms); the imaginary parts of bins 0 and a/2 are not read.
    bool MeasureSpectrum(std::span<const std::complex<double>> X, std::span<double> M, int a,
                         int slot, bool accumulate, const MeasureSettings& settings);

    /// Peak frequency of the slot's last measurement, Hz. Any thread.
    int PeakFrequency(int slot) const { return m_peak[Slot(slot)].nPeakFreq.load(); }
    /// Bin width of the slot's last measurement, Hz. Any thread.
    float BinWidth(int slot) const { return m_peak[Slot(slot)].fBinWidth.load(); }

  private:
    static int Slot(int slot) { return slot == 1 ? 1 : 0; }
    // The measurement on a spectrum read through bin(k) -> (re, im) for k in 1..a/2-1, with
    // the real values of bins 0 and a/2 given.
    template <class Bin>
    bool Measure(Bin bin, double re0, double reHalf, std::span<double> M, int a, int slot,
                 bool accumulate, const MeasureSettings& settings);
    void UpdateAverage(std::span<double> M, int bins, bool accumulate,
                       const MeasureSettings& settings);

    PeakRecord m_peak[2];

    // Averaging state, guarded by m_avgLock. m_avgCountUsed is also read without the lock, to
    // let a measurement without averaging skip the lock while N is unchanged.
    std::mutex m_avgLock;
    std::vector<double> m_avgSum;    // kDisplayBins: running sum of the last N spectra
    CZeroedArray<double> m_avgHist;  // kAvgMaxSpectra x kDisplayBins: ring of the last N spectra
    int m_avgIndex = 0;              // ring slot written next, 0..N-1
    bool m_avgFilling = true;        // the ring has not been filled once since the last restart
    std::atomic<int> m_avgCountUsed{0};  // the N the state was built for
};

}  // namespace tessaly
