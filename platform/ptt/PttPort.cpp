#include "platform/ptt/PttPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ptt/CatPtt.h"

namespace tessaly {
namespace {

constexpr int kPttLines = TIOCM_DTR | TIOCM_RTS;

// Descriptor of the keyed port, -1 while none is keyed. Written on the user-interface thread,
// read by signal handlers.
std::atomic<int> g_keyedFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need a lock-free atomic");

void SetError(std::string* error, const std::filesystem::path& device, const char* what, int err) {
    if (error != nullptr) *error = device.string() + ": " + what + ": " + std::strerror(err);
}

void SetHupcl(int fd, bool on) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return;
    if (on) {
        settings.c_cflag |= HUPCL;
    } else {
        settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    }
    ::tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace

CPttPort::~CPttPort() { Close(); }

CPttPort::Result CPttPort::Open(const std::filesystem::path& device, std::string* error) {
    if (IsOpen()) return Result::Ok;
    // O_NONBLOCK: a port without carrier must not hang the open; O_NOCTTY: never become our
    // controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        SetError(error, device, "cannot open", err);
        return err == ENOENT || err == ENODEV || err == ENXIO ? Result::Missing
               : err == EBUSY                                 ? Result::Busy
                                                              : Result::Failed;
    }
    auto fail = [&](Result result, const char* what, int err) {
        SetError(error, device, what, err);
        ::close(fd);
        return result;
    };
    // Another program's exclusive mode does not stop a privileged open, so ask for it.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        return fail(Result::Busy, "in exclusive use by another program", EBUSY);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        return fail(err == EWOULDBLOCK ? Result::Busy : Result::Failed, "locked by another program",
                    err);
    }
    // The kernel's hang-up on close is the release that still works after SIGKILL; it is
    // switched on before the lines go up. Only that one flag changes.
    bool hupclAdded = false;
    termios settings{};
    if (::tcgetattr(fd, &settings) == 0 && (settings.c_cflag & HUPCL) == 0) {
        settings.c_cflag |= HUPCL;
        hupclAdded = ::tcsetattr(fd, TCSANOW, &settings) == 0;
    }
    int lines = kPttLines;
    if (::ioctl(fd, TIOCMBIS, &lines) != 0) {
        const int err = errno;
        if (hupclAdded) SetHupcl(fd, false);
        return fail(Result::NoModemLines, "cannot raise DTR and RTS", err);
    }
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    m_bHupclAdded = hupclAdded;
    g_keyedFd.store(fd);
    return Result::Ok;
}

bool CPttPort::OpenCat(const CatPttSettings& settings, std::string* error) {
    if (IsOpen()) return true;
    if (!m_pCat) m_pCat = std::make_unique<CCatPtt>();
    m_bCatKeyed = m_pCat->Key(settings, error);
    return m_bCatKeyed;
}

bool CPttPort::PrepareCat(const CatPttSettings& settings, int waitMs) {
    return CatLink().Connect(settings, waitMs);
}

CCatPtt& CPttPort::CatLink() {
    if (!m_pCat) m_pCat = std::make_unique<CCatPtt>();
    return *m_pCat;
}

bool CPttPort::Close(std::string* error) {
    if (m_bCatKeyed) {
        m_bCatKeyed = false;
        return m_pCat->Release(error);
    }
    if (m_fd < 0) return true;
    int expected = m_fd;
    g_keyedFd.compare_exchange_strong(expected, -1);
    int lines = kPttLines;
    ::ioctl(m_fd, TIOCMBIC, &lines);
    // The lines are down already; the port gets back the hang-up setting it had.
    if (m_bHupclAdded) SetHupcl(m_fd, false);
    m_bHupclAdded = false;
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
    return true;
}

void ReleasePttFromSignal() noexcept {
    ReleaseCatPttFromSignal();
    const int fd = g_keyedFd.load();
    if (fd < 0) return;
    const int saved = errno;
    int lines = kPttLines;
    ::ioctl(fd, TIOCMBIC, &lines);
    errno = saved;
}

namespace {

// Signals whose default action ends the process; the real-time signals are added at run time.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT,  SIGHUP,    SIGQUIT, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                  SIGXFSZ, SIGPIPE, SIGIO,     SIGPWR,  SIGSTKFLT};
// Signals of a crash: their handler passes them on to whatever handled them before.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// What handled each crash signal before this file's handler; written before the handler is
// installed, read by it.
struct sigaction g_previous[NSIG];

void ReleaseAndDie(int sig) {
    ReleasePttFromSignal();
    // Installed with SA_RESETHAND: raising again takes the default action with the same signal.
    ::raise(sig);
}

void ReleaseAndPassOn(int sig, siginfo_t* info, void* /*context*/) {
    ReleasePttFromSignal();
    ::sigaction(sig, &g_previous[sig], nullptr);
    // A fault the processor raised (SIGSEGV, SIGBUS, SIGFPE, SIGILL) repeats when the handler
    // returns and then reaches the previous handler with its own context; a signal that was
    // sent, a trap and a refused system call do not repeat, so they are raised again.
    const bool repeats = info != nullptr && info->si_code > 0 && sig != SIGTRAP && sig != SIGSYS;
    if (!repeats) ::raise(sig);
}

bool HasDefaultAction(int sig) {
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_DFL;
}

}  // namespace

void InstallPttSignalRelease() {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { ReleasePttFromSignal(); }); });

    struct sigaction ending {};
    ending.sa_handler = ReleaseAndDie;
    sigemptyset(&ending.sa_mask);
    ending.sa_flags = SA_RESETHAND | SA_NODEFER;
    auto installEnding = [&ending](int sig) {
        // Ignored (nohup), or handled by the program itself (the orderly close on SIGTERM):
        // left as it is.
        if (HasDefaultAction(sig)) ::sigaction(sig, &ending, nullptr);
    };
    for (int sig : kEndingSignals) installEnding(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) installEnding(sig);

    struct sigaction crash {};
    crash.sa_sigaction = ReleaseAndPassOn;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    for (int sig : kCrashSignals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == ReleaseAndPassOn) {
            continue;
        }
        g_previous[sig] = current;
        ::sigaction(sig, &crash, nullptr);
    }
}

}  // namespace tessaly
