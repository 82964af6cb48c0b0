/*
 * Turns readings of the rig into decisions, with the time and the edges in force passed in by the
 * caller. On each look Take comes first, then the recall it asks for, then Band with the edges
 * that recall left. Take records the link, the mode group and the last usable width and pitch.
 * Band compares these with what it last applied, and m_bBandDue makes it answer afresh even when
 * neither has changed.
 */
#include "ui/RigFollow.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessaly {
namespace {

constexpr int kBandTop = 4000;  // fs/2

bool WidthGood(int hz) { return hz >= kRigWidthMin && hz <= kRigWidthMax; }
bool PitchGood(int hz) { return hz >= kRigPitchMin && hz <= kRigPitchMax; }

// The enumerator's value is the index into nMemory and bFollow, so reordering RigModeGroup would
// reassign the operator's choices.
std::size_t IndexOf(RigModeGroup group) { return static_cast<std::size_t>(group); }

void AddNote(std::string& notes, const std::string& note) {
    if (note.empty()) return;
    notes += (notes.empty() ? "" : "; ") + note;
}

}  // namespace

std::optional<PassBand> FollowedPassBand(RigModeGroup group, std::optional<int> widthHz,
                                         std::optional<int> pitchHz, PassBand current) {
    PassBand band = current;
    if (group == RigModeGroup::Cw) {
        if (!pitchHz) return std::nullopt;
        const int width = widthHz.value_or(std::max(current.nHigh - current.nLow, 0));
        // Width 500 at pitch 600 gives 350..850. The high edge is built from the low one so that
        // an odd width stays whole: 501 gives 350..851.
        band.nLow = *pitchHz - width / 2;
        band.nHigh = band.nLow + width;
    } else {
        if (!widthHz) return std::nullopt;
        band.nHigh = current.nLow + (group == RigModeGroup::Am ? *widthHz / 2 : *widthHz);
    }
    // Each edge is clipped by itself, so a band running past the end narrows instead of shifting:
    // CW pitch 200 with width 500 gives -50..450, then 0..450.
    band.nLow = std::clamp(band.nLow, 0, kBandTop);
    band.nHigh = std::clamp(band.nHigh, 0, kBandTop);
    return band;
}

std::string FormatRigFrequency(double hz) {
    // NaN, infinity and negatives show as "0.000 kHz"; the cap at 1e15 below keeps llround within
    // its range.
    if (!std::isfinite(hz) || hz < 0) hz = 0;
    // Whole hertz: the kHz part in groups of three, then the three decimals.
    const auto whole = static_cast<unsigned long long>(std::llround(std::min(hz, 1e15)));
    std::string khz = std::to_string(whole / 1000);
    // Works from the right, so an insertion never moves a position still to come: 14074 becomes
    // "14 074". The index is signed because one or two digits start it below zero, which ends the
    // loop at once.
    for (auto at = static_cast<std::ptrdiff_t>(khz.size()) - 3; at > 0; at -= 3) {
        khz.insert(static_cast<std::size_t>(at), " ");
    }
    char decimals[8];
    std::snprintf(decimals, sizeof decimals, ".%03u", static_cast<unsigned>(whole % 1000));
    return khz + decimals + " kHz";
}

std::optional<CatPttSettings> ParseRigArgument(std::string_view text) {
    // The whole text must be a number: from_chars takes no leading blank or plus sign, and an
    // empty, overflowing or partly numeric text gives nothing. A third comma therefore fails as
    // part of the speed.
    const auto number = [](std::string_view digits) -> std::optional<int> {
        int value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    };
    const auto first = text.find(',');
    if (first == std::string_view::npos) return std::nullopt;
    const auto last = text.find(',', first + 1);
    CatPttSettings rig;
    const std::optional<int> model = number(text.substr(0, first));
    const std::string_view port = text.substr(
        first + 1, last == std::string_view::npos ? std::string_view::npos : last - first - 1);
    const std::optional<int> baud =
        last == std::string_view::npos ? std::optional<int>(0) : number(text.substr(last + 1));
    if (!model || *model < 1 || port.empty() || !baud || *baud < 0) return std::nullopt;
    rig.nRigModel = *model;
    rig.strPort = std::string(port);
    rig.nBaud = *baud;
    return rig;
}

void CRigFollower::SetSettings(const RigLinkSettings& settings) {
    // Another follow choice applies at the next look.
    if (settings.bFollow != m_settings.bFollow || settings.nCwPitchHz != m_settings.nCwPitchHz) {
        m_bBandDue = true;
    }
    m_settings = settings;
}

void CRigFollower::Reset() {
    const RigLinkSettings settings = m_settings;
    *this = CRigFollower();
    m_settings = settings;
}

