// The simulated sound card keeps the promises the engine relies on: buffers in order, silence
// where there is nothing to play, every buffer back on reset, "still playing" on close while
// buffers are out, and injected failures where a test asks for them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/sound/SimWave.h"

namespace tessaly {
namespace {

// Drives CSimWaveDriver through its wave calls and checks the return codes, header flags, sample
// data and callbacks that come out. Headers from Buffers are prepared and queued on a device, and
// each one handed back reaches CallbackLog::Proc, whose log shows what came back and in which
// order. With dSpeed 0 the tests move time themselves through Step, giving input samples first and
// output samples second, and read the results straight after the call. With a nonzero dSpeed the
// clock runs by itself, so those tests wait on the log or force the buffers back with a reset.
constexpr uint32_t kHdr = sizeof(WaveHeader);

// Fills in only the rate and the byte rate, at two bytes a sample: 8000 gives 16000. The other
// fields keep WaveFormat's defaults, so a test that wants a refused format changes one of them
// afterwards.
WaveFormat Pcm(uint32_t rate) {
    WaveFormat f;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = rate * 2;
    return f;
}

// Records every callback: message and header, in the order they came.
struct CallbackLog {
    // Guards calls, because a driver running on its own clock can add entries while the test is
    // polling.
    std::mutex lock;
    std::vector<std::pair<uint32_t, WaveHeader*>> calls;

