// A program for the standard-error guard's test: it routes its standard error through the
// guard, writes, and ends as asked.
//   stderr_probe flood N   "first", N lines cycling over three texts, then "last words"
//                          (no newline), and exit 0
//   stderr_probe killed    "first", "last words", then killed by SIGKILL
//   stderr_probe cat-keyed MODEL PORT
//                          keys a rig by CAT (Hamlib model MODEL on PORT), prints "keyed" or
//                          "not keyed" on standard output and waits to be killed
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ptt/CatPtt.h"
#include "platform/system/StderrGuard.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "cat-keyed" && argc > 3) {
        if (!tessaly::GuardStandardError(&tessaly::ReleaseCatPttAfterExit)) return 2;
        tessaly::CCatPtt cat;
        tessaly::CatPttSettings settings;
        settings.nRigModel = std::atoi(argv[2]);
        settings.strPort = argv[3];
        std::string error;
        const bool keyed = cat.Key(settings, &error);
        std::printf("%s\n", keyed ? "keyed" : ("not keyed: " + error).c_str());
        std::fflush(stdout);
        for (;;) pause();
    }
    if (!tessaly::GuardStandardError()) return 2;
    std::fputs("first\n", stderr);
    if (mode == "flood") {
        const int lines = argc > 2 ? std::atoi(argv[2]) : 0;
        for (int i = 0; i < lines; ++i) std::fprintf(stderr, "Expression %d failed\n", i % 3);
    }
    std::fputs("last words", stderr);
    if (mode == "killed") std::raise(SIGKILL);
    return 0;
}