RigFollowStep CRigFollower::Take(const RigState& state, Clock::time_point now) {
    RigFollowStep step;
    if (state.link != m_link) {
        // Only Answering clears m_bLostSaid, so a link going from NoAnswer to Connecting and back
        // is reported once.
        if (state.link == RigState::Link::NoAnswer && !m_bLostSaid) {
            step.bLinkLost = true;
            m_bLostSaid = true;
        }
        if (state.link == RigState::Link::Answering) m_bLostSaid = false;
        if (state.link == RigState::Link::Off) m_group.reset();
        m_link = state.link;
    }
    if (state.link == RigState::Link::Answering && state.nReading != m_nLastReading) {
        m_nLastReading = state.nReading;
        const RigModeGroup group = ModeGroupOf(state.strMode);
        // An empty m_group differs from every group, so the first reading after a start or an Off
        // asks for a recall too.
        if (m_group != group) {
            m_group = group;
            m_pendingGroup = group;
            m_bBandDue = true;
            // The last good values were another mode's.
            m_nGoodWidth.reset();
            m_nGoodPitch.reset();
            m_bWidthBadSaid = false;
            m_bPitchBadSaid = false;
        }
        m_nWidth = state.nPassbandHz;
        m_nPitch = state.nCwPitchHz;
        // Judged only where the pass band follows: elsewhere the rig's widths do not matter.
        if (m_settings.bFollow[IndexOf(group)] != 0) {
            if (WidthGood(m_nWidth)) {
                m_nGoodWidth = m_nWidth;
                m_bWidthBadSaid = false;
            } else if (!m_bWidthBadSaid) {
                m_bWidthBadSaid = true;
                AddNote(step.strNote, "rig width " + std::to_string(m_nWidth) + " Hz ignored");
            }
            // A rig without a CW pitch reports none (0): the operator's pitch, without a word.
            if (group == RigModeGroup::Cw && PitchGood(m_nPitch)) {
                m_nGoodPitch = m_nPitch;
                m_bPitchBadSaid = false;
            } else if (group == RigModeGroup::Cw && m_nPitch != 0 && !m_bPitchBadSaid) {
                m_bPitchBadSaid = true;
                AddNote(step.strNote, "rig CW pitch " + std::to_string(m_nPitch) + " Hz ignored");
            }
        }
    }
    // The first recall goes out at once. After one at 0 ms, a change at 200 ms waits until 500 ms,
    // and a further change at 300 ms replaces the waiting group, so only the latest is recalled.
    if (m_pendingGroup && (!m_tLastRecall || now - *m_tLastRecall >= kRigRecallSpacing)) {
        const RigModeGroup group = *m_pendingGroup;
        m_pendingGroup.reset();
        const int memory = m_settings.nMemory[IndexOf(group)];
        if (memory >= 1 && memory <= 5) {
            step.nRecall = memory;
            m_tLastRecall = now;
            // The recalled memory brings its own edges, so the rig's width must be applied again
            // even if it is the same as before.
            m_bBandDue = true;
            std::string note = std::string(ModeGroupName(group)) + ": M" + std::to_string(memory);
            // The recall's note first: it is what the operator sees change.
            step.strNote = step.strNote.empty() ? note : note + "; " + step.strNote;
        }
    }
    return step;
}

std::optional<PassBand> CRigFollower::Band(PassBand current) {
    if (!m_group || m_settings.bFollow[IndexOf(*m_group)] == 0) {
        // Turned on later, it applies at once.
        m_nAppliedWidth = -1;
        m_nAppliedPitch = -1;
        return std::nullopt;
    }
    // A recall still to come sets edges of its own first.
    if (m_pendingGroup && m_settings.nMemory[IndexOf(*m_pendingGroup)] != 0) return std::nullopt;
    const bool cw = *m_group == RigModeGroup::Cw;
    const int pitch = cw ? m_nGoodPitch.value_or(m_settings.nCwPitchHz) : 0;
    const int width = m_nGoodWidth.value_or(0);
    // The comparison is with what was last applied, not with current, which is why edges moved by
    // hand survive until the rig reports something new.
    if (!m_bBandDue && width == m_nAppliedWidth && pitch == m_nAppliedPitch) return std::nullopt;
    m_bBandDue = false;
    // Recorded even when no band comes out: without a good width this stores 0, so the first good
    // one differs and is applied.
    m_nAppliedWidth = width;
    m_nAppliedPitch = pitch;
    const std::optional<PassBand> band = FollowedPassBand(
        *m_group, m_nGoodWidth, cw ? std::optional<int>(pitch) : std::nullopt, current);
    if (!band || *band == current) return std::nullopt;
    return band;
}

bool CRigFollower::DataMode() const {
    return m_settings.bOn != 0 && m_link != RigState::Link::Off && m_group == RigModeGroup::Data;
}

}  // namespace tessaly
