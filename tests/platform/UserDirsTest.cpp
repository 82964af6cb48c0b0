// Where recordings go: the desktop's music directory when it names one that exists, else the
// XDG data directory.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "platform/system/UserDirs.h"

namespace tessaly {

namespace fs = std::filesystem;

// Each case runs RecordingsDir against a made-up home in a temporary directory. Musik and
// elsewhere/Audio exist there but Music does not, so the case naming $HOME/Music falls back to the
// data directory.
TEST(UserDirs, RecordingsGoToTheMusicDirectoryElseTheDataDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path home = dir.path().toStdString();
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Musik");
    fs::create_directories(home / "elsewhere" / "Audio");

    struct Case {
        const char* what;
        const char* userDirs;  // the user-dirs.dirs file, nullptr for none
        std::string dataHome;
        fs::path expected;
    };
    const Case cases[] = {
        {"music directory under home", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "",
         home / "Musik" / "Tessaly"},
        {"absolute music directory",
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"",  // completed below
         "", home / "elsewhere" / "Audio" / "Tessaly"},
        {"music directory that does not exist", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "",
         home / ".local" / "share" / "tessaly"},
        {"music directory is the home itself", "XDG_MUSIC_DIR=\"$HOME/\"\n",
         (home / "data").string(), home / "data" / "tessaly"},
        {"no user directories, data home set", nullptr, (home / "data").string(),
         home / "data" / "tessaly"},
        {"relative data home is ignored", nullptr, "data", home / ".local" / "share" / "tessaly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the file of the previous case, which the cases with nullptr would otherwise still
        // read. Removing an absent file is no error.
        fs::remove(home / ".config" / "user-dirs.dirs");
        if (c.userDirs != nullptr) {
            std::ofstream file(home / ".config" / "user-dirs.dirs");
            file << c.userDirs;
            // The absolute path is known only at run time, so that case's text stops at the
            // opening quote. Its last character is '"', not a newline, and the path, closing quote
            // and newline are added here. back() needs a non-empty string.
            if (std::string(c.userDirs).back() == '"')
                file << (home / "elsewhere" / "Audio").string() << "\"\n";
        }
        // The empty config entry makes the lookup use .config under home. The stream closed at the
        // end of its block, so the text is already written.
        const UserDirEnv env{home.string(), "", c.dataHome, ""};
        EXPECT_EQ(RecordingsDir(env), c.expected);
    }
}

TEST(UserDirs, BaseDirectoriesTakeAbsoluteVariablesElseTheHomeDefaults) {
    // The fields are home, config, data and cache, in that order.
    const UserDirEnv set{"/h", "/conf", "/data", "/cache"};
    EXPECT_EQ(XdgBaseDir(XdgBase::Config, set), fs::path("/conf"));
    EXPECT_EQ(XdgBaseDir(XdgBase::Data, set), fs::path("/data"));
    EXPECT_EQ(XdgBaseDir(XdgBase::Cache, set), fs::path("/cache"));
    const UserDirEnv relative{"/h", "conf", "data", "cache"};
    EXPECT_EQ(XdgBaseDir(XdgBase::Config, relative), fs::path("/h/.config"));
    EXPECT_EQ(XdgBaseDir(XdgBase::Data, relative), fs::path("/h/.local/share"));
    EXPECT_EQ(XdgBaseDir(XdgBase::Cache, relative), fs::path("/h/.cache"));
    // Without a usable $HOME the password database names the home directory.
    const fs::path fallback = XdgBaseDir(XdgBase::Cache, UserDirEnv{"relative", "", "", ""});
    // The real home depends on the account running the tests, so only the path's form is checked.
    EXPECT_TRUE(fallback.is_absolute());
    EXPECT_EQ(fallback.filename(), ".cache");
}

TEST(UserDirs, MadeDirectoriesAreTheOwnersOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path base = dir.path().toStdString();
    fs::create_directories(base / "old");
    // Mode 0750 differs from the 0700 expected of new directories, so a change to this one would
    // show below.
    fs::permissions(base / "old",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_TRUE(MakeDirectories(base / "old" / "a" / "b"));
    for (const fs::path& made : {base / "old" / "a", base / "old" / "a" / "b"}) {
        // The mask leaves out the set-id and sticky bits, which a new directory may inherit.
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    }
    // What existed is left as it was.
    EXPECT_NE(fs::status(base / "old").permissions() & fs::perms::group_read, fs::perms::none);
    // The temporary stream closes at the end of the statement, leaving a regular file that can be
    // neither the target nor a parent.
    std::ofstream(base / "file") << "x";
    EXPECT_FALSE(MakeDirectories(base / "file"));
    EXPECT_FALSE(MakeDirectories(base / "file" / "below"));
}

}  // namespace tessaly
