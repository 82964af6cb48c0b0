// Running a helper program: its output when it succeeds, nothing when it cannot be found,
// fails or overruns its time, and the program may start threads afterwards (the thread
// sanitizer stops a program that starts one after a child shared its memory).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/system/ChildProcess.h"

namespace tessaly {

TEST(ChildProcess, OutputOnlyWhenTheProgramSucceedsInTime) {
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"arguments passed as they are, no shell",
         "echo",
         {"a b", "$HOME;", "*"},
         {},
         std::string("a b $HOME; *\n")},
        {"added and replaced environment",
         "sh",
         {"-c", "echo $LC_ALL $TESSALY_X"},
         {"LC_ALL=C", "TESSALY_X=1"},
         std::string("C 1\n")},
        {"a path with a slash", "/bin/sh", {"-c", "printf x"}, {}, std::string("x")},
        {"no output", "true", {}, {}, std::string()},
        {"exit code not 0", "sh", {"-c", "echo partial; exit 3"}, {}, std::nullopt},
        {"not found", "tessaly-no-such-program", {}, {}, std::nullopt},
        {"not found by path", "/nonexistent/pactl", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunProgramOutput(c.program, c.args, c.env, 5000), c.expected);
    }
}

TEST(ChildProcess, AProgramThatOverrunsIsKilledAtItsTime) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases{
        {"keeps its output open", {"-c", "sleep 10"}},
        {"closes its output and goes on", {"-c", "exec >&-; sleep 10"}},
    };
    for (const auto& [what, args] : cases) {
        SCOPED_TRACE(what);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunProgramOutput("sh", args, {}, 200), std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(ChildProcess, ThreadsStartNormallyAfterAProgramRan) {
    std::thread before([] {});
    ASSERT_TRUE(RunProgramOutput("true", {}, {}, 5000));
    std::thread after([] {});
    after.join();
    before.join();
}

}  // namespace tessaly
