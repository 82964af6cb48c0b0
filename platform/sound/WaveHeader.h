// The header a wave device works with: it leads every audio buffer, travels with the buffer to
// and from the sound card, and carries the device's state flags. A header handed back by a device
// leads to its buffer through dwUser.
#pragma once

#include <cstdint>

namespace tessaly {

struct WaveHeader {
    char* lpData = nullptr;
    uint32_t dwBufferLength = 0;   ///< valid bytes, set before each device call and by producers
    uint32_t dwBytesRecorded = 0;  ///< bytes a capture device filled
    uintptr_t dwUser = 0;          ///< address of the AudioBuff itself
    uint32_t dwFlags = 0;
    uint32_t dwLoops = 0;
    WaveHeader* lpNext = nullptr;
    uintptr_t reserved = 0;
};

/// dwFlags bits. The device sets WHDR_DONE when it hands a buffer back and keeps WHDR_INQUEUE
/// while the buffer is queued at it; prepare and unprepare set and clear WHDR_PREPARED.
constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

}  // namespace tessaly
