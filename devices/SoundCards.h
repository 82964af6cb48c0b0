// Which ALSA card stands behind each entry of the wave device lists.
//
// Each entry of the driver's lists knows its card (IWaveDriver::DeviceCard): a sound card, the
// card a sound server's device stands for, or none (a virtual device, a monitor). The system's
// default device (named kDefaultDeviceName) stands for the card behind the server's default
// source. Mixer identifier m is the mixer of input device m, so the mixers are installed in the
// order of the input list; the level-control commands open the card of the chosen device.
// User-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/mixer/Mixer.h"
#include "platform/sound/Wave.h"
#include "platform/sound/WaveDeviceList.h"

namespace tessaly {

/// The card of each device of one direction of the driver's list: kDefaultSourceCard for the
/// system default, then each device's own card, -1 where none stands behind it.
std::vector<int> WaveDeviceCards(IWaveDriver& driver, bool capture);

/// The ALSA mixers of the driver's input devices, as the mixer service for CMixerLines::Scan.
/// The default device's mixer is the card behind the sound server's default source where that
/// is an ALSA card, else it stays empty.
std::unique_ptr<IMixerService> SystemMixers(IWaveDriver& driver);

/// The ALSA card number of device index of one direction, for the level controls; -1 for the
/// system default device or an index the list does not hold.
int CardOfWaveDevice(IWaveDriver& driver, bool capture, int index);

}  // namespace tessaly
