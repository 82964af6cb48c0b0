/*
 * Sorts Hamlib's mode names into groups and gives each group its display word, keeping no state
 * between calls. AskRigState also relies on the grouping: it asks for the CW pitch when a name
 * lands in Cw.
 */
#include "platform/ptt/RigState.h"

#include <array>
#include <utility>

namespace tessaly {

RigModeGroup ModeGroupOf(std::string_view mode) {
    // The size must match the number of rows: a spare row would hold an empty name with the group
    // Cw, and an empty mode would then come out as Cw, not Other.
    static constexpr std::array<std::pair<std::string_view, RigModeGroup>, 27> kModes{{
        {"CW", RigModeGroup::Cw},       {"CWR", RigModeGroup::Cw},
        {"CWN", RigModeGroup::Cw},      {"USB", RigModeGroup::Ssb},
        {"LSB", RigModeGroup::Ssb},     {"ECSSUSB", RigModeGroup::Ssb},
        {"ECSSLSB", RigModeGroup::Ssb}, {"ISBUSB", RigModeGroup::Ssb},
        {"ISBLSB", RigModeGroup::Ssb},  {"AM", RigModeGroup::Am},
        {"AMS", RigModeGroup::Am},      {"AMN", RigModeGroup::Am},
        {"SAM", RigModeGroup::Am},      {"SAL", RigModeGroup::Am},
        {"SAH", RigModeGroup::Am},      {"DSB", RigModeGroup::Am},
        {"FM", RigModeGroup::Fm},       {"FMN", RigModeGroup::Fm},
        {"WFM", RigModeGroup::Fm},      {"RTTY", RigModeGroup::Data},
        {"RTTYR", RigModeGroup::Data},  {"PSK", RigModeGroup::Data},
        {"PSKR", RigModeGroup::Data},   {"FAX", RigModeGroup::Data},
        {"PKTUSB", RigModeGroup::Data}, {"PKTLSB", RigModeGroup::Data},
        {"PKTFM", RigModeGroup::Data},
    }};
    for (const auto& [name, group] : kModes) {
        // The whole name must match, case included: "PKTAM" does not stop at "AM" but goes on to
        // the prefix test and becomes Data.
        if (name == mode) return group;
    }
    // Hamlib names every packet (data-port) mode PKT...: PKTAM, PKTFMN and those to come.
    if (mode.starts_with("PKT")) return RigModeGroup::Data;
    return RigModeGroup::Other;
}

const char* ModeGroupName(RigModeGroup group) {
    switch (group) {
        case RigModeGroup::Cw:
            return "CW";
        case RigModeGroup::Ssb:
            return "SSB";
        case RigModeGroup::Am:
            return "AM";
        case RigModeGroup::Fm:
            return "FM";
        case RigModeGroup::Data:
            return "data";
        case RigModeGroup::Other:
            break;
    }
    // Reached by Other, and by a value outside the enumeration, so the result is never null.
    return "other";
}

}  // namespace tessaly
