#include "platform/StderrGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

namespace tessaly {

std::string CLineThrottle::Take(std::string_view line, Clock::time_point now) {
    std::string text = Flush(now, false);
    if (!m_bStarted) {
        m_bStarted = true;
        m_tStart = now;
    }
    const auto seen = m_mapSeen.find(std::string(line));
    const bool pass = m_nPassed < kBudget && (seen == m_mapSeen.end() || seen->second < kRepeats);
    if (!pass) {
        ++m_nLeftOut;
        return text;
    }
    ++m_nPassed;
    if (seen == m_mapSeen.end()) {
        m_mapSeen.emplace(line, 1);
    } else {
        ++seen->second;
    }
    text.append(line);
    text += '\n';
    return text;
}

std::string CLineThrottle::Flush(Clock::time_point now, bool final) {
    if (!m_bStarted || (!final && now - m_tStart < kWindow)) return {};
    std::string text = Report();
    m_bStarted = false;
    m_nPassed = 0;
    m_nLeftOut = 0;
    m_mapSeen.clear();
    return text;
}

std::string CLineThrottle::Report() {
    if (m_nLeftOut == 0) return {};
    return "tessaly: " + std::to_string(m_nLeftOut) +
           " more lines of diagnostics left out (a line repeated more than " +
           std::to_string(kRepeats) + " times, or more than " + std::to_string(kBudget) +
           " lines, in " + std::to_string(kWindow.count()) + " s)\n";
}

namespace {

// A line longer than this is passed on in pieces, so a writer that never ends its line cannot
// make the filter hold an unbounded amount.
constexpr size_t kLongestLine = 4096;

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // standard error is gone: the text is dropped
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Closes every descriptor of the filter process except the two it uses.
void KeepOnly(int a, int b) {
    const unsigned lo = static_cast<unsigned>(std::min(a, b));
    const unsigned hi = static_cast<unsigned>(std::max(a, b));
    close_range(0, lo - 1, 0);
    if (hi > lo + 1) close_range(lo + 1, hi - 1, 0);
    close_range(hi + 1, ~0U, 0);
}

// The filter process: reads lines from `in` until every writer has closed the pipe, passes
// what the throttle lets through to `out`, and reports what it left out at least every window.
[[noreturn]] void RunFilter(int in, int out) {
    using Clock = CLineThrottle::Clock;
    CLineThrottle throttle;
    std::string pending;
    std::array<char, 65536> chunk{};
    for (;;) {
        pollfd wait{in, POLLIN, 0};
        const int ready = poll(&wait, 1, 1000);
        if (ready < 0 && errno == EINTR) continue;
        const Clock::time_point now = Clock::now();
        if (ready == 0) {
            WriteAll(out, throttle.Flush(now, false));
            continue;
        }
        const ssize_t got = read(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(chunk.data(), static_cast<size_t>(got));
        size_t start = 0;
        for (;;) {
            const size_t newline = pending.find('\n', start);
            size_t end = 0, next = 0;
            if (newline != std::string::npos && newline - start <= kLongestLine) {
                end = newline;
                next = newline + 1;
            } else if (pending.size() - start >= kLongestLine) {
                end = next = start + kLongestLine;
            } else {
                break;
            }
            WriteAll(out, throttle.Take(std::string_view(pending).substr(start, end - start), now));
            start = next;
        }
        pending.erase(0, start);
    }
    const Clock::time_point now = Clock::now();
    if (!pending.empty()) WriteAll(out, throttle.Take(pending, now));
    WriteAll(out, throttle.Flush(now, true));
    _exit(0);
}

}  // namespace

bool GuardStandardError() {
    const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original < 0) return false;  // no standard error to guard
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        close(original);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The filter keeps no descriptor of the program (a lock, a device, the display
        // connection) and lives until the last writer is gone: signals meant to end the
        // program (a terminal's Ctrl+C, a session's SIGTERM) do not end it first.
        KeepOnly(pipeFds[0], original);
        for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) {
            std::signal(signal, SIG_IGN);
        }
        prctl(PR_SET_NAME, "tessaly-stderr");
        RunFilter(pipeFds[0], original);
    }
    close(pipeFds[0]);
    close(original);
    const bool routed = pid > 0 && dup2(pipeFds[1], STDERR_FILENO) == STDERR_FILENO;
    close(pipeFds[1]);
    return routed;
}

}  // namespace tessaly
