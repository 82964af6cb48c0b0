// A null sink loaded on the private sound server for one test and unloaded after it, as a
// device plugged in while the program runs. Tests that load sinks run one at a time (a lock
// file beside the server), since the device lists hold only five entries: two such tests at
// once would push each other's monitor out of the list.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/Rigctld.h"

namespace tessaly::test {

class CLoadedSink {
  public:
    CLoadedSink(const std::string& name, const std::string& description) {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        const std::string lock = std::string(dir != nullptr ? dir : "/tmp") + "/tessaly-sinks.lock";
        m_lockFd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd >= 0) flock(m_lockFd, LOCK_EX);
        const auto out = RunProgram(
            {"pactl", "load-module", "module-null-sink", "sink_name=" + name,
             "sink_properties=device.description=" + description, "rate=8000", "channels=1"});
        if (out && !out->empty()) m_module = std::stoi(*out);
    }
    ~CLoadedSink() {
        if (m_module >= 0) RunProgram({"pactl", "unload-module", std::to_string(m_module)});
        if (m_lockFd >= 0) close(m_lockFd);
    }
    CLoadedSink(const CLoadedSink&) = delete;
    CLoadedSink& operator=(const CLoadedSink&) = delete;
    bool Ok() const { return m_module >= 0; }

  private:
    int m_module = -1;
    int m_lockFd = -1;
};

}  // namespace tessaly::test
