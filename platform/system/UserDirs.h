// Where the user keeps files, as the desktop names it: the XDG user directories
// ($XDG_CONFIG_HOME/user-dirs.dirs, the file `xdg-user-dir` reads) and the XDG data directory.
#pragma once

#include <filesystem>
#include <string>

namespace tessaly {

/// The environment the folders are found from ("" when a variable is not set).
struct UserDirEnv {
    std::string strHome;
    std::string strConfigHome;  ///< XDG_CONFIG_HOME
    std::string strDataHome;    ///< XDG_DATA_HOME
    /// The process's own environment.
    static UserDirEnv FromProcess();
};

/// The music directory the desktop names (XDG_MUSIC_DIR), when it names one other than the home
/// directory itself and that exists; empty otherwise.
std::filesystem::path MusicDir(const UserDirEnv& env);

/// The folder recordings go to and file dialogs open in first: "Tessaly" in the music
/// directory, or, without one, "tessaly" in the XDG data directory (~/.local/share by default).
/// Not created here.
std::filesystem::path RecordingsDir(const UserDirEnv& env = UserDirEnv::FromProcess());

}  // namespace tessaly
