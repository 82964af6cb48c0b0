// Following the rig: what the program does with the rig's state as the CAT link reads it
// (platform/ptt/RigState.h). A change of the rig's mode group recalls the memory the operator
// assigned to that group; the pass band may follow the rig's passband and CW pitch; a data mode
// turns the transmit speech processing into a plain pass; the status line names the frequency
// and mode, and says what happened.
//
// The rules are plain values and functions, free of Qt and of the dialog: CRigFollower takes
// each reading and answers with what to do, and the dialog's rig link (ui/RigLink.h) carries
// that out through the dialog's own operations.
//
// User-interface thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ptt/CatPtt.h"
#include "platform/ptt/RigState.h"

namespace tessaly {

/// Polls a second, and the CW pitch the operator sets, with their ranges.
inline constexpr int kRigPollsDefault = 4;
inline constexpr int kRigPollsMin = 1;
inline constexpr int kRigPollsMax = 10;
inline constexpr int kRigPitchDefault = 600;
/// The widths and pitches taken from a rig; anything else is ignored (many rigs report 0, or
/// the width of another filter).
inline constexpr int kRigWidthMin = 50;
inline constexpr int kRigWidthMax = 6000;
inline constexpr int kRigPitchMin = 200;
inline constexpr int kRigPitchMax = 1200;
/// The shortest time between two recalls the rig causes: at most two a second.
inline constexpr std::chrono::milliseconds kRigRecallSpacing{500};
/// How long a note of the rig link ("CW: M2") stays on the status line.
inline constexpr std::chrono::milliseconds kRigNoteShown{5000};

/// The rig link's choices in "General setup". The rig itself is the one CAT PTT names
/// (Cconfig::m_catPtt): one rig, one connection.
struct RigLinkSettings {
    int32_t bOn = 0;  ///< the program follows the rig
    int32_t nPollsPerSecond = kRigPollsDefault;
    int32_t nCwPitchHz = kRigPitchDefault;  ///< the CW pitch when the rig tells none
    /// Per mode group (in RigModeGroup's order): the memory its mode recalls, 1..5, 0 none.
    std::array<int32_t, kRigModeGroups> nMemory{};
    /// Per mode group: the pass band follows the rig's passband (and CW pitch).
    std::array<int32_t, kRigModeGroups> bFollow{};
    friend bool operator==(const RigLinkSettings&, const RigLinkSettings&) = default;
};

/// The pass band's edges, Hz.
struct PassBand {
    int nLow = 300;
    int nHigh = 2700;
    friend bool operator==(const PassBand&, const PassBand&) = default;
};

/// The pass band for a group from the rig's width and CW pitch (both already judged good),
/// starting from the edges in force. CW: centred on the pitch, as wide as the rig's passband
/// (the edges' own width without one). SSB, data, FM and other: the low edge stays, the high
/// edge is low + width. AM: low + half the width (the audio of a double sideband). Clipped to
/// 0..4000; nothing when there is no width (or, in CW, no pitch) to go by.
std::optional<PassBand> FollowedPassBand(RigModeGroup group, std::optional<int> widthHz,
                                         std::optional<int> pitchHz, PassBand current);

/// "14 074.000 kHz": the frequency in kHz with three decimals, thousands set apart by a space.
std::string FormatRigFrequency(double hz);

/// The rig of the command line's "--rig=MODEL,PORT[,BAUD]" (the part after "="): a Hamlib model
/// number of at least 1, a port that is not empty, and a speed of 0 or more (0 or none: the rig's
/// own). Nothing when the text is not of that form.
std::optional<CatPttSettings> ParseRigArgument(std::string_view text);

/// What to do after a reading.
struct RigFollowStep {
    std::optional<int> nRecall;  ///< the memory to recall (1..5), as its button does
    std::string strNote;         ///< what happened, for the status line; empty for nothing new
    bool bLinkLost = false;      ///< the rig stopped answering: say so once
};

class CRigFollower {
  public:
    using Clock = std::chrono::steady_clock;

    void SetSettings(const RigLinkSettings& settings);
    const RigLinkSettings& Settings() const { return m_settings; }

    /// Takes the link's state (the same one again is fine; only news acts) at time now: a new
    /// mode group recalls its memory, at most once per kRigRecallSpacing (a recall held back
    /// is made by a later call once the time has come, for the group the rig is in then).
    RigFollowStep Take(const RigState& state, Clock::time_point now);

    /// The pass band to set after Take (and after its recall): with "follow" on for the rig's
    /// group, when the rig's width or pitch changed, a memory was recalled or the group
    /// changed; nothing otherwise, so edges the operator moves by hand stay. A width or pitch
    /// outside its range is ignored (the last good one of the mode stands; Take says so once).
    std::optional<PassBand> Band(PassBand current);

    /// The transmit audio passes unprocessed: the rig is (or was last known to be) in a data
    /// mode and the link is on.
    bool DataMode() const;

    /// The rig's mode group as last read, if any.
    std::optional<RigModeGroup> Group() const { return m_group; }

    /// Forgets what was read (the link was switched off or set to another rig).
    void Reset();

  private:
    RigLinkSettings m_settings;
    uint64_t m_nLastReading = 0;
    RigState::Link m_link = RigState::Link::Off;
    bool m_bLostSaid = false;  ///< the box for this outage was shown
    std::optional<RigModeGroup> m_group;
    std::optional<RigModeGroup> m_pendingGroup;  ///< a changed group whose recall waits
    std::optional<Clock::time_point> m_tLastRecall;
    int m_nWidth = 0;  ///< as reported by the last reading
    int m_nPitch = 0;
    // What the pass band was last set from, so that only a change acts.
    bool m_bBandDue = false;
    std::optional<int> m_nGoodWidth;  ///< the last width in range
    std::optional<int> m_nGoodPitch;  ///< the last pitch in range
    int m_nAppliedWidth = -1;
    int m_nAppliedPitch = -1;
    bool m_bWidthBadSaid = false;
    bool m_bPitchBadSaid = false;
};

}  // namespace tessaly
