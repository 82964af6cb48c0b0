#include "devices/SoundCards.h"

#include <cstring>
#include <memory>

#include "platform/AlsaMixer.h"

namespace tessaly {

std::vector<int> WaveDeviceCards(IWaveDriver& driver, bool capture, const std::vector<int>& cards) {
    const uint32_t count = capture ? driver.waveInGetNumDevs() : driver.waveOutGetNumDevs();
    std::vector<int> result;
    if (count == 0) return result;
    WaveCaps caps;
    const MMRESULT mmr =
        capture ? driver.waveInGetDevCaps(0, &caps) : driver.waveOutGetDevCaps(0, &caps);
    const bool hasDefault = mmr == 0 && std::strcmp(caps.szPname, kDefaultDeviceName) == 0;
    if (hasDefault) result.push_back(kDefaultSourceCard);
    for (std::size_t i = 0; result.size() < count; ++i) {
        result.push_back(i < cards.size() ? cards[i] : -1);
    }
    return result;
}

std::vector<int> WaveDeviceCards(IWaveDriver& driver, bool capture) {
    return WaveDeviceCards(driver, capture, capture ? AlsaCaptureCards() : AlsaPlaybackCards());
}

std::unique_ptr<IMixerService> SystemMixers(IWaveDriver& driver) {
    return std::make_unique<CAlsaMixer>(MixerDevicesOf(WaveDeviceCards(driver, true)));
}

int CardOfWaveDevice(IWaveDriver& driver, bool capture, int index) {
    const std::vector<int> cards = WaveDeviceCards(driver, capture);
    if (index < 0 || static_cast<std::size_t>(index) >= cards.size()) return -1;
    return cards[static_cast<std::size_t>(index)] >= 0 ? cards[static_cast<std::size_t>(index)]
                                                       : -1;
}

}  // namespace tessaly
