// Recording and playback (FileTransport.h).
//
// The play thread goes in three steps: prime (the first buffers of the file, which the output
// service writes at once), feed (the file kept a few buffers ahead every 30 ms) and play out
// (the end marker queued after the file's last buffer comes back from the device).
//
// The record thread never touches the disk: it copies every buffer into a memory ring and hands
// the buffer straight back, so a disk that stalls for seconds never starves the pool. A writer
// thread of the recording empties the ring into the file and rewrites its sizes once a second.
// A pause of the program (a pause marker in q_write) becomes that much silence in the file, at
// its place among the samples, and the sizes are rewritten at once after it, so a recording cut
// short by a crash soon after a pause still reads to the end of what it holds.
#include "engine/FileTransport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/PlaySource.h"
#include "engine/TempFiles.h"
#include "engine/WaveFile.h"
#include "platform/threads/MessageBox.h"

namespace tessaly {
namespace {

constexpr std::size_t kPlayQueueBuffers = 4;  ///< file buffers waiting in q_write at most
constexpr int kPlayPollMs = 30;
constexpr int kRecordPollMs = 10;
/// Longest wait for the end of a file to play out: far more than the buffers queued at the
/// device and on q_write.
constexpr auto kPlayOutMax = std::chrono::seconds(3);
/// How often the recording's writer brings the file's sizes up to date.
constexpr auto kRecordSizesEvery = std::chrono::seconds(1);
/// Audio a recording holds in memory while the disk is slow: about a minute at 8008 Hz.
constexpr std::size_t kRecordRingBytes = 1u << 20;
constexpr std::size_t kRecordChunkBytes = 16 * 1024;

// The file side of a recording: a ring of audio in memory and the thread that writes it out.
// Put is called by the record thread and never waits for the disk; everything else of the file
// happens on the writer thread.
class CRecordSink {
  public:
    CRecordSink() : m_ring(kRecordRingBytes) {}
    ~CRecordSink() { Close(); }
    CRecordSink(const CRecordSink&) = delete;
    CRecordSink& operator=(const CRecordSink&) = delete;

