// The two pipes of the private sound server the test command starts (scripts/pulse-private.sh):
// a feeder thread writes the server's default source at 8000 samples a second, in real time,
// silence when nothing is queued (a source with no writer stalls its capture streams); a reader
// thread drains the server's default sink continuously and keeps what it reads.
//
// Tests that need the server call Available() and skip when it is false. The server is one for
// all test programs, which ctest may run at once: a CPulsePipes holds an exclusive lock on the
// server for its lifetime, so tests that use it take turns.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::test {

class CPulsePipes {
  public:
    /// True when the private server runs (TESSALY_PULSE is set) and its pipes are named.
    static bool Available();

    /// Waits for the server to be free, opens both pipes and starts both threads; stops them
    /// when destroyed. Without feed nothing writes the source, so capture from it stalls.
    explicit CPulsePipes(bool feed = true);
    ~CPulsePipes();
    CPulsePipes(const CPulsePipes&) = delete;
    CPulsePipes& operator=(const CPulsePipes&) = delete;

    /// True when both pipes opened.
    bool Ok() const { return m_srcFd >= 0 && m_sinkFd >= 0; }
    /// Queues samples for the source; they follow whatever is still queued.
    void Feed(const std::vector<int16_t>& samples);
    /// With repeat set, the queued samples start over once played (a steady test signal).
    void SetRepeat(bool repeat);
    /// Samples still queued for the source.
    std::size_t Queued();
    /// Everything read from the sink since the last TakeSink (or since the pipes opened).
    std::vector<int16_t> TakeSink();
    /// Forgets what the sink gave so far (the server may have held seconds of old audio).
    void DiscardSink() { TakeSink(); }

  private:
    void FeedThread();
    void ReadThread();

    int m_lockFd = -1;
    int m_srcFd = -1;
    int m_sinkFd = -1;
    std::atomic<bool> m_bStop{false};
    std::mutex m_lock;  // the queues below
    std::vector<int16_t> m_feed;
    std::size_t m_nFeedPos = 0;
    bool m_bRepeat = false;
    std::vector<int16_t> m_sink;
    uint8_t m_oddByte = 0;
    bool m_bHasOdd = false;  // owned by the reader thread
    std::thread m_feedThread;
    std::thread m_readThread;
};

}  // namespace tessaly::test
