/*
 * Keys and releases the transmitter, turning each failure into a warning box, since none of the
 * three functions returns a result. Both ways of keying share one CPttPort, whose IsOpen makes a
 * second key do nothing.
 */
#include "platform/ptt/Ptt.h"

#include <string>

#include "platform/threads/MessageBox.h"

namespace tessaly {

void PttOpen(CComPorts& ports, CPttPort& hComPort, std::array<int32_t, kComPortCount>& bComPresent,
             int32_t& nComPort) {
    if (nComPort == 0 || hComPort.IsOpen()) return;
    const int n = nComPort;
    std::string error;
    // Stays Missing when PortOf finds no such number, so that case reaches the same warning and
    // probe as a failed open.
    CPttPort::Result result = CPttPort::Result::Missing;
    ports.Scan();
    if (const auto port = ports.PortOf(n)) {
        result = hComPort.Open(port->devicePath, &error);
    } else {
        error = "COM" + std::to_string(n) + " is not present";
    }
    if (result == CPttPort::Result::Ok) return;
    ShowMessageBox("Can not open COM" + std::to_string(n) + " port", " WARNING", MsgIcon::Warning,
                   error);
    ProbeComPorts(ports, bComPresent, nComPort);
}

void PttOpenCat(CPttPort& hComPort, const CatPttSettings& settings) {
    if (hComPort.IsOpen()) return;
    std::string error;
    if (hComPort.OpenCat(settings, &error)) return;
    ShowMessageBox(std::string(kCatKeyFailed) + ":\n" + error, " WARNING", MsgIcon::Warning);
}

void PttClose(CPttPort& hComPort) {
    std::string error;
    // A false comes from a CAT release alone; Close has by then cleared its keyed flag, so a
    // second PttClose does not ask again.
    if (hComPort.Close(&error)) return;
    ShowMessageBox(std::string(kCatReleaseFailed) + ":\n" + error +
                       "\nThe transmitter may still be on the air.",
                   " WARNING", MsgIcon::Warning);
}

}  // namespace tessaly
