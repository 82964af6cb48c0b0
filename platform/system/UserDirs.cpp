/*
 * Turns a snapshot of the environment into the directories the program reads from and writes to.
 * Configuration, data and cache paths come from one lookup, which the music search uses to find
 * the desktop's settings file. The recordings folder builds on both: the music directory first,
 * the data directory when that search comes back empty. Only MakeDirectories changes the file
 * system.
 */
#include "platform/system/UserDirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

fs::path HomeDir(const std::string& home) {
    if (!home.empty() && home[0] == '/') return home;
    const passwd* pw = ::getpwuid(::getuid());
    if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') return pw->pw_dir;
    return "/";
}

}  // namespace

UserDirEnv UserDirEnv::FromProcess() {
    return {Env("HOME"), Env("XDG_CONFIG_HOME"), Env("XDG_DATA_HOME"), Env("XDG_CACHE_HOME")};
}

fs::path XdgBaseDir(XdgBase base, const UserDirEnv& env) {
    const std::string* value = &env.strConfigHome;
    const char* fallback = ".config";
    if (base == XdgBase::Data) {
        value = &env.strDataHome;
        fallback = ".local/share";
    } else if (base == XdgBase::Cache) {
        value = &env.strCacheHome;
        fallback = ".cache";
    }
    if (!value->empty() && (*value)[0] == '/') return *value;
    return HomeDir(env.strHome) / fallback;
}

bool MakeDirectories(const fs::path& dir, mode_t mode) {
    if (dir.empty()) return false;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const fs::path parent = dir.parent_path();
    // Parents come first, since mkdir makes a single level. The recursion stops at a root, which
    // is its own parent, or before an empty parent: "a/b" leads to "a", whose parent is empty.
    if (parent != dir && !parent.empty() && !MakeDirectories(parent, mode)) return false;
    if (::mkdir(dir.c_str(), mode) == 0) return true;
    // Another process may make the directory between stat and mkdir, so EEXIST still succeeds if a
    // directory is there.
    return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path MusicDir(const UserDirEnv& env) {
    // Lines of the form XDG_MUSIC_DIR="$HOME/Music" or XDG_MUSIC_DIR="/abs/path"; the last wins.
    std::ifstream file(XdgBaseDir(XdgBase::Config, env) / "user-dirs.dirs");
    std::string line;
    std::string value;
    const std::string key = "XDG_MUSIC_DIR=\"";
    while (std::getline(file, line)) {
        if (line.rfind(key, 0) != 0) continue;
        const auto end = line.find('"', key.size());
        if (end == std::string::npos) continue;
        value = line.substr(key.size(), end - key.size());
    }
    // With strHome "/home/u", "$HOME/Music" loses its first five characters and becomes
    // "/home/u/Music".
    if (value.rfind("$HOME", 0) == 0) {
        value = env.strHome + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
        return {};
    }
    std::error_code ec;
    fs::path dir = fs::path(value).lexically_normal();
    // Compares the directories themselves, not their spelling, so a symbolic link to home counts
    // as home.
    if (!env.strHome.empty() && fs::equivalent(dir, env.strHome, ec)) return {};  // "no music dir"
    if (!fs::is_directory(dir, ec)) return {};
    return dir;
}

fs::path RecordingsDir(const UserDirEnv& env) {
    const fs::path music = MusicDir(env);
    if (!music.empty()) return music / "Tessaly";
    return XdgBaseDir(XdgBase::Data, env) / "tessaly";
}

}  // namespace tessaly
