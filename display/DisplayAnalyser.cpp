#include "display/DisplayAnalyser.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <span>

CDisplayAnalyser::AlignedArray CDisplayAnalyser::Allocate(std::size_t n) {
    AlignedArray p(fftw_alloc_real(n));
    if (!p) throw std::bad_alloc();
    std::fill_n(p.get(), n, 0.0);
    return p;
}

CDisplayAnalyser::CDisplayAnalyser(const CDisplayMeasure& measure)
    : m_measure(measure), m_planDisp(4096, m_dispIn.get(), m_dispOut.get(), FFTW_R2HC) {
    if (m_measure.pMeter == nullptr) m_ownMeter = std::make_unique<CSpectrumMeter>();
}

void CDisplayAnalyser::MakeWindow(int n, int window) {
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

const double* CDisplayAnalyser::Analyse(const int16_t* samples, int n, int window) {
    if (n < 0) n = 0;
    if (n > 4096) n = 4096;
    if (n != m_nWindowLen || window != m_nWindowKind) MakeWindow(n, window);
    for (int i = 0; i < n; ++i) m_dispIn[i] = samples[i] * m_window[i];
    for (int i = n; i < 4096; ++i) m_dispIn[i] = 0.0;
    m_planDisp.Execute();
    const MeasureSettings settings =
        m_measure.readSettings ? m_measure.readSettings() : MeasureSettings{};
    CSpectrumMeter& meter = m_measure.pMeter != nullptr ? *m_measure.pMeter : *m_ownMeter;
    meter.MeasureSpectrum(std::span<const double>(m_dispOut.get(), 4096),
                          std::span<double>(m_dispMag.get(), 2049), 4096, 1, true, settings);
    return m_dispMag.get();
}