    // The instance value is the address of the log given at open, so the log must stay where it is
    // while the device can call back. Only the header's address is stored: flags and byte counts
    // read through it later are the current ones, not those at callback time.
    static void Proc(uint32_t, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* self = reinterpret_cast<CallbackLog*>(instance);
        std::lock_guard guard(self->lock);
        self->calls.emplace_back(msg, reinterpret_cast<WaveHeader*>(p1));
    }
    std::size_t Count() {
        std::lock_guard guard(lock);
        return calls.size();
    }
    // Copies the headers out under the lock, in callback order, so that a test can compare or sort
    // them freely.
    std::vector<WaveHeader*> Headers() {
        std::lock_guard guard(lock);
        std::vector<WaveHeader*> h;
        for (auto& c : calls) h.push_back(c.second);
        return h;
    }
    // Polls until at least n callbacks have come or the time is up. The last count is taken
    // afresh, so a callback that lands right at the deadline still counts. More than n also
    // passes, so a test that needs an exact number must check it separately.
    bool WaitFor(std::size_t n, int ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Count() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Count() >= n;
    }
};

// A few 512-sample buffers with their headers, as the pool lays them out.
struct Buffers {
    // Both vectors get their full size here and must not grow, since each lpData points into data.
    // A copy of this struct would have headers that still point at the original's samples. The
    // length is in bytes: 512 samples of two bytes make 1024.
    explicit Buffers(int n) : data(n), hdr(n) {
        for (int i = 0; i < n; ++i) {
            hdr[i].lpData = reinterpret_cast<char*>(data[i].data());
            hdr[i].dwBufferLength = 1024;
        }
    }
    std::vector<std::array<int16_t, 512>> data;
    std::vector<WaveHeader> hdr;
};

// Consecutive values make a lost, repeated or shifted sample show up in a comparison. With the
// default start no sample is 0, so the data can't be mistaken for silence. The last value, start +
// n - 1, has to fit in int16_t.
std::vector<int16_t> Ramp(int n, int start = 1) {
    std::vector<int16_t> v(n);
    std::iota(v.begin(), v.end(), static_cast<int16_t>(start));
    return v;
}

// An input device whose time moves only when the test calls Step. Open must come before Add, which
// needs the handle.
struct StepIn {
    CSimWaveDriver drv{SimWaveOptions{.dSpeed = 0}};
    CallbackLog log;
    HWAVEIN h{};
    WaveFormat fmt = Pcm(8000);
    // A failed ASSERT in a helper like this one returns from the helper only; the test is marked
    // failed but runs on.
    void Open() {
        ASSERT_EQ(drv.waveInOpen(&h, 0, &fmt, &CallbackLog::Proc, reinterpret_cast<uintptr_t>(&log),
                                 CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    // Prepare has to come first: adding an unprepared header is answered with WAVERR_UNPREPARED.
    void Add(WaveHeader& w) {
        ASSERT_EQ(drv.waveInPrepareHeader(h, &w, kHdr), MMSYSERR_NOERROR);
        ASSERT_EQ(drv.waveInAddBuffer(h, &w, kHdr), MMSYSERR_NOERROR);
    }
};

// The output counterpart of StepIn: same manual clock and log, with Write preparing a header and
// queuing it for play.
struct StepOut {
    CSimWaveDriver drv{SimWaveOptions{.dSpeed = 0}};
    CallbackLog log;
    HWAVEOUT h{};
    WaveFormat fmt = Pcm(8008);
    void Open() {
        ASSERT_EQ(drv.waveOutOpen(&h, 0, &fmt, &CallbackLog::Proc,
                                  reinterpret_cast<uintptr_t>(&log), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    void Write(WaveHeader& w) {
        ASSERT_EQ(drv.waveOutPrepareHeader(h, &w, kHdr), MMSYSERR_NOERROR);
        ASSERT_EQ(drv.waveOutWrite(h, &w, kHdr), MMSYSERR_NOERROR);
    }
};

TEST(SimWave, OpenFailuresLeaveTheHandleNull) {
    CSimWaveDriver drv(SimWaveOptions{.inputs = {"a", "b"}, .outputs = {"c"}, .dSpeed = 0});
    CallbackLog log;
    const auto inst = reinterpret_cast<uintptr_t>(&log);
    WaveFormat in = Pcm(8000), stereo = Pcm(8000);
    stereo.nChannels = 2;
    EXPECT_EQ(drv.waveInGetNumDevs(), 2u);
    WaveCaps caps;
    ASSERT_EQ(drv.waveInGetDevCaps(1, &caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "b");
    EXPECT_EQ(drv.waveOutGetDevCaps(1, &caps), MMSYSERR_BADDEVICEID);

    // Starts from a non-null value, so the null check below proves that the failed open wrote to
    // the handle.
    HWAVEIN h = HWAVEIN{99};
    EXPECT_EQ(drv.waveInOpen(&h, 2, &in, &CallbackLog::Proc, inst, CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(h, HWAVEIN{});
    EXPECT_EQ(drv.waveInOpen(&h, 0, &stereo, &CallbackLog::Proc, inst, CALLBACK_FUNCTION),
              WAVERR_BADFORMAT);
    // The injected failure is used up by one open: the next call is refused and the same call
    // further down succeeds.
    drv.FailOpen(WaveDir::In);
    EXPECT_EQ(drv.waveInOpen(&h, 0, &in, &CallbackLog::Proc, inst, CALLBACK_FUNCTION),
              MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, HWAVEIN{});
    EXPECT_FALSE(drv.LastErrorDetail().empty());
    EXPECT_EQ(drv.waveInStart(h), MMSYSERR_INVALHANDLE);

    ASSERT_EQ(drv.waveInOpen(&h, 0, &in, &CallbackLog::Proc, inst, CALLBACK_FUNCTION), 0u);
    EXPECT_NE(h, HWAVEIN{});
    EXPECT_EQ(drv.waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(drv.waveInClose(h), MMSYSERR_INVALHANDLE);  // a closed handle stays dead
    HWAVEIN again{};
    ASSERT_EQ(drv.waveInOpen(&again, 0, &in, &CallbackLog::Proc, inst, CALLBACK_FUNCTION), 0u);
    // The first handle is already closed here, yet the new one must differ, so that a stale handle
    // can't reach the new device.
    EXPECT_NE(again, h);
    EXPECT_EQ(drv.waveInClose(again), MMSYSERR_NOERROR);
}

TEST(SimWave, InputFillsBuffersInOrderAndDropsWhatFindsNoBuffer) {
    StepIn in;
    in.Open();
    Buffers b(2);
    in.Add(b.hdr[0]);
    in.Add(b.hdr[1]);
    const auto ramp = Ramp(3 * 512);
    in.drv.FeedInput(ramp);
    ASSERT_EQ(in.drv.waveInStart(in.h), 0u);
    // Three buffers' worth of samples meets two buffers: 1536 arrive, 1024 are stored and the last
    // 512 are dropped and counted.
    in.drv.Step(3 * 512, 0);

    ASSERT_EQ(in.log.Count(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(in.log.calls[i].first, WIM_DATA);
        ASSERT_EQ(in.log.calls[i].second, &b.hdr[i]);
        EXPECT_EQ(b.hdr[i].dwBytesRecorded, 1024u);
        // Completion sets DONE and clears INQUEUE but keeps PREPARED, which goes only with the
        // unprepare call below.
        EXPECT_EQ(b.hdr[i].dwFlags, WHDR_DONE | WHDR_PREPARED);
        EXPECT_TRUE(std::equal(b.data[i].begin(), b.data[i].end(), ramp.begin() + 512 * i));
    }
    EXPECT_EQ(in.drv.DroppedSamples(in.h), 512u);
    EXPECT_EQ(in.drv.waveInUnprepareHeader(in.h, &b.hdr[0], kHdr), 0u);
    EXPECT_EQ(b.hdr[0].dwFlags, WHDR_DONE);
    EXPECT_EQ(in.drv.waveInClose(in.h), MMSYSERR_NOERROR);
}

TEST(SimWave, InputResetHandsBackEveryBufferAndCloseWaitsForThem) {
    StepIn in;
    in.Open();
    Buffers b(3);
    for (auto& w : b.hdr) in.Add(w);
    EXPECT_EQ(in.drv.waveInUnprepareHeader(in.h, &b.hdr[0], kHdr), WAVERR_STILLPLAYING);
    ASSERT_EQ(in.drv.waveInStart(in.h), 0u);
    // 100 samples don't fill a 512-sample buffer, so there is no callback yet. Nothing was fed,
    // but the samples still count as recorded, which gives the 200 bytes seen after the stop.
    in.drv.Step(100, 0);
    EXPECT_EQ(in.log.Count(), 0u);

    // Stop hands back only the buffer being filled, with what it holds.
    ASSERT_EQ(in.drv.waveInStop(in.h), 0u);
    ASSERT_EQ(in.log.Count(), 1u);
    EXPECT_EQ(b.hdr[0].dwBytesRecorded, 200u);
    // This close both refuses and empties the queue, which is why the second close below succeeds
    // without a reset in between.
    EXPECT_EQ(in.drv.waveInClose(in.h), WAVERR_STILLPLAYING);  // two still queued: handed back
    ASSERT_EQ(in.log.Headers(), (std::vector<WaveHeader*>{&b.hdr[0], &b.hdr[1], &b.hdr[2]}));
    EXPECT_EQ(b.hdr[1].dwBytesRecorded, 0u);
    EXPECT_EQ(b.hdr[2].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(in.drv.waveInClose(in.h), MMSYSERR_NOERROR);

    // Reset: the partial buffer comes back first, then the empty ones, before reset returns.
    StepIn in2;
    in2.Open();
    Buffers c(3);
    for (auto& w : c.hdr) in2.Add(w);
    ASSERT_EQ(in2.drv.waveInStart(in2.h), 0u);
    // 600 samples fill the first buffer and put 88 in the second, hence 1024 and 176 bytes after
    // the reset.
    in2.drv.Step(600, 0);
    ASSERT_EQ(in2.drv.waveInReset(in2.h), 0u);
    ASSERT_EQ(in2.log.Headers(), (std::vector<WaveHeader*>{&c.hdr[0], &c.hdr[1], &c.hdr[2]}));
    EXPECT_EQ(c.hdr[0].dwBytesRecorded, 1024u);
    EXPECT_EQ(c.hdr[1].dwBytesRecorded, 176u);
    EXPECT_EQ(c.hdr[2].dwBytesRecorded, 0u);
    in2.drv.Step(512, 0);  // a reset input captures nothing until started again
    EXPECT_EQ(in2.log.Count(), 3u);
    EXPECT_EQ(in2.drv.waveInClose(in2.h), MMSYSERR_NOERROR);
}

TEST(SimWave, InjectedFailuresAndPartialBufferOnReset) {
    StepIn in;
    in.Open();
    Buffers b(3);
    // The last two numbers mean one failure after one call let through: the first prepare
    // succeeds, the second fails and the third succeeds again.
    in.drv.FailNext(WaveDir::In, WaveOp::Prepare, 1, 1);
    EXPECT_EQ(in.drv.waveInPrepareHeader(in.h, &b.hdr[0], kHdr), 0u);
    EXPECT_EQ(in.drv.waveInPrepareHeader(in.h, &b.hdr[1], kHdr), MMSYSERR_NOMEM);
    EXPECT_EQ(b.hdr[1].dwFlags, 0u);
    EXPECT_EQ(in.drv.waveInAddBuffer(in.h, &b.hdr[1], kHdr), WAVERR_UNPREPARED);
    EXPECT_EQ(in.drv.waveInPrepareHeader(in.h, &b.hdr[1], kHdr), 0u);

    in.drv.FailNext(WaveDir::In, WaveOp::Queue, 1, 0, MMSYSERR_ERROR);
    EXPECT_EQ(in.drv.waveInAddBuffer(in.h, &b.hdr[0], kHdr), MMSYSERR_ERROR);
    // A refused add must leave the header out of the queue, or the retry on the next line could
    // not be accepted.
    EXPECT_EQ(b.hdr[0].dwFlags & WHDR_INQUEUE, 0u);
    EXPECT_EQ(in.drv.waveInAddBuffer(in.h, &b.hdr[0], kHdr), 0u);
    EXPECT_EQ(in.drv.waveInAddBuffer(in.h, &b.hdr[1], kHdr), 0u);

    in.drv.FailNext(WaveDir::In, WaveOp::Start, 1);
    EXPECT_NE(in.drv.waveInStart(in.h), 0u);
    EXPECT_EQ(in.drv.waveInStart(in.h), 0u);

    in.drv.FeedInput(Ramp(100, 7));
    // No Step is made here: the reset itself puts 100 fed samples into the first queued buffer,
    // making 200 bytes that begin with the ramp's 7. The second buffer comes back empty.
    in.drv.PartialOnReset(100);
    ASSERT_EQ(in.drv.waveInReset(in.h), 0u);
    ASSERT_EQ(in.log.Count(), 2u);
    EXPECT_EQ(b.hdr[0].dwBytesRecorded, 200u);
    EXPECT_EQ(b.data[0][0], 7);
    EXPECT_EQ(b.hdr[1].dwBytesRecorded, 0u);
    EXPECT_EQ(in.drv.waveInClose(in.h), MMSYSERR_NOERROR);
}

TEST(SimWave, OutputPlaysInOrderAndFillsGapsWithCountedSilence) {
    StepOut out;
    out.Open();
    out.drv.Step(0, 300);  // idle silence before anything was written is not recorded
    EXPECT_TRUE(out.drv.Output().empty());

    Buffers b(3);
    const auto ramp = Ramp(1024);
    std::copy_n(ramp.begin(), 512, b.data[0].begin());
    std::copy_n(ramp.begin() + 512, 512, b.data[1].begin());
    out.Write(b.hdr[0]);
    out.drv.Step(0, 700);  // 512 played, then a 188-sample gap
    EXPECT_EQ(out.drv.Underruns(out.h), 1u);
    EXPECT_EQ(out.drv.UnderrunSamples(out.h), 188u);
    out.Write(b.hdr[1]);
    out.drv.Step(0, 512);  // the next buffer starts at once, mid-tick
    ASSERT_EQ(out.log.Headers(), (std::vector<WaveHeader*>{&b.hdr[0], &b.hdr[1]}));
    EXPECT_EQ(out.log.calls[0].first, WOM_DONE);
    EXPECT_EQ(b.hdr[1].dwFlags, WHDR_DONE | WHDR_PREPARED);

    const auto played = out.drv.TakeOutput();
    // 512 samples played, 188 of silence and 512 more make 1212, so the second buffer starts at
    // index 700.
    ASSERT_EQ(played.size(), 1212u);
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.begin() + 512, played.begin()));
    EXPECT_TRUE(
        std::all_of(played.begin() + 512, played.begin() + 700, [](int16_t s) { return s == 0; }));
    EXPECT_TRUE(std::equal(ramp.begin() + 512, ramp.end(), played.begin() + 700));
    // The second buffer ended exactly with its step, so the gap total has not grown.
    EXPECT_EQ(out.drv.UnderrunSamples(out.h), 188u);

    // A buffer of no samples (muted) comes back at once, and the silence after it is no gap.
    b.hdr[2].dwBufferLength = 0;
    out.Write(b.hdr[2]);
    out.drv.Step(0, 512);
    EXPECT_EQ(out.log.Count(), 3u);
    EXPECT_EQ(out.drv.Underruns(out.h), 1u);
    EXPECT_EQ(out.drv.UnderrunSamples(out.h), 188u);
    EXPECT_EQ(out.drv.waveOutClose(out.h), MMSYSERR_NOERROR);
}

TEST(SimWave, OutputPauseResetAndClose) {
    StepOut out;
    out.Open();
    Buffers b(4);
    for (int i = 0; i < 3; ++i) {
        // Each buffer gets its own value, none of them 55, which the last part of this test
        // counts.
        b.data[i].fill(static_cast<int16_t>(100 + i));
        out.Write(b.hdr[i]);
    }
    // Half of the first buffer, so all three are still out when the pause comes.
    out.drv.Step(0, 256);
    ASSERT_EQ(out.drv.waveOutPause(out.h), 0u);
    out.drv.Step(0, 1024);  // paused: nothing comes back, no gap is counted
    EXPECT_EQ(out.log.Count(), 0u);
    EXPECT_EQ(out.drv.Underruns(out.h), 0u);
    EXPECT_EQ(out.drv.waveOutClose(out.h), WAVERR_STILLPLAYING);  // hands all three back
    EXPECT_EQ(out.log.Count(), 3u);
    ASSERT_EQ(out.drv.waveOutRestart(out.h), 0u);

    // Answering "still playing" left the device open; a reset one plays later writes.
    StepOut out2;
    out2.Open();
    // Reuses headers that were handed back by the first device but not unprepared, so prepare has
    // to accept them again.
    for (int i = 0; i < 3; ++i) out2.Write(b.hdr[i]);
    out2.drv.Step(0, 100);
    ASSERT_EQ(out2.drv.waveOutReset(out2.h), 0u);
    EXPECT_EQ(out2.log.Headers(), (std::vector<WaveHeader*>{&b.hdr[0], &b.hdr[1], &b.hdr[2]}));
    out2.drv.TakeOutput();
    b.data[3].fill(55);
    out2.Write(b.hdr[3]);  // a reset output plays what is written afterwards
    out2.drv.Step(0, 512);
    EXPECT_EQ(out2.log.Count(), 4u);
    const auto played = out2.drv.TakeOutput();
    EXPECT_EQ(std::count(played.begin(), played.end(), 55), 512);
    EXPECT_EQ(out2.drv.waveOutClose(out2.h), MMSYSERR_NOERROR);
    EXPECT_EQ(out.drv.waveOutClose(out.h), MMSYSERR_NOERROR);
}

TEST(SimWave, TimedInputFromFile) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "tessaly_simwave_input.wav").string();
    // Runs from -500 to 523, so negative samples are checked on the way through the file too.
    const auto ramp = Ramp(1024, -500);
    {
        // A RIFF file with an extra chunk before the data chunk.
        std::ofstream f(path, std::ios::binary);
        // Writes the value in the machine's own byte order, which is what RIFF expects on a
        // little-endian machine.
        auto le32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        f.write("RIFF", 4);
        // The RIFF size counts what follows it: 4 for "WAVE", 12 for the junk chunk with its
        // header, 8 for the data chunk's header and 2048 bytes of samples.
        le32(4 + 12 + 8 + 2048);
        f.write("WAVEjunk", 8);
        le32(4);
        f.write("abcd", 4);
        f.write("data", 4);
        le32(2048);
        f.write(reinterpret_cast<const char*>(ramp.data()), 2048);
    }
    CSimWaveDriver drv(SimWaveOptions{.dSpeed = 20});
    // The stream was closed at the end of its block, so the whole file is on disk before it is
    // read.
    ASSERT_TRUE(drv.FeedInputFile(path));
    // The samples must already be in memory, as the pending count after the removal shows. The
    // missing file also serves the failure check at the end of the test.
    std::filesystem::remove(path);
    EXPECT_EQ(drv.InputPending(), 1024u);
    CallbackLog log;
    HWAVEIN h{};
    WaveFormat fmt = Pcm(8000);
    ASSERT_EQ(drv.waveInOpen(&h, 0, &fmt, &CallbackLog::Proc, reinterpret_cast<uintptr_t>(&log),
                             CALLBACK_FUNCTION),
              0u);
    Buffers b(2);
    for (auto& w : b.hdr) {
        ASSERT_EQ(drv.waveInPrepareHeader(h, &w, kHdr), 0u);
        ASSERT_EQ(drv.waveInAddBuffer(h, &w, kHdr), 0u);
    }
    ASSERT_EQ(drv.waveInStart(h), 0u);
    // The clock runs by itself here, so the samples may be compared only once both buffers have
    // been reported back.
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_TRUE(std::equal(b.data[0].begin(), b.data[0].end(), ramp.begin()));
    EXPECT_TRUE(std::equal(b.data[1].begin(), b.data[1].end(), ramp.begin() + 512));
    ASSERT_EQ(drv.waveInReset(h), 0u);
    EXPECT_EQ(drv.waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_FALSE(drv.FeedInputFile(path));
}

// Three threads write to one output while its clock plays: every buffer comes back exactly once
// and each thread's buffers play in the order that thread wrote them.
TEST(SimWave, ThreeWritersShareOneOutput) {
    CSimWaveDriver drv(SimWaveOptions{.dSpeed = 200});
    CallbackLog log;
    HWAVEOUT h{};
    WaveFormat fmt = Pcm(8008);
    ASSERT_EQ(drv.waveOutOpen(&h, 0, &fmt, &CallbackLog::Proc, reinterpret_cast<uintptr_t>(&log),
                              CALLBACK_FUNCTION),
              0u);
    constexpr int kPerThread = 12;
    Buffers b(3 * kPerThread);
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                WaveHeader& w = b.hdr[t * kPerThread + i];
                // The value names the writer and its buffer: thread 2's buffer 5 is filled with
                // 3005, which decodes below to 3005 / 1000 - 1 = 2 and 3005 % 1000 = 5. No value
                // is 0, which leaves 0 to mean silence.
                b.data[t * kPerThread + i].fill(static_cast<int16_t>(1000 * (t + 1) + i));
                ASSERT_EQ(drv.waveOutPrepareHeader(h, &w, kHdr), 0u);
                ASSERT_EQ(drv.waveOutWrite(h, &w, kHdr), 0u);
                // The short pause gives the other threads room to get their writes in between.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (auto& t : writers) t.join();
    ASSERT_TRUE(log.WaitFor(3 * kPerThread));
    auto headers = log.Headers();
    std::sort(headers.begin(), headers.end());
    // After sorting, a header returned twice would sit next to itself, and unique would then stop
    // short of the end. The size check below adds that no extra callback came, which WaitFor would
    // let pass.
    EXPECT_EQ(std::unique(headers.begin(), headers.end()), headers.end());
    EXPECT_EQ(headers.size(), static_cast<std::size_t>(3 * kPerThread));

    ASSERT_EQ(drv.waveOutReset(h), 0u);
    EXPECT_EQ(drv.waveOutClose(h), MMSYSERR_NOERROR);
    const auto played = drv.Output();
    std::array<int, 3> last{-1, -1, -1};
    for (std::size_t i = 0; i < played.size(); i += 1) {
        if (played[i] == 0) continue;
        const int t = played[i] / 1000 - 1, n = played[i] % 1000;
        ASSERT_TRUE(t >= 0 && t < 3);
        // Equal numbers are allowed because a buffer yields 512 samples of the same value; only a
        // step back to an earlier buffer of the same thread fails.
        EXPECT_GE(n, last[t]);
        last[t] = n;
    }
    EXPECT_EQ(last, (std::array<int, 3>{kPerThread - 1, kPerThread - 1, kPerThread - 1}));
}

// A device whose clock hardly moves still gives every buffer back on reset, and closes.
TEST(SimWave, StalledDeviceNeverHoldsUpResetOrClose) {
    CSimWaveDriver drv(SimWaveOptions{.dSpeed = 1e-6});
    CallbackLog log;
    HWAVEIN hi{};
    HWAVEOUT ho{};
    WaveFormat in = Pcm(8000), out = Pcm(8008);
    const auto inst = reinterpret_cast<uintptr_t>(&log);
    ASSERT_EQ(drv.waveInOpen(&hi, 0, &in, &CallbackLog::Proc, inst, CALLBACK_FUNCTION), 0u);
    ASSERT_EQ(drv.waveOutOpen(&ho, 0, &out, &CallbackLog::Proc, inst, CALLBACK_FUNCTION), 0u);
    // Both devices share this set and the log: headers 0 and 1 go to the input, 2 and 3 to the
    // output.
    Buffers b(4);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(drv.waveInPrepareHeader(hi, &b.hdr[i], kHdr), 0u);
        ASSERT_EQ(drv.waveInAddBuffer(hi, &b.hdr[i], kHdr), 0u);
        ASSERT_EQ(drv.waveOutPrepareHeader(ho, &b.hdr[2 + i], kHdr), 0u);
        ASSERT_EQ(drv.waveOutWrite(ho, &b.hdr[2 + i], kHdr), 0u);
    }
    ASSERT_EQ(drv.waveInStart(hi), 0u);
    EXPECT_EQ(drv.waveInClose(hi), WAVERR_STILLPLAYING);
    // The clock's first tick may or may not have filled input buffers by now: either way, after
    // both resets every buffer has come back exactly once.
    EXPECT_EQ(drv.waveInReset(hi), 0u);
    EXPECT_EQ(drv.waveOutReset(ho), 0u);
    // Sorted because the order of callbacks between the two devices is not what is tested.
    // Comparing the whole lists catches a missing header as well as one returned twice, for
    // instance by both the refused close and the reset.
    auto returned = log.Headers();
    std::sort(returned.begin(), returned.end());
    std::vector<WaveHeader*> all{&b.hdr[0], &b.hdr[1], &b.hdr[2], &b.hdr[3]};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(returned, all);
    EXPECT_EQ(drv.waveInClose(hi), MMSYSERR_NOERROR);
    EXPECT_EQ(drv.waveOutClose(ho), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace tessaly
