// A guard on the program's standard error. A library can get stuck repeating one diagnostic
// (PortAudio's stream thread after the sound server died has written gigabytes of its "failed"
// lines in seconds); on a desktop standard error goes to the session log or the journal, where
// that fills a disk. The guard puts a small process of its own between the program and its
// standard error: every line passes, except that one line repeated passes only a few times, and
// lines beyond a budget are left out, both counted and reported as they end.
//
// A separate process rather than a thread: whatever the program writes last (a message as it
// ends, a crash report) still reaches standard error after the program is gone, because the
// filter ends only when every writer of the pipe has closed it.
//
// The same process keeps the program's last will: a short text the program leaves with it while
// something must be undone should the program end without doing it (CAT PTT keyed). The kernel
// closes the program's end of their socket however the program ends (SIGKILL, a crash, the
// out-of-memory killer); the guard sees that at once and, if a will stands, carries it out with
// the action it was given and writes what the action reports to standard error.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaly {

/// Decides which lines of a stream of diagnostics pass. Within each window of kWindow a line
/// passes at most kRepeats times and at most kBudget lines pass in all; what is left out is
/// counted and reported in one line when the window ends.
class CLineThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kWindow = std::chrono::seconds(10);
    static constexpr int kRepeats = 3;
    static constexpr int kBudget = 200;

    /// The text to write for one line (given without its newline): the report of a window that
    /// has ended, if any, then the line with a newline if it passes. May be empty.
    std::string Take(std::string_view line, Clock::time_point now);
    /// The report of what was left out, once the window has ended (or at once when final);
    /// empty when nothing was left out.
    std::string Flush(Clock::time_point now, bool final);

  private:
    std::string Report();

    Clock::time_point m_tStart{};
    bool m_bStarted = false;
    int m_nPassed = 0;
    long long m_nLeftOut = 0;
    std::unordered_map<std::string, int> m_mapSeen;  // lines of this window, times passed
};

/// Carries out a last will in the guard process once the program has ended; returns a line for
/// standard error (empty for none). Runs in a process of one thread with no descriptor of the
/// program's, so it may take its time and use any library.
using LastWillAction = std::string (*)(const std::string& will);

/// Routes this process's standard error through the filter process, which also carries out the
/// last will with `action` (none: wills are not kept). Call at the very start of main, while
/// the process has one thread. Returns false (standard error unchanged) if the pipe or the
/// process cannot be made.
bool GuardStandardError(LastWillAction action = nullptr);

/// Leaves `will` with the guard process in place of the one before; empty withdraws it. False
/// when no guard keeps wills (or it has gone). Any thread; never waits.
bool SetLastWill(std::string_view will);

}  // namespace tessaly