    /// Creates the file (through open when given) and starts the writer. False on failure.
    bool Open(const std::string& path, uint32_t rate, CFileTransport::RecordOpener open) {
        const bool ok =
            open != nullptr ? m_writer.Attach(open(path), rate) : m_writer.Create(path, rate);
        if (!ok) {
            m_strError = m_writer.Error();
            return false;
        }
        m_thread = std::thread([this] { WriterThread(); });
        return true;
    }
    /// Takes a copy of bytes of audio. False once the recording has failed (a write or sync
    /// failed, or the disk fell a whole ring behind).
    bool Put(const void* data, std::size_t bytes) {
        std::lock_guard lock(m_lock);
        if (m_bFailed) return false;
        if (m_ring.size() - m_nFill < bytes) {
            m_bFailed = true;
            m_strError = "the disk does not keep up with the recording";
            return false;
        }
        const auto* src = static_cast<const char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            m_ring[(m_nHead + m_nFill + i) % m_ring.size()] = src[i];
        }
        m_nFill += bytes;
        m_nPut += bytes;
        m_cv.notify_one();
        return true;
    }
    /// Silence of bytes, after everything put so far. False once the recording has failed.
    bool PutSilence(uint64_t bytes) {
        std::lock_guard lock(m_lock);
        if (m_bFailed) return false;
        m_gaps.push_back(Gap{m_nPut, bytes});
        m_cv.notify_one();
        return true;
    }
    bool Failed() {
        std::lock_guard lock(m_lock);
        return m_bFailed;
    }
    /// Writes what is left, finishes the file and ends the writer. False when the recording
    /// failed at any point.
    bool Close() {
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_lock);
                m_bClosing = true;
            }
            m_cv.notify_one();
            m_thread.join();
        }
        std::lock_guard lock(m_lock);
        return !m_bFailed;
    }
    std::string Error() {
        std::lock_guard lock(m_lock);
        return m_strError;
    }

  private:
    void WriterThread() {
        std::vector<char> chunk(kRecordChunkBytes);
        auto lastSizes = std::chrono::steady_clock::now();
        bool ok = true;
        const std::vector<char> zeros(kRecordChunkBytes, 0);
        for (;;) {
            std::size_t n = 0;
            uint64_t silence = 0;
            bool closing = false;
            {
                std::unique_lock lock(m_lock);
                m_cv.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return m_nFill > 0 || !m_gaps.empty() || m_bClosing; });
                std::size_t take = m_nFill;
                if (!m_gaps.empty()) {
                    // Samples up to the pause first, then its silence.
                    const uint64_t before = m_gaps.front().nAt - m_nTaken;
                    if (before == 0) {
                        silence = m_gaps.front().nBytes;
                        m_gaps.pop_front();
                        take = 0;
                    } else {
                        take = static_cast<std::size_t>(std::min<uint64_t>(take, before));
                    }
                }
                n = std::min(take, chunk.size());
                for (std::size_t i = 0; i < n; ++i) {
                    chunk[i] = m_ring[(m_nHead + i) % m_ring.size()];
                }
                m_nHead = (m_nHead + n) % m_ring.size();
                m_nFill -= n;
                m_nTaken += n;
                closing = m_bClosing && m_nFill == 0 && m_gaps.empty();
            }
            if (ok && n > 0) ok = m_writer.Append(chunk.data(), n);
            bool sizesNow = false;
            for (uint64_t left = silence; ok && left > 0;) {
                const std::size_t k =
                    static_cast<std::size_t>(std::min<uint64_t>(left, zeros.size()));
                ok = m_writer.Append(zeros.data(), k);
                left -= k;
                sizesNow = true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (ok && (sizesNow || now - lastSizes >= kRecordSizesEvery)) {
                ok = m_writer.UpdateSizes();
                lastSizes = now;
            }
            if (!ok) MarkFailed(m_writer.Error());
            if (closing) break;
        }
        // Close rewrites the sizes once more: after a failure, for the samples on the disk.
        if (!m_writer.Close()) MarkFailed(m_writer.Error());
    }
    void MarkFailed(const std::string& error) {
        std::lock_guard lock(m_lock);
        if (!m_bFailed) m_strError = error;
        m_bFailed = true;
    }

    // Silence for a pause, written once the stream has reached nAt bytes.
    struct Gap {
        uint64_t nAt = 0;
        uint64_t nBytes = 0;
    };

    CWaveWriter m_writer;  // writer thread only, once started
    std::mutex m_lock;     // the ring, the gaps, the counts and the flags below
    std::condition_variable m_cv;
    std::vector<char> m_ring;
    std::size_t m_nHead = 0;
    std::size_t m_nFill = 0;
    uint64_t m_nPut = 0;    // bytes ever put into the ring
    uint64_t m_nTaken = 0;  // bytes ever taken out of it
    std::deque<Gap> m_gaps;
    bool m_bFailed = false;
    bool m_bClosing = false;
    std::string m_strError;
    std::thread m_thread;
};

}  // namespace

CFileTransport::CFileTransport(CBuffpool& pool, CTransport& transport, COutputFeed& output,
                               CDeviceStreams& streams, CHostLink& host, int nBeepFreq)
    : m_pool(pool), m_transport(transport), m_output(output), m_streams(streams), m_host(host) {
    m_beep.SetToneFrequency(nBeepFreq);
}

TransportToken CFileTransport::PlayFile(const std::string& path) {
    return StartThread(&CFileTransport::PlayThread, kTransportPlaying, path);
}

TransportToken CFileTransport::RecordFile(const std::string& path) {
    return StartThread(&CFileTransport::RecordThread, kTransportRecording, path);
}

