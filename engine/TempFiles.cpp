#include "engine/TempFiles.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tessaly {
namespace {

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

// mkdir -p with mode 0700 for every directory it makes; existing ones are left as they are.
void MakeDirectories(const std::string& path) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        }
    }
}

}  // namespace

std::string MessageKeyDirectory() {
    std::string temp = EnvOrEmpty("TEMP");
    if (!temp.empty()) return temp;
    std::string base = EnvOrEmpty("XDG_DATA_HOME");
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (base.empty() || base[0] != '/') {
        std::string home = EnvOrEmpty("HOME");
        if (home.empty()) {
            const passwd* pw = ::getpwuid(::getuid());
            if (pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
        }
        base = home + "/.local/share";
    }
    std::string dir = base + "/tessaly";
    MakeDirectories(dir);
    return dir;
}

std::string TempFileName(int n) {
    return MessageKeyDirectory() + "/sndbuf_" + std::to_string(n) + ".qln";
}

}  // namespace tessaly
