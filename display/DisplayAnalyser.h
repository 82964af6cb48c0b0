// The display thread's work on one block: window, 4096-point transform, measurement.
//
// One analyser lives on the display thread for the thread's life: its transform plan is made
// when it is constructed and destroyed with it (both through the planner guard), and its arrays
// are fixed, so a block costs no allocation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "dsp/FftPlan.h"
#include "dsp/Rates.h"
#include "dsp/SpectrumMeter.h"

namespace tessaly {

/// Where the display's measurement goes and which engine parameters it reads.
struct CDisplayMeasure {
    /// The program's spectrum meter, whose slot 1 the display refreshes; the analyser keeps a
    /// meter of its own when this is null.
    CSpectrumMeter* pMeter = nullptr;
    /// Reads the engine's averaging and "log" settings; called on the display thread for
    /// every block. Factory settings when empty.
    std::function<MeasureSettings()> readSettings;
};

/// Window functions of the display transform, as the engine numbers them.
enum : int { kWindowNone = 0, kWindowHanning = 1, kWindowHamming = 2, kWindowBlackman = 3 };

class CDisplayAnalyser {
  public:
    explicit CDisplayAnalyser(const CDisplayMeasure& measure = {});
    CDisplayAnalyser(const CDisplayAnalyser&) = delete;
    CDisplayAnalyser& operator=(const CDisplayAnalyser&) = delete;

    /// Windows n samples (n <= 4096) with the window function, zero-pads them to 4096, transforms
    /// and measures them (slot 1, with averaging bookkeeping). Returns the 2049 magnitudes, in
    /// dB when the engine's "log" is on.
    const double* Analyse(const int16_t* samples, int n, int window);

  private:
    void MakeWindow(int n, int window);

    struct FftwFree {
        void operator()(void* p) const { fftw_free(p); }
    };
    template <class T>
    using AlignedArray = std::unique_ptr<T[], FftwFree>;
    static AlignedArray<double> AllocateReal(std::size_t n);
    static AlignedArray<Complex> AllocateBins(std::size_t n);

    CDisplayMeasure m_measure;
    std::unique_ptr<CSpectrumMeter> m_ownMeter;  ///< only without the program's meter
    // Aligned as FFTW allocates, so the plan may use the processor's vector instructions.
    AlignedArray<double> m_dispIn = AllocateReal(kDisplayFftSize);
    AlignedArray<Complex> m_dispOut = AllocateBins(kDisplayBins);  ///< bins 0..2048
    AlignedArray<double> m_dispMag = AllocateReal(kDisplayBins);
    std::array<double, kDisplayFftSize> m_window{};
    int m_nWindowLen = -1;
    int m_nWindowKind = -1;
    CFftPlan m_planDisp;  ///< forward, real to complex: m_dispIn -> m_dispOut
};

}  // namespace tessaly
