// ApplySetup: what the main dialog does with the "General setup" values after the dialog closes
// with OK (and once at start-up). It re-keys the transmitter on the possibly new PTT port,
// passes the averaging, window, transmit and deconvolution values to the engine, the waterfall
// options to the display window, and, when another sound card was chosen, returns to receive
// and switches the sound off so that the new cards open at the next "On/Off".
//
// The main dialog hands over what it acts on in one SetupTargets: the engine's operations that
// take the values, the transmitter's key and release and the dialog's sound switching as
// callables, the display window, its "&Tx" and "On/Off" buttons and the card indices in use.
//
// User-interface thread only.
#pragma once

#include <functional>

#include "engine/EngineSettings.h"

class QAbstractButton;

namespace tessaly {

class CGraph;
class Cconfig;

struct SetupTargets {
    // The engine (Speaker's operations of the same names).
    std::function<void(const SetupValues&)> SetSetupValues;
    std::function<void(const TransmitSettings&)> SetTransmitProcessing;

    // The transmitter and the main dialog's transmit switching.
    std::function<void()> Key;         ///< keys the transmitter on the set-up's port or rig
    std::function<void()> Release;     ///< releases it; nothing while receiving
    std::function<void()> SwitchTxRx;  ///< the "&Tx" handling for the button's check state

    /// The display window in use, or null.
    CGraph* m_pGraph = nullptr;

    // The main dialog's buttons and the sound cards in use.
    QAbstractButton& m_check1045;           ///< "&Tx"
    QAbstractButton& m_check1044;           ///< "On/Off"
    std::function<void()> OnBnClicked1044;  ///< the "On/Off" handling for its check state
    int& m_nDevIn;
    int& m_nDevOut;
};

/// Passes the set-up values on, in this order: release the transmitter; averaging, window
/// function, deconvolution and the low-latency path (at once, also while the sound is on); with
/// "&Tx" checked, key again and set the speech processor; waterfall options and a repaint with
/// erasing; on a changed sound card, receive, sound off and the new card indices.
void ApplySetup(const Cconfig& config, SetupTargets& t);

}  // namespace tessaly
