// The values the control surface hands the engine through its operations (Speaker's
// SetReceiveOptions, SetSetupValues, SetTransmitProcessing), and the queue figures it reads back
// for the Debug box. Plain values: the engine keeps its own copies, which its threads read.
#pragma once

#include <cstddef>

namespace tessaly {

/// The receive path's and the display feed's switches, as the main dialog's controls set them.
struct ReceiveSettings {
    bool bNoAvg = true;      ///< spectrum averaging off ("avrg" unchecked)
    bool bLog = false;       ///< logarithmic spectrum ("log")
    bool bShowInput = true;  ///< the display shows the captured audio, not the processed
    int nDisplay = 0;        ///< display selection (the kind list)
    bool bMute = false;      ///< output muted
    bool bNotcher = false;   ///< automatic notcher ("Notcher")
    bool bAfc = false;       ///< the band-stop follows the receive peak ("AFC")
    int nNrDepth = 0;        ///< noise reduction's depth in dB (6..20), 0 while "NR" is off
};

/// The "General setup" values the engine takes.
struct SetupValues {
    int nAvgSamples = 5;       ///< spectra averaged ("# smpl to average"), 1..50
    int nWindow = 1;           ///< the display transform's window: 0 none, 1 Hanning, ...
    bool bDeconv = false;      ///< deconvolution by the noise snapshot ("deconv")
    bool bLowLatency = false;  ///< the low-latency path ("Low latency")
};

/// What the processing cycle does with a block while the station transmits.
struct TransmitSettings {
    /// The block goes through the speech processor instead of the receive chain (transmitting
    /// with "&Tx speech proc" on).
    bool bSpeechProcessor = false;
    /// The rig is in a data mode: the block passes at its level, unprocessed, instead of the
    /// speech processor or the receive chain (no gate, compression or band limit).
    bool bDataPass = false;
};

/// How many buffers each queue of the pool holds right now.
struct QueueDepths {
    std::size_t nPool = 0;
    std::size_t nInRx = 0;
    std::size_t nOutMike = 0;
    std::size_t nFft = 0;
    std::size_t nTemp = 0;
    std::size_t nWrite = 0;
    std::size_t nDisplay = 0;
    std::size_t nPoolBig = 0;
};

}  // namespace tessaly
