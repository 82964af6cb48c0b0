// The table of mixer lines and the routine that mutes or unmutes one line.
//
// CMixerLines holds the table with the mixer service it reads. Scan reads, once at start-up,
// every line of the first five mixers into m_apMixerLine: one column per mixer identifier, rows
// numbered on over all mixers in the order of the scan. Mixer identifier m is the mixer of wave
// input device m, so transmit switching finds the microphone and line-input sources of the input
// card in column m_nDevIn and mutes or unmutes them with SetLineMute. Every failure of a mixer
// call is shown in a warning message box with its numbers and otherwise skipped.
//
// The main dialog owns the program's table and installs the mixer service at start-up; without
// one there are no mixers and the table stays empty. Everything here runs on the user-interface
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/mixer/Mixer.h"
#include "platform/threads/MessageBox.h"

namespace tessaly {

constexpr int kMaxMixers = 5;
constexpr int kMixerLineRows = 45;

/// One line read by the scan.
struct MixerLineRec {
    uint32_t dwDstType = 0;        ///< component type of the destination the line belongs to
    uint32_t dwComponentType = 0;  ///< the line's own component type
    uint32_t dwLineID = 0;
};

/// [row][mixer identifier]; empty entries are null.
using MixerLineTable =
    std::array<std::array<std::unique_ptr<MixerLineRec>, kMaxMixers>, kMixerLineRows>;

class CMixerLines {
  public:
    /// Installs the mixer service (nullptr: none) and returns the one it replaces.
    std::unique_ptr<IMixerService> UseService(std::unique_ptr<IMixerService> service);

    /// Releases every record of the table.
    void Clear();

    /// Reads the lines of the first five mixers into the table. Returns the number of mixers
    /// scanned.
    int Scan();

    /// Sets the first mute control of line lineId of mixer mixerId to value (1 muted, 0 not
    /// muted). Returns 1.
    int SetLineMute(uint32_t lineId, int32_t value, uint32_t mixerId);

    /// Writes value into control (of the mixer being worked on) after reading it. 1 on success,
    /// 0 on failure.
    int SetControlValue(const MixerControl& control, int32_t value);

    /// The capabilities read by the last scan, one per mixer identifier.
    const std::array<MixerCaps, kMaxMixers>& Caps() const { return m_mixerCaps; }

    /// The table Scan fills; the transmit switch reads it.
    MixerLineTable m_apMixerLine;

  private:
    std::unique_ptr<IMixerService> m_pService;
    std::array<MixerCaps, kMaxMixers> m_mixerCaps{};
    uint32_t m_nMixerId = 0;  ///< the mixer being worked on (printed as "hmx" in the messages)
};

/// Formats a message printf-style (at most 511 characters) and shows it with an OK button and
/// the given icon; detail, when not empty, goes behind the box's details button.
void MixerMessage(MsgIcon icon, const std::string& detail, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace tessaly
