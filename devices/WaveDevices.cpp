/*
 * Copies the names of the driver's input and output devices into two global arrays indexed by
 * device identifier, which hold until the next enumeration or until they are cleared.
 */
#include "devices/WaveDevices.h"

#include <algorithm>

namespace tessaly {

std::array<std::string, kWaveDeviceSlots> g_apszWaveIn;
std::array<std::string, kWaveDeviceSlots> g_apszWaveOut;

namespace {

template <class GetCaps>
int FillSlots(std::array<std::string, kWaveDeviceSlots>& slots, uint32_t count, GetCaps getCaps) {
    const int n = static_cast<int>(std::min<uint32_t>(count, kWaveDeviceSlots));
    // Visits all slots, not just the first n, so names from a longer earlier list do not linger.
    for (int id = 0; id < kWaveDeviceSlots; ++id) {
        slots[id].clear();
        if (id >= n) continue;
        WaveCaps caps;
        // A device whose name cannot be read keeps an empty slot but still counts: if device 1 of
        // three fails, slots 0 and 2 are filled and the result is 3.
        if (getCaps(static_cast<uint32_t>(id), &caps) == MMSYSERR_NOERROR) {
            slots[id] = caps.szPname;
        }
    }
    return n;
}

}  // namespace

int EnumWaveDevices(int* pnIn, int* pnOut, IWaveDriver& driver) {
    const int nIn =
        FillSlots(g_apszWaveIn, driver.waveInGetNumDevs(),
                  [&](uint32_t id, WaveCaps* caps) { return driver.waveInGetDevCaps(id, caps); });
    const int nOut =
        FillSlots(g_apszWaveOut, driver.waveOutGetNumDevs(),
                  [&](uint32_t id, WaveCaps* caps) { return driver.waveOutGetDevCaps(id, caps); });
    // Either pointer may be null when the caller does not need that count; both arrays are filled
    // regardless.
    if (pnIn != nullptr) *pnIn = nIn;
    if (pnOut != nullptr) *pnOut = nOut;
    return 0;
}

void FreeWaveDeviceNames() {
    for (auto& slot : g_apszWaveIn) slot.clear();
    for (auto& slot : g_apszWaveOut) slot.clear();
}

}  // namespace tessaly
