// The program's own arguments: "--help" and "--version" print and end at once, before any sound
// device or window is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/system/Version.h"

namespace tessaly {
namespace {

struct ProgramRun {
    int exitCode = -1;
    std::string out;
};

// Runs the program under timeout(1), so a program that starts its window instead of ending
// fails the test in seconds rather than hanging it.
ProgramRun RunProgram(const std::string& arg) {
    std::vector<std::string> args{"timeout", "20", TESSALY_EXE, arg};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ProgramRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(ProgramArguments, HelpAndVersionPrintAndEnd) {
    const ProgramRun version = RunProgram("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "tessaly " + std::string(kVersion) + "\n");

    const ProgramRun help = RunProgram("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: tessaly", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--rig=MODEL,PORT[,BAUD]"), std::string::npos) << help.out;
}

TEST(ProgramArguments, ARigThatIsNotModelPortBaudEndsWithStatus2) {
    for (const char* bad : {"--rig=", "--rig=2", "--rig=x,localhost:4532", "--rig=0,/dev/ttyUSB0",
                            "--rig=2,", "--rig=3073,/dev/ttyUSB0,-9600", "--rig=2,host,fast"}) {
        const ProgramRun run = RunProgram(bad);
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_EQ(run.out, "") << bad;
    }
}

}  // namespace
}  // namespace tessaly
