// Whole-file replacement that a crash or a full disk can never leave half written: the new
// content goes to a file beside the target, is flushed to the disk, and then takes the target's
// name in one rename. Readers see either the old file or the new one, never a mixture.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace tessaly {

/// Replaces `target` with `bytes`, creating its directory (mode 0700) when missing.
/// Returns false, and leaves any existing target as it was, when any step fails; `error` then
/// says which step and why.
bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::byte> bytes,
                         std::string* error = nullptr);

/// Reads a whole file of at most `maxBytes`. Returns false when it cannot be read or is larger.
bool ReadSmallFile(const std::filesystem::path& file, std::size_t maxBytes, std::string& out);

}  // namespace tessaly
