// The sources and sinks of the sound server, asked through libpulse, which both PulseAudio and
// PipeWire's PulseAudio server answer. One short-lived connection per question, on the calling
// thread, bounded in time: a server that does not answer counts as none.
#pragma once

#include <optional>
#include <vector>

#include "platform/sound/WaveDeviceList.h"

namespace tessaly {

/// The server's devices, each direction in the server's order.
struct ServerDevices {
    std::vector<ServerDeviceInfo> sources;  ///< monitors of sinks included
    std::vector<ServerDeviceInfo> sinks;
};

/// Asks the sound server for its sources and sinks, waiting at most timeoutMs; nothing when no
/// server is running or it does not answer in time. Never starts a server.
std::optional<ServerDevices> ListServerDevices(int timeoutMs = 2000);

}  // namespace tessaly
