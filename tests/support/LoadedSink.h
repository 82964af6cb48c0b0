// A null sink loaded on the private sound server for one test and unloaded after it, as a
// device plugged in while the program runs. Tests that load sinks run one at a time (a lock
// file beside the server), since the device lists hold only five entries: two such tests at
// once would push each other's monitor out of the list.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/Rigctld.h"

namespace tessaly::test {

class CLoadedSink {
  public:
    /// extra: more properties of the sink ("alsa.card=3"), separated by spaces.
    CLoadedSink(const std::string& name, const std::string& description,
                const std::string& extra = {}) {
        // One lock for the process: a test may load several sinks.
        if (Holders()++ == 0) {
            const char* dir = std::getenv("XDG_RUNTIME_DIR");
            const std::string lock =
                std::string(dir != nullptr ? dir : "/tmp") + "/tessaly-sinks.lock";
            LockFd() = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (LockFd() >= 0) flock(LockFd(), LOCK_EX);
        }
        const auto out =
            RunProgram({"pactl", "load-module", "module-null-sink", "sink_name=" + name,
                        "sink_properties=\"device.description=" + description + " " + extra + "\"",
                        "rate=8000", "channels=1"});
        if (out && !out->empty()) m_module = std::stoi(*out);
    }
    ~CLoadedSink() {
        Unload();
        if (--Holders() == 0 && LockFd() >= 0) {
            close(LockFd());
            LockFd() = -1;
        }
    }
    /// Takes the sink away now, as when a device is unplugged.
    void Unload() {
        if (m_module >= 0) RunProgram({"pactl", "unload-module", std::to_string(m_module)});
        m_module = -1;
    }
    CLoadedSink(const CLoadedSink&) = delete;
    CLoadedSink& operator=(const CLoadedSink&) = delete;
    bool Ok() const { return m_module >= 0; }

  private:
    static int& Holders() {
        static int holders = 0;
        return holders;
    }
    static int& LockFd() {
        static int fd = -1;
        return fd;
    }

    int m_module = -1;
};

/// The playback streams (sink inputs) on the sink called name, by their index.
inline std::vector<std::string> StreamsOn(const std::string& name) {
    std::string sink;
    std::istringstream sinks(RunProgram({"pactl", "list", "short", "sinks"}).value_or(""));
    for (std::string line; std::getline(sinks, line);) {
        std::istringstream fields(line);
        std::string index, sinkName;
        if (fields >> index >> sinkName && sinkName == name) sink = index;
    }
    std::vector<std::string> streams;
    std::istringstream inputs(RunProgram({"pactl", "list", "short", "sink-inputs"}).value_or(""));
    for (std::string line; std::getline(inputs, line);) {
        std::istringstream fields(line);
        std::string index, onSink;
        if (fields >> index >> onSink && !sink.empty() && onSink == sink) streams.push_back(index);
    }
    return streams;
}

}  // namespace tessaly::test
