// The list of sound devices the user chooses from, one list per direction, built when the driver
// is made and again on each rescan ("General setup" reads the lists afresh each time it opens).
//
// Index 0 is the system default (the sound server, PulseAudio or PipeWire where present, which
// converts rates for cards that cannot run at 8000 or 8008 Hz). Then comes one entry per sound
// card that has a device in that direction, opened through ALSA's rate-converting plug layer
// ("plughw:CARD,DEVICE"): a card's raw hardware device refuses 8008 Hz. Entries carry the card's
// name as the system shows it to a person. A list holds at most five entries.
//
// Where a sound server (PulseAudio, or PipeWire through its PulseAudio server) runs, the cards
// belong to it and the devices a desktop user knows are its sources and sinks: the list then
// names those by their descriptions and opens each by its server name through ALSA's pulse
// plugin ("pulse:DEVICE=<name>"), so a choice stays the same device whatever the server's order.
// Of the server's devices the five most likely wanted are kept: the system default first, then
// hardware devices (sound cards, the radio's USB codec), then the rest (virtual devices such as
// a cable to another program), then the monitors of sinks, each group in the server's order.
#pragma once

#include <string>
#include <vector>

namespace tessaly {

constexpr int kMaxWaveDevices = 5;
constexpr int kMaxDeviceName = 31;  ///< characters of a device name the lists show

/// What the sound system reports of one card.
struct SoundCardInfo {
    int nCard = 0;
    std::string strName;       ///< the card's short name ("HDA Intel PCH", "USB Audio CODEC")
    int nCaptureDevice = -1;   ///< first PCM device that captures, -1 for none
    int nPlaybackDevice = -1;  ///< first PCM device that plays, -1 for none
};

/// One entry of a device list: how to open it and what to call it.
struct WaveDeviceEntry {
    std::string strName;  ///< at most kMaxDeviceName characters
    int nPaDevice = -1;   ///< PortAudio device index, or -1 to open strAlsaName
    std::string strAlsaName;
    std::string strServerName;  ///< the sound server's name of the device; empty for the default
    int nCard = -1;             ///< the ALSA card behind the device, -1 for none or not known
};

/// What the sound server reports of one source or sink.
struct ServerDeviceInfo {
    std::string strName;         ///< the server's name ("alsa_input.usb-...")
    std::string strDescription;  ///< what it shows a person ("USB Audio CODEC Mono")
    bool bHardware = false;      ///< a device of a sound card, not a virtual one
    bool bMonitor = false;       ///< a source that records what a sink plays
    int nCard = -1;              ///< the ALSA card behind it ("alsa.card"), -1 for none
};

/// The name of the system default entry.
inline constexpr const char* kDefaultDeviceName = "System default";

/// Builds one direction's list: the default entry when defaultPaDevice is not -1, then the cards
/// with a device in that direction, in the order given; names shortened to kMaxDeviceName and
/// cards of the same name told apart by a number.
std::vector<WaveDeviceEntry> BuildWaveDeviceList(bool capture, int defaultPaDevice,
                                                 const std::vector<SoundCardInfo>& cards);

/// Builds one direction's list from the server's sources (capture) or sinks: the default entry
/// when defaultPaDevice is not -1, then hardware devices, the rest and monitors, at most five
/// in all; names as above.
std::vector<WaveDeviceEntry> BuildServerDeviceList(int defaultPaDevice,
                                                   const std::vector<ServerDeviceInfo>& devices);

/// The ALSA device string that opens a server device by its name.
std::string ServerAlsaName(const std::string& strName);

}  // namespace tessaly
