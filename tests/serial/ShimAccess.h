// The preloaded modem-line shim's own operations, and the pseudo-terminals it emulates DTR and
// RTS on, standing for serial ports.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tessaly::test {

inline constexpr int kBoth = TIOCM_DTR | TIOCM_RTS;

/// The shim's operations, found in the preloaded library.
struct ModemShim {
    int (*attach)(const char*) = nullptr;
    int (*log)(const char*) = nullptr;
    int (*lines)(int) = nullptr;
    void (*reset)() = nullptr;
    ModemShim() {
        attach = reinterpret_cast<int (*)(const char*)>(
            dlsym(RTLD_DEFAULT, "tessaly_modem_shim_attach"));
        log = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_DEFAULT, "tessaly_modem_shim_log"));
        lines = reinterpret_cast<int (*)(int)>(dlsym(RTLD_DEFAULT, "tessaly_modem_shim_lines"));
        reset = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "tessaly_modem_shim_reset"));
    }
};

/// One pseudo-terminal standing for a serial port.
struct PtyPort {
    int master = -1;
    int slave = -1;
    std::string path;
    PtyPort() {
        char name[256] = {};
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    ~PtyPort() {
        close(slave);
        close(master);
    }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;
    termios Settings() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

/// Every setting of a port the same, speeds and control characters included.
inline bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

/// The settings with the hang-up on close off, for comparing a keyed port (which has it on)
/// with the port as it was.
inline termios WithoutHupcl(termios t) {
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    return t;
}

}  // namespace tessaly::test
