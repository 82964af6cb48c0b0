// The rig link's round of questions, asked on the CAT link's worker thread (CatPtt.cpp).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/ptt/Hamlib.h"

namespace tessaly {

int AskRigState(RIG* rig, RigState& state) {
    const CHamlib& hamlib = Hamlib();
    // Hamlib 4.5 reads a reply byte by byte and pauses 5 ms after each one while errno says
    // EAGAIN, which it does not clear first: an EAGAIN left from any earlier call made a round
    // of questions take about 100 ms and a millisecond of processor time. Cleared before each.
    errno = 0;
    freq_t freq = 0;
    int result = hamlib.pGetFreq(rig, RIG_VFO_CURR, &freq);
    if (result != RIG_OK) return result;
    rmode_t mode = RIG_MODE_NONE;
    pbwidth_t width = 0;
    errno = 0;
    result = hamlib.pGetMode(rig, RIG_VFO_CURR, &mode, &width);
    if (result != RIG_OK) return result;
    // A reply that is no number, or a mode Hamlib has no name for, reads as nothing.
    state.dFreqHz = std::isfinite(freq) && freq >= 0 ? freq : 0;
    const char* name = hamlib.pStrRmode(mode);
    state.strMode = name != nullptr ? name : "";
    constexpr pbwidth_t kIntMax = std::numeric_limits<int>::max();
    state.nPassbandHz = static_cast<int>(std::clamp<pbwidth_t>(width, -kIntMax, kIntMax));
    state.nCwPitchHz = 0;
    if (ModeGroupOf(state.strMode) == RigModeGroup::Cw) {
        value_t pitch{};
        errno = 0;
        // A rig without the level answers the round all the same.
        if (hamlib.pGetLevel(rig, RIG_VFO_CURR, RIG_LEVEL_CWPITCH, &pitch) == RIG_OK) {
            state.nCwPitchHz = pitch.i;
        }
    }
    return RIG_OK;
}

}  // namespace tessaly
