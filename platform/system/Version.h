// The version the build carries: the project's version in the top CMakeLists.txt, the one source
// for every place that shows it ("--version", the about box).
#pragma once

namespace tessaly {

/// "MAJOR.MINOR.PATCH", for example "1.0.9".
extern const char* const kVersion;

}  // namespace tessaly
