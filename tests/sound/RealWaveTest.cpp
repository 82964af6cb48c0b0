// The real sound devices: the device list, and audio through a real sound server (the private
// PulseAudio the test command starts; these tests skip without it), through both drivers: the
// server's own protocol and PortAudio on ALSA.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/PortAudioWave.h"
#include "platform/sound/PulseDevices.h"
#include "platform/sound/PulseWave.h"
#include "platform/sound/WaveDeviceList.h"
#include "support/LoadedSink.h"
#include "support/PulsePipes.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

constexpr uint32_t kHdr = sizeof(WaveHeader);

TEST(WaveDeviceList, DefaultFirstThenOneConvertingEntryPerCardAtMostFive) {
    const std::vector<SoundCardInfo> cards = {
        {0, "HDA Intel PCH", 0, 0},   {1, "USB Audio CODEC", 0, 0},
        {2, "HDMI", -1, 3},  // plays only
        {3, "USB Audio CODEC", 0, 0}, {4, "A card with a very long name that goes on", 2, 1},
        {5, "Sixth", 0, 0},
    };
    const auto in = BuildWaveDeviceList(true, 7, cards);
    ASSERT_EQ(in.size(), 5u);
    EXPECT_EQ(in[0].strName, kDefaultDeviceName);
    EXPECT_EQ(in[0].nPaDevice, 7);
    EXPECT_EQ(in[1].strName, "HDA Intel PCH");
    EXPECT_EQ(in[1].strAlsaName, "plughw:0,0");
    EXPECT_EQ(in[1].nPaDevice, -1);
    EXPECT_EQ(in[2].strName, "USB Audio CODEC");
    EXPECT_EQ(in[3].strName, "USB Audio CODEC #2");
    EXPECT_EQ(in[3].strAlsaName, "plughw:3,0");
    EXPECT_EQ(in[4].strName,
              std::string("A card with a very long name that goes on").substr(0, 31));
    EXPECT_EQ(in[4].strAlsaName, "plughw:4,2");

    const auto out = BuildWaveDeviceList(false, -1, cards);  // no default device: cards only
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].strName, "HDA Intel PCH");
    EXPECT_EQ(out[2].strAlsaName, "plughw:2,3");

    EXPECT_TRUE(BuildWaveDeviceList(true, -1, {}).empty());
}

// The server's devices: the default first, then hardware, the rest, monitors; five at most.
TEST(WaveDeviceList, ServerDevicesDefaultFirstThenHardwareThenTheRest) {
    const std::vector<ServerDeviceInfo> sources = {
        {"pipesrc", "Pipe source", false, false},
        {"alsa_output.pci.analog-stereo.monitor", "Monitor of Built-in Audio", false, true},
        {"alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo", true, false},
        {"alsa_input.usb-Burr-Brown_USB_Audio_CODEC-00.mono", "USB Audio CODEC Analog Mono", true,
         false},
        {"bad name", "Has a space", false, false},
        {"vac.monitor", "Monitor of Virtual Cable", false, true},
        {"vac2", "Virtual cable with a description longer than the list", false, false},
    };
    const auto in = BuildServerDeviceList(0, sources);
    std::vector<std::string> names;
    for (const auto& e : in) names.push_back(e.strName);
    EXPECT_EQ(names, (std::vector<std::string>{kDefaultDeviceName, "Built-in Audio Analog Stereo",
                                               "USB Audio CODEC Analog Mono", "Pipe source",
                                               "Virtual cable with a descriptio"}));
    EXPECT_EQ(in[0].nPaDevice, 0);
    EXPECT_EQ(in[2].nPaDevice, -1);
    EXPECT_EQ(in[2].strAlsaName, "pulse:DEVICE=alsa_input.usb-Burr-Brown_USB_Audio_CODEC-00.mono");

    // Two of the same description are told apart; without a default the devices come first.
    const auto out = BuildServerDeviceList(-1, {{"a", "USB Audio CODEC", true, false},
                                                {"b", "USB Audio CODEC", true, false},
                                                {"c", "", false, false}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].strName, "USB Audio CODEC");
    EXPECT_EQ(out[1].strName, "USB Audio CODEC #2");
    EXPECT_EQ(out[2].strName, "c");
}

