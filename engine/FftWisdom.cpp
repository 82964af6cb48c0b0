/*
 * Passes the cached wisdom text to the planner and writes text back only when the planner reports
 * a measurement, so a start that loads its wisdom leaves the file untouched.
 */
#include "engine/FftWisdom.h"

#include <cstddef>
#include <span>
#include <string>

#include "platform/system/AtomicFile.h"
#include "platform/system/UserDirs.h"

namespace tessaly {

namespace {
constexpr std::size_t kMaxWisdomBytes = 1 << 20;  ///< a few kilobytes in practice
}  // namespace

std::filesystem::path FftWisdomPath() {
    return XdgBaseDir(XdgBase::Cache) / "tessaly" / "fftw-wisdom";
}

WisdomState PrepareFftPlansFromFile(const std::filesystem::path& file) {
    std::string saved;
    // A failed read counts as no wisdom; clearing keeps partial text from the planner.
    if (file.empty() || !ReadSmallFile(file, kMaxWisdomBytes, saved)) saved.clear();
    const WisdomState state = PrepareFftPlans(saved);
    if (state != WisdomState::kMeasured) return state;
    const std::string text = FftWisdomText();
    // Tested left to right, so an empty path or text skips the write.
    if (file.empty() || text.empty() ||
        !WriteFileAtomically(file, std::as_bytes(std::span(text.data(), text.size())))) {
        return WisdomState::kUnsaved;
    }
    return WisdomState::kMeasured;
}

}  // namespace tessaly
