#include "support/SystemLacks.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tessaly::test {

namespace {

std::string Because(const char* call, int error, const char* missing) {
    return std::string("this system (qemu-user?) lacks ") + missing + ": " + call +
           " failed with " + std::strerror(error);
}

}  // namespace

std::string LacksCloneWithPidfd() {
    int pidfd = -1;
    // The raw system call, as QProcess makes it: the pidfd comes back through the third
    // argument on every architecture. Without CLONE_VM the child has a copy of this stack and
    // only ends.
    const long pid = ::syscall(SYS_clone, CLONE_PIDFD | SIGCHLD, nullptr, &pidfd, nullptr, nullptr);
    if (pid == 0) ::_exit(0);
    if (pid < 0) return Because("clone(CLONE_PIDFD)", errno, "starting a process with a pidfd");
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
    if (pidfd < 0) return "this system (qemu-user?) gave no pidfd for clone(CLONE_PIDFD)";
    ::close(pidfd);
    return {};
}

std::string LacksExclusiveModeReadBack() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return Because("posix_openpt", errno, "pseudo-terminals");
    std::string why;
    int exclusive = 0;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        why = Because("grantpt", errno, "pseudo-terminals");
    } else if (::ioctl(master, TIOCEXCL) != 0 || ::ioctl(master, TIOCGEXCL, &exclusive) != 0) {
        why = Because("ioctl(TIOCGEXCL)", errno, "reading a terminal's exclusive mode");
    } else if (exclusive == 0) {
        why = "this system (qemu-user?) reads a terminal's exclusive mode as off after TIOCEXCL";
    }
    ::close(master);
    return why;
}

}  // namespace tessaly::test
