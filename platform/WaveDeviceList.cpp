/*
 * Builds one direction's device list: the system default first, then the cards that have a device
 * there, under names made to fit and numbered when repeated.
 */
#include "platform/WaveDeviceList.h"

#include <map>

namespace tessaly {

std::vector<WaveDeviceEntry> BuildWaveDeviceList(bool capture, int defaultPaDevice,
                                                 const std::vector<SoundCardInfo>& cards) {
    std::vector<WaveDeviceEntry> list;
    if (defaultPaDevice >= 0) list.push_back({kDefaultDeviceName, defaultPaDevice, {}});
    std::map<std::string, int> seen;
    for (const SoundCardInfo& card : cards) {
        // The default entry counts towards the limit, so with it at most four cards follow.
        if (static_cast<int>(list.size()) >= kMaxWaveDevices) break;
        const int device = capture ? card.nCaptureDevice : card.nPlaybackDevice;
        if (device < 0) continue;
        std::string name = card.strName.empty() ? "Card " + std::to_string(card.nCard)
                                                : card.strName;
        const int count = ++seen[name];
        if (count > 1) {
            const std::string suffix = " #" + std::to_string(count);
            // The suffix takes its room from the name: " #2" needs 3 characters, leaving 28 of 31.
            name = name.substr(0, kMaxDeviceName - suffix.size()) + suffix;
        }
        if (name.size() > static_cast<std::size_t>(kMaxDeviceName)) name.resize(kMaxDeviceName);
        // Card 1 with device 0 gives "plughw:1,0".
        list.push_back({name, -1,
                        "plughw:" + std::to_string(card.nCard) + "," + std::to_string(device)});
    }
    return list;
}

}  // namespace tessaly
