#include "platform/sound/SystemDriver.h"

#include <cstdlib>
#include <string_view>

#include "platform/sound/PortAudioWave.h"
#include "platform/sound/PulseWave.h"

namespace tessaly {
namespace {

// The stream sizes, from the environment where a latency measurement asks for others
// (TESSALY_PULSE_FRAGMENT_MS, TESSALY_PULSE_TARGET_MS, and TESSALY_PULSE_HINTED_PERIODS for the
// low-latency path's), and TESSALY_PULSE_PLAY_ON (0 or 1: whether playback plays on from the
// server's buffer; see PulseStreamTiming); out-of-range values are ignored.
PulseStreamTiming TimingFromEnvironment() {
    PulseStreamTiming timing;
    const auto read = [](const char* name, uint32_t* value) {
        const char* text = std::getenv(name);
        if (text == nullptr) return;
        char* end = nullptr;
        const long ms = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && ms >= 1 && ms <= 500) *value = static_cast<uint32_t>(ms);
    };
    read("TESSALY_PULSE_FRAGMENT_MS", &timing.nFragmentMs);
    read("TESSALY_PULSE_TARGET_MS", &timing.nTargetMs);
    read("TESSALY_PULSE_HINTED_PERIODS", &timing.nHintedPeriods);
    if (const char* text = std::getenv("TESSALY_PULSE_PLAY_ON")) {
        if (std::string_view(text) == "0") timing.bPlayOn = false;
        if (std::string_view(text) == "1") timing.bPlayOn = true;
    }
    return timing;
}

}  // namespace

std::optional<SoundPath> ParseSoundPath(const std::string& text) {
    if (text == "pulse") return SoundPath::Server;
    if (text == "alsa") return SoundPath::Alsa;
    return std::nullopt;
}

std::unique_ptr<IWaveDriver> MakeSystemWaveDriver(SoundPath path) {
    if (path != SoundPath::Alsa) {
        auto server = std::make_unique<CPulseWaveDriver>(TimingFromEnvironment());
        if (server->Connected() || path == SoundPath::Server) return server;
    }
    return std::make_unique<CPortAudioWaveDriver>();
}

IWaveDriver& SystemWaveDriver() {
    // Made on first use and never destroyed: a thread abandoned at shutdown may still use it.
    static IWaveDriver* const driver = MakeSystemWaveDriver().release();
    return *driver;
}

}  // namespace tessaly
