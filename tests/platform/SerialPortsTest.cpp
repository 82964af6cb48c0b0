// COM port numbering and probing over a made-up sysfs and device tree.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ptt/SerialPorts.h"
#include "support/FakeSerialTree.h"

namespace tessaly {
namespace {

using test::CFakeSerialTree;

// Every CComPorts built from one tree shares its assignment file, so making a second one over the
// same tree stands for a restart of the program.
SerialRoots RootsOf(const CFakeSerialTree& tree) {
    return SerialRoots{tree.SysClassTty(), tree.Dev(), tree.AssignFile()};
}

// Position tells the number: entry n - 1 is COM n, and "-" marks a number that has no port at
// present. The length is fixed at kComPortCount, so a gap in the middle shows up in a comparison.
std::vector<std::string> Kernels(const CComPorts& ports) {
    std::vector<std::string> names;
    for (int n = 1; n <= kComPortCount; ++n) {
        const auto port = ports.PortOf(n);
        names.push_back(port ? port->strKernelName : "-");
    }
    return names;
}

TEST(SerialPorts, RecognisesUartsThatAnswerAndAdapters) {
    CFakeSerialTree tree;
    tree.AddUart("ttyS0", 4);  // a 16550A found at its address
    tree.AddUart("ttyS1", 0);  // registered by the driver, no chip there
    tree.AddUart("ttyS2", 0);
    tree.AddAdapter("ttyACM0", "usb-Radio_Interface_77-if00");
    tree.AddAdapter("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // Two bare directories that must not become ports: the expected list below has neither name.
    std::filesystem::create_directories(tree.SysClassTty() / "tty7");
    std::filesystem::create_directories(tree.SysClassTty() / "ttyUSBx");

    CComPorts ports(RootsOf(tree));
    ports.Scan();
    // Built-in first, then adapters in the order of their stable ids.
    EXPECT_EQ(Kernels(ports), (std::vector<std::string>{"ttyS0", "ttyUSB0", "ttyACM0", "-"}));
    // The link under serial/by-id is the path to open, while Describe leads with the kernel's node
    // and puts the link's name in brackets.
    EXPECT_EQ(ports.PortOf(2)->devicePath,
              tree.Dev() / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(ports.Describe(2), (tree.Dev() / "ttyUSB0").string() +
                                     " (usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0)");
    EXPECT_EQ(ports.Describe(1), (tree.Dev() / "ttyS0").string() + " (built-in serial port)");
    EXPECT_EQ(ports.Describe(4), "");
}

TEST(SerialPorts, NumbersSurviveRenumberingPlugOrderAndRestart) {
    CFakeSerialTree tree;
    const std::string radio = "usb-Prolific_PL2303-if00-port0";
    const std::string keyer = "usb-FTDI_FT232R_A123-if00-port0";
    tree.AddAdapter("ttyUSB0", keyer);
    {
        // This object is gone before the adapters are swapped, so only the assignment file can
        // carry the keyer's COM1 over to the later ones.
        CComPorts ports(RootsOf(tree));
        ports.Scan();
        EXPECT_EQ(Kernels(ports), (std::vector<std::string>{"ttyUSB0", "-", "-", "-"}));
    }
    // Pulled out, then both plugged in the other order: the kernel renumbers them.
    tree.Remove("ttyUSB0");
    tree.AddAdapter("ttyUSB0", radio);
    tree.AddAdapter("ttyUSB1", keyer);
    for (int run = 0; run < 2; ++run) {  // the same numbers in this run and after a restart
        CComPorts ports(RootsOf(tree));
        ports.Scan();
        EXPECT_EQ(ports.PortOf(1)->strStableId, "by-id:" + keyer);
        EXPECT_EQ(ports.PortOf(2)->strStableId, "by-id:" + radio);
    }
    // The keyer gone, a third adapter takes a free number and leaves the keyer's COM1 alone.
    tree.Remove("ttyUSB1");
    tree.AddAdapter("ttyACM0", "usb-Other-if00");
    CComPorts ports(RootsOf(tree));
    ports.Scan();
    // COM1 stays reserved for the absent keyer, the radio keeps COM2 under its new kernel name,
    // and the newcomer gets COM3, the lowest number not spoken for.
    EXPECT_EQ(Kernels(ports), (std::vector<std::string>{"-", "ttyUSB0", "ttyACM0", "-"}));
}

TEST(SerialPorts, AdapterWithoutStableIdAndFullNumbering) {
    CFakeSerialTree tree;
    // Six adapters compete for four numbers; the last two get none. With no by-id link, the device
    // path falls back to the node itself.
    for (int i = 0; i < 6; ++i) tree.AddAdapter("ttyUSB" + std::to_string(i), "");
    CComPorts ports(RootsOf(tree));
    ports.Scan();
    EXPECT_EQ(Kernels(ports),
              (std::vector<std::string>{"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"}));
    EXPECT_EQ(ports.PortOf(1)->devicePath, tree.Dev() / "ttyUSB0");
    EXPECT_FALSE(ports.PortOf(0));
    EXPECT_FALSE(ports.PortOf(5));
}

TEST(SerialPorts, ProbeMarksPortsFoundAndSelectsTheLowest) {
    CFakeSerialTree tree;
    tree.AddUart("ttyS0", 4);
    tree.AddAdapter("ttyUSB0", "usb-A-if00");
    tree.AddAdapter("ttyUSB1", "usb-B-if00");
    {
        CComPorts ports(RootsOf(tree));
        ports.Scan();  // COM1 ttyS0, COM2 usb-A, COM3 usb-B
    }
    tree.Remove("ttyUSB0");  // COM1 and COM3 remain
    CComPorts ports(RootsOf(tree));
    std::array<int32_t, kComPortCount> present{0, 0, 0, 0};
    int32_t com = 4;
    // No Scan comes first: the probe looks at the tree itself. The 4 passed in is replaced by the
    // lowest port found, COM1, and COM2 stays unmarked although its number is still reserved.
    ProbeComPorts(ports, present, com);
    EXPECT_EQ(present, (std::array<int32_t, kComPortCount>{1, 0, 1, 0}));
    EXPECT_EQ(com, 1);
    EXPECT_TRUE(IsRs232Port(ports, 3));
    EXPECT_FALSE(IsRs232Port(ports, 2));
    EXPECT_FALSE(IsRs232Port(ports, 0));
    EXPECT_FALSE(IsRs232Port(ports, 5));

    // A flag once set stays set; a port no longer there is simply not chosen.
    tree.AddUart("ttyS0", 0);
    // With its UART type now 0, COM1 drops out and the choice moves to COM3, yet present[0] is
    // still 1. The flags therefore can't be read as what is plugged in now.
    ProbeComPorts(ports, present, com);
    EXPECT_EQ(present, (std::array<int32_t, kComPortCount>{1, 0, 1, 0}));
    EXPECT_EQ(com, 3);
}

TEST(SerialPorts, NoPortGivesNone) {
    CFakeSerialTree tree;
    tree.AddUart("ttyS0", 0);
    tree.AddUart("ttyS1", 0);
    CComPorts ports(RootsOf(tree));
    std::array<int32_t, kComPortCount> present{};
    int32_t com = 2;
    ProbeComPorts(ports, present, com);
    EXPECT_EQ(com, 0);
    EXPECT_EQ(present, (std::array<int32_t, kComPortCount>{}));

    // Missing directories and an empty assignment path count as no ports, not as an error.
    CComPorts nowhere(SerialRoots{tree.Root() / "absent", tree.Root() / "absent", {}});
    ProbeComPorts(nowhere, present, com);
    EXPECT_EQ(com, 0);
}

// Opening a serial port raises DTR and RTS, so recognising ports must never open one.
TEST(SerialPorts, ProbingNeverOpensAPort) {
    CFakeSerialTree tree;
    tree.AddUart("ttyS0", 4);
    tree.AddAdapter("ttyUSB0", "usb-A-if00");
    tree.AddAdapter("ttyACM0", "");
    // Non-blocking, so that the read loop below ends once the queue is drained instead of waiting
    // for another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watched only after the tree is built, so that the fixture's own file accesses aren't
    // recorded.
    ASSERT_GE(inotify_add_watch(watch, tree.Dev().c_str(), IN_OPEN | IN_ACCESS), 0);

    CComPorts ports(RootsOf(tree));
    std::array<int32_t, kComPortCount> present{};
    int32_t com = 0;
    ProbeComPorts(ports, present, com);
    for (int n = 1; n <= kComPortCount; ++n) IsRs232Port(ports, n);
    EXPECT_EQ(present, (std::array<int32_t, kComPortCount>{1, 1, 1, 0}));

    std::vector<std::string> opened;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t len; (len = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + len;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // Listing directories is allowed: events on the watched directory itself carry no name
            // (len 0), and those on subdirectories have IN_ISDIR set. Only opened or read files
            // are collected.
            if (event->len > 0 && (event->mask & IN_ISDIR) == 0) opened.push_back(event->name);
            // Records vary in size: each is the header plus len bytes of padded name.
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // The message is evaluated only on failure, when the list has a first element.
    EXPECT_TRUE(opened.empty()) << "opened " << opened.front();
}

TEST(SerialPorts, AssignmentFileOfAnyContentIsSafe) {
    CFakeSerialTree tree;
    tree.AddAdapter("ttyUSB0", "usb-A-if00");
    std::filesystem::create_directories(tree.AssignFile().parent_path());
    {
        // The inner scope closes the stream, so the whole text is on disk before Scan reads it.
        std::ofstream out(tree.AssignFile());
        out << "COM9 by-id:usb-A-if00\nCOM3\nCOM4 by-id:usb-A-if00\nCOM2 by-id:usb-A-if00\n"
            << std::string(100, '\0') << "\nCOM\n";
    }
    CComPorts ports(RootsOf(tree));
    ports.Scan();
    // COM9 is out of range and the bare COM3 names no id, so the COM4 line is the first to count.
    // The later COM2 line for the same id doesn't move it, and the NUL bytes and lone "COM" are
    // passed over.
    EXPECT_EQ(Kernels(ports), (std::vector<std::string>{"-", "-", "-", "ttyUSB0"}));
}

}  // namespace
}  // namespace tessaly
