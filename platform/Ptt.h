// The push-to-talk operations the transmit switching calls, over the COM port numbering
// (SerialPorts.h) and the keyed port (PttPort.h). The values they read and write belong to
// the general set-up: the chosen port number, the ports found, and the open port.
//
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>

#include "platform/PttPort.h"
#include "platform/SerialPorts.h"

namespace tessaly {

/// Keys the transmitter on COM nComPort: nothing when nComPort is 0 or the port is already
/// open. When the port cannot be opened or keyed, shows " WARNING" "Can not open COM<n> port"
/// and probes the ports again, which may choose another port for the next attempt.
void PttOpen(CComPorts& ports, CPttPort& hComPort, std::array<int32_t, kComPortCount>& bComPresent,
             int32_t& nComPort);

/// Releases the transmitter: drops DTR and RTS and closes the port; nothing when not open.
void PttClose(CPttPort& hComPort);

}  // namespace tessaly
