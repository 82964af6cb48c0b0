// A null sink loaded on the private sound server for one test and unloaded after it, as a
// device plugged in while the program runs.
#pragma once

#include <string>

#include "support/Rigctld.h"

namespace tessaly::test {

class CLoadedSink {
  public:
    CLoadedSink(const std::string& name, const std::string& description) {
        const auto out = RunProgram(
            {"pactl", "load-module", "module-null-sink", "sink_name=" + name,
             "sink_properties=device.description=" + description, "rate=8000", "channels=1"});
        if (out && !out->empty()) m_module = std::stoi(*out);
    }
    ~CLoadedSink() {
        if (m_module >= 0) RunProgram({"pactl", "unload-module", std::to_string(m_module)});
    }
    CLoadedSink(const CLoadedSink&) = delete;
    CLoadedSink& operator=(const CLoadedSink&) = delete;
    bool Ok() const { return m_module >= 0; }

  private:
    int m_module = -1;
};

}  // namespace tessaly::test