// The real drivers, by the name of their sound path.
std::unique_ptr<CListedWaveDriver> MakeRealDriver(const std::string& path) {
    if (path == "pulse") return std::make_unique<CPulseWaveDriver>();
    return std::make_unique<CPortAudioWaveDriver>();
}

// The text a driver's failures begin with.
std::string DetailPrefix(const std::string& path) {
    return path == "pulse" ? "PulseAudio: " : "PortAudio: ";
}

class RealWave : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (!test::CPulsePipes::Available()) GTEST_SKIP() << "no private sound server";
        m_driver = MakeRealDriver(GetParam());
    }
    CListedWaveDriver& Driver() { return *m_driver; }

  private:
    std::unique_ptr<CListedWaveDriver> m_driver;
};

INSTANTIATE_TEST_SUITE_P(Paths, RealWave, ::testing::Values("pulse", "alsa"));

// Buffers travel as in the engine: captured ones are written to the output, played ones go back
// to the input.
struct Loop {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<WaveHeader*> captured, played;

    static void Proc(uint32_t, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* self = reinterpret_cast<Loop*>(instance);
        {
            std::lock_guard guard(self->lock);
            (msg == WIM_DATA ? self->captured : self->played)
                .push_back(reinterpret_cast<WaveHeader*>(p1));
        }
        self->wake.notify_one();
    }
};

// Closes a device as the engine does: again after 100 ms while it answers "still playing".
template <class Close>
MMRESULT CloseRetrying(Close close) {
    MMRESULT r = close();
    for (int i = 0; i < 50 && r == WAVERR_STILLPLAYING; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r = close();
    }
    return r;
}

// A tone looped through an open input and output of a driver: eight 512-sample buffers played
// again and again, eight capture buffers handed back again, and what came back kept in heard.
class CToneLoop {
  public:
    explicit CToneLoop(IWaveDriver& drv) : m_drv(drv) {}
    CToneLoop(const CToneLoop&) = delete;
    CToneLoop& operator=(const CToneLoop&) = delete;

