// CProcessCycle: the processing cycle. Every captured block goes through the receive or the
// transmit chain (the signal stages of dsp/, which it owns) to the output and the display; it
// also takes the noise snapshot, feeds the display's two sides, and between blocks makes the
// hand-overs the receive chain's measurements asked for (the AFC request to the host, the
// notcher's mask into the band filter).
//
// Threads: ProcessBuffers runs on the processing thread only, and everything of the cycle is
// used by nobody else meanwhile (stages, overlap states, display feeds, gathers, the snapshot
// buffer). SetDisplay and SetMikeConf come from the user-interface thread: the display behind
// its own lock, held only for one short call; the speech processor's settings while the
// processing thread is stopped.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>

#include "dsp/BlockGather.h"
#include "dsp/DataPass.h"
#include "dsp/MikeConf.h"
#include "dsp/Oscillator.h"
#include "dsp/SignalChain.h"
#include "dsp/SpectrumMeter.h"
#include "engine/BuffPool.h"
#include "engine/DisplayFeed.h"
#include "engine/EngineHost.h"
#include "engine/EngineParams.h"
#include "engine/HostLink.h"
#include "engine/OutputFeed.h"
#include "engine/Transport.h"

namespace tessaly {

class CFilter;

class CProcessCycle {
  public:
    /// The signal stages are made here, with their plans. meter and osc are the engine's: the
    /// display measures into the meter's slot 1, the shift control rebuilds the oscillator.
    CProcessCycle(CBuffpool& pool, CEngineParams& params, CTransport& transport,
                  COutputFeed& output, CHostLink& host, CSpectrumMeter& meter,
                  const COscillator& osc);
    /// Hands the snapshot buffer and the display windows back to the pool.
    ~CProcessCycle();
    CProcessCycle(const CProcessCycle&) = delete;
    CProcessCycle& operator=(const CProcessCycle&) = delete;

    /// Carries everything captured since the last call through the receive or transmit chain
    /// to the output and the display. Processing thread.
    void ProcessBuffers(CFilter& band, CFilter& shifter);

    /// Attaches the display window (nullptr detaches it). Once it returns, the cycle no longer
    /// touches the previous display.
    void SetDisplay(IDisplayFeed* display);
    /// The speech processor's settings (nullptr: the cycle's own defaults). Set while the
    /// processing thread is stopped; the object must outlive the cycle's use of it.
    void SetMikeConf(const CMikeConf* conf) {
        m_pMikeConf.store(conf != nullptr ? conf : &m_mikeConf);
    }
    /// The receive peak (Hz) the last AFC request names. Any thread.
    int AfcPeak() const { return m_nAfcPeak.load(); }

    // What the cycle holds, for the engine's own checks (processing thread stopped).
    const CReceiveChain& ReceiveStage() const { return m_pChain->ReceiveStage(); }
    AudioBuff* SnapBuff() const { return m_pSnapBuff; }
    /// Big buffers the display feeds hold.
    int HeldBig() const { return m_feedIn.Held() + m_feedOut.Held(); }
    void NoteAfcPeak(int nFreq) { m_nAfcPeak.store(nFreq); }

  private:
    // shiftMode: the receive shifter's mode for this block (off while a file plays).
    void ReceiveChain(AudioBuff* b, CFilter& band, CFilter& shifter, int shiftMode);
    /// Acts on what a receive block's measurements found, between blocks: hands the AFC
    /// request to the host and writes the notcher's mask into the band filter.
    void HandOver(const ReceiveFindings& found, CFilter& band);
    void NoiseSnapshot(AudioBuff* b, CFilter& band);
    /// Takes the snapshot from a whole block while one is requested.
    void TakeSnapshot(std::span<const int16_t> samples, CFilter& band);
    void TransmitChain(AudioBuff* b, CFilter& band, CFilter& shifter);
    void FeedDisplay(CDisplayFeed& feed, AudioBuff* b);
    /// A display window is finished: the display is told (if one is attached).
    void WakeDisplay();
    /// The display feeds take whole blocks: on the low-latency path a partition is gathered
    /// first (gather is the side's own).
    void FeedDisplayGathered(CDisplayFeed& feed, CBlockGather& gather, AudioBuff* b);
    /// Transmit on the low-latency path: partitions gather into whole blocks for the speech
    /// processor; each whole block goes on to the output. The partitions go back to q_Pool.
    void TransmitGathered(AudioBuff* b, CFilter& band, CFilter& shifter);

    CBuffpool& m_pool;
    CEngineParams& m_params;
    CTransport& m_transport;
    COutputFeed& m_output;
    CHostLink& m_host;
    CSpectrumMeter& m_meter;
    const COscillator& m_oscShift;

    std::mutex m_displayLock;
    IDisplayFeed* m_pDisplay = nullptr;

    // The signal stages with their plans, work arrays, overlap states and shift phase.
    std::unique_ptr<CSignalChain> m_pChain;
    CDataPass m_dataPass;  ///< the transmit pass of data modes
    int m_nRxCount = 0;
    AudioBuff* m_pSnapBuff = nullptr;
    bool m_bPlayedLast = false;  // a file played during the last cycle
    CDisplayFeed m_feedIn;
    CDisplayFeed m_feedOut;
    // Whole blocks gathered from partitions on the low-latency path: the display's two sides,
    // the noise snapshot and the transmit chain. Cleared whenever the path is switched.
    CBlockGather m_gatherIn;
    CBlockGather m_gatherOut;
    CBlockGather m_gatherSnap;
    CBlockGather m_gatherTx;
    bool m_bLowLatencyCycle = false;         // the mode the last cycle ran in
    int m_nFilterDelay = kBlockSamples / 2;  // samples the last block's filter delays it
    CMikeConf m_mikeConf;
    std::atomic<const CMikeConf*> m_pMikeConf{&m_mikeConf};
    std::atomic<int> m_nAfcPeak{0};
};

}  // namespace tessaly
