// Tessaly: the program. The engine is built first, on the real sound devices, and destroyed
// last; between the two the application runs the main dialog until the user (or a SIGTERM,
// SIGINT or SIGHUP) closes it.
#include <QApplication>
#include <memory>

#include "engine/Speaker.h"
#include "platform/PortAudioWave.h"
#include "ui/AppIcon.h"
#include "ui/CloseSignals.h"
#include "ui/KelvoApp.h"

int main(int argc, char** argv) {
    auto driver = std::make_unique<tessaly::CPortAudioWaveDriver>();
    Speaker::Ptr engine = Speaker::Create(*driver);
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName("Tessaly");
        QApplication::setDesktopFileName("tessaly");
        QApplication::setWindowIcon(tessaly::AppIcon());
        tessaly::CCloseSignals::Instance();

        tessaly::CKelvoApp theApp;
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
