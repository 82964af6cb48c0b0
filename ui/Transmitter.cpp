#include "ui/Transmitter.h"

#include <mutex>

#include "devices/MixerLines.h"
#include "engine/Speaker.h"
#include "platform/ptt/Ptt.h"
#include "ui/Config.h"

namespace tessaly {

CTransmitter::CTransmitter(Parts parts, SerialRoots roots)
    : m_parts(std::move(parts)), m_ports(std::move(roots)) {
    ProbeComPorts();
}

CTransmitter::~CTransmitter() { Release(); }

void CTransmitter::Key() {
    if (m_state == State::Transmit || m_parts.inputCard() < 0) return;
    const Cconfig& setup = m_parts.setup;
    m_state = State::Transmit;
    if (m_observer) m_observer(true);
    // The rig link's polls wait until the release: no question to the rig around the key.
    if (CCatPtt* cat = m_port.Cat()) cat->HoldPolls(true);
    SwitchMixer(true);
    if (setup.m_bCatPtt != 0) {
        InstallLastWill();
        PttOpenCat(m_port, setup.m_catPtt);
    } else if (setup.m_nComPort != 0) {
        InstallLastWill();
        // A port that cannot be keyed is probed for again: the next Key() may find another.
        PttOpen(m_ports, m_port, m_parts.setup.m_bComPresent, m_parts.setup.m_nComPort);
    }
    ApplyTransmitChain();
}

void CTransmitter::Release() {
    if (m_state == State::Receive) return;
    // PTT first: the mixer switch below may wait on the mixer or report a failure in a box.
    PttClose(m_port);
    if (CCatPtt* cat = m_port.Cat()) cat->HoldPolls(false);
    const bool ended = m_state == State::Transmit;
    m_state = State::Receive;
    if (ended && m_observer) m_observer(false);
    SwitchMixer(false);
    ApplyTransmitChain();
}

void CTransmitter::SetDataMode(bool data) {
    m_bData = data;
    ApplyTransmitChain();
}

void CTransmitter::ApplyTransmitChain() {
    if (m_state != State::Transmit) {
        m_parts.engine.SetTransmitProcessing({});
        return;
    }
    // In a data mode the unprocessed pass stands in for the speech processor and the receive
    // chain alike: no gate, no compression, no band limit.
    m_parts.engine.SetTransmitProcessing(
        {.bSpeechProcessor = !m_bData && m_parts.setup.m_chkTxSpeechProc != 0,
         .bDataPass = m_bData});
}

void CTransmitter::ReleaseFromSignal() noexcept { ReleasePttFromSignal(); }

void CTransmitter::SwitchMixer(bool transmit) {
    const int card = m_parts.inputCard();
    if (card < 0 || card >= kMaxMixers) return;
    const auto m = static_cast<uint32_t>(card);
    CMixerLines& mixer = m_parts.mixer;
    for (const auto& row : mixer.m_apMixerLine) {
        const MixerLineRec* line = row[m].get();
        if (line == nullptr || line->dwDstType != MIXERLINE_COMPONENTTYPE_DST_WAVEIN) continue;
        if (line->dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
            mixer.SetLineMute(line->dwLineID, transmit ? 0 : 1, m);
        } else if (line->dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_LINE) {
            mixer.SetLineMute(line->dwLineID, transmit ? 1 : 0, m);
        }
    }
}

void CTransmitter::ProbeComPorts() {
    tessaly::ProbeComPorts(m_ports, m_parts.setup.m_bComPresent, m_parts.setup.m_nComPort);
    if (m_parts.setup.m_nComPort != 0) InstallLastWill();
}

bool CTransmitter::PrepareCat(int waitMs) {
    if (m_parts.setup.m_bCatPtt == 0) return false;
    return m_port.PrepareCat(m_parts.setup.m_catPtt, waitMs);
}

// The transmitter is released on the way out of the process whatever that is: exit, a crash
// signal, and every signal that ends the process by default, except those the program already
// turns into an orderly close (whose handler releases it too, at once). Installed once, as soon
// as there is a port or a CAT rig that could be keyed, so a machine without ports keeps its
// default signal handling.
void CTransmitter::InstallLastWill() {
    static std::once_flag once;
    std::call_once(once, [] { InstallPttSignalRelease(); });
}

}  // namespace tessaly
