#include "devices/MixerLines.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tessaly {

MixerLineTable g_apMixerLine;
std::array<MixerCaps, kMaxMixers> g_MixerCaps;
uint32_t g_nMixerId = 0;

namespace {

constexpr char kMessageCaption[] = "Tessaly";
constexpr std::size_t kMessageLength = 512;

std::unique_ptr<IMixerService> g_pMixerService;

}  // namespace

std::unique_ptr<IMixerService> UseMixerService(std::unique_ptr<IMixerService> service) {
    std::swap(service, g_pMixerService);
    return service;
}

void ClearMixerLines() {
    for (auto& row : g_apMixerLine)
        for (auto& entry : row) entry.reset();
}

void MixerMessage(MsgIcon icon, const std::string& detail, const char* format, ...) {
    std::array<char, kMessageLength> text{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    ShowMessageBox(text.data(), kMessageCaption, icon, detail);
}

int ScanMixers() {
    g_MixerCaps.fill(MixerCaps{});
    IMixerService* mixer = g_pMixerService.get();
    if (mixer == nullptr) return 0;
    const uint32_t count = std::min<uint32_t>(mixer->mixerGetNumDevs(), kMaxMixers);
    int row = 0;
    for (uint32_t m = 0; m < count; ++m) {
        g_nMixerId = m;
        if (MMRESULT mmr = mixer->mixerGetDevCaps(m, &g_MixerCaps[m]); mmr != 0) {
            MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                         "mixerGetDevCaps() failed on hmx=%.04Xh, mmr=%u!", m, mmr);
            g_MixerCaps[m].cDestinations = 0;
        }
        for (uint32_t d = 0; d < g_MixerCaps[m].cDestinations; ++d) {
            MixerLine destination;
            destination.dwDestination = d;
            if (MMRESULT mmr =
                    mixer->mixerGetLineInfo(m, &destination, MixerLineQuery::Destination);
                mmr != 0) {
                MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                             "mixerGetLineInfo(dst=%u) failed on hmx=%.04Xh, mmr=%u!", d, m, mmr);
                continue;
            }
            // The table has 45 rows; lines beyond them are not kept.
            if (row < kMixerLineRows && !g_apMixerLine[row][m]) {
                g_apMixerLine[row][m] = std::make_unique<MixerLineRec>(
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
                if (row < kMixerLineRows && !g_apMixerLine[row][m]) {
                    g_apMixerLine[row][m] = std::make_unique<MixerLineRec>(MixerLineRec{
                        destination.dwComponentType, source.dwComponentType, source.dwLineID});
                }
                ++row;
            }
        }
    }
    return static_cast<int>(count);
}

int SetControlValue(const MixerControl& control, int32_t value) {
    IMixerService* mixer = g_pMixerService.get();
    if (mixer == nullptr) return 0;
    int32_t current = 0;
    if (MMRESULT mmr = mixer->mixerGetControlDetails(g_nMixerId, control.dwControlID, &current);
        mmr != 0) {
        MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                     "mixerGetControlDetails(ctrlid=%.08lXh) failed on hmx=%.04Xh, mmr=%u!",
                     static_cast<unsigned long>(control.dwControlID), g_nMixerId, mmr);
        return 0;
    }
    if (MMRESULT mmr = mixer->mixerSetControlDetails(g_nMixerId, control.dwControlID, value);
        mmr != 0) {
        MixerMessage(MsgIcon::Warning, mixer->LastErrorDetail(),
                     "mixerSetControlDetails(ctrlid=%.08lXh) failed on hmx=%.04Xh, mmr=%u!",
                     static_cast<unsigned long>(control.dwControlID), g_nMixerId, mmr);
        return 0;
    }
    return 1;
}

int SetLineMute(uint32_t lineId, int32_t value, uint32_t mixerId) {
    g_nMixerId = mixerId;
    IMixerService* mixer = g_pMixerService.get();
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
            break;
        }
    }
    return 1;
}

}  // namespace tessaly
