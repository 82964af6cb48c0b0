// The guard on standard error: repeated lines and lines over the budget are left out and
// counted, a new window lets them through again, and what the program writes last still
// arrives when it exits or is killed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/system/StderrGuard.h"

namespace tessaly {
namespace {

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Everything the probe writes to its standard error, read until the guard's process has ended.
std::string RunProbe(const std::string& args) {
    // exec: the shell becomes the probe, so no shell writes its own notice of how the probe
    // ended into the same stream.
    const std::string command = "exec " + std::string(TESSALY_STDERR_PROBE) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string text;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, got);
    pclose(pipe);
    return text;
}

}  // namespace

TEST(StderrGuard, ThrottlePassesRepeatsAndVolumeOnlyUpToTheLimits) {
    using Clock = CLineThrottle::Clock;
    const Clock::time_point t0{};
    CLineThrottle throttle;
    std::string out;
    for (int i = 0; i < 300; ++i) out += throttle.Take("spin " + std::to_string(i % 3), t0);
    out += throttle.Take("something else", t0 + std::chrono::seconds(9));
    EXPECT_EQ(CountOf(out, "spin 0\n"), CLineThrottle::kRepeats);
    EXPECT_EQ(CountOf(out, "spin 2\n"), CLineThrottle::kRepeats);
    EXPECT_EQ(CountOf(out, "something else\n"), 1);
    EXPECT_EQ(throttle.Flush(t0 + std::chrono::seconds(9), false), "");

    // The window ends: the count is reported once, and the line passes again.
    out = throttle.Take("spin 0", t0 + CLineThrottle::kWindow);
    EXPECT_EQ(out.rfind("tessaly: 291 more lines of diagnostics left out", 0), 0u) << out;
    EXPECT_EQ(CountOf(out, "spin 0\n"), 1);
    EXPECT_EQ(throttle.Flush(t0 + 3 * CLineThrottle::kWindow, false), "");

    // Many different lines: no more than the budget in a window.
    out.clear();
    for (int i = 0; i < 3 * CLineThrottle::kBudget; ++i) {
        out += throttle.Take("line " + std::to_string(i), t0);
    }
    EXPECT_EQ(CountOf(out, "\n"), CLineThrottle::kBudget);
    EXPECT_NE(throttle.Flush(t0, true).find(std::to_string(2 * CLineThrottle::kBudget) + " more"),
              std::string::npos);
}

TEST(StderrGuard, AFloodIsCutAndTheLastWordsArrive) {
    const std::string out = RunProbe("flood 20000");
    EXPECT_EQ(out.rfind("first\n", 0), 0u) << out.substr(0, 200);
    EXPECT_EQ(CountOf(out, "Expression 1 failed\n"), CLineThrottle::kRepeats);
    EXPECT_EQ(CountOf(out, " failed\n"), 3 * CLineThrottle::kRepeats);
    EXPECT_NE(out.find("last words\ntessaly: 19991 more lines"), std::string::npos) << out;
}

TEST(StderrGuard, WhatAKilledProgramWroteLastStillArrives) {
    EXPECT_EQ(RunProbe("killed"), "first\nlast words\n");
}

}  // namespace tessaly
