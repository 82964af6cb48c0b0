// Tessaly: the program. The engine is built first, on the real sound devices, and destroyed
// last; between the two the application runs the main dialog until the user (or a SIGTERM,
// SIGINT or SIGHUP) closes it.
//
// "--help" and "--version" print and end before any device or window is touched; "--audio=..."
// chooses the sound path; "--low-latency" turns "Low latency" on as "General setup" would;
// "--high-contrast" gives the windows white text on black; "--rig=MODEL,PORT[,BAUD]" follows
// that rig for the run; every other argument is left to Qt
// (-platform, -display, -style ...).
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/FftWisdom.h"
#include "engine/Speaker.h"
#include "platform/access/Contrast.h"
#include "platform/ptt/CatPtt.h"
#include "platform/sound/SystemDriver.h"
#include "platform/system/StderrGuard.h"
#include "platform/system/Version.h"
#include "ui/AppIcon.h"
#include "ui/CloseSignals.h"
#include "ui/KelvoApp.h"
#include "ui/RigFollow.h"
#include "ui/Settings.h"

namespace tessaly {
namespace {

constexpr const char* kUsage =
    "Usage: tessaly [--help] [--version] [--audio=pulse|alsa] [--low-latency] [--high-contrast]\n"
    "               [--rig=MODEL,PORT[,BAUD]] [Qt options]\n"
    "Tessaly filters a receiver's audio (or the microphone's, while transmitting) in real time:\n"
    "band-pass, band-stop with AFC, automatic notcher, frequency shift and a speech processor,\n"
    "with a spectrum, waterfall and DTMF display. Press On/Off to open the sound cards.\n"
    "\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "  --audio=pulse  talk to the sound server (PulseAudio, or PipeWire's PulseAudio server)\n"
    "                 in its own protocol: the default wherever a server answers\n"
    "  --audio=alsa   open the sound cards through PortAudio on ALSA: the default where no\n"
    "                 sound server answers\n"
    "  --low-latency  turns \"Low latency\" of General setup on (it stays on until turned off\n"
    "                 there): the receive filter in 8 ms pieces, about 20 ms in to out\n"
    "  --high-contrast  white text on black in every window, and the display's scales in\n"
    "                 white on black (also with a GTK_THEME of the HighContrast kind)\n"
    "  --rig=MODEL,PORT[,BAUD]\n"
    "                 follows that rig for this run, as the rig link of General setup does\n"
    "                 (not saved): MODEL is Hamlib's model number (rigctl --list), PORT a\n"
    "                 serial device or host:port of a rigctld (model 2), BAUD the serial\n"
    "                 speed; for example --rig=2,localhost:4532\n"
    "\n"
    "Settings are kept in $XDG_CONFIG_HOME/Quillon (~/.config/Quillon). Files for the command\n"
    "line: tessaly-filter --help.\n";

constexpr const char* kAudioOption = "--audio=";
constexpr const char* kRigOption = "--rig=";

// Handles the arguments that end the program at once (and a sound path it does not know);
// returns -1 to go on, with *path set from "--audio=", which is taken out of argv.
int EarlyArguments(int& argc, char** argv, SoundPath* path, bool* highContrast) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kAudioOption, std::strlen(kAudioOption)) == 0) {
            const std::optional<SoundPath> chosen =
                ParseSoundPath(argv[i] + std::strlen(kAudioOption));
            if (!chosen) {
                std::fprintf(stderr, "tessaly: %s: the sound path is pulse or alsa\n", argv[i]);
                return 2;
            }
            *path = *chosen;
            std::copy(argv + i + 1, argv + argc + 1, argv + i);  // with the closing null
            --argc;
            --i;
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--low-latency") == 0) RequestLowLatency();
        if (std::strcmp(argv[i], "--high-contrast") == 0) *highContrast = true;
        if (std::strncmp(argv[i], kRigOption, std::strlen(kRigOption)) == 0) {
            const std::optional<CatPttSettings> rig =
                ParseRigArgument(argv[i] + std::strlen(kRigOption));
            if (!rig) {
                std::fprintf(stderr,
                             "tessaly: %s: the rig is MODEL,PORT[,BAUD], for example "
                             "--rig=2,localhost:4532\n",
                             argv[i]);
                return 2;
            }
            RequestRigLink(*rig);
            std::copy(argv + i + 1, argv + argc + 1, argv + i);  // with the closing null
            --argc;
            --i;
            continue;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tessaly %s\n", kVersion);
            return 0;
        }
    }
    return -1;
}

int RunProgram(int argc, char** argv) {
    SoundPath path = SoundPath::Automatic;
    // The desktop's high-contrast theme (GNOME's "HighContrast", "HighContrastInverse") asks
    // for it as well.
    bool highContrast = qEnvironmentVariable("GTK_THEME").contains("HighContrast");
    if (const int rc = EarlyArguments(argc, argv, &path, &highContrast); rc >= 0) return rc;
    // While the process still has one thread: a library stuck repeating a message must not
    // fill the session log, and a transmitter keyed by CAT is released whatever ends the program.
    GuardStandardError(&ReleaseCatPttAfterExit);
    // Measured transform plans for every stage, from the wisdom of an earlier start (the first
    // start measures them once), before the engine and the windows plan theirs.
    (void)PrepareFftPlansFromFile();
    std::unique_ptr<IWaveDriver> driver = MakeSystemWaveDriver(path);
    Speaker::Ptr engine = Speaker::Create(*driver);
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName("Tessaly");
        QApplication::setApplicationVersion(QString::fromUtf8(kVersion));
        QApplication::setDesktopFileName("tessaly");
        QApplication::setWindowIcon(AppIcon());
        if (highContrast) SetHighContrast(true);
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
