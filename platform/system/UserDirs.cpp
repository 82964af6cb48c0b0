#include "platform/system/UserDirs.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tessaly {
namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// An absolute XDG base directory, or the default under the home directory (relative values are
// to be ignored).
fs::path BaseDir(const std::string& value, const std::string& home, const char* fallback) {
    if (!value.empty() && value[0] == '/') return value;
    return fs::path(home.empty() ? "/" : home) / fallback;
}

}  // namespace

UserDirEnv UserDirEnv::FromProcess() {
    return {Env("HOME"), Env("XDG_CONFIG_HOME"), Env("XDG_DATA_HOME")};
}

fs::path MusicDir(const UserDirEnv& env) {
    // Lines of the form XDG_MUSIC_DIR="$HOME/Music" or XDG_MUSIC_DIR="/abs/path"; the last wins.
    std::ifstream file(BaseDir(env.strConfigHome, env.strHome, ".config") / "user-dirs.dirs");
    std::string line;
    std::string value;
    const std::string key = "XDG_MUSIC_DIR=\"";
    while (std::getline(file, line)) {
        if (line.rfind(key, 0) != 0) continue;
        const auto end = line.find('"', key.size());
        if (end == std::string::npos) continue;
        value = line.substr(key.size(), end - key.size());
    }
    if (value.rfind("$HOME", 0) == 0) {
        value = env.strHome + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
        return {};
    }
    std::error_code ec;
    fs::path dir = fs::path(value).lexically_normal();
    if (!env.strHome.empty() && fs::equivalent(dir, env.strHome, ec)) return {};  // "no music dir"
    if (!fs::is_directory(dir, ec)) return {};
    return dir;
}

fs::path RecordingsDir(const UserDirEnv& env) {
    const fs::path music = MusicDir(env);
    if (!music.empty()) return music / "Tessaly";
    return BaseDir(env.strDataHome, env.strHome, ".local/share") / "tessaly";
}

}  // namespace tessaly
