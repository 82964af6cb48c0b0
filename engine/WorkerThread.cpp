/*
 * Calls the speaker's ProcessBuffers on a background thread each time the process event fires, and
 * waits only a limited time for that thread to end. Owner and thread share one Control block. Stop
 * clears bRun, the loop sees this at its next pass, and the thread then reports its end through
 * bEnded and cv.
 */
#include "engine/WorkerThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/Speaker.h"
#include "platform/threads/BoundedJoin.h"

namespace tessaly {

struct CWorkerThread::Control {
    std::atomic<bool> bRun{true};
    std::mutex lock;
    std::condition_variable cv;
    bool bEnded = false;
};

CWorkerThread::CWorkerThread(Speaker& speaker, CFilter& band, CFilter& shifter)
    : m_control(std::make_shared<Control>()), m_speaker(speaker) {
    // control is captured by value so the block survives the owner; speaker, band and shifter are
    // captured by reference and must outlive the thread.
    m_thread = std::thread([control = m_control, &speaker, &band, &shifter] {
        // Above normal priority, where the system lets an ordinary user have it.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -2);
        CAutoEvent* event = g_hProcessEvent;
        while (control->bRun.load()) {
            if (event == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kWorkerWaitMs));
            } else if (event->Wait(kWorkerWaitMs)) {
                speaker.ProcessBuffers(band, shifter);
            }
        }
        // Setting bEnded under the lock keeps a waiter from missing it between its test and its
        // sleep.
        std::lock_guard guard(control->lock);
        control->bEnded = true;
        control->cv.notify_all();
    });
}

CWorkerThread::~CWorkerThread() { Stop(); }

bool CWorkerThread::Stop(int ms) {
    if (!m_thread.joinable()) return true;
    m_control->bRun.store(false);
    if (JoinWithin(m_thread, m_control->lock, m_control->cv, ms,
                   [&] { return m_control->bEnded; })) {
        return true;
    }
    m_speaker.KeepAliveAtExit();
    return false;
}

}  // namespace tessaly
