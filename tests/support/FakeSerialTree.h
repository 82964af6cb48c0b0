// A made-up sysfs tty class and device directory for serial-port tests: built-in UARTs with
// their port type, USB adapters with udev's by-id links, plugged in and pulled out at will.
// Device nodes are plain files unless a test points one at a real tty (a pseudo-terminal).
#pragma once

#include <filesystem>
#include <string>

namespace tessaly::test {

class CFakeSerialTree {
  public:
    CFakeSerialTree();
    ~CFakeSerialTree();
    CFakeSerialTree(const CFakeSerialTree&) = delete;
    CFakeSerialTree& operator=(const CFakeSerialTree&) = delete;

    std::filesystem::path Root() const { return m_root; }
    std::filesystem::path SysClassTty() const { return m_root / "sys/class/tty"; }
    std::filesystem::path Dev() const { return m_root / "dev"; }
    std::filesystem::path AssignFile() const { return m_root / "config/com-ports"; }

    /// A built-in UART: sysfs entry with its port type (0: the driver found no chip there).
    void AddUart(const std::string& name, int type);

    /// A plugged adapter (ttyUSB*, ttyACM*); byId empty gives one without a by-id link.
    /// With `node` set, the device node is a link to that tty instead of a plain file.
    void AddAdapter(const std::string& kernelName, const std::string& byId,
                    const std::filesystem::path& node = {});

    /// Pulls the adapter out: its sysfs entry, device node and links go.
    void Remove(const std::string& kernelName);

  private:
    std::filesystem::path m_root;
};

}  // namespace tessaly::test
