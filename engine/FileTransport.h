// CFileTransport: recording and playback. PlayFile and RecordFile begin an operation of the
// transport and start its thread; the play thread reads a file into q_write for the output
// service, the record thread takes the recording's buffers from q_write into the file. It also
// owns the beep tone, which ends a played file and warns of the recording limit.
//
// Both threads exchange audio with the rest of the engine only through q_write and q_Pool, and
// each runs for one operation of the transport, named by the token its start handed out: it
// runs while that operation does and ends only that one (a new operation may have begun
// meanwhile, which ended it). At their end they tell the host (OnPlayDone, on its own thread)
// and wait until it has been told. The threads are detached: the user-interface thread never
// waits for them while they may wait for it; WaitThreads counts them instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "dsp/BeepTone.h"
#include "engine/BuffPool.h"
#include "engine/DeviceStreams.h"
#include "engine/HostLink.h"
#include "engine/OutputFeed.h"
#include "engine/Transport.h"

namespace tessaly {

constexpr int kInitialBeepFreq = 150;
constexpr int kEndBeepFreq = 1100;

class CFileTransport {
  public:
    /// Opens the file a recording goes into (the default creates it with fopen).
    using RecordOpener = std::FILE* (*)(const std::string& path);

    CFileTransport(CBuffpool& pool, CTransport& transport, COutputFeed& output,
                   CDeviceStreams& streams, CHostLink& host, int nBeepFreq);
    CFileTransport(const CFileTransport&) = delete;
    CFileTransport& operator=(const CFileTransport&) = delete;

    /// Ends whatever played or recorded and plays (records) path, starting the thread that
    /// ends only this operation.
    TransportToken PlayFile(const std::string& path);
    TransportToken RecordFile(const std::string& path);
    /// Waits at most ms for play and record threads to end; false if one is still running.
    bool WaitThreads(int ms);
    void SetRecordOpener(RecordOpener open) { m_pRecordOpener.store(open); }

    /// Sets the frequency of the beeps that follow.
    void SetBeepFrequency(int nFreq) { m_beep.SetToneFrequency(nFreq); }
    /// Queues one block of the beep tone on q_fft, passed on like a captured block. False when
    /// the pool has no free buffer. Any thread.
    bool QueueBeep();

  private:
    struct PlayRun;  // one playback's file, end marker and progress
    void PlayThread(TransportToken play, const std::string& path);
    /// The play thread's steps: the first buffers of the file, which the output service writes
    /// at once; the rest of it, kept queued a few buffers ahead while the playback runs; the
    /// wait for the end marker to come back. Each returns false once the playback has ended.
    bool PlayPrime(PlayRun& run);
    bool PlayFeed(PlayRun& run);
    bool PlayOut(PlayRun& run);
    /// Queues file buffers on q_write up to kPlayQueueBuffers; at the end of the file (not
    /// looping) the end marker follows the last one.
    void FillPlayQueue(PlayRun& run);
    void RecordThread(TransportToken record, const std::string& path);
    TransportToken StartThread(void (CFileTransport::*body)(TransportToken, const std::string&),
                               int nState, std::string path);
    /// Every buffer of from to q_Pool.
    void Drain(BuffQueue& from);

    CBuffpool& m_pool;
    CTransport& m_transport;
    COutputFeed& m_output;
    CDeviceStreams& m_streams;
    CHostLink& m_host;
    CBeepTone m_beep;

    std::mutex m_lock;  // the thread count
    std::condition_variable m_cv;
    int m_nThreads = 0;
    std::atomic<RecordOpener> m_pRecordOpener{nullptr};
};

}  // namespace tessaly
