// Keying and releasing PTT through the real termios code path, on pseudo-terminals whose DTR
// and RTS the preloaded modem-line shim emulates.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ptt/Ptt.h"
#include "platform/threads/MessageBox.h"
#include "serial/ShimAccess.h"
#include "support/FakeSerialTree.h"
#include "support/SystemLacks.h"

namespace tessaly {
namespace {

using test::CFakeSerialTree;

using test::kBoth;
using test::ModemShim;
using test::SameSettings;
using test::WithoutHupcl;

// A pseudo-terminal standing for one serial port, with settings no default would give.
struct Pty : test::PtyPort {
    Pty() {
        termios t{};
        tcgetattr(slave, &t);
        cfsetispeed(&t, B4800);
        cfsetospeed(&t, B4800);
        t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
        t.c_iflag |= IXON;
        t.c_lflag &= ~(ICANON | ECHO);
        EXPECT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    }
};

std::vector<std::string> ReadLog(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class PttPty : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(m_shim.attach, nullptr);
        m_shim.reset();
        m_log = m_tree.Root() / "lines.log";
        ASSERT_EQ(m_shim.log(m_log.c_str()), 0);
    }
    void TearDown() override { m_shim.reset(); }

    // Plugs an adapter whose device node is the pty; returns the shim's index for it.
    int Plug(const std::string& kernelName, const Pty& pty, bool emulate = true) {
        m_tree.AddAdapter(kernelName, "usb-Test_" + kernelName + "-if00", pty.path);
        return emulate ? m_shim.attach(pty.path.c_str()) : -1;
    }

    SerialRoots Roots() const {
        return SerialRoots{m_tree.SysClassTty(), m_tree.Dev(), m_tree.AssignFile()};
    }

    ModemShim m_shim;
    CFakeSerialTree m_tree;
    std::filesystem::path m_log;
};

TEST_F(PttPty, KeyingRaisesBothLinesAndReleaseDropsThemLeavingSettingsAlone) {
    Pty pty;
    const int lines = Plug("ttyUSB0", pty);
    const termios before = pty.Settings();
    CComPorts ports(Roots());
    std::array<int32_t, kComPortCount> present{};
    int32_t com = 0;
    ProbeComPorts(ports, present, com);
    ASSERT_EQ(com, 1);

    CMessageRecorder messages;
    CPttPort port;
    PttOpen(ports, port, present, com);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(m_shim.lines(lines), kBoth);
    EXPECT_NE(pty.Settings().c_cflag & HUPCL, 0u);
    EXPECT_TRUE(SameSettings(WithoutHupcl(pty.Settings()), WithoutHupcl(before)));

    PttOpen(ports, port, present, com);  // already keyed: nothing
    PttClose(port);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(m_shim.lines(lines), 0);
    EXPECT_TRUE(SameSettings(pty.Settings(), before));
    PttClose(port);

    EXPECT_EQ(ReadLog(m_log), (std::vector<std::string>{"0 DTR=1 RTS=1", "0 DTR=0 RTS=0"}));
    EXPECT_TRUE(messages.Texts().empty());

    com = 0;  // "None": keying does nothing at all
    PttOpen(ports, port, present, com);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(ReadLog(m_log).size(), 2u);
}

TEST_F(PttPty, KeyedPortIsBusyForOthers) {
    Pty pty;
    const int lines = Plug("ttyUSB0", pty);
    CComPorts ports(Roots());
    ports.Scan();
    CPttPort first;
    ASSERT_EQ(first.Open(ports.PortOf(1)->devicePath), CPttPort::Result::Ok);
    CPttPort second;
    std::string error;
    EXPECT_EQ(second.Open(ports.PortOf(1)->devicePath, &error), CPttPort::Result::Busy);
    EXPECT_NE(error.find("ttyUSB0"), std::string::npos) << error;
    EXPECT_EQ(m_shim.lines(lines), kBoth);  // the failed second open left the lines alone
    first.Close();
    EXPECT_EQ(second.Open(ports.PortOf(1)->devicePath), CPttPort::Result::Ok);
}

// COM2 chosen but not usable: the warning names port 2, the probe falls back to COM1, and
// the next keying uses COM1.
TEST_F(PttPty, BusyOrMissingCom2WarnsAndFallsBack) {
    enum class How { LockedByOther, ExclusiveByOther, PulledOut, NoModemLines };
    const std::string noExclusive = test::LacksExclusiveModeReadBack();
    for (How how : {How::LockedByOther, How::ExclusiveByOther, How::PulledOut, How::NoModemLines}) {
        SCOPED_TRACE(static_cast<int>(how));
        if (how == How::ExclusiveByOther && !noExclusive.empty()) {
            // The port sees a holder's exclusive mode only by reading it back.
            std::printf("The exclusive-use case is left out: %s\n", noExclusive.c_str());
            continue;
        }
        CFakeSerialTree tree;
        m_shim.reset();
        Pty pty1, pty2;
        tree.AddAdapter("ttyUSB0", "usb-A-if00", pty1.path);
        tree.AddAdapter("ttyUSB1", "usb-B-if00", pty2.path);
        const int lines1 = m_shim.attach(pty1.path.c_str());
        const int lines2 = how == How::NoModemLines ? -1 : m_shim.attach(pty2.path.c_str());
        CComPorts ports(SerialRoots{tree.SysClassTty(), tree.Dev(), tree.AssignFile()});
        std::array<int32_t, kComPortCount> present{};
        int32_t com = 0;
        ProbeComPorts(ports, present, com);
        com = 2;

        int other = open(pty2.path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);
        if (how == How::LockedByOther) {
            ASSERT_EQ(flock(other, LOCK_EX), 0);
        }
        if (how == How::ExclusiveByOther) {
            ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
        }
        if (how == How::PulledOut) tree.Remove("ttyUSB1");

        CMessageRecorder messages;
        CPttPort port;
        PttOpen(ports, port, present, com);
        EXPECT_FALSE(port.IsOpen());
        ASSERT_EQ(messages.Messages().size(), 1u);
        EXPECT_EQ(messages.Messages()[0].strText, "Can not open COM2 port");
        EXPECT_EQ(messages.Messages()[0].strCaption, " WARNING");
        EXPECT_EQ(messages.Messages()[0].icon, MsgIcon::Warning);
        EXPECT_EQ(com, 1);
        if (lines2 >= 0) {
            EXPECT_EQ(m_shim.lines(lines2), 0);
        }

        PttOpen(ports, port, present, com);
        EXPECT_TRUE(port.IsOpen());
        EXPECT_EQ(m_shim.lines(lines1), kBoth);
        PttClose(port);
        close(other);
    }
}

// Keying switches on the port's hang-up on close, so the kernel drops the lines whenever the
// process dies, even by SIGKILL; a port that had it off gets it back off at release, and
// nothing else of the port changes.
TEST_F(PttPty, KeyingSetsTheHangUpOnCloseForAsLongAsThePortIsKeyed) {
    Pty pty;
    const int lines = Plug("ttyUSB0", pty);
    termios off = pty.Settings();
    off.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &off), 0);
    const termios before = pty.Settings();

    CPttPort port;
    ASSERT_EQ(port.Open(pty.path), CPttPort::Result::Ok);
    EXPECT_EQ(m_shim.lines(lines), kBoth);
    EXPECT_NE(pty.Settings().c_cflag & HUPCL, 0u);
    EXPECT_TRUE(SameSettings(WithoutHupcl(pty.Settings()), before));

    port.Close();
    EXPECT_EQ(m_shim.lines(lines), 0);
    EXPECT_TRUE(SameSettings(pty.Settings(), before));

    // A port that has it on keeps it on.
    termios on = before;
    on.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &on), 0);
    ASSERT_EQ(port.Open(pty.path), CPttPort::Result::Ok);
    port.Close();
    EXPECT_NE(pty.Settings().c_cflag & HUPCL, 0u);
}

