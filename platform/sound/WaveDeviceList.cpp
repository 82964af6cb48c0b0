/*
 * Builds lists of wave devices, either from sound cards or from a sound server's devices. Both
 * start with the default device, if there is one, and stop at kMaxWaveDevices entries. The default
 * entry carries a device number; the others hold -1 there and an ALSA device string instead.
 */
#include "platform/sound/WaveDeviceList.h"

#include <map>

namespace tessaly {
namespace {

// A shown name: at most kMaxDeviceName characters, a second device of the same name numbered.
std::string ShownName(std::string name, std::map<std::string, int>& seen) {
    const int count = ++seen[name];
    if (count > 1) {
        const std::string suffix = " #" + std::to_string(count);
        // The name is shortened before the suffix goes on, so the number survives the length
        // limit: a third "USB Audio" becomes "USB Audio #3".
        name = name.substr(0, kMaxDeviceName - suffix.size()) + suffix;
    }
    if (name.size() > static_cast<std::size_t>(kMaxDeviceName)) name.resize(kMaxDeviceName);
    return name;
}

}  // namespace

std::vector<WaveDeviceEntry> BuildWaveDeviceList(bool capture, int defaultPaDevice,
                                                 const std::vector<SoundCardInfo>& cards) {
    std::vector<WaveDeviceEntry> list;
    if (defaultPaDevice >= 0) list.push_back({kDefaultDeviceName, defaultPaDevice, {}, {}, -1});
    std::map<std::string, int> seen;
    for (const SoundCardInfo& card : cards) {
        if (static_cast<int>(list.size()) >= kMaxWaveDevices) break;
        const int device = capture ? card.nCaptureDevice : card.nPlaybackDevice;
        // A card without a device for this direction takes neither a list entry nor a number from
        // ShownName.
        if (device < 0) continue;
        const std::string name = ShownName(
            card.strName.empty() ? "Card " + std::to_string(card.nCard) : card.strName, seen);
        list.push_back({name,
                        -1,
                        "plughw:" + std::to_string(card.nCard) + "," + std::to_string(device),
                        {},
                        card.nCard});
    }
    return list;
}

// strName goes in unquoted, so the caller must first reject characters that have a meaning in
// ALSA's syntax.
std::string ServerAlsaName(const std::string& strName) { return "pulse:DEVICE=" + strName; }

std::vector<WaveDeviceEntry> BuildServerDeviceList(int defaultPaDevice,
                                                   const std::vector<ServerDeviceInfo>& devices) {
    std::vector<WaveDeviceEntry> list;
    if (defaultPaDevice >= 0) list.push_back({kDefaultDeviceName, defaultPaDevice, {}, {}, -1});
    // 0 hardware, 1 the rest, 2 monitors.
    auto group = [](const ServerDeviceInfo& d) { return d.bMonitor ? 2 : d.bHardware ? 0 : 1; };
    std::map<std::string, int> seen;
    // Counts the default name as used, so a server device described the same way is shown with #2.
    seen[kDefaultDeviceName] = 1;
    // One pass per group keeps the given order inside each group, and when the list fills up the
    // monitors are the first to be lost.
    for (int g = 0; g <= 2; ++g) {
        for (const ServerDeviceInfo& d : devices) {
            if (static_cast<int>(list.size()) >= kMaxWaveDevices) return list;
            // A name the device string could not carry is left out rather than mis-opened.
            if (group(d) != g || d.strName.empty() ||
                d.strName.find_first_of(" ,'\"=:{}[]") != std::string::npos) {
                continue;
            }
            list.push_back(
                {ShownName(d.strDescription.empty() ? d.strName : d.strDescription, seen), -1,
                 ServerAlsaName(d.strName), d.strName, d.bMonitor ? -1 : d.nCard});
        }
    }
    return list;
}

}  // namespace tessaly
