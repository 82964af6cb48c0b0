// What the rig link knows of the rig: its frequency, its mode (by Hamlib's name of it) with the
// passband it reports, and in CW modes its CW pitch, as the CAT link's worker last read them;
// and the group a mode belongs to (CW, SSB, AM, FM, data, other), by which the program follows
// the rig.
//
// A RigState is a plain value: the worker makes a new one after each round of questions and
// publishes it whole; the user-interface thread reads a copy (CCatPtt::ReadRigState). Values are
// as the rig reported them: a width of 0, a negative one or an absurd pitch are for the reader to
// judge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

struct RigState {
    enum class Link {
        Off,         ///< the rig is not followed
        Connecting,  ///< followed, no answer yet
        Answering,   ///< the last round of questions was answered
        NoAnswer,    ///< the rig (or rigctld) does not answer; asked again every few seconds
    };
    Link link = Link::Off;
    double dFreqHz = 0;     ///< the frequency of the rig's current VFO
    std::string strMode;    ///< Hamlib's name of the mode ("USB", "PKTUSB"); empty when none
    int nPassbandHz = 0;    ///< the width the rig reports for the mode, as it reports it
    int nCwPitchHz = 0;     ///< in CW modes, the rig's CW pitch; 0 when not known
    uint64_t nReading = 0;  ///< counts the rounds answered: a new reading has a higher number
    int nRoundTripUs = 0;   ///< how long the last round of questions took
    std::string strError;   ///< why the rig does not answer
};

/// The groups of modes a memory can be assigned to.
enum class RigModeGroup { Cw, Ssb, Am, Fm, Data, Other };
inline constexpr int kRigModeGroups = 6;

/// The group of a mode by Hamlib's name: CW (CW, CWR, CWN); SSB (USB, LSB, and the exalted-
/// carrier and independent-sideband ones); AM (AM and its synchronous and narrow kinds, DSB);
/// FM (FM, FMN, WFM); data (PKTUSB, PKTLSB, PKTFM, PKTFMN, PKTAM, RTTY, RTTYR, PSK, PSKR, FAX);
/// every other name, an empty or unknown one included, is "other".
RigModeGroup ModeGroupOf(std::string_view mode);

/// The group's name as the program shows it: "CW", "SSB", "AM", "FM", "data", "other".
const char* ModeGroupName(RigModeGroup group);

}  // namespace tessaly
