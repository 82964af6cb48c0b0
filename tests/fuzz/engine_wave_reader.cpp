// Feeds arbitrary bytes to the wave file reader as if they were a file chosen for playback:
// whatever the chunk sizes claim, it must never read outside the file, and reading a file it
// accepts must end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/WaveFile.h"

namespace tessaly {
namespace {

int FuzzOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::FILE* file = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
    if (file == nullptr) return 0;
    CWaveReader reader;
    if (reader.Attach(file) != CWaveReader::Result::Ok) return 0;
    (void)reader.IsPcm16Mono(8008);
    if (reader.DataBytes() > size) __builtin_trap();
    uint8_t block[1024];
    std::size_t total = 0;
    for (int pass = 0; pass < 2; ++pass) {
        while (std::size_t n = reader.Read(block, sizeof block)) total += n;
        if (total > 2 * size) __builtin_trap();
        reader.Rewind();
    }
    return 0;
}

}  // namespace
}  // namespace tessaly

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tessaly::FuzzOneInput(data, size);
}
