// The processing thread: waits on g_hProcessEvent (100 ms at most) and runs the engine's
// processing cycle with the band filter and the phase shifter each time it fires.
//
// Started at the end of the main dialog's start-up and stopped first at its shutdown. Stopping
// clears the run flag and waits at most 2000 ms; a thread that has not ended by then is
// abandoned, never killed: Stop reports it, the engine is told to stay alive to the end, and the
// caller must then leave the two filters alive too.
#pragma once

#include <memory>
#include <thread>

namespace tessaly {

class CFilter;
class Speaker;

constexpr int kWorkerWaitMs = 100;
constexpr int kWorkerStopMs = 2000;

class CWorkerThread {
  public:
    /// Starts the thread (at a raised priority where the system allows it).
    CWorkerThread(Speaker& speaker, CFilter& band, CFilter& shifter);
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    /// Stops the thread; false when it did not end within ms and was abandoned.
    bool Stop(int ms = kWorkerStopMs);

  private:
    struct Control;
    std::shared_ptr<Control> m_control;  // shared with the thread, which may outlive us
    std::thread m_thread;
    Speaker& m_speaker;
};

}  // namespace tessaly