    /// Opens input in and output out, queues the buffers and starts capturing.
    void Open(int in, int out) {
        const auto inst = reinterpret_cast<uintptr_t>(&m_loop);
        WaveFormat inFormat{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        WaveFormat outFormat{WAVE_FORMAT_PCM, 1, 8008, 16016, 2, 16, 0};
        ASSERT_EQ(m_drv.waveInOpen(&m_hi, static_cast<uint32_t>(in), &inFormat, &Loop::Proc, inst,
                                   CALLBACK_FUNCTION),
                  0u)
            << m_drv.LastErrorDetail();
        ASSERT_EQ(m_drv.waveOutOpen(&m_ho, static_cast<uint32_t>(out), &outFormat, &Loop::Proc,
                                    inst, CALLBACK_FUNCTION),
                  0u)
            << m_drv.LastErrorDetail();
        // 1001 Hz at 8008 Hz is 512 whole cycles in the eight buffers, so playing them again
        // and again keeps the tone's phase: a jump at each replay would cancel it in the
        // measurement.
        const std::vector<int16_t> tone = test::MakeTone(1001, 8000, 512 * 8, 8008);
        for (std::size_t i = 0; i < 8; ++i) {
            std::copy_n(tone.begin() + static_cast<std::ptrdiff_t>(i * 512), 512,
                        m_playData[i].begin());
            m_playHdr[i].lpData = reinterpret_cast<char*>(m_playData[i].data());
            m_playHdr[i].dwBufferLength = 1024;
            ASSERT_EQ(m_drv.waveOutPrepareHeader(m_ho, &m_playHdr[i], kHdr), 0u);
            ASSERT_EQ(m_drv.waveOutWrite(m_ho, &m_playHdr[i], kHdr), 0u);
            m_recHdr[i].lpData = reinterpret_cast<char*>(m_recData[i].data());
            m_recHdr[i].dwBufferLength = 1024;
            ASSERT_EQ(m_drv.waveInPrepareHeader(m_hi, &m_recHdr[i], kHdr), 0u);
            ASSERT_EQ(m_drv.waveInAddBuffer(m_hi, &m_recHdr[i], kHdr), 0u);
        }
        ASSERT_EQ(m_drv.waveInStart(m_hi), 0u);
    }

    /// Keeps the tone playing and collects what comes back, for ms or until heard holds want
    /// samples.
    void Run(int ms, std::size_t want) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until && heard.size() < want) {
            std::unique_lock guard(m_loop.lock);
            m_loop.wake.wait_for(guard, std::chrono::milliseconds(50));
            std::deque<WaveHeader*> captured, played;
            captured.swap(m_loop.captured);
            played.swap(m_loop.played);
            guard.unlock();
            for (WaveHeader* h : captured) {
                ASSERT_EQ(m_drv.waveInUnprepareHeader(m_hi, h, kHdr), 0u);
                const auto* samples = reinterpret_cast<const int16_t*>(h->lpData);
                heard.insert(heard.end(), samples, samples + h->dwBytesRecorded / 2);
                h->dwBufferLength = 1024;
                ASSERT_EQ(m_drv.waveInPrepareHeader(m_hi, h, kHdr), 0u);
                ASSERT_EQ(m_drv.waveInAddBuffer(m_hi, h, kHdr), 0u);
            }
            for (WaveHeader* h : played) {
                ASSERT_EQ(m_drv.waveOutUnprepareHeader(m_ho, h, kHdr), 0u);
                ASSERT_EQ(m_drv.waveOutPrepareHeader(m_ho, h, kHdr), 0u);
                ASSERT_EQ(m_drv.waveOutWrite(m_ho, h, kHdr), 0u);
            }
        }
    }

    /// The level of the tone in the last half second heard (0 before that much came back).
    double ToneLevel() const {
        if (heard.size() < 4000) return 0.0;
        return test::ToneLevel(std::vector<int16_t>(heard.end() - 4000, heard.end()), 1001.0);
    }

    /// Neither device failed; both reset and close.
    void Close() {
        std::string failure;
        EXPECT_FALSE(m_drv.DeviceFailed(m_ho, &failure)) << failure;
        EXPECT_FALSE(m_drv.DeviceFailed(m_hi, &failure)) << failure;
        EXPECT_EQ(m_drv.waveInReset(m_hi), 0u);
        EXPECT_EQ(m_drv.waveOutReset(m_ho), 0u) << m_drv.LastErrorDetail();
        EXPECT_EQ(CloseRetrying([&] { return m_drv.waveInClose(m_hi); }), 0u);
        EXPECT_EQ(CloseRetrying([&] { return m_drv.waveOutClose(m_ho); }), 0u);
    }

    std::vector<int16_t> heard;

  private:
    IWaveDriver& m_drv;
    Loop m_loop;
    HWAVEIN m_hi{};
    HWAVEOUT m_ho{};
    std::array<std::array<int16_t, 512>, 8> m_playData{}, m_recData{};
    std::array<WaveHeader, 8> m_playHdr{}, m_recHdr{};
};