TransportToken CFileTransport::StartThread(void (CFileTransport::*body)(TransportToken,
                                                                        const std::string&),
                                           int nState, std::string path) {
    const TransportToken token = m_transport.Begin(nState);
    {
        std::lock_guard guard(m_lock);
        ++m_nThreads;
    }
    // Detached: a file thread may wait for the user-interface thread at its end, which must
    // therefore never wait for it. The engine's end waits for the count instead.
    std::thread([this, body, token, path = std::move(path)] {
        (this->*body)(token, path);
        std::lock_guard guard(m_lock);
        --m_nThreads;
        m_cv.notify_all();
    }).detach();
    return token;
}

bool CFileTransport::WaitThreads(int ms) {
    std::unique_lock lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_nThreads == 0; });
}

void CFileTransport::Drain(BuffQueue& from) {
    while (AudioBuff* b = from.TakeFront()) m_pool.Return(b);
}

// One playback: its file, its end marker (an empty buffer queued after the file's last one,
// which comes back from the device once the whole file has been played) and how far it got.
struct CFileTransport::PlayRun {
    explicit PlayRun(TransportToken token) : play(token), reader(kRateOut) {}
    TransportToken play;
    // Files of the output format play as they are; other WAV files are converted to it.
    CPlaySource reader;
    AudioBuff* pMark = nullptr;  // the end marker while it is not queued
    bool bRewound = false;       // nothing read since the last rewind
    bool bEnd = false;           // everything to be played is queued
    bool bMarkQueued = false;
};

void CFileTransport::FillPlayQueue(PlayRun& run) {
    CBuffpool& pool = m_pool;
    bool queued = false;
    while (!run.bEnd && pool.q_write.size() < kPlayQueueBuffers) {
        AudioBuff* b = pool.q_Pool.TakeFront();
        if (b == nullptr) break;  // none free now: the next pass tries again
        const std::size_t n = run.reader.Read(b->pData, kSmallBytes);
        b->hdr.dwBufferLength = static_cast<uint32_t>(n);
        b->nMark = 0;
        b->nOp = run.play.nOp;
        b->nDest = kDestDevice;
        if (n > 0) {
            run.bRewound = false;
            if (m_transport.QueueFor(run.play.nOp, pool.q_write, b)) {
                queued = true;
                continue;
            }
            run.bEnd = true;  // the playback has been ended
        }
        pool.Return(b);
        if (run.bEnd) break;
        // Looping repeats the file; a file with no samples at all ends as if not looping,
        // instead of spinning on an empty read for ever.
        if (m_host.Loop() && !run.bRewound) {
            run.bRewound = true;
            if (run.reader.Rewind()) continue;
            run.bEnd = true;
            break;
        }
        if (AudioBuff* mark = run.pMark) {
            mark->nMark = kMarkLastOfFile;
            mark->nOp = run.play.nOp;
            mark->nDest = kDestDevice;
            if (m_transport.QueueFor(run.play.nOp, pool.q_write, mark)) {
                run.pMark = nullptr;
                run.bMarkQueued = true;
                queued = true;
            }
        }
        run.bEnd = true;
    }
    // Only the device-event thread writes file buffers to the device, so none overtakes
    // another; it is woken for new ones, since a device that ran dry hands nothing back.
    if (queued) m_streams.WakeOutput();
}

bool CFileTransport::PlayPrime(PlayRun& run) {
    // What an operation before this one left on q_write is not played.
    m_output.DropEndedWrites();
    FillPlayQueue(run);
    return m_transport.Running(run.play.nOp);
}

bool CFileTransport::PlayFeed(PlayRun& run) {
    while (!run.bEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPlayPollMs));
        if (!m_transport.Running(run.play.nOp)) return false;
        FillPlayQueue(run);
    }
    return m_transport.Running(run.play.nOp);
}

bool CFileTransport::PlayOut(PlayRun& run) {
    // At the natural end the last buffers of the file are still queued at the device, and
    // ending the playback makes the processing cycle reset the output, which would cut them
    // off. So the thread lets them play out: the output service ends the playback itself when
    // the end marker comes back (or the user stops, or the output goes).
    const auto until = std::chrono::steady_clock::now() + kPlayOutMax;
    while (run.bMarkQueued && m_transport.Running(run.play.nOp) && m_streams.OutOpen() &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPlayPollMs));
    }
    return run.bMarkQueued && m_output.EndMarkOp() == run.play.nOp;
}

