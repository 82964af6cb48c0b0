// The program's FFTW wisdom kept in the user's cache: loaded at start-up, or measured on the
// first run and written for later starts (replaced whole, never left half-written). A damaged
// or unwritable file never stops the program from planning.
#pragma once

#include <filesystem>

#include "dsp/FftPlan.h"

namespace tessaly {

/// Where the program keeps its FFTW wisdom: tessaly/fftw-wisdom in the XDG cache directory
/// ($XDG_CACHE_HOME, ~/.cache by default).
std::filesystem::path FftWisdomPath();

/// PrepareFftPlans with the wisdom kept in file: loaded from it (kLoaded), or measured and
/// written to it (kMeasured), its directory made when missing; kUnsaved when the file could not
/// be written or file is empty. Call once at start-up, before other threads plan.
WisdomState PrepareFftPlansFromFile(const std::filesystem::path& file = FftWisdomPath());

}  // namespace tessaly
