// CEngineParams: the engine parameters its threads read while the control surface changes them.
// Each is a single value with its default; the one writer is Speaker, through its operations
// (the control surface never reaches them), and the processing cycle, the device streams and
// the live output read each where they use it, so a change takes effect at the next stage that
// reads it.
#pragma once

#include <atomic>

namespace tessaly {

struct CEngineParams {
    std::atomic<int> m_nAvgSamples{5};
    std::atomic<int> m_nShiftMode{0};
    std::atomic<int> m_nTxProc{0};
    /// Transmitting in a data mode: the data pass before the speech processor and the receive
    /// chain.
    std::atomic<int> m_bTxData{0};
    std::atomic<bool> m_bShowInput{true};
    std::atomic<int> m_nWindow{1};
    std::atomic<int> m_bNoAvg{1};
    std::atomic<int> m_bLog{0};
    std::atomic<int> m_nDisplay{0};
    std::atomic<int> m_bMute{0};
    std::atomic<int> m_bNotcher{0};
    std::atomic<int> m_bAfc{0};
    /// A noise snapshot is wanted: the first receive block after start-up takes it.
    std::atomic<int> m_bSnapReq{1};
    std::atomic<int> m_bDeconv{0};
    /// Noise reduction on receive: its depth in dB (6..20), 0 while "NR" is off.
    std::atomic<int> m_nNrDepth{0};
    /// Low latency: capture comes in partitions (64 samples) and the receive band filter runs
    /// on them (CSignalChain::ReceiveLowLatency); the measurements, the noise snapshot, the
    /// display and the transmit chain still get whole blocks. Read by the cycle per block and
    /// by the input for each buffer it queues; devices opened while it is set are asked for
    /// periods of a partition. Noise reduction does not run on this path.
    std::atomic<int> m_bLowLatency{0};
};

}  // namespace tessaly