// The transmitter is released on every way out of the process: exit(), every signal that ends
// it by default, and crashes (sent or real faults), from the signal handler.
TEST_F(PttPty, LinesDroppedOnEveryWayOut) {
    enum class Way { Exit, Raise, Fault, BrokenPipe };
    struct Case {
        const char* name;
        Way way;
        int signal;
    };
    const Case cases[] = {
        {"exit", Way::Exit, 0},
        {"SIGTERM", Way::Raise, SIGTERM},
        {"SIGINT", Way::Raise, SIGINT},
        {"SIGHUP", Way::Raise, SIGHUP},
        {"SIGQUIT", Way::Raise, SIGQUIT},
        {"SIGUSR1", Way::Raise, SIGUSR1},
        {"SIGUSR2", Way::Raise, SIGUSR2},
        {"SIGALRM", Way::Raise, SIGALRM},
        {"SIGVTALRM", Way::Raise, SIGVTALRM},
        {"SIGPROF", Way::Raise, SIGPROF},
        {"SIGXCPU", Way::Raise, SIGXCPU},
        {"SIGXFSZ", Way::Raise, SIGXFSZ},
        {"SIGRTMIN+3", Way::Raise, SIGRTMIN + 3},
        {"SIGSEGV sent", Way::Raise, SIGSEGV},
        {"SIGABRT", Way::Raise, SIGABRT},
        {"SIGBUS sent", Way::Raise, SIGBUS},
        {"SIGPIPE from a write", Way::BrokenPipe, SIGPIPE},
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer takes a real fault for itself before any handler of the program.
        {"SIGSEGV from a fault", Way::Fault, SIGSEGV},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        m_shim.reset();
        const int lines = m_shim.attach(pty.path.c_str());
        std::filesystem::remove(m_log);
        ASSERT_EQ(m_shim.log(m_log.c_str()), 0);
        ASSERT_GE(lines, 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            // Whoever started the tests may have left some of these ignored.
            if (c.signal != 0) std::signal(c.signal, SIG_DFL);
            InstallPttSignalRelease();
            // Never destroyed, and not a leak either: only the release paths may drop the lines.
            alignas(CPttPort) static unsigned char storage[sizeof(CPttPort)];
            auto* port = new (storage) CPttPort;
            if (port->Open(pty.path) != CPttPort::Result::Ok) _exit(3);
            switch (c.way) {
                case Way::Exit:
                    std::exit(0);
                case Way::Raise:
                    raise(c.signal);
                    break;
                case Way::BrokenPipe: {
                    int ends[2];
                    if (pipe(ends) != 0) _exit(5);
                    close(ends[0]);
                    [[maybe_unused]] const ssize_t n = write(ends[1], "x", 1);
                    break;
                }
                case Way::Fault: {
                    volatile int* volatile nowhere = nullptr;
                    *nowhere = 1;
                    break;
                }
            }
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.way == Way::Exit) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else if (c.signal == SIGSEGV || c.signal == SIGBUS) {
            // A sanitizer's own handler, which the release passes the crash on to, may report
            // it and exit instead.
            EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == c.signal) ||
                        (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 4))
                << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        }
        EXPECT_EQ(ReadLog(m_log), (std::vector<std::string>{"0 DTR=1 RTS=1", "0 DTR=0 RTS=0"}));
    }
}

}  // namespace
}  // namespace tessaly
