// CSpeakerTestAccess: the tests' one look inside the engine, for what its operations do not
// show (its queues, its parameters as the threads read them, its device handles, the buffers
// it holds) and for running a step of it on the test's own thread.
#pragma once

#include "engine/Speaker.h"

namespace tessaly::test {

/// What the tests read and run inside the engine.
class CSpeakerTestAccess {
  public:
    explicit CSpeakerTestAccess(Speaker& s) : m_speaker(s) {}
    /// The engine parameters, as the engine's operations set them.
    CEngineParams& Params() { return m_speaker.m_params; }
    /// The devices' handles and states.
    HWAVEIN WaveIn() const { return m_speaker.m_streams.In(); }
    HWAVEOUT WaveOut() const { return m_speaker.m_streams.Out(); }
    int InStopped() const { return m_speaker.m_streams.InStopped() ? 1 : 0; }
    int OutOpen() const { return m_speaker.m_streams.OutOpen() ? 1 : 0; }
    /// The engine's pool with its queues.
    CBuffpool& Pool() { return *m_speaker.m_pPool; }
    /// The engine's receive chain (its last block's magnitudes).
    const CReceiveChain& Receive() const { return m_speaker.m_pCycle->ReceiveStage(); }
    AudioBuff* SnapBuff() const { return m_speaker.m_pCycle->SnapBuff(); }
    bool StopEventThread(int ms) { return m_speaker.StopEventThread(ms); }
    /// Small buffers the engine holds outside the queues (the snapshot).
    int HeldSmall() const { return SnapBuff() != nullptr ? 1 : 0; }
    /// Big buffers the display feeds hold.
    int HeldBig() const { return m_speaker.m_pCycle->HeldBig(); }
    /// The spectrum measurement (slot 0 the receive chain's, slot 1 the display's).
    CSpectrumMeter& Meter() { return m_speaker.m_meter; }
    /// An AFC request's peak, as the processing cycle notes it before the hand-over.
    void NoteAfcPeak(int nFreq) { m_speaker.m_pCycle->NoteAfcPeak(nFreq); }
    /// The shift oscillator.
    COscillator& ShiftOscillator() { return m_speaker.m_oscShift; }
    /// Begins a playback or recording with no file thread behind it, for tests of the stages
    /// that route its buffers.
    TransportToken BeginTransport(int nState) { return m_speaker.m_transport.Begin(nState); }

  private:
    Speaker& m_speaker;
};

inline CBuffpool& PoolOf(Speaker& s) { return CSpeakerTestAccess(s).Pool(); }
inline CEngineParams& ParamsOf(Speaker& s) { return CSpeakerTestAccess(s).Params(); }

}  // namespace tessaly::test
