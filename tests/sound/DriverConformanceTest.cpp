// What every wave driver promises the engine, case by case, through the simulated card, the
// sound server's own protocol and PortAudio on ALSA (the last two on the private server of the
// test command, on a null sink of their own and its monitor; they skip without the server).
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/sound/PortAudioWave.h"
#include "platform/sound/PulseWave.h"
#include "platform/sound/SimWave.h"
#include "support/LoadedSink.h"
#include "support/PulsePipes.h"

namespace tessaly {
namespace {

constexpr uint32_t kHdr = sizeof(WaveHeader);
constexpr uint32_t kBlock = 512;  // samples a buffer
constexpr WaveFormat kIn{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
constexpr WaveFormat kOut{WAVE_FORMAT_PCM, 1, 8008, 16016, 2, 16, 0};

// Has the server end every playback stream on sink name, as when it gives a stream up.
void KillStreamsOn(const std::string& name) {
    struct Job {
        pa_mainloop* loop = pa_mainloop_new();
        pa_context* context = nullptr;
        uint32_t sink = PA_INVALID_INDEX;
        int pending = 0;
    } job;
    job.context = pa_context_new(pa_mainloop_get_api(job.loop), "tessaly test");
    pa_context_connect(job.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    const auto run = [&](auto done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            pa_mainloop_iterate(job.loop, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const auto drop = [](pa_operation* op) {
        if (op != nullptr) pa_operation_unref(op);
    };
    run([&] { return pa_context_get_state(job.context) == PA_CONTEXT_READY; });
    job.pending = 1;
    drop(pa_context_get_sink_info_by_name(
        job.context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* j = static_cast<Job*>(data);
            if (eol != 0) {
                j->pending = 0;
            } else {
                j->sink = info->index;
            }
        },
        &job));
    run([&] { return job.pending == 0; });
    job.pending = 1;
    drop(pa_context_get_sink_input_info_list(
        job.context,
        [](pa_context* c, const pa_sink_input_info* info, int eol, void* data) {
            auto* j = static_cast<Job*>(data);
            if (eol != 0) {
                --j->pending;
            } else if (info->sink == j->sink) {
                ++j->pending;
                pa_operation_unref(pa_context_kill_sink_input(
                    c, info->index,
                    [](pa_context*, int, void* d) { --static_cast<Job*>(d)->pending; }, data));
            }
        },
        &job));
    run([&] { return job.pending == 0; });
    pa_context_disconnect(job.context);
    pa_context_unref(job.context);
    pa_mainloop_free(job.loop);
}

// Every buffer handed back, in the order of the callbacks.
struct Returned {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<WaveHeader*> headers;

    static void Proc(uint32_t, uint32_t, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* self = reinterpret_cast<Returned*>(instance);
        {
            std::lock_guard guard(self->lock);
            self->headers.push_back(reinterpret_cast<WaveHeader*>(p1));
        }
        self->wake.notify_all();
    }
    std::size_t Count() {
        std::lock_guard guard(lock);
        return headers.size();
    }
    bool WaitFor(std::size_t n, int ms = 5000) {
        std::unique_lock guard(lock);
        return wake.wait_for(guard, std::chrono::milliseconds(ms),
                             [&] { return headers.size() >= n; });
    }
};

// n buffers of kBlock samples, buffer i holding the value i + 1 throughout.
struct Buffers {
    std::vector<std::array<int16_t, kBlock>> data;
    std::vector<WaveHeader> hdr;
    explicit Buffers(std::size_t n) : data(n), hdr(n) {
        for (std::size_t i = 0; i < n; ++i) {
            data[i].fill(static_cast<int16_t>(i + 1));
            hdr[i].lpData = reinterpret_cast<char*>(data[i].data());
            hdr[i].dwBufferLength = kBlock * 2;
        }
    }
};

// One driver under test with an input and an output device of its own.
class DriverConformance : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (GetParam() == "sim") {
            m_driver = std::make_unique<CSimWaveDriver>();
            return;
        }
        if (!test::CPulsePipes::Available()) GTEST_SKIP() << "no private sound server";
        m_sink = std::make_unique<test::CLoadedSink>("tessaly_conf_" + GetParam(),
                                                     "Conformance_" + GetParam());
        ASSERT_TRUE(m_sink->Ok());
        std::unique_ptr<CListedWaveDriver> listed;
        if (GetParam() == "pulse") {
            listed = std::make_unique<CPulseWaveDriver>();
        } else {
            listed = std::make_unique<CPortAudioWaveDriver>();
        }
        m_nIn = IndexOf(listed->Inputs(), "Monitor of Conformance_" + GetParam());
        m_nOut = IndexOf(listed->Outputs(), "Conformance_" + GetParam());
        ASSERT_GE(m_nIn, 1u);
        ASSERT_GE(m_nOut, 1u);
        m_driver = std::move(listed);
    }

    static uint32_t IndexOf(const std::vector<WaveDeviceEntry>& list, const std::string& name) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].strName == name) return static_cast<uint32_t>(i);
        }
        return 0;
    }

    HWAVEOUT OpenOut(Returned& r) {
        HWAVEOUT h{};
        EXPECT_EQ(m_driver->waveOutOpen(&h, m_nOut, &kOut, &Returned::Proc,
                                        reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION),
                  0u)
            << m_driver->LastErrorDetail();
        return h;
    }
    HWAVEIN OpenIn(Returned& r) {
        HWAVEIN h{};
        EXPECT_EQ(m_driver->waveInOpen(&h, m_nIn, &kIn, &Returned::Proc,
                                       reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION),
                  0u)
            << m_driver->LastErrorDetail();
        return h;
    }
    void Write(HWAVEOUT h, WaveHeader& hdr) {
        ASSERT_EQ(m_driver->waveOutPrepareHeader(h, &hdr, kHdr), 0u);
        ASSERT_EQ(m_driver->waveOutWrite(h, &hdr, kHdr), 0u);
    }
    void Add(HWAVEIN h, WaveHeader& hdr) {
        ASSERT_EQ(m_driver->waveInPrepareHeader(h, &hdr, kHdr), 0u);
        ASSERT_EQ(m_driver->waveInAddBuffer(h, &hdr, kHdr), 0u);
    }
    // Closes as the engine does: again while the device answers "still playing".
    template <class Handle>
    MMRESULT Close(Handle h) {
        for (int i = 0;; ++i) {
            MMRESULT r = 0;
            if constexpr (std::is_same_v<Handle, HWAVEIN>) {
                r = m_driver->waveInClose(h);
            } else {
                r = m_driver->waveOutClose(h);
            }
            if (r != WAVERR_STILLPLAYING || i == 50) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The output's stream is ended under it: the server kills it (a sink that goes is not
    // enough, the server moves its streams to another), or the simulated card dies.
    void LoseOutputDevice() {
        if (auto* sim = dynamic_cast<CSimWaveDriver*>(m_driver.get())) {
            sim->KillDevices(WaveDir::Out, true);
        } else {
            KillStreamsOn("tessaly_conf_" + GetParam());
        }
    }

    std::unique_ptr<IWaveDriver> m_driver;
    std::unique_ptr<test::CLoadedSink> m_sink;
    uint32_t m_nIn = 0;
    uint32_t m_nOut = 0;
};

INSTANTIATE_TEST_SUITE_P(Drivers, DriverConformance, ::testing::Values("sim", "pulse", "alsa"));

TEST_P(DriverConformance, OpenRefusesWhatItCannotOpenAndLeavesTheHandleNull) {
    Returned r;
    HWAVEIN hi{HWAVEIN{7}};
    EXPECT_EQ(m_driver->waveInOpen(&hi, 99, &kIn, &Returned::Proc, 0, CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(hi, HWAVEIN{});
    WaveFormat stereo = kOut;
    stereo.nChannels = 2;
    HWAVEOUT ho{HWAVEOUT{7}};
    EXPECT_EQ(m_driver->waveOutOpen(&ho, m_nOut, &stereo, &Returned::Proc, 0, CALLBACK_FUNCTION),
              WAVERR_BADFORMAT);
    EXPECT_EQ(ho, HWAVEOUT{});
    EXPECT_EQ(m_driver->waveOutWrite(HWAVEOUT{12345}, nullptr, kHdr), MMSYSERR_INVALHANDLE);
}

// Buffers come back in the order they were queued; a gap between them is silence, counted.
TEST_P(DriverConformance, BuffersComeBackInOrderAndAGapIsCounted) {
    Returned out, in;
    const HWAVEOUT ho = OpenOut(out);
    const HWAVEIN hi = OpenIn(in);
    ASSERT_NE(ho, HWAVEOUT{});
    ASSERT_NE(hi, HWAVEIN{});
    Buffers played(4), captured(4);
    for (WaveHeader& h : played.hdr) Write(ho, h);
    for (WaveHeader& h : captured.hdr) Add(hi, h);
    ASSERT_EQ(m_driver->waveInStart(hi), 0u);
    ASSERT_TRUE(out.WaitFor(4));
    ASSERT_TRUE(in.WaitFor(4));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out.headers[i], &played.hdr[i]);
        EXPECT_EQ(in.headers[i], &captured.hdr[i]);
        EXPECT_EQ(captured.hdr[i].dwBytesRecorded, kBlock * 2);
        EXPECT_TRUE(played.hdr[i].dwFlags & WHDR_DONE);
        EXPECT_FALSE(played.hdr[i].dwFlags & WHDR_INQUEUE);
    }
    // The queue ran dry after the fourth buffer; one more, later, ends the gap.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Buffers late(1);
    Write(ho, late.hdr[0]);
    ASSERT_TRUE(out.WaitFor(5));
    EXPECT_GE(m_driver->Underruns(ho), 1u);
    EXPECT_GT(m_driver->UnderrunSamples(ho), 0u);
    EXPECT_EQ(m_driver->waveInReset(hi), 0u);
    EXPECT_EQ(Close(hi), 0u);
    EXPECT_EQ(Close(ho), 0u);
}

// Reset hands every queued buffer back before it returns; close while playing answers "still
// playing" and hands them back, then closes; the output goes on playing after a reset.
TEST_P(DriverConformance, ResetAndCloseHandEveryBufferBack) {
    Returned out, in;
    const HWAVEOUT ho = OpenOut(out);
    const HWAVEIN hi = OpenIn(in);
    ASSERT_NE(ho, HWAVEOUT{});
    ASSERT_NE(hi, HWAVEIN{});
    Buffers played(8), captured(4);
    for (WaveHeader& h : played.hdr) Write(ho, h);
    for (WaveHeader& h : captured.hdr) Add(hi, h);
    ASSERT_EQ(m_driver->waveInStart(hi), 0u);
    EXPECT_EQ(m_driver->waveOutReset(ho), 0u);
    EXPECT_EQ(out.Count(), 8u);
    EXPECT_EQ(m_driver->waveInReset(hi), 0u);
    EXPECT_EQ(in.Count(), 4u);

    Buffers again(8);
    for (WaveHeader& h : again.hdr) Write(ho, h);
    ASSERT_TRUE(out.WaitFor(9));  // played after the reset
    EXPECT_EQ(m_driver->waveOutClose(ho), WAVERR_STILLPLAYING);
    ASSERT_TRUE(out.WaitFor(16, 2000));
    EXPECT_EQ(Close(ho), 0u);
    EXPECT_EQ(Close(hi), 0u);
}

// A device that goes away while playing fails for good; its buffers still come home.
TEST_P(DriverConformance, ALostDeviceFailsAndStillHandsItsBuffersBack) {
    Returned out;
    const HWAVEOUT ho = OpenOut(out);
    ASSERT_NE(ho, HWAVEOUT{});
    Buffers played(16);  // about a second
    for (WaveHeader& h : played.hdr) Write(ho, h);
    ASSERT_TRUE(out.WaitFor(1));
    LoseOutputDevice();
    std::string detail;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!m_driver->DeviceFailed(ho, &detail) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(m_driver->DeviceFailed(ho));
    (void)m_driver->waveOutReset(ho);  // it may not start again: the buffers come back all the same
    EXPECT_EQ(Close(ho), 0u);
    EXPECT_EQ(out.Count(), 16u);
}

}  // namespace
}  // namespace tessaly
