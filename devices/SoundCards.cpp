/*
 * Turns the driver's device list into card numbers, index for index, for both the input mixers and
 * single-device lookups; the list is read afresh on each call.
 */
#include "devices/SoundCards.h"

#include <cstring>
#include <memory>

#include "platform/mixer/AlsaMixer.h"

namespace tessaly {

std::vector<int> WaveDeviceCards(IWaveDriver& driver, bool capture) {
    const uint32_t count = capture ? driver.waveInGetNumDevs() : driver.waveOutGetNumDevs();
    std::vector<int> result;
    for (uint32_t i = 0; i < count; ++i) {
        WaveCaps caps;
        const MMRESULT mmr =
            capture ? driver.waveInGetDevCaps(i, &caps) : driver.waveOutGetDevCaps(i, &caps);
        // Only entry 0 can count as the default; if its capabilities can't be read, it gets its
        // own card like the rest.
        const bool isDefault =
            i == 0 && mmr == 0 && std::strcmp(caps.szPname, kDefaultDeviceName) == 0;
        result.push_back(isDefault ? kDefaultSourceCard : driver.DeviceCard(capture, i));
    }
    return result;
}

std::unique_ptr<IMixerService> SystemMixers(IWaveDriver& driver) {
    return std::make_unique<CAlsaMixer>(MixerDevicesOf(WaveDeviceCards(driver, true)));
}

int CardOfWaveDevice(IWaveDriver& driver, bool capture, int index) {
    const std::vector<int> cards = WaveDeviceCards(driver, capture);
    if (index < 0 || static_cast<std::size_t>(index) >= cards.size()) return -1;
    // Folds every negative entry into -1, so callers have one value to test for.
    return cards[static_cast<std::size_t>(index)] >= 0 ? cards[static_cast<std::size_t>(index)]
                                                       : -1;
}

}  // namespace tessaly