void CFileTransport::PlayThread(TransportToken play, const std::string& path) {
    CBuffpool& pool = m_pool;
    PlayRun run(play);
    run.pMark = pool.q_Pool.TakeFront();
    if (run.pMark != nullptr) run.pMark->hdr.dwBufferLength = 0;

    bool ended = false;  // the file played to its end
    const CPlaySource::Result opened = run.reader.Open(path);
    if (opened == CPlaySource::Result::WrongFormat) {
        m_transport.End(play);
        ShowMessageBox("Can not open file.\nWrong file format!", "Error", MsgIcon::Error);
    } else if (opened == CPlaySource::Result::Ok) {
        ended = PlayPrime(run) && PlayFeed(run) && PlayOut(run);
    }

    if (run.pMark != nullptr) pool.Return(run.pMark);
    m_transport.End(play);
    run.reader.Close();
    // The rest of a file the user stopped still plays as the device hands buffers back (the
    // processing cycle's reset returns what the device held at once). Once another playback or
    // a recording has begun, it is not wanted.
    if (m_transport.State() != kTransportIdle) m_output.DropEndedWrites();
    Drain(pool.q_Out_mike);
    Drain(pool.q_fft);
    Drain(pool.q_In_rx);
    // The end is reported first (with "go Tx on Pn" the station returns to receive), then the
    // end beep sounds: the operator hears it, the transmitter does not send it. It travels like
    // a captured block, after the processing cycle has taken back what the device held.
    m_host.CallPlayDone();
    if (ended && m_streams.OutOpen()) {
        m_beep.SetToneFrequency(kEndBeepFreq);
        QueueBeep();
    }
}

bool CFileTransport::QueueBeep() {
    AudioBuff* beep = m_pool.q_Pool.TakeFront();
    if (beep == nullptr) return false;
    m_beep.FillToneBlock(std::span<int16_t, kBlockSamples>(beep->Samples(), kBlockSamples),
                         beep->hdr.dwBufferLength);
    beep->Untag();
    m_pool.q_fft.push_back(beep);
    return true;
}

void CFileTransport::RecordThread(TransportToken record, const std::string& path) {
    CBuffpool& pool = m_pool;
    // The front buffers of q_write this thread takes: its recording's own, and those of an
    // operation that has ended (ahead of them), which go back to q_Pool.
    const auto takes = [this, op = record.nOp](const AudioBuff* b) {
        return b->nOp == op || !m_transport.Running(b->nOp);
    };
    CRecordSink sink;
    bool ok = sink.Open(path, m_streams.OutputFormat().nSamplesPerSec, m_pRecordOpener.load());
    if (ok) {
        while (m_transport.Running(record.nOp)) {
            while (AudioBuff* b = pool.q_write.TakeFrontIf(takes)) {
                if (b->nOp == record.nOp) {
                    ok = ok && (b->nMark == kMarkGap ? sink.PutSilence(b->nGapSamples * 2)
                                                     : sink.Put(b->pData, b->hdr.dwBufferLength));
                }
                pool.Return(b);
            }
            if (!ok || sink.Failed()) {
                ok = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kRecordPollMs));
        }
    }

    // A recording that cannot be written must not look like one that works: it ends and the
    // waiting audio goes back to the pool before the file is finished and the user is told.
    // Once it has ended nothing more of it reaches q_write, and what is there came too late for
    // the file.
    m_transport.End(record);
    while (AudioBuff* b = pool.q_write.TakeFrontIf(takes)) pool.Return(b);
    if (!sink.Close()) ok = false;
    if (!ok) {
        ShowMessageBox("Can not write file.\n" + path, "Error", MsgIcon::Error, sink.Error());
    }
    m_host.CallPlayDone();
}

}  // namespace tessaly
