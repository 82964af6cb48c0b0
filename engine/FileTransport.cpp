// Recording and playback: PlayFile, RecordFile and their threads.
//
// Both threads exchange audio with the rest of the engine only through q_write and q_Pool, and
// are steered only by the transport state: the play thread runs while it is "playing", the
// record thread while it is "recording", and each leaves it idle when it ends. At their end
// they tell the main dialog (OnPlayDone, on its own thread) and wait until it has been told.
#include <chrono>
#include <span>
#include <thread>

#include "engine/PlaySource.h"
#include "engine/Speaker.h"
#include "engine/TempFiles.h"
#include "engine/WaveFile.h"
#include "platform/MessageBox.h"
#include "platform/UiCall.h"

using namespace tessaly;

namespace {

constexpr std::size_t kPlayQueueBuffers = 4;  ///< file buffers waiting in q_write at most
constexpr int kPlayPrimeBuffers = 3;          ///< buffers written to the device at once
constexpr int kPlayPollMs = 30;
constexpr int kRecordPollMs = 10;
/// Longest wait for the end of a file to play out: far more than the eight buffers queued.
constexpr auto kPlayOutMax = std::chrono::seconds(3);
/// How often the record thread brings the file's sizes up to date.
constexpr auto kRecordSizesEvery = std::chrono::seconds(2);

}  // namespace

void Speaker::PlayFile(int n, const std::string& path) {
    StartFileThread(&Speaker::PlayThread, n != 0 ? TempFileName(n) : path);
}

void Speaker::RecordFile(int n, const std::string& path) {
    StartFileThread(&Speaker::RecordThread, n != 0 ? TempFileName(n) : path);
}

void Speaker::StartFileThread(void (Speaker::*body)(std::string), std::string path) {
    {
        std::lock_guard guard(m_endLock);
        ++m_nFileThreads;
    }
    // Detached: a file thread may wait for the user-interface thread at its end, which must
    // therefore never wait for it. The engine's end waits for the count instead.
    std::thread([this, body, path = std::move(path)]() mutable {
        (this->*body)(std::move(path));
        std::lock_guard guard(m_endLock);
        --m_nFileThreads;
        m_endCv.notify_all();
    }).detach();
}

void Speaker::NotifyPlayDone() {
    {
        std::lock_guard guard(m_hostLock);
        if (m_pHost == nullptr) return;
    }
    CallOnUiThread([this] {
        IEngineHost* host = nullptr;
        {
            std::lock_guard guard(m_hostLock);
            host = m_pHost;
        }
        if (host != nullptr) host->OnPlayDone();
    });
}

void Speaker::PlayThread(std::string path) {
    CBuffpool& pool = *m_pPool;
    DrainTo(pool.q_write, pool.q_Pool);

    // The end marker: one beep block, queued after the file's last buffer.
    AudioBuff* mark = pool.q_Pool.TakeFront();
    if (mark != nullptr) {
        mark->hdr.dwBufferLength = kSmallBytes;
        m_beep.SetToneFrequency(kEndBeepFreq);
        m_beep.FillToneBlock(std::span<int16_t, kToneBlockSamples>(mark->Samples(),
                                                                   kToneBlockSamples),
                             mark->hdr.dwBufferLength);
    }

    // Files of the output format play as they are; other WAV files are converted to it.
    CPlaySource reader(kRateOut);
    const CPlaySource::Result opened = reader.Open(path);
    if (opened == CPlaySource::Result::WrongFormat) {
        if (mark != nullptr) pool.q_Pool.push_back(mark);
        mark = nullptr;
        SetTransport(kTransportIdle);
        ShowMessageBox("Can not open file.\nWrong file format!", "Error", MsgIcon::Error);
    } else if (opened == CPlaySource::Result::Ok && Transport() == kTransportPlaying) {
        bool end = false;
        bool first = true;
        bool rewound = false;  // nothing read since the last rewind
        bool markQueued = false;
        while (!end) {
            while (pool.q_write.size() < kPlayQueueBuffers) {
                AudioBuff* b = pool.q_Pool.TakeFront();
                if (b == nullptr) break;  // none free now: the next pass tries again
                const std::size_t n = reader.Read(b->pData, kSmallBytes);
                b->hdr.dwBufferLength = static_cast<uint32_t>(n);
                b->nMark = 0;
                if (n > 0) {
                    rewound = false;
                    pool.q_write.push_back(b);
                    continue;
                }
                pool.q_Pool.push_back(b);
                // Looping repeats the file; a file with no samples at all ends as if not
                // looping, instead of spinning on an empty read for ever.
                if (Loop() && !rewound) {
                    rewound = true;
                    if (reader.Rewind()) continue;
                    end = true;
                    break;
                }
                if (mark != nullptr) {
                    mark->nMark = kMarkLastOfFile;
                    pool.q_write.push_back(mark);
                    mark = nullptr;
                    markQueued = true;
                }
                end = true;
                break;
            }
            if (first) {
                first = false;
                for (int i = 0; i < kPlayPrimeBuffers; ++i) {
                    if (AudioBuff* b = pool.q_write.TakeFront()) WriteOutput(b);
                }
            }
            if (end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPlayPollMs));
            if (Transport() != kTransportPlaying) break;
        }
        // At the natural end the last buffers of the file are still queued at the device, and
        // leaving the playing state makes the processing cycle reset the output, which would
        // cut them off. So the thread lets them play out: the output service ends the playing
        // state itself when the end marker comes back (or the user stops, or the output goes).
        const auto until = std::chrono::steady_clock::now() + kPlayOutMax;
        while (markQueued && Transport() == kTransportPlaying && m_bOutOpen.load() != 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPlayPollMs));
    }

    if (mark != nullptr) pool.q_Pool.push_back(mark);
    SetTransport(kTransportIdle);
    reader.Close();
    DrainTo(pool.q_Out_mike, pool.q_Pool);
    DrainTo(pool.q_fft, pool.q_Pool);
    DrainTo(pool.q_In_rx, pool.q_Pool);
    NotifyPlayDone();
}

void Speaker::RecordThread(std::string path) {
    CBuffpool& pool = *m_pPool;
    CWaveWriter writer;
    bool ok = writer.Create(path, m_wfxOut.nSamplesPerSec);
    if (ok) {
        auto lastSizes = std::chrono::steady_clock::now();
        while (ok && Transport() == kTransportRecording) {
            while (AudioBuff* b = pool.q_write.TakeFront()) {
                if (ok) ok = writer.Append(b->pData, b->hdr.dwBufferLength);
                pool.q_Pool.push_back(b);
            }
            const auto now = std::chrono::steady_clock::now();
            if (ok && now - lastSizes >= kRecordSizesEvery) {
                ok = writer.UpdateSizes();
                lastSizes = now;
            }
            if (ok) std::this_thread::sleep_for(std::chrono::milliseconds(kRecordPollMs));
        }
    }
    if (!writer.Close()) ok = false;

    // A recording that cannot be written must not look like one that works: the transport goes
    // idle and the waiting audio back to the pool before the user is told.
    SetTransport(kTransportIdle);
    DrainTo(pool.q_write, pool.q_Pool);
    if (!ok) {
        ShowMessageBox("Can not write file.\n" + path, "Error", MsgIcon::Error, writer.Error());
    }
    NotifyPlayDone();
}
