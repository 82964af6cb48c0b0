// The names of the sound devices, as the "In" and "Out" lists of "General setup" show them. A
// name's position in its table is the device index later given to the open calls of the wave
// service. Gathered during the main dialog's initialisation and again whenever "General setup"
// opens (the sound system may have gained or lost a device meanwhile), on the user-interface
// thread, which alone reads and writes the tables.
#pragma once

#include <array>
#include <string>

#include "platform/sound/SystemDriver.h"
#include "platform/sound/Wave.h"

namespace tessaly {

constexpr int kWaveDeviceSlots = 5;

/// One device name per slot, at most 31 characters; an empty slot is unoccupied.
extern std::array<std::string, kWaveDeviceSlots> g_apszWaveIn;
extern std::array<std::string, kWaveDeviceSlots> g_apszWaveOut;

/// Fills both tables from the driver's device lists and gives the number of input and output
/// devices (at most five each: the tables have five slots). Returns 0.
int EnumWaveDevices(int* pnIn, int* pnOut, IWaveDriver& driver = SystemWaveDriver());

/// Releases all ten slots (the main dialog does this when it closes).
void FreeWaveDeviceNames();

}  // namespace tessaly
