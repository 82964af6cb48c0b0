/*
 * Runs rigctld and rigctl as child processes for the tests and makes loopback sockets. Spawn forks
 * each child; RunProgram collects the output of a short-lived one and reaps it, while CRigctld
 * keeps its server's pid in m_pid until Kill reaps it. StartOn sets m_pid and m_nPort only once
 * the port has accepted a connection, so a test that sees Running() can connect at once. Ptt and
 * Rigctl start a new rigctl against that address for each question.
 */
#include "support/Rigctld.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

namespace tessaly::test {
namespace {

using namespace std::chrono_literals;

bool InPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// A plain fork and exec (see ChildProcess.h for why not popen or posix_spawn).
pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd) {
    // execvp takes a null-terminated array of writable char*, so argv is copied. Building it
    // before the fork spares the child any allocation, which could hang if another thread held the
    // heap's lock.
    std::vector<std::string> args = argv;
    std::vector<char*> ptrs;
    for (std::string& a : args) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test that crashes takes its rigctld with it: no server is left on the port. (The
        // tests fork from their main thread, whose end is the process's.)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent ended before prctl took effect, no death signal would come; a changed
        // parent pid shows that, and the child gives up.
        if (getppid() != parent) _exit(127);
        // dup2 leaves close-on-exec off on the copy, so standard output survives the exec while
        // the pipe's own descriptors close.
        if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        if (stdoutFd < 0 && null >= 0) dup2(null, STDOUT_FILENO);
        execvp(ptrs[0], ptrs.data());
        _exit(127);
    }
    return pid;
}

bool Accepts(int port) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

}  // namespace

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
}

// The port field stays 0, so the kernel picks a free port and getsockname tells which; on failure
// `port` is left as it was.
int ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Closing the socket frees the port again, so another process may take it before the caller does;
// the constructor of CRigctld therefore tries up to five times. Gives 0 when bind or getsockname
// fails, which StartOn refuses.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool HaveRigctld() { return InPath("rigctld") && InPath("rigctl"); }

std::optional<std::string> RunProgram(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = Spawn(argv, out[1]);
    // The parent's copy of the write end must go before the reading: while it is open, read would
    // not see the end of the output and the loop would not finish.
    close(out[1]);
    std::string output;
    char buffer[1024];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

CRigctld::CRigctld(std::vector<std::string> options) : m_options(std::move(options)) {
    for (int attempt = 0; attempt < 5 && !Running(); ++attempt) StartOn(FreeLoopbackPort());
}

CRigctld::~CRigctld() {
    Resume();
    Kill();
}

bool CRigctld::StartOn(int port) {
    if (port <= 0) return false;
    std::vector<std::string> argv{
        "rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", std::to_string(port)};
    argv.insert(argv.end(), m_options.begin(), m_options.end());
    const pid_t pid = Spawn(argv, -1);
    if (pid < 0) return false;
    // Up to 200 tries 25 ms apart, about 5 s, for the server to begin listening.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;  // the port was taken
        if (Accepts(port)) {
            // rigctld resets a connection it accepts within about a millisecond of another
            // client closing: the test's next connection must not follow this probe's at once.
            std::this_thread::sleep_for(20ms);
            m_pid = pid;
            m_nPort = port;
            return true;
        }
        std::this_thread::sleep_for(25ms);
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

std::optional<int> CRigctld::Ptt() const {
    const auto out = RunProgram({"rigctl", "-m", "2", "-r", Address(), "t"});
    if (!out || out->empty()) return std::nullopt;
    return std::atoi(out->c_str());
}

std::optional<std::string> CRigctld::Rigctl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"rigctl", "-m", "2", "-r", Address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

// An unanswered Ptt() is an empty optional, equal to no value, and counts as not yet. It asks at
// least once, even with ms at 0, and looks at the deadline only between questions, so a slow
// rigctl can carry the wait beyond ms.
bool CRigctld::WaitPtt(int value, int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (Ptt() == value) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

void CRigctld::Kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

void CRigctld::Restart() {
    Kill();
    // The old listening socket may linger for a moment.
    for (int attempt = 0; attempt < 40 && !Running(); ++attempt) {
        // m_nPort outlives Kill, which is how the new server gets the old port.
        if (!StartOn(m_nPort)) std::this_thread::sleep_for(50ms);
    }
}

void CRigctld::Suspend() {
    // The guard matters: with m_pid at -1, kill would signal every process the user may signal.
    if (m_pid > 0) ::kill(m_pid, SIGSTOP);
}

void CRigctld::Resume() {
    if (m_pid > 0) ::kill(m_pid, SIGCONT);
}

}  // namespace tessaly::test
