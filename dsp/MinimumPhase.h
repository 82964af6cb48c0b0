// CMinimumPhase: turns a block filter's spectrum into the minimum-phase impulse response with
// the same magnitude, for the low-latency receive path.
//
// The homomorphic method: the response's impulse response (the inverse of its 1024-point
// spectrum) is zero-padded to kDesignSize points (eight times), whose spectrum gives the
// magnitude on a fine grid; the real cepstrum of its logarithm is folded onto the positive
// quefrencies (c[0] and c[N/2] kept, c[1..N/2-1] doubled, the rest cleared) and exponentiated
// back into a spectrum whose inverse is the minimum-phase response. The padding keeps the
// cepstrum's aliasing (the error of the folded log magnitude) far below what the tests can see.
// A linear-phase 511-tap kernel delays everything by 255 samples; its minimum-phase twin puts
// its energy into the first few milliseconds.
//
// Plans and arrays are made once in the constructor; Design allocates nothing and never waits.
// One thread at a time (the processing thread, or the command-line filter's).
#pragma once

#include <array>
#include <memory>
#include <span>

#include "dsp/Convolution.h"
#include "dsp/FftPlan.h"

namespace tessaly {

class CMinimumPhase {
  public:
    /// Points of the cepstrum's transforms: the 1024-point response zero-padded eight times.
    static constexpr int kDesignSize = 16 * kFftSize;
    static constexpr int kDesignBins = kDesignSize / 2 + 1;
    /// Magnitudes are held at least this far below the response's largest (-140 dB) before
    /// their logarithm: a zero bin (a band-stop) has no logarithm, and a deeper floor only
    /// lengthens the cepstrum.
    static constexpr double kFloor = 1e-7;

    CMinimumPhase();
    ~CMinimumPhase();
    CMinimumPhase(const CMinimumPhase&) = delete;
    CMinimumPhase& operator=(const CMinimumPhase&) = delete;

    /// Designs the minimum-phase twin of response (bins 0..512 of a 1024-point spectrum, as a
    /// block is multiplied by it), divided first by divisor when one is given (SpectrumDivide,
    /// the deconvolution by the noise snapshot). Writes its first taps.size() values (at most
    /// kDesignSize) into taps and returns the index of the largest of them in magnitude: where
    /// an impulse comes out.
    int Design(ConstSpectrum response, const SpectrumArray* divisor,
               std::span<double> taps) noexcept;

  private:
    struct CAreas {
        alignas(64) SpectrumArray bins{};                     ///< the response (divided)
        alignas(64) std::array<double, kFftSize> block{};     ///< its impulse response
        alignas(64) std::array<double, kDesignSize> wide{};   ///< padded response, cepstrum
        alignas(64) std::array<Complex, kDesignBins> fine{};  ///< fine spectrum, log, exp
    };
    std::unique_ptr<CAreas> m_pAreas;  ///< on the heap: the plans keep its addresses
    CFftPlan m_blockInv;               ///< bins -> block (1024 points)
    CFftPlan m_wideFwd;                ///< wide -> fine (8192 points)
    CFftPlan m_wideInv;                ///< fine -> wide (8192 points)
};

}  // namespace tessaly
