#include "platform/mixer/VolumeControl.h"

#include <QProcess>
#include <QStandardPaths>
#include <array>

namespace tessaly {
namespace {

// pavucontrol numbers its pages from 1: playback streams, recording streams, output devices,
// input devices, configuration. The device pages hold the cards' levels.
constexpr int kPavuOutputDevices = 3;
constexpr int kPavuInputDevices = 4;

// Terminal emulators and the option after which each takes the command to run, in order of
// preference: the system's chosen terminal first.
struct Terminal {
    const char* pszName;
    const char* pszRunOption;
};
constexpr std::array<Terminal, 5> kTerminals{{{"x-terminal-emulator", "-e"},
                                              {"xterm", "-e"},
                                              {"konsole", "-e"},
                                              {"xfce4-terminal", "-x"},
                                              {"gnome-terminal", "--"}}};

}  // namespace

std::vector<VolumeCommand> VolumeControlCommands(VolumeSide side, int card,
                                                 const ExecutableFinder& finder) {
    std::vector<VolumeCommand> commands;
    const bool playback = side == VolumeSide::Playback;

    if (const QString pavu = finder(QStringLiteral("pavucontrol")); !pavu.isEmpty()) {
        commands.push_back(
            {pavu,
             {QStringLiteral("--tab=%1").arg(playback ? kPavuOutputDevices : kPavuInputDevices)}});
    }

    const QString alsamixer = finder(QStringLiteral("alsamixer"));
    if (alsamixer.isEmpty()) return commands;
    QStringList mixerArgs{alsamixer};
    if (card >= 0) mixerArgs << QStringLiteral("--card=%1").arg(card);
    mixerArgs << QStringLiteral("--view=%1")
                     .arg(playback ? QStringLiteral("playback") : QStringLiteral("capture"));
    for (const Terminal& terminal : kTerminals) {
        const QString path = finder(QString::fromLatin1(terminal.pszName));
        if (path.isEmpty()) continue;
        commands.push_back(
            {path, QStringList{QString::fromLatin1(terminal.pszRunOption)} + mixerArgs});
    }
    return commands;
}

bool OpenVolumeControl(VolumeSide side, int card) {
    const auto finder = [](const QString& name) { return QStandardPaths::findExecutable(name); };
    for (const VolumeCommand& command : VolumeControlCommands(side, card, finder)) {
        if (QProcess::startDetached(command.program, command.arguments)) return true;
    }
    return false;
}

}  // namespace tessaly
