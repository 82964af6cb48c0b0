// The sources and sinks of the sound server and its default source, asked through libpulse, which
// both PulseAudio and PipeWire's PulseAudio server answer. One short-lived connection per question,
// on the calling thread, bounded in time: a server that does not answer counts as none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sound/WaveDeviceList.h"

namespace tessaly {

/// The server's devices, each direction in the server's order.
struct ServerDevices {
    std::vector<ServerDeviceInfo> sources;  ///< monitors of sinks included
    std::vector<ServerDeviceInfo> sinks;
    std::string strDefaultSource;  ///< the server's name of its default source ("" for none)
};

/// Asks the sound server for its sources, sinks and default source, waiting at most timeoutMs;
/// nothing when no server is running or it does not answer in time. Never starts a server.
std::optional<ServerDevices> ListServerDevices(int timeoutMs = 2000);

}  // namespace tessaly
