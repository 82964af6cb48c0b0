/*
 * Runs a program with fork and execve, gathers its standard output through a pipe, and gives it
 * back only after a clean exit. The path, arguments and environment are built before the fork,
 * because allocating in the child could wait forever on a lock another thread held. The parent
 * first reads until the output ends, then waits for the process, both against one deadline. A
 * child that overruns it is killed and reaped.
 */
#include "platform/system/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace tessaly {
namespace {

constexpr std::size_t kMaxOutput = 1 << 20;

// Returns the path to execute, or an empty string. An empty PATH element means the current
// directory: "/bin:" tries "/bin/x" and then "./x", the second because the loop also runs once
// with start equal to the length.
std::string FindProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return access(program.c_str(), X_OK) == 0 ? program : std::string();
    }
    const char* path = std::getenv("PATH");
    const std::string dirs =
        path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        std::string candidate = end > start ? dirs.substr(start, end - start) : ".";
        candidate.append("/").append(program);
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Inherited entries whose name occurs in extraEnv are left out before extraEnv is appended, so an
// old value cannot stand in front of its replacement.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extraEnv) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& extra : extraEnv) {
            replaced = replaced || nameOf(extra) == nameOf(entry);
        }
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
}

// The pointers lead into the strings themselves, so the vector passed in must stay alive and
// unchanged until execve. The closing null is how execve finds the end.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::optional<std::string> RunProgramOutput(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const std::vector<std::string>& extraEnv,
                                            int timeoutMs) {
    const std::string path = FindProgram(program);
    if (path.empty()) return std::nullopt;
    // The child sees the name as the caller gave it in argv[0], not the path that was found.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = ChildEnvironment(extraEnv);
    const std::vector<char*> argv = Pointers(argStrings);
    const std::vector<char*> envp = Pointers(envStrings);

    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return std::nullopt;
    int out[2];
    // Close-on-exec keeps the write end out of programs that other threads start meanwhile; a copy
    // held there would delay the end of the output. The copies dup2 makes do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(devNull);
        return std::nullopt;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child: only calls that are safe after a fork of a threaded process.
        dup2(devNull, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execve(path.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. The non-zero
        // code makes the parent return nothing.
        _exit(127);
    }
    close(devNull);
    // While the parent held its own write end, read would never report the end of the output.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return std::nullopt;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto remainingMs = [&deadline] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A negative timeout would make poll wait without limit, so a passed deadline becomes 0.
        return static_cast<int>(std::max<long long>(left, 0));
    };

    std::string output;
    bool timedOut = false;
    for (;;) {
        pollfd pfd{out[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, remainingMs());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of its output
        // Output beyond the limit is still read but dropped, so the child does not block on a full
        // pipe. With 1,048,000 bytes held and 4,096 read, only 576 are added.
        if (output.size() < kMaxOutput) {
            output.append(buffer,
                          std::min(static_cast<std::size_t>(n), kMaxOutput - output.size()));
        }
    }
    close(out[0]);

    // The output has ended; the program itself gets what is left of its time.
    int status = 0;
    pid_t done = 0;
    // A program can close its output and keep running, so waitpid is polled, returning 0 while the
    // child lives, instead of blocking past the deadline.
    while (!timedOut && (done = waitpid(pid, &status, WNOHANG)) == 0) {
        if (remainingMs() == 0) {
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (timedOut) {
        // The child has not been reaped yet, so pid still belongs to it. The waitpid after the
        // kill keeps it from staying behind as a zombie.
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }
    if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

}  // namespace tessaly
