/*
 * Checks which mixer program is started for a playback or recording device, and with what
 * arguments. The first test is a pure table: a finder built from a set of names replaces the
 * search for programs, and the resulting command lists are compared in order. The fixture's tests
 * go through OpenVolumeControl instead, with PATH reduced to a temporary directory. Scripts
 * installed there record their arguments in files, which the tests wait for and read back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <set>

#include "platform/mixer/VolumeControl.h"

namespace tessaly {
namespace {

// The set is captured by copy, so the finder stays valid after this call returns. An empty string
// means the program is not installed.
ExecutableFinder FinderOf(std::set<QString> installed) {
    return [installed](const QString& name) {
        return installed.count(name) != 0 ? "/usr/bin/" + name : QString();
    };
}

TEST(VolumeControl, CommandsByInstalledProgramsSideAndCard) {
    struct Case {
        std::set<QString> installed;
        VolumeSide side;
        int card;
        std::vector<QStringList> expected;  // program then arguments, per command
    };
    // The order of the commands counts: pavucontrol comes before any terminal, and
    // x-terminal-emulator before gnome-terminal, which takes "--" where the others take "-e".
    const std::vector<Case> cases = {
        {{"pavucontrol", "alsamixer", "xterm"},
         VolumeSide::Playback,
         1,
         {{"/usr/bin/pavucontrol", "--tab=3"},
          {"/usr/bin/xterm", "-e", "/usr/bin/alsamixer", "--card=1", "--view=playback"}}},
        {{"pavucontrol"}, VolumeSide::Recording, 0, {{"/usr/bin/pavucontrol", "--tab=4"}}},
        {{"alsamixer", "x-terminal-emulator", "gnome-terminal"},
         VolumeSide::Recording,
         2,
         {{"/usr/bin/x-terminal-emulator", "-e", "/usr/bin/alsamixer", "--card=2",
           "--view=capture"},
          {"/usr/bin/gnome-terminal", "--", "/usr/bin/alsamixer", "--card=2", "--view=capture"}}},
        // The default device has no card number: alsamixer then shows the default mixer.
        {{"alsamixer", "xterm"},
         VolumeSide::Recording,
         -1,
         {{"/usr/bin/xterm", "-e", "/usr/bin/alsamixer", "--view=capture"}}},
        // alsamixer without a terminal, or a terminal without alsamixer, starts nothing.
        {{"alsamixer"}, VolumeSide::Playback, 0, {}},
        {{"xterm"}, VolumeSide::Playback, 0, {}},
        {{}, VolumeSide::Playback, 0, {}},
    };
    for (const Case& c : cases) {
        const std::vector<VolumeCommand> commands =
            VolumeControlCommands(c.side, c.card, FinderOf(c.installed));
        std::vector<QStringList> got;
        for (const VolumeCommand& command : commands)
            got.push_back(QStringList{command.program} + command.arguments);
        EXPECT_EQ(got, c.expected) << "card " << c.card;
    }
}

// Runs the real launcher against stand-in programs on a private PATH.
class VolumeControlLaunch : public ::testing::Test {
  protected:
    // With only the temporary directory on PATH, a mixer installed on the machine cannot be found
    // or opened by the tests.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_savedPath = qgetenv("PATH");
        qputenv("PATH", m_dir.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("PATH", m_savedPath); }

    // A stand-in that writes the arguments it was given into a file named after it. The file
    // appears whole (renamed into place), so a reader never finds it empty.
    void Install(const QString& name) {
        QFile script(m_dir.filePath(name));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // mv needs its full path because the script inherits the reduced PATH; echo is built into
        // the shell.
        script.write(
            QStringLiteral("#!/bin/sh\necho \"$@\" > '%1.part' && /bin/mv '%1.part' '%1.args'\n")
                .arg(m_dir.filePath(name))
                .toLocal8Bit());
        // Closing writes out the buffered text, and Linux can refuse to execute a file still open
        // for writing.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
    }

    QString ArgumentsOf(const QString& name) {
        QFile args(m_dir.filePath(name + ".args"));
        // The program runs on its own, so its file may come late: up to 100 waits of 50 ms, about
        // 5 seconds. After that the result is an empty string, which fails the comparison.
        for (int i = 0; i < 100 && !args.exists(); ++i) QTest::qWait(50);
        if (!args.open(QIODevice::ReadOnly)) return {};
        return QString::fromLocal8Bit(args.readAll()).trimmed();
    }

    QTemporaryDir m_dir;
    QByteArray m_savedPath;
};

TEST_F(VolumeControlLaunch, StartsPavucontrolOnTheRecordingDevicesPage) {
    Install("pavucontrol");
    EXPECT_TRUE(OpenVolumeControl(VolumeSide::Recording, 1));
    EXPECT_EQ(ArgumentsOf("pavucontrol"), "--tab=4");
}

TEST_F(VolumeControlLaunch, FallsBackToAlsamixerInATerminal) {
    Install("alsamixer");
    Install("xterm");
    EXPECT_TRUE(OpenVolumeControl(VolumeSide::Playback, 2));
    // The xterm script only records its arguments and never runs alsamixer. The temporary path
    // after "-e" shows that alsamixer was looked up on PATH as well.
    EXPECT_EQ(ArgumentsOf("xterm"),
              "-e " + m_dir.filePath("alsamixer") + " --card=2 --view=playback");
}

TEST_F(VolumeControlLaunch, FailsWhenNothingIsInstalled) {
    EXPECT_FALSE(OpenVolumeControl(VolumeSide::Playback, 0));
    EXPECT_FALSE(OpenVolumeControl(VolumeSide::Recording, -1));
}

}  // namespace
}  // namespace tessaly
