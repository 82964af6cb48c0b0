/*
 * Lists the lines of the system's mixers in a table and sets the mute control of one line, with
 * the mixer calls going through a replaceable service object. Scan() fills the table with line
 * types and ids, and SetLineMute() takes a line id and a mixer number, finds the mute control and
 * hands it to SetControlValue(). Those two steps share the current mixer number, so it has to be
 * set before a control is written. A failed mixer call is shown in a message box and the work goes
 * on or ends quietly; without a service nothing is touched.
 */
#include "devices/MixerLines.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tessaly {

namespace {

constexpr char kMessageCaption[] = "Tessaly";
constexpr std::size_t kMessageLength = 512;

}  // namespace

// The swap leaves the previous service in the parameter, so the caller gets it back and owns it,
// and can put it back later. Passing null is allowed: the other methods test for it.
std::unique_ptr<IMixerService> CMixerLines::UseService(std::unique_ptr<IMixerService> service) {
    std::swap(service, m_pService);
    return service;
}

// Scan() fills only empty entries, so this must run first if old lines are to be replaced.
void CMixerLines::Clear() {
    for (auto& row : m_apMixerLine) {
        for (auto& entry : row) entry.reset();
    }
}

// The arguments must match the format as for printf. Text longer than 511 characters is cut off,
// as the last place holds the terminating zero.
void MixerMessage(MsgIcon icon, const std::string& detail, const char* format, ...) {
    std::array<char, kMessageLength> text{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    ShowMessageBox(text.data(), kMessageCaption, icon, detail);
}

// Returns the number of mixers looked at, including those whose calls failed, not the number of
// lines.
int CMixerLines::Scan() {
    m_mixerCaps.fill(MixerCaps{});
    IMixerService* mixer = m_pService.get();
    if (mixer == nullptr) return 0;
    const uint32_t count = std::min<uint32_t>(mixer->mixerGetNumDevs(), kMaxMixers);
    // The row runs on across mixers, while the column is the mixer number. If mixer 0 has one
    // destination with two sources, they take rows 0 to 2 of column 0, and mixer 1 starts at row 3
    // of column 1.
    int row = 0;
    for (uint32_t m = 0; m < count; ++m) {
        m_nMixerId = m;
        if (MMRESULT mmr = mixer->mixerGetDevCaps(m, &m_mixerCaps[m]); mmr != 0) {
            MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                         "mixerGetDevCaps() failed on hmx=%.04Xh, mmr=%u!", m, mmr);
            // With no destinations the loop below is skipped, and the scan moves on to the next
            // mixer.
            m_mixerCaps[m].cDestinations = 0;
        }
        for (uint32_t d = 0; d < m_mixerCaps[m].cDestinations; ++d) {
            MixerLine destination;
            destination.dwDestination = d;
            if (MMRESULT mmr =
                    mixer->mixerGetLineInfo(m, &destination, MixerLineQuery::Destination);
                mmr != 0) {
                MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                             "mixerGetLineInfo(dst=%u) failed on hmx=%.04Xh, mmr=%u!", d, m, mmr);
                // Skips this destination's sources too, and uses up no row.
                continue;
            }
            // The table has 45 rows; lines beyond them are not kept.
            if (row < kMixerLineRows && !m_apMixerLine[row][m]) {
                // A destination's own entry carries its type twice; a source's entry has the
                // destination's type first, then its own.
                m_apMixerLine[row][m] = std::make_unique<MixerLineRec>(
                    MixerLineRec{destination.dwComponentType, destination.dwComponentType,
                                 destination.dwLineID});
            }
            ++row;
            for (uint32_t s = 0; s < destination.cConnections; ++s) {
                MixerLine source;
                source.dwDestination = d;
                source.dwSource = s;
                if (MMRESULT mmr = mixer->mixerGetLineInfo(m, &source, MixerLineQuery::Source);
                    mmr != 0) {
                    MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                                 "mixerGetLineInfo(src=%u) failed on hmx=%.04Xh, mmr=%u!", s, m,
                                 mmr);
                    continue;
                }
                if (row < kMixerLineRows && !m_apMixerLine[row][m]) {
                    m_apMixerLine[row][m] = std::make_unique<MixerLineRec>(MixerLineRec{
                        destination.dwComponentType, source.dwComponentType, source.dwLineID});
                }
                ++row;
            }
        }
    }
    return static_cast<int>(count);
}

// Works on the mixer last stored in m_nMixerId. Returns 1 once the value is written, 0 otherwise.
int CMixerLines::SetControlValue(const MixerControl& control, int32_t value) {
    IMixerService* mixer = m_pService.get();
    if (mixer == nullptr) return 0;
    int32_t current = 0;
    // A trial read: a control that cannot be read is not written.
    if (MMRESULT mmr = mixer->mixerGetControlDetails(m_nMixerId, control.dwControlID, &current);
        mmr != 0) {
        MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                     "mixerGetControlDetails(ctrlid=%.08lXh) failed on hmx=%.04Xh, mmr=%u!",
                     static_cast<unsigned long>(control.dwControlID), m_nMixerId, mmr);
        return 0;
    }
    if (MMRESULT mmr = mixer->mixerSetControlDetails(m_nMixerId, control.dwControlID, value);
        mmr != 0) {
        MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                     "mixerSetControlDetails(ctrlid=%.08lXh) failed on hmx=%.04Xh, mmr=%u!",
                     static_cast<unsigned long>(control.dwControlID), m_nMixerId, mmr);
        return 0;
    }
    return 1;
}

// Returns 1 on success and failure alike, so the result does not tell whether the line was muted.
int CMixerLines::SetLineMute(uint32_t lineId, int32_t value, uint32_t mixerId) {
    // SetControlValue() reads the mixer number from here; after a scan it would still name the
    // last mixer scanned.
    m_nMixerId = mixerId;
    IMixerService* mixer = m_pService.get();
    if (mixer == nullptr) return 1;
    MixerLine line;
    line.dwLineID = lineId;
    if (MMRESULT mmr = mixer->mixerGetLineInfo(mixerId, &line, MixerLineQuery::LineId); mmr != 0) {
        MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                     "mixerGetLineInfo(lineid=%.08lXh) failed on hmx=%.04Xh, mmr=%u!",
                     static_cast<unsigned long>(lineId), mixerId, mmr);
        return 1;
    }
    if (line.cControls == 0) {
        MixerMessage(MsgIcon::Warning, {},
                     "There are no controls associated with the selected line.");
        return 1;
    }
    std::vector<MixerControl> controls;
    if (MMRESULT mmr = mixer->mixerGetLineControls(mixerId, lineId, &controls); mmr != 0) {
        MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                     "mixerGetLineControls(ctrlid=%.08lXh) failed on hmx=%.04Xh, mmr=%u!",
                     static_cast<unsigned long>(lineId), mixerId, mmr);
        return 1;
    }
    for (const MixerControl& control : controls) {
        if (control.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE) {
            SetControlValue(control, value);
            // Only the first mute control is set. A line that has controls but no mute among them
            // is left as it is, without a message.
            break;
        }
    }
    return 1;
}

}  // namespace tessaly
