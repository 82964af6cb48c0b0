// The two pieces of control logic that move the band filter on the operator's behalf, written
// once for the main dialog and the command-line filter:
//  - the frequency shift: shifts of -39..39 Hz are off; otherwise the shift mode follows the
//    sign, the shift oscillator is built for the size, and with "shift Filter" on the pass band
//    and the band-stop move with the shift (clipped to 0..4000 Hz) while the controls keep the
//    unshifted values;
//  - AFC: each AFC request puts the band-stop's centre on the receive peak.
// The caller redesigns the band filter afterwards (the dialog through its refresh, which also
// draws the curve). No Qt; user-interface thread (or the command line's one thread).
#pragma once

#include <atomic>

#include "dsp/Rates.h"

namespace tessaly {

class CFilter;
class COscillator;
class Speaker;

constexpr int kShiftOffLimit = 39;  ///< shifts of at most this many Hz either way are off

/// The band edges as the controls hold them (unshifted).
struct BandEdges {
    int nPassLow = 300;
    int nPassHigh = 2700;
    int nStopFreq = 2000;
};

/// The shift mode for a shift value with "shift" on: 0 within -39..39, 1 below, 2 above.
int ShiftModeFor(int shift);

/// The edges the band filter takes for shift s ("ShiftBand").
BandEdges ShiftedBand(const BandEdges& unshifted, int s);

/// Writes the edges into the band filter's settings (no redesign).
void SetBandEdges(CFilter& band, const BandEdges& edges);

/// Applies a shift value: the engine's shift mode, and with "shift" on and the shift outside
/// -39..39 the oscillator and (with "shift Filter") the shifted band; otherwise the unshifted
/// band. Returns true when the band filter's settings changed and it needs a redesign.
bool ApplyShift(Speaker& speaker, CFilter& band, const BandEdges& unshifted, int shift, bool bShift,
                bool bShiftFilter);
/// The same on a shift mode and a shift oscillator of the caller's own.
bool ApplyShift(std::atomic<int>& nShiftMode, COscillator& osc, CFilter& band,
                const BandEdges& unshifted, int shift, bool bShift, bool bShiftFilter);

/// An AFC request: the band-stop centre goes to the receive peak the request names (the input
/// peak of the block whose measurements raised it, ReceiveFindings::nAfcPeak).
void FollowAfcPeak(CFilter& band, int nPeakFreq);
/// The same on the peak of the engine's last AFC request.
void FollowAfcPeak(CFilter& band, const Speaker& speaker);

}  // namespace tessaly
