// Where the user keeps files, as the desktop names it: the XDG base directories (config, data,
// cache), the XDG user directories ($XDG_CONFIG_HOME/user-dirs.dirs, the file `xdg-user-dir`
// reads), and directories made for the program's own files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tessaly {

/// The environment the folders are found from ("" when a variable is not set).
struct UserDirEnv {
    std::string strHome;
    std::string strConfigHome;  ///< XDG_CONFIG_HOME
    std::string strDataHome;    ///< XDG_DATA_HOME
    std::string strCacheHome;   ///< XDG_CACHE_HOME
    /// The process's own environment.
    static UserDirEnv FromProcess();
};

enum class XdgBase { Config, Data, Cache };

/// An XDG base directory: $XDG_CONFIG_HOME, $XDG_DATA_HOME or $XDG_CACHE_HOME when it is an
/// absolute path (the XDG rules ignore a relative one), else .config, .local/share or .cache in
/// the home directory. The home directory is $HOME when it is absolute, else the one the password
/// database gives the user, else "/". Never empty; not created here.
std::filesystem::path XdgBaseDir(XdgBase base, const UserDirEnv& env = UserDirEnv::FromProcess());

/// Makes dir and its missing parents, each one made here with mode (0700 by default: the
/// program's files are the user's alone); existing directories are left as they are. True when
/// dir is a directory afterwards.
bool MakeDirectories(const std::filesystem::path& dir, mode_t mode = 0700);

/// The music directory the desktop names (XDG_MUSIC_DIR), when it names one other than the home
/// directory itself and that exists; empty otherwise.
std::filesystem::path MusicDir(const UserDirEnv& env);

/// The folder recordings go to and file dialogs open in first: "Tessaly" in the music
/// directory, or, without one, "tessaly" in the XDG data directory (~/.local/share by default).
/// Not created here.
std::filesystem::path RecordingsDir(const UserDirEnv& env = UserDirEnv::FromProcess());

}  // namespace tessaly
