// The per-user settings store: registry-style keys holding named, typed values, each key kept
// in one file under the XDG config directory.
//
// A key name such as "Software\Quillon\v1.0.9\1" maps to the file
// $XDG_CONFIG_HOME/Quillon/v1.0.9/1.reg (~/.config when XDG_CONFIG_HOME is unset): the leading
// "Software" folder is what the XDG config directory already is. The file is text in the
// style of a registry export, so it can be read and compared by eye, and holds every value
// byte for byte:
//
//   [Software\Quillon\v1.0.9\1]
//   "m_preSet"=hex:06,00,00,00,...
//   "iTestValue"=dword:0000000a
//   "iTestStr"="%SystemRoot%\\System\\SamplApp.dll"
//
// Binary values are hex bytes; strings are quoted with \\ and \" escaped and keep their
// terminating zero in the value (a string that would not survive quoting is written as
// hex(1): bytes); 32-bit numbers are dword:. A file that breaks any of these rules is refused
// as a whole rather than read in part. Saving replaces the file atomically.
//
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

enum class RegType : uint32_t { Sz = 1, Binary = 3, Dword = 4 };

struct RegValue {
    RegType type = RegType::Binary;
    std::vector<std::byte> data;
};

/// The values of one key, read from and written to its file.
class CSettingsKey {
  public:
    enum class Status { Opened, Missing, Unreadable };
    enum class Query { Ok, Missing, MoreData };

    /// The directory keys live under: the XDG config directory (XdgBaseDir).
    static std::filesystem::path UserRoot();

    /// The file that holds the key below root, or nothing for a key name that does not map
    /// onto a safe relative path (empty parts, ".", "..", "/").
    static std::optional<std::filesystem::path> FileOf(const std::filesystem::path& root,
                                                       std::string_view keyName);

    /// Reads the key's file. Missing: no such file (the key does not exist). Unreadable: the
    /// file exists but cannot be read or parsed; the key is then empty.
    Status Load(const std::filesystem::path& file);

    /// Replaces the key's file atomically. False, with the reason in `error`, when it cannot
    /// be written; the old file is then untouched.
    bool Save(const std::filesystem::path& file, std::string_view keyName,
              std::string* error = nullptr) const;

    /// Parses the text of a key file; false (and an empty key) when it breaks the format.
    bool Parse(std::string_view text);
    std::string Serialize(std::string_view keyName) const;

    /// Reads a value as the registry does: a value that fits is copied to the front of buffer
    /// (`size` = its length, the rest of buffer untouched); a longer one is not taken
    /// (MoreData, buffer untouched).
    Query Read(std::string_view name, std::span<std::byte> buffer,
               std::size_t* size = nullptr) const;

    const RegValue* Find(std::string_view name) const;
    void Set(std::string_view name, RegType type, std::span<const std::byte> data);
    void SetDword(std::string_view name, uint32_t value);
    void SetString(std::string_view name, std::string_view text);  ///< stores the zero too

    const std::map<std::string, RegValue, std::less<>>& Values() const { return m_values; }

  private:
    std::map<std::string, RegValue, std::less<>> m_values;
};

}  // namespace tessaly