TEST_P(RealWave, SystemDefaultCarriesAToneAt8008Hz) {
    test::CPulsePipes pipes;
    ASSERT_TRUE(pipes.Ok());
    pipes.Feed(test::MakeTone(1000, 8000, 8000));
    pipes.SetRepeat(true);

    IWaveDriver& drv = Driver();
    ASSERT_GE(drv.waveInGetNumDevs(), 1u);
    ASSERT_GE(drv.waveOutGetNumDevs(), 1u);
    WaveCaps caps;
    ASSERT_EQ(drv.waveInGetDevCaps(0, &caps), 0u);
    EXPECT_STREQ(caps.szPname, kDefaultDeviceName);

    WaveFormat in{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    WaveFormat out{WAVE_FORMAT_PCM, 1, 8008, 16016, 2, 16, 0};
    Loop loop;
    const auto inst = reinterpret_cast<uintptr_t>(&loop);
    HWAVEIN hi{};
    HWAVEOUT ho{};
    ASSERT_EQ(drv.waveInOpen(&hi, 0, &in, &Loop::Proc, inst, CALLBACK_FUNCTION), 0u)
        << drv.LastErrorDetail();
    ASSERT_EQ(drv.waveOutOpen(&ho, 0, &out, &Loop::Proc, inst, CALLBACK_FUNCTION), 0u)
        << drv.LastErrorDetail();

    std::vector<std::array<int16_t, 512>> data(10);
    std::vector<WaveHeader> hdr(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        hdr[i].lpData = reinterpret_cast<char*>(data[i].data());
        hdr[i].dwBufferLength = 1024;
        ASSERT_EQ(drv.waveInPrepareHeader(hi, &hdr[i], kHdr), 0u);
        ASSERT_EQ(drv.waveInAddBuffer(hi, &hdr[i], kHdr), 0u);
    }
    ASSERT_EQ(drv.waveInStart(hi), 0u);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    std::size_t partial = 0, blocks = 0;
    std::vector<int16_t> heard;
    pipes.DiscardSink();
    while (std::chrono::steady_clock::now() < until) {
        std::unique_lock guard(loop.lock);
        loop.wake.wait_for(guard, std::chrono::milliseconds(50));
        std::deque<WaveHeader*> captured, played;
        captured.swap(loop.captured);
        played.swap(loop.played);
        guard.unlock();
        for (WaveHeader* h : captured) {
            ASSERT_EQ(drv.waveInUnprepareHeader(hi, h, kHdr), 0u);
            if (h->dwBytesRecorded != h->dwBufferLength) ++partial;
            ++blocks;
            ASSERT_EQ(drv.waveOutPrepareHeader(ho, h, kHdr), 0u);
            ASSERT_EQ(drv.waveOutWrite(ho, h, kHdr), 0u);
        }
        for (WaveHeader* h : played) {
            ASSERT_EQ(drv.waveOutUnprepareHeader(ho, h, kHdr), 0u);
            h->dwBufferLength = 1024;
            ASSERT_EQ(drv.waveInPrepareHeader(hi, h, kHdr), 0u);
            ASSERT_EQ(drv.waveInAddBuffer(hi, h, kHdr), 0u);
        }
    }
    heard = pipes.TakeSink();
    const uint64_t underruns = drv.Underruns(ho), gapSamples = drv.UnderrunSamples(ho);
    const uint64_t dropped = drv.DroppedSamples(hi);

    EXPECT_EQ(drv.waveInReset(hi), 0u);
    EXPECT_EQ(drv.waveOutReset(ho), 0u);
    EXPECT_EQ(CloseRetrying([&] { return drv.waveInClose(hi); }), 0u);
    EXPECT_EQ(CloseRetrying([&] { return drv.waveOutClose(ho); }), 0u);

    EXPECT_EQ(partial, 0u);
    EXPECT_GT(blocks, 60u);  // about 94 in 6 s
    ASSERT_GT(heard.size(), 24000u);
    const std::vector<int16_t> tail(heard.end() - 16000, heard.end());
    const double f = test::PeakFrequency(tail);
    EXPECT_NEAR(f, 1001.0, 0.3);  // played at 8008 Hz what was captured at 8000 Hz
    EXPECT_GT(test::ToneLevel(tail, f), 4000.0);
    std::printf(
        "tone out %.2f Hz; %zu blocks; output gaps %llu (%llu silence samples); "
        "input dropped %llu samples\n",
        f, blocks, static_cast<unsigned long long>(underruns),
        static_cast<unsigned long long>(gapSamples), static_cast<unsigned long long>(dropped));
    RecordProperty("output_gaps", static_cast<int>(underruns));
    RecordProperty("output_gap_samples", static_cast<int>(gapSamples));
}

// Looking for devices prints nothing: with no JACK server and no sound card here, the JACK
// library's and ALSA's probe messages would otherwise fill standard error at every start.
TEST(PortAudioWave, LookingForDevicesPrintsNothing) {
    char path[] = "/tmp/tessaly-stderr.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    { CPortAudioWaveDriver driver; }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string printed;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    unlink(path);
    for (const char* word : {"jack", "Jack", "JACK", "ALSA lib"})
        EXPECT_EQ(printed.find(word), std::string::npos) << printed;
}

// Looking for devices loads no AC-3 surround encoder (its codec library, about 14 MB, never
// unloads while PortAudio is in use) and leaves the process's ALSA configuration with every PCM
// entry it had.
TEST(PortAudioWave, LookingForDevicesSkipsTheSurroundEncoderAndKeepsTheConfiguration) {
    const auto pcmNames = [] {
        std::vector<std::string> names;
        snd_config_t* pcms = nullptr;
        if (snd_config_update() < 0 || snd_config_search(snd_config, "pcm", &pcms) != 0) {
            return names;
        }
        snd_config_iterator_t i = nullptr, next = nullptr;
        snd_config_for_each(i, next, pcms) {
            const char* id = nullptr;
            if (snd_config_get_id(snd_config_iterator_entry(i), &id) == 0) names.emplace_back(id);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = pcmNames();
    CPortAudioWaveDriver driver;
    EXPECT_EQ(pcmNames(), before);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        EXPECT_EQ(line.find("pcm_a52"), std::string::npos) << line;
        EXPECT_EQ(line.find("libavcodec"), std::string::npos) << line;
    }
}

TEST_P(RealWave, FailuresCarryTheSoundSystemsText) {
    IWaveDriver& drv = Driver();
    Loop loop;
    const auto inst = reinterpret_cast<uintptr_t>(&loop);
    WaveFormat in{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    HWAVEIN hi{HWAVEIN{5}};
    EXPECT_EQ(drv.waveInOpen(&hi, 99, &in, &Loop::Proc, inst, CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(hi, HWAVEIN{});

    WaveFormat absurd = in;
    absurd.nSamplesPerSec = 1;
    const MMRESULT r = drv.waveInOpen(&hi, 0, &absurd, &Loop::Proc, inst, CALLBACK_FUNCTION);
    EXPECT_NE(r, 0u);
    EXPECT_EQ(hi, HWAVEIN{});
    EXPECT_EQ(drv.LastErrorDetail().rfind(DetailPrefix(GetParam()), 0), 0u)
        << drv.LastErrorDetail();
}

// With nobody writing the server's source, capture never delivers; stopping must not wait for it.
TEST_P(RealWave, StalledCaptureStillResetsAndCloses) {
    test::CPulsePipes pipes(false);
    ASSERT_TRUE(pipes.Ok());
    IWaveDriver& drv = Driver();
    Loop loop;
    WaveFormat in{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    HWAVEIN hi{};
    ASSERT_EQ(drv.waveInOpen(&hi, 0, &in, &Loop::Proc, reinterpret_cast<uintptr_t>(&loop),
                             CALLBACK_FUNCTION),
              0u);
    std::vector<std::array<int16_t, 512>> data(4);
    std::vector<WaveHeader> hdr(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        hdr[i].lpData = reinterpret_cast<char*>(data[i].data());
        hdr[i].dwBufferLength = 1024;
        ASSERT_EQ(drv.waveInPrepareHeader(hi, &hdr[i], kHdr), 0u);
        ASSERT_EQ(drv.waveInAddBuffer(hi, &hdr[i], kHdr), 0u);
    }
    ASSERT_EQ(drv.waveInStart(hi), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(drv.waveInStop(hi), 0u);
    EXPECT_EQ(drv.waveInReset(hi), 0u);
    EXPECT_EQ(CloseRetrying([&] { return drv.waveInClose(hi); }), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    std::lock_guard guard(loop.lock);
    EXPECT_EQ(loop.captured.size(), 4u);  // every buffer came back, filled or not
}

}  // namespace

namespace {

int IndexOf(const std::vector<WaveDeviceEntry>& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].strName == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

// A sink loaded on the running server is listed by its description, and both it and its
// monitor open by name: a tone played into the sink comes back from its monitor.
TEST_P(RealWave, ServerDevicesListedByDescriptionAndOpenedByName) {
    // Named by the driver: both drivers' cases may run at once on the one server.
    const std::string sinkName = "tessaly_radio_" + GetParam();
    const std::string description = "RadioCodec_" + GetParam();
    test::CLoadedSink sink(sinkName, description);
    ASSERT_TRUE(sink.Ok());
    const auto server = ListServerDevices();
    ASSERT_TRUE(server.has_value());
    bool listed = false;
    for (const ServerDeviceInfo& d : server->sinks)
        listed |= d.strName == sinkName && d.strDescription == description && !d.bHardware;
    EXPECT_TRUE(listed);
    // The server's default source is one of its sources.
    bool defaultListed = false;
    for (const ServerDeviceInfo& d : server->sources)
        defaultListed |= d.strName == server->strDefaultSource;
    EXPECT_TRUE(defaultListed) << server->strDefaultSource;

    CListedWaveDriver& drv = Driver();
    drv.RescanDevices();
    const int out = IndexOf(drv.Outputs(), description);
    const int in = IndexOf(drv.Inputs(), "Monitor of " + description);
    ASSERT_GE(out, 1);
    ASSERT_GE(in, 1);
    EXPECT_EQ(drv.Outputs()[static_cast<std::size_t>(out)].strAlsaName, "pulse:DEVICE=" + sinkName);
    EXPECT_EQ(drv.Outputs()[static_cast<std::size_t>(out)].strServerName, sinkName);
    EXPECT_EQ(drv.DeviceCard(false, static_cast<uint32_t>(out)), -1);  // a virtual sink
    EXPECT_EQ(drv.DeviceCard(true, static_cast<uint32_t>(in)), -1);    // and a monitor

    CToneLoop loop(drv);
    ASSERT_NO_FATAL_FAILURE(loop.Open(in, out));
    // A null sink that was idle renders its first block of up to 2 s before it follows the
    // streams' latency: listen until 3 s came back.
    ASSERT_NO_FATAL_FAILURE(loop.Run(8000, 24000));
    loop.Close();
    ASSERT_GT(loop.heard.size(), 16000u);
    const std::vector<int16_t> tail(loop.heard.end() - 8000, loop.heard.end());
    EXPECT_NEAR(test::PeakFrequency(tail), 1001.0, 2.0);
    EXPECT_GT(test::ToneLevel(tail, 1001.0), 2000.0);
}

}  // namespace tessaly

namespace tessaly {
namespace {

// A device of the server that stands for an ALSA card carries the card's number, whatever its
// place in the list; the system default entry carries none of its own.
TEST_P(RealWave, EachServerDeviceKnowsItsCard) {
    test::CLoadedSink sink("tessaly_card_" + GetParam(), "Card_" + GetParam(), "alsa.card=3");
    ASSERT_TRUE(sink.Ok());
    CListedWaveDriver& drv = Driver();
    drv.RescanDevices();
    const int out = IndexOf(drv.Outputs(), "Card_" + GetParam());
    ASSERT_GE(out, 1);
    EXPECT_EQ(drv.DeviceCard(false, static_cast<uint32_t>(out)), 3);
    EXPECT_EQ(drv.DeviceCard(false, 0), -1);
    EXPECT_EQ(drv.DeviceCard(false, 99), -1);
}

// The user moves the program's playback to another sink while it plays (pavucontrol, pactl
// move-sink-input): the tone arrives there; that sink is then suspended by the server and
// resumed, and the tone comes back. The stream never fails.
TEST(PulseWave, AMovedStreamKeepsPlayingAndASuspendedSinkResumes) {
    if (!test::CPulsePipes::Available()) GTEST_SKIP() << "no private sound server";
    test::CLoadedSink first("tessaly_move_a", "MoveA");
    test::CLoadedSink second("tessaly_move_b", "MoveB");
    ASSERT_TRUE(first.Ok());
    ASSERT_TRUE(second.Ok());
    // B's monitor is the client's default source here (the lists hold five devices, and the
    // server's own default stays as the other tests expect it).
    setenv("PULSE_SOURCE", "tessaly_move_b.monitor", 1);
    CPulseWaveDriver drv;
    unsetenv("PULSE_SOURCE");
    const int out = IndexOf(drv.Outputs(), "MoveA");
    const int in = 0;
    ASSERT_GE(out, 1);

    CToneLoop loop(drv);
    ASSERT_NO_FATAL_FAILURE(loop.Open(in, out));
    ASSERT_NO_FATAL_FAILURE(loop.Run(500, SIZE_MAX));
    const std::vector<std::string> streams = test::StreamsOn("tessaly_move_a");
    ASSERT_EQ(streams.size(), 1u);
    test::RunProgram({"pactl", "move-sink-input", streams[0], "tessaly_move_b"});
    // An idle sink may hold its first block up to 2 s.
    ASSERT_NO_FATAL_FAILURE(loop.Run(8000, loop.heard.size() + 16000));
    EXPECT_GT(loop.ToneLevel(), 2000.0);

    test::RunProgram({"pactl", "suspend-sink", "tessaly_move_b", "1"});
    ASSERT_NO_FATAL_FAILURE(loop.Run(300, SIZE_MAX));
    test::RunProgram({"pactl", "suspend-sink", "tessaly_move_b", "0"});
    ASSERT_NO_FATAL_FAILURE(loop.Run(8000, loop.heard.size() + 16000));
    EXPECT_GT(loop.ToneLevel(), 2000.0);
    loop.Close();
}

}  // namespace
}  // namespace tessaly
