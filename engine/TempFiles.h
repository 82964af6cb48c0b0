// Where the three message-key recordings live.
//
// The files are named sndbuf_1.qln to sndbuf_3.qln. They go into the directory named by the
// environment variable TEMP when it is set and not empty. Otherwise they go into the user's own
// data directory ($XDG_DATA_HOME/tessaly, by default ~/.local/share/tessaly), created on demand
// with owner-only access: fixed names in a shared, world-writable directory could be taken over
// by another user, and the recordings are meant to outlast a reboot.
#pragma once

#include <string>

namespace tessaly {

constexpr int kMessageKeys = 3;

/// The directory of the message-key files; created (owner only) when it is the data directory.
std::string MessageKeyDirectory();

/// The path of message-key file n (1 to 3).
std::string TempFileName(int n);

}  // namespace tessaly
