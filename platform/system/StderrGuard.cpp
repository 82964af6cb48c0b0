#include "platform/system/StderrGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>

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

// The program's end of the last-will socket, -1 when no guard keeps wills.
std::atomic<int> g_willFd{-1};
// A will's first byte: it stands, or it is withdrawn.
constexpr char kWillStands = '+';
constexpr char kWillWithdrawn = '-';
constexpr std::size_t kLongestWill = 4096;

// Closes every descriptor of the filter process except those it uses (-1 for none).
void KeepOnly(std::initializer_list<int> keep) {
    std::array<int, 3> fds{-1, -1, -1};
    std::copy_n(keep.begin(), std::min(keep.size(), fds.size()), fds.begin());
    std::sort(fds.begin(), fds.end());
    unsigned from = 0;
    for (const int fd : fds) {
        if (fd < 0) continue;
        if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    close_range(from, ~0U, 0);
}

// The last will as the program left it: takes one message from the socket; false once the
// program has gone (or the socket failed), after carrying out a will that stands.
bool TakeWill(int fd, std::string& will, LastWillAction action, int out) {
    std::array<char, kLongestWill + 1> message{};
    const ssize_t got = recv(fd, message.data(), message.size(), 0);
    if (got < 0 && errno == EINTR) return true;
    if (got > 0) {
        if (message[0] == kWillStands) {
            will.assign(message.data() + 1, static_cast<std::size_t>(got) - 1);
        } else if (message[0] == kWillWithdrawn) {
            will.clear();
        }
        return true;
    }
    if (!will.empty() && action != nullptr) {
        const std::string report = action(will);
        if (!report.empty()) WriteAll(out, report + "\n");
    }
    will.clear();
    return false;
}

// The filter process: reads lines from `in` until every writer has closed the pipe, passes
// what the throttle lets through to `out`, and reports what it left out at least every window.
// Meanwhile it keeps the program's last will from `willFd` (-1 for none) and carries it out
// when the program ends.
[[noreturn]] void RunFilter(int in, int out, int willFd, LastWillAction action) {
    using Clock = CLineThrottle::Clock;
    CLineThrottle throttle;
    std::string pending;
    std::string will;
    std::array<char, 65536> chunk{};
    for (;;) {
        std::array<pollfd, 2> wait{pollfd{in, POLLIN, 0}, pollfd{willFd, POLLIN, 0}};
        const int ready = poll(wait.data(), willFd >= 0 ? 2 : 1, 1000);
        if (ready < 0 && errno == EINTR) continue;
        const Clock::time_point now = Clock::now();
        if (ready == 0) {
            WriteAll(out, throttle.Flush(now, false));
            continue;
        }
        if (willFd >= 0 && wait[1].revents != 0 && !TakeWill(willFd, will, action, out)) {
            close(willFd);
            willFd = -1;
        }
        if (wait[0].revents == 0) continue;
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
    // Standard error may close before the program has quite gone: its will still counts.
    while (willFd >= 0 && TakeWill(willFd, will, action, out)) {
    }
    _exit(0);
}

}  // namespace

bool GuardStandardError(LastWillAction action) {
    const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original < 0) return false;  // no standard error to guard
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        close(original);
        return false;
    }
    // Messages keep their bounds, and the guard's end reads 0 once the program's is closed.
    int willFds[2] = {-1, -1};
    if (action != nullptr && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, willFds) != 0) {
        willFds[0] = willFds[1] = -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The filter keeps no descriptor of the program (a lock, a device, the display
        // connection) and lives until the last writer is gone: signals meant to end the
        // program (a terminal's Ctrl+C, a session's SIGTERM) do not end it first.
        KeepOnly({pipeFds[0], original, willFds[0]});
        for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) {
            std::signal(signal, SIG_IGN);
        }
        prctl(PR_SET_NAME, "tessaly-stderr");
        RunFilter(pipeFds[0], original, willFds[0], action);
    }
    close(pipeFds[0]);
    close(original);
    if (willFds[0] >= 0) close(willFds[0]);
    if (pid > 0 && willFds[1] >= 0) {
        g_willFd.store(willFds[1]);
    } else if (willFds[1] >= 0) {
        close(willFds[1]);
    }
    const bool routed = pid > 0 && dup2(pipeFds[1], STDERR_FILENO) == STDERR_FILENO;
    close(pipeFds[1]);
    return routed;
}

bool SetLastWill(std::string_view will) {
    const int fd = g_willFd.load();
    if (fd < 0 || will.size() > kLongestWill) return false;
    std::array<char, kLongestWill + 1> message{};
    message[0] = will.empty() ? kWillWithdrawn : kWillStands;
    std::copy(will.begin(), will.end(), message.begin() + 1);
    // The guard reads each message at once; a full socket or a guard that has gone fails.
    return send(fd, message.data(), will.size() + 1, MSG_DONTWAIT | MSG_NOSIGNAL) ==
           static_cast<ssize_t>(will.size() + 1);
}

}  // namespace tessaly
