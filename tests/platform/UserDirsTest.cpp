// Where recordings go: the desktop's music directory when it names one that exists, else the
// XDG data directory.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "platform/system/UserDirs.h"

namespace tessaly {

namespace fs = std::filesystem;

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
        fs::remove(home / ".config" / "user-dirs.dirs");
        if (c.userDirs != nullptr) {
            std::ofstream file(home / ".config" / "user-dirs.dirs");
            file << c.userDirs;
            if (std::string(c.userDirs).back() == '"')
                file << (home / "elsewhere" / "Audio").string() << "\"\n";
        }
        const UserDirEnv env{home.string(), "", c.dataHome};
        EXPECT_EQ(RecordingsDir(env), c.expected);
    }
}

}  // namespace tessaly
