// The push-to-talk operations the transmit switching calls, over the COM port numbering
// (SerialPorts.h), the keyed port (PttPort.h) and the CAT link (CatPtt.h). The values they read
// and write belong to the general set-up: the chosen port number or CAT rig, the ports found,
// and the open port.
//
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>

#include "platform/ptt/CatPtt.h"
#include "platform/ptt/PttPort.h"
#include "platform/ptt/SerialPorts.h"

namespace tessaly {

/// Keys the transmitter on COM nComPort: nothing when nComPort is 0 or the port is already
/// open. When the port cannot be opened or keyed, shows " WARNING" "Can not open COM<n> port"
/// and probes the ports again, which may choose another port for the next attempt.
void PttOpen(CComPorts& ports, CPttPort& hComPort, std::array<int32_t, kComPortCount>& bComPresent,
             int32_t& nComPort);

/// Keys the transmitter by CAT command through Hamlib: nothing when it is already keyed. When
/// the rig refuses or does not answer in time, shows " WARNING" with kCatKeyFailed and the
/// reason; the transmitter is then not keyed.
void PttOpenCat(CPttPort& hComPort, const CatPttSettings& settings);

inline constexpr const char* kCatKeyFailed = "Can not key the transmitter by CAT (Hamlib)";
inline constexpr const char* kCatReleaseFailed =
    "The rig did not confirm the end of transmission (CAT)";

/// Releases the transmitter: drops DTR and RTS and closes the port, or releases the rig keyed
/// by CAT; nothing when not open. A rig that does not confirm its release gives " WARNING"
/// with kCatReleaseFailed: it may still be transmitting.
void PttClose(CPttPort& hComPort);

}  // namespace tessaly
