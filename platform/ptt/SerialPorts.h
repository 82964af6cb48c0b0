// The serial ports that can key a transmitter, numbered COM1 to COM4.
//
// COM numbers name the machine's serial ports with modem-control lines: built-in UARTs that
// answer as real ports (/sys/class/tty/ttyS*/type is not 0) and USB serial adapters
// (ttyUSB*, ttyACM*), which is what most stations key PTT with. Ports are recognised from sysfs
// and the device directory only, never by opening them: opening a serial tty on Linux raises
// DTR and RTS by itself, so a probe that opened ports would key a connected transmitter for an
// instant at every start.
//
// A port keeps its COM number across restarts and whatever the plug order: each port has a
// stable id (the adapter's /dev/serial/by-id name where there is one, else its by-path name,
// else its kernel name), and the id-to-number assignments are kept in a small file. A port
// seen for the first time takes the lowest number that no other port holds.
//
// Everything here runs on the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

inline constexpr int kComPortCount = 4;

/// Where ports are looked up; tests point these at a made-up tree.
struct SerialRoots {
    std::filesystem::path sysClassTty = "/sys/class/tty";
    std::filesystem::path dev = "/dev";  ///< also holds serial/by-id and serial/by-path
    std::filesystem::path assignments;   ///< file keeping the COM numbers; empty: not kept
};

/// One serial port with modem-control lines found on the machine.
struct SerialPortInfo {
    std::string strKernelName;         ///< "ttyUSB0"
    std::filesystem::path devicePath;  ///< the path opened to key it (the by-id link if any)
    std::string strStableId;           ///< what its COM number is remembered by
    bool bBuiltIn = false;             ///< a UART of the machine rather than an adapter
};

/// Lists the ports with modem lines present now, built-in UARTs first by number, then
/// adapters by stable id. Reads directory entries, small sysfs files and links only.
std::vector<SerialPortInfo> ListSerialPorts(const SerialRoots& roots);

/// The COM1..COM4 assignment of the machine's ports.
class CComPorts {
  public:
    explicit CComPorts(SerialRoots roots = {});

    /// Looks at the ports present now and gives each a COM number (kept in the assignment
    /// file). Ports beyond the fourth get none.
    void Scan();

    /// The port behind COM n (1..4) at the last scan, or nothing.
    std::optional<SerialPortInfo> PortOf(int n) const;

    /// Text for the port list's tooltip: the device behind COM n, or empty.
    std::string Describe(int n) const;

    const SerialRoots& Roots() const { return m_roots; }

  private:
    void LoadAssignments();
    void SaveAssignments() const;

    SerialRoots m_roots;
    std::array<std::string, kComPortCount> m_assigned;  ///< stable id per COM number, kept
    std::array<std::optional<SerialPortInfo>, kComPortCount> m_present;
};

/// Whether COM n exists now as a port with modem lines (rescans, never opens a port).
bool IsRs232Port(CComPorts& ports, int n);

/// Probes COM4, COM3, COM2, COM1 in that order; marks each one found in bComPresent (flags of
/// ports not found are left as they were) and sets nComPort to the lowest found, or 0.
void ProbeComPorts(CComPorts& ports, std::array<int32_t, kComPortCount>& bComPresent,
                   int32_t& nComPort);

}  // namespace tessaly
