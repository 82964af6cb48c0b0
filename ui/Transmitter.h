// CTransmitter: the one object that keys the transmitter and releases it again.
//
// Going to transmit moves three things together: the input card's recording mixer from the line
// input to the microphone, the transmitter's PTT (DTR and RTS of the chosen COM port, or a CAT
// command to the chosen rig) and the engine's speech processor. Key() does all three, Release()
// undoes them, PTT first. Nothing else in the program keys or releases: "&Tx", the message keys,
// the end of a message, "General setup", a sound card that fails, closing, shutdown and the
// termination signals all come here.
//
// Release() is idempotent: a second call while receiving does nothing, so every way out may
// call it without asking whether another already did. The first call after construction puts
// the mixer on receive even though nothing was keyed (a previous run may have left the
// microphone selected).
//
// The transmitter owns what it keys with: the serial ports COM1..COM4 (probed at construction),
// the keyed port or CAT link, and the last-will hooks that release it however the process ends
// (signal handlers and an exit handler, installed once there is a port or rig that could be
// keyed; the CAT link leaves its own will with the guard process, platform/ptt/CatPtt.h).
// The values it keys by (port number, CAT rig, "&Tx speech proc") are the "General setup"
// values, read at each Key().
//
// User-interface thread only, except ReleaseFromSignal.
#pragma once

#include <functional>
#include <memory>

#include "platform/ptt/PttPort.h"
#include "platform/ptt/SerialPorts.h"

namespace tessaly {

class CCatPtt;
class CMixerLines;
class Cconfig;
class Speaker;

class CTransmitter {
  public:
    /// What the transmitter switches, and how it finds the input card in use (its index is
    /// its mixer's identifier; negative: none).
    struct Parts {
        Cconfig& setup;
        CMixerLines& mixer;
        Speaker& engine;
        std::function<int()> inputCard;
    };

    /// Takes the serial ports at roots and probes them (the lowest one found becomes the
    /// set-up's PTT port). Keys nothing.
    CTransmitter(Parts parts, SerialRoots roots);
    /// Releases.
    ~CTransmitter();
    CTransmitter(const CTransmitter&) = delete;
    CTransmitter& operator=(const CTransmitter&) = delete;

    /// Transmit: the mixer to the microphone, PTT keyed (a port that cannot be keyed gives its
    /// warning, and transmit goes on without PTT), the speech processor as set up. Nothing
    /// without an input card, or while transmitting already.
    void Key();
    /// Receive: PTT dropped first, then the mixer back to the line input and the speech
    /// processor off. Nothing while receiving already.
    void Release();

    /// Async-signal-safe release for a signal handler: drops the lines of a keyed port and
    /// sends a rigctld keyed by CAT its release. The orderly Release() follows later.
    static void ReleaseFromSignal() noexcept;

    bool Transmitting() const { return m_state == State::Transmit; }
    /// The PTT port or CAT rig is keyed.
    bool PttKeyed() const { return m_port.IsOpen(); }
    /// Told of every transmission as it begins (true) and as its release ends it (false); for
    /// whoever must see each one (tests). Empty: nobody.
    void SetObserver(std::function<void(bool keyed)> observer) { m_observer = std::move(observer); }

    /// Finds the serial ports among COM1..COM4 again and chooses the lowest.
    void ProbeComPorts();
    /// Connects to the set-up's CAT rig ahead of the first transmission, waiting at most
    /// waitMs (0: not at all). True when connected.
    bool PrepareCat(int waitMs = 0);
    /// The serial ports the COM numbers name.
    CComPorts& Ports() { return m_ports; }
    /// The CAT link, once made (null before the first CAT connection).
    CCatPtt* Cat() const { return m_port.Cat(); }
    /// The CAT link, made now if there is none yet: the rig link follows the rig on it, so PTT
    /// by CAT and the rig link share one connection and one worker. While a transmission is
    /// keyed, on the air and released, it asks the rig nothing.
    CCatPtt& CatLink() { return m_port.CatLink(); }

    /// The rig is in a data mode: transmit passes the input unprocessed (no gate, compression
    /// or band limit) instead of the speech processor or the receive chain. Takes effect at
    /// once while transmitting.
    void SetDataMode(bool data);
    bool DataMode() const { return m_bData; }

  private:
    enum class State { Unknown, Receive, Transmit };
    /// The input card's mixer: microphone on and line input muted for transmit, the other way
    /// round for receive.
    void SwitchMixer(bool transmit);
    void InstallLastWill();
    /// The engine's transmit chain for the state and the rig's mode: the data pass, the speech
    /// processor as set up, or (receiving) the receive chain.
    void ApplyTransmitChain();

    Parts m_parts;
    CComPorts m_ports;
    CPttPort m_port;
    State m_state = State::Unknown;
    bool m_bData = false;
    std::function<void(bool)> m_observer;
};

}  // namespace tessaly
