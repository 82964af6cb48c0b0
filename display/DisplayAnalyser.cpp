/*
 * Turns one block of 16-bit samples into display magnitudes. Analyse windows the samples into the
 * transform's input array, runs the plan, which is bound to that array and the bin array, and has
 * the meter write the magnitudes. The buffers and the cached window are reused from call to call,
 * so one analyser serves one caller at a time.
 */
#include "display/DisplayAnalyser.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <span>

namespace tessaly {

CDisplayAnalyser::AlignedArray<double> CDisplayAnalyser::AllocateReal(std::size_t n) {
    AlignedArray<double> p(fftw_alloc_real(n));
    if (!p) throw std::bad_alloc();
    std::fill_n(p.get(), n, 0.0);
    return p;
}

CDisplayAnalyser::AlignedArray<Complex> CDisplayAnalyser::AllocateBins(std::size_t n) {
    AlignedArray<Complex> p(reinterpret_cast<Complex*>(fftw_alloc_complex(n)));
    if (!p) throw std::bad_alloc();
    std::fill_n(p.get(), n, Complex());
    return p;
}

// The plan takes raw array pointers, so it must stay declared after the arrays: they are then
// allocated before it and freed after it.
CDisplayAnalyser::CDisplayAnalyser(const CDisplayMeasure& measure)
    : m_measure(measure),
      m_planDisp(CFftPlan::Forward(kDisplayFftSize, m_dispIn.get(), m_dispOut.get())) {
    if (m_measure.pMeter == nullptr) m_ownMeter = std::make_unique<CSpectrumMeter>();
}

void CDisplayAnalyser::MakeWindow(int n, int window) {
    // Dividing by n, not n - 1, makes the window periodic: for Hanning with n = 2048 the peak 1.0
    // falls at i = 1024.
    const double step = 2.0 * std::numbers::pi / n;
    for (int i = 0; i < n; ++i) {
        switch (window) {
            case kWindowHanning:
                m_window[i] = 0.5 - 0.5 * std::cos(step * i);
                break;
            case kWindowHamming:
                m_window[i] = 0.54 - 0.46 * std::cos(step * i);
                break;
            case kWindowBlackman:
                m_window[i] = 0.42 - 0.5 * std::cos(step * i) + 0.08 * std::cos(2.0 * step * i);
                break;
            default:
                m_window[i] = 1.0;
                break;
        }
    }
    m_nWindowLen = n;
    m_nWindowKind = window;
}

// The returned array belongs to the analyser and is overwritten by the next call.
const double* CDisplayAnalyser::Analyse(const int16_t* samples, int n, int window) {
    if (n < 0) n = 0;
    if (n > kDisplayFftSize) n = kDisplayFftSize;
    if (n != m_nWindowLen || window != m_nWindowKind) MakeWindow(n, window);
    for (int i = 0; i < n; ++i) m_dispIn[i] = samples[i] * m_window[i];
    // Clears what a longer earlier block left behind.
    for (int i = n; i < kDisplayFftSize; ++i) m_dispIn[i] = 0.0;
    m_planDisp.Execute();
    const MeasureSettings settings =
        m_measure.readSettings ? m_measure.readSettings() : MeasureSettings{};
    CSpectrumMeter& meter = m_measure.pMeter != nullptr ? *m_measure.pMeter : *m_ownMeter;
    meter.MeasureSpectrum(std::span<const Complex>(m_dispOut.get(), kDisplayBins),
                          std::span<double>(m_dispMag.get(), kDisplayBins), kDisplayFftSize, 1,
                          true, settings);
    return m_dispMag.get();
}

}  // namespace tessaly
