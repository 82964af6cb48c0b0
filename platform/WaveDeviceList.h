// The list of sound devices the user chooses from, one list per direction, built once.
//
// Index 0 is the system default (the sound server, PulseAudio or PipeWire where present, which
// converts rates for cards that cannot run at 8000 or 8008 Hz). Then comes one entry per sound
// card that has a device in that direction, opened through ALSA's rate-converting plug layer
// ("plughw:CARD,DEVICE"): a card's raw hardware device refuses 8008 Hz. Entries carry the card's
// name as the system shows it to a person. A list holds at most five entries.
#pragma once

#include <string>
#include <vector>

namespace tessaly {

constexpr int kMaxWaveDevices = 5;
constexpr int kMaxDeviceName = 31;  ///< characters of a device name the lists show

/// What the sound system reports of one card.
struct SoundCardInfo {
    int nCard = 0;
    std::string strName;          ///< the card's short name ("HDA Intel PCH", "USB Audio CODEC")
    int nCaptureDevice = -1;      ///< first PCM device that captures, -1 for none
    int nPlaybackDevice = -1;     ///< first PCM device that plays, -1 for none
};

/// One entry of a device list: how to open it and what to call it.
struct WaveDeviceEntry {
    std::string strName;  ///< at most kMaxDeviceName characters
    int nPaDevice = -1;   ///< PortAudio device index, or -1 to open strAlsaName
    std::string strAlsaName;
};

/// The name of the system default entry.
inline constexpr const char* kDefaultDeviceName = "System default";

/// Builds one direction's list: the default entry when defaultPaDevice is not -1, then the cards
/// with a device in that direction, in the order given; names shortened to kMaxDeviceName and
/// cards of the same name told apart by a number.
std::vector<WaveDeviceEntry> BuildWaveDeviceList(bool capture, int defaultPaDevice,
                                                 const std::vector<SoundCardInfo>& cards);

}  // namespace tessaly
