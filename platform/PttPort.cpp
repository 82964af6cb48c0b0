/*
 * Keys a transmitter either by raising DTR and RTS on a serial port or through a CCatPtt object,
 * and releases whichever was used. Open claims the port, raises the lines and only then publishes
 * the descriptor in g_keyedFd; Close withdraws it before dropping the lines and closing. Signal
 * handlers and the exit hook read that atomic, so they can drop the lines without touching a
 * CPttPort object.
 */
#include "platform/PttPort.h"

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

#include "platform/CatPtt.h"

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

}  // namespace

CPttPort::~CPttPort() { Close(); }

CPttPort::Result CPttPort::Open(const std::filesystem::path& device, std::string* error) {
    if (IsOpen()) return Result::Ok;
    // O_NONBLOCK: a port without carrier must not hang the open; O_NOCTTY: never become our
    // controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied first because building the message may change it, and the result below
        // is chosen from it.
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
    // LOCK_NB makes a port locked elsewhere fail at once with EWOULDBLOCK instead of blocking the
    // caller. The lock lasts until the descriptor is closed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        return fail(err == EWOULDBLOCK ? Result::Busy : Result::Failed, "locked by another program",
                    err);
    }
    int lines = kPttLines;
    // TIOCMBIS sets only the named bits and leaves the other modem lines as they are.
    if (::ioctl(fd, TIOCMBIS, &lines) != 0) {
        return fail(Result::NoModemLines, "cannot raise DTR and RTS", errno);
    }
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    g_keyedFd.store(fd);
    return Result::Ok;
}

bool CPttPort::OpenCat(const CatPttSettings& settings, std::string* error) {
    if (IsOpen()) return true;
    if (!m_pCat) m_pCat = std::make_unique<CCatPtt>();
    m_bCatKeyed = m_pCat->Key(settings, error);
    return m_bCatKeyed;
}

// Connects ahead of keying: m_bCatKeyed stays untouched, so IsOpen and Close are unaffected, and a
// later OpenCat reuses the same object.
bool CPttPort::PrepareCat(const CatPttSettings& settings, int waitMs) {
    if (!m_pCat) m_pCat = std::make_unique<CCatPtt>();
    return m_pCat->Connect(settings, waitMs);
}

bool CPttPort::Close(std::string* error) {
    if (m_bCatKeyed) {
        // Cleared before the release, so a later Close does not release twice, whatever Release
        // returns. m_pCat is kept for the next keying.
        m_bCatKeyed = false;
        return m_pCat->Release(error);
    }
    if (m_fd < 0) return true;
    int expected = m_fd;
    // Clears the shared descriptor only if it is still this port's; one stored by another CPttPort
    // stays for the signal handlers. It must come before the close, after which the number may be
    // reused for another file.
    g_keyedFd.compare_exchange_strong(expected, -1);
    int lines = kPttLines;
    ::ioctl(m_fd, TIOCMBIC, &lines);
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

void ReleaseAndReraise(int sig) {
    ReleasePttFromSignal();
    // The handler was installed with SA_RESETHAND: raising again takes the default action
    // (termination, or a core dump for a crash) with the original signal.
    ::raise(sig);
}

}  // namespace

void InstallPttSignalRelease(bool bTerminationSignals) {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { ReleasePttFromSignal(); }); });
    struct sigaction action {};
    action.sa_handler = ReleaseAndReraise;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER leaves the signal unblocked inside its handler, so the raise there acts at once,
    // with the default action SA_RESETHAND has restored.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
    if (bTerminationSignals) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace tessaly
