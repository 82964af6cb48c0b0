// Tessaly: the program. The engine is built first, on the real sound devices, and destroyed
// last; between the two the application runs the main dialog until the user (or a SIGTERM,
// SIGINT or SIGHUP) closes it.
//
// "--help" and "--version" print and end before any device or window is touched; every other
// argument is left to Qt (-platform, -display, -style ...).
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/Speaker.h"
#include "platform/StderrGuard.h"
#include "platform/Version.h"
#include "platform/sound/PortAudioWave.h"
#include "ui/AppIcon.h"
#include "ui/CloseSignals.h"
#include "ui/KelvoApp.h"

namespace tessaly {
namespace {

constexpr const char* kUsage =
    "Usage: tessaly [--help] [--version] [Qt options]\n"
    "Tessaly filters a receiver's audio (or the microphone's, while transmitting) in real time:\n"
    "band-pass, band-stop with AFC, automatic notcher, frequency shift and a speech processor,\n"
    "with a spectrum, waterfall and DTMF display. Press On/Off to open the sound cards.\n"
    "\n"
    "  --help      this text\n"
    "  --version   the program's version\n"
    "\n"
    "Settings are kept in $XDG_CONFIG_HOME/Quillon (~/.config/Quillon). Files for the command\n"
    "line: tessaly-filter --help.\n";

// Handles the arguments that end the program at once; returns -1 to go on.
int EarlyArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tessaly %s\n", kVersion);
            return 0;
        }
    }
    return -1;
}

int RunProgram(int argc, char** argv) {
    if (const int rc = EarlyArguments(argc, argv); rc >= 0) return rc;
    // While the process still has one thread: a library stuck repeating a message must not
    // fill the session log.
    GuardStandardError();
    auto driver = std::make_unique<CPortAudioWaveDriver>();
    Speaker::Ptr engine = Speaker::Create(*driver);
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName("Tessaly");
        QApplication::setApplicationVersion(QString::fromUtf8(kVersion));
        QApplication::setDesktopFileName("tessaly");
        QApplication::setWindowIcon(AppIcon());
        CCloseSignals::Instance();

        CKelvoApp theApp;
        theApp.InitInstance();
    }
    // The engine waits for its threads (a recording finishes its file), then the devices go.
    // A thread the engine had to abandon may still reach the sound devices through it: then the
    // driver stays as well, to the end of the process.
    if (Speaker::Shutdown(std::move(engine))) {
        driver.reset();
    } else {
        (void)driver.release();
    }
    return 0;
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) { return tessaly::RunProgram(argc, argv); }
