/*
 * Moves the band filter's edges for a frequency shift or an AFC peak, changing its settings only.
 * The Speaker overload of ApplyShift passes the engine's own mode and oscillator to the other
 * overload, which stores the mode, builds the oscillator and then sets the band.
 */
#include "engine/FilterControl.h"

#include <algorithm>
#include <cstdlib>

#include "dsp/Filter.h"
#include "dsp/SpectrumMeter.h"
#include "engine/Speaker.h"

namespace tessaly {

int ShiftModeFor(int shift) {
    if (shift >= -kShiftOffLimit && shift <= kShiftOffLimit) return 0;
    return shift < 0 ? 1 : 2;
}

// With edges 300..2700 and stop 2000, a shift of -500 gives 0..2200 and 1500, the lower edge being
// held at 0.
BandEdges ShiftedBand(const BandEdges& unshifted, int s) {
    BandEdges e;
    e.nPassHigh = std::min(unshifted.nPassHigh + s, kBandTop);
    e.nPassLow = std::max(unshifted.nPassLow + s, 0);
    e.nStopFreq = std::max(unshifted.nStopFreq + s, 0);
    return e;
}

void SetBandEdges(CFilter& band, const BandEdges& edges) {
    band.m_nPassLow = edges.nPassLow;
    band.m_nPassHigh = edges.nPassHigh;
    band.m_nStopFreq = edges.nStopFreq;
}

bool ApplyShift(Speaker& speaker, CFilter& band, const BandEdges& unshifted, int shift, bool bShift,
                bool bShiftFilter) {
    return ApplyShift(speaker.m_params.m_nShiftMode, speaker.m_oscShift, band, unshifted, shift,
                      bShift, bShiftFilter);
}

bool ApplyShift(std::atomic<int>& nShiftMode, COscillator& osc, CFilter& band,
                const BandEdges& unshifted, int shift, bool bShift, bool bShiftFilter) {
    const int mode = bShift ? ShiftModeFor(shift) : 0;
    // Stored ahead of the early returns, so switching the shift off clears the mode too.
    nShiftMode = mode;
    if (!bShift) return false;
    if (mode == 0) {
        // The audio is no longer shifted, so the filter goes back to the unshifted band.
        if (!bShiftFilter) return false;
        SetBandEdges(band, unshifted);
        return true;
    }
    // The mode carries the sign, so -500 means mode 1 and an oscillator built for 500.
    osc.BuildOscillator(std::abs(shift));
    if (!bShiftFilter) return false;
    SetBandEdges(band, ShiftedBand(unshifted, shift));
    return true;
}

void FollowAfcPeak(CFilter& band, int nPeakFreq) { band.m_nStopFreq = nPeakFreq; }

void FollowAfcPeak(CFilter& band, const Speaker& speaker) {
    FollowAfcPeak(band, speaker.AfcPeak());
}

}  // namespace tessaly
