// Opens the system's playback or recording level controls for a sound card ("Play Control" and
// "Record Control" of the main menu).
//
// The sound server's volume control (pavucontrol) is preferred where it is installed, on its
// output or input devices page; otherwise alsamixer runs in a terminal emulator on the card's
// playback or capture view. Programs are started directly, never through a shell, and their
// arguments are fixed texts and the card number: nothing the user typed reaches a command line.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace tessaly {

enum class VolumeSide { Playback, Recording };

/// One way to start a level control: the program's full path and its arguments.
struct VolumeCommand {
    QString program;
    QStringList arguments;
};

/// Finds an executable by name; returns its full path or empty (QStandardPaths::findExecutable).
using ExecutableFinder = std::function<QString(const QString& name)>;

/// The commands to try, best first, for side and the ALSA card number card (negative: the
/// system's default device). Only programs that finder locates are listed.
std::vector<VolumeCommand> VolumeControlCommands(VolumeSide side, int card,
                                                 const ExecutableFinder& finder);

/// Starts the first of those commands that starts, detached from this process. False when none
/// could be started; the caller then shows "volControl not found" (caption "Error").
bool OpenVolumeControl(VolumeSide side, int card);

}  // namespace tessaly
