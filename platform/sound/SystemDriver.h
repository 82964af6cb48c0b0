// Which driver plays this machine's sound devices.
//
// Where a sound server answers (PulseAudio, or PipeWire through its PulseAudio server) the
// program talks to it in its own protocol (PulseWave.h); where none does (a headless station
// with a USB sound card) it opens the cards through PortAudio on ALSA (PortAudioWave.h). The
// user may force either path.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/sound/Wave.h"

namespace tessaly {

enum class SoundPath {
    Automatic,  ///< the sound server where one answers, else ALSA
    Server,     ///< the sound server's own protocol, even if none answers now
    Alsa,       ///< PortAudio on ALSA (through ALSA's plugin to a server where one runs)
};

/// "pulse" or "alsa" (as the command line names them); nothing for any other text.
std::optional<SoundPath> ParseSoundPath(const std::string& text);

/// Makes the driver for path.
std::unique_ptr<IWaveDriver> MakeSystemWaveDriver(SoundPath path = SoundPath::Automatic);

/// The real sound devices of this machine, chosen automatically, built on first use and kept for
/// the whole process (never destroyed, so a thread abandoned at shutdown can still reach it).
IWaveDriver& SystemWaveDriver();

}  // namespace tessaly
