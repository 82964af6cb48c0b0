#include "platform/sound/PortAudioWave.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound/PulseDevices.h"

namespace tessaly {
namespace {

// Streams run on short host periods and the lowest latency the device names as sustainable:
// the engine's own queues (one captured block, the output's working depth) do the buffering,
// and every millisecond held below them is heard as delay. A captured block is complete as soon
// as the period holding its last sample arrives, and the output queue is drained in small bites.
//
// Streams are opened with two channels where the device takes them: ALSA's PulseAudio plugin
// (the path to PulseAudio and PipeWire) sets its smallest period in bytes, 128, which is 8 ms of
// 8 kHz mono but 4 ms of stereo. The input takes the first channel; the output plays the same
// samples on every channel. A device that takes only one channel is opened in mono.
constexpr unsigned long kFramesPerPeriod = 512;  // a missing input is captured as silence in these
constexpr unsigned long kInputPeriod = 32;       // 4 ms
constexpr unsigned long kOutputPeriod = 32;      // 4 ms
// The output holds three periods below the engine's queue: one period less would leave a
// scheduling delay of a single period to run it dry.
constexpr double kOutputHostLatency = 3.0 * kOutputPeriod / 8000.0;
constexpr int kPreferredChannels = 2;

// PortAudio is entered by one thread at a time (the real-time callbacks and stream aborts
// excepted). Nobody waits for it without a bound: a call that a vanished sound server never lets
// return keeps it for good, and every later call then fails with kNotAnswering instead of
// hanging behind it.
std::mutex g_paLock;
constexpr auto kPaLockWait = std::chrono::milliseconds(500);
constexpr const char* kNotAnswering = "PortAudio: the sound system does not answer";
// Stream aborts under way, which run outside g_paLock (see StopClock): PortAudio is not shut
// down while one may still return into it.
std::atomic<int> g_nPaAborts{0};

class CPaGuard {
  public:
    // Polled with try_lock rather than a timed lock: the thread sanitizer does not follow the
    // clock-based lock glibc uses for timed mutexes and then reports every unlock as invalid.
    CPaGuard() : m_lock(g_paLock, std::defer_lock) {
        const auto until = std::chrono::steady_clock::now() + kPaLockWait;
        while (!m_lock.try_lock()) {
            if (std::chrono::steady_clock::now() >= until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool Held() const { return m_lock.owns_lock(); }

  private:
    std::unique_lock<std::mutex> m_lock;
};

void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// PortAudio asks the JACK client library whether a JACK server runs; when none does (the usual
// case: PulseAudio or PipeWire serve the desktop) the library prints a dozen lines about server
// sockets and shared memory. Its message hooks are taken while PortAudio probes: messages of the
// probe are dropped, every other message still reaches standard error. The hooks are looked up
// in the process, so a PortAudio built without JACK leaves nothing to quiet.
std::atomic<bool> g_bJackProbing{false};

void JackMessage(const char* text) {
    if (g_bJackProbing.load() || text == nullptr) return;
    std::fprintf(stderr, "%s\n", text);
}

void TakeJackMessages() {
    using Hook = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, name))) set(&JackMessage);
    }
}

// PortAudio opens every PCM the ALSA configuration names while it builds its device list. The
// AC-3 encoder for S/PDIF surround ("a52") loads a video codec library and its dependencies,
// about 14 MB that can never be unloaded again, for a device no 8 kHz radio link is played
// through; this program lists the sound server's devices or the cards, never PortAudio's plugin
// list. Such entries are taken out of the configuration while PortAudio probes and put back
// after, so a "default" that leads to one still opens.
constexpr std::array<const char*, 1> kUnprobedPcmTypes = {"a52"};

class CUnprobedPcms {
  public:
    CUnprobedPcms() {
        snd_config_t* pcms = Pcms();
        if (pcms == nullptr) return;
        snd_config_iterator_t i = nullptr, next = nullptr;
        snd_config_for_each(i, next, pcms) {
            snd_config_t* entry = snd_config_iterator_entry(i);
            snd_config_t* type = nullptr;
            const char* name = nullptr;
            if (snd_config_search(entry, "type", &type) != 0 ||
                snd_config_get_string(type, &name) != 0) {
                continue;
            }
            const bool unprobed =
                std::any_of(kUnprobedPcmTypes.begin(), kUnprobedPcmTypes.end(),
                            [name](const char* t) { return std::strcmp(name, t) == 0; });
            snd_config_t* copy = nullptr;
            // (The copy returns 1 when it has made one.)
            if (unprobed && snd_config_copy(&copy, entry) >= 0 && copy != nullptr) {
                snd_config_delete(entry);
                m_hidden.push_back(copy);
            }
        }
    }
    ~CUnprobedPcms() {
        snd_config_t* pcms = Pcms();
        for (snd_config_t* entry : m_hidden) {
            if (pcms == nullptr || snd_config_add(pcms, entry) != 0) snd_config_delete(entry);
        }
    }
    CUnprobedPcms(const CUnprobedPcms&) = delete;
    CUnprobedPcms& operator=(const CUnprobedPcms&) = delete;

  private:
    // The "pcm" node of the process's ALSA configuration, loaded if it was not yet.
    static snd_config_t* Pcms() {
        snd_config_t* pcms = nullptr;
        if (snd_config_update() < 0 || snd_config == nullptr ||
            snd_config_search(snd_config, "pcm", &pcms) != 0) {
            return nullptr;
        }
        return pcms;
    }

    std::vector<snd_config_t*> m_hidden;
};

std::string PaErrorText(PaError err) {
    std::string text = Pa_GetErrorText(err);
    if (err == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0') {
            text += std::string(": ") + host->errorText;
        }
    }
    return "PortAudio: " + text;
}

MMRESULT ToMmResult(PaError err) {
    switch (err) {
        case paInvalidDevice:
            return MMSYSERR_BADDEVICEID;
        case paDeviceUnavailable:
            return MMSYSERR_ALLOCATED;
        case paInsufficientMemory:
            return MMSYSERR_NOMEM;
        case paInvalidSampleRate:
        case paSampleFormatNotSupported:
        case paInvalidChannelCount:
            return WAVERR_BADFORMAT;
        default:
            return MMSYSERR_ERROR;
    }
}

// First PCM device of a card that has a stream in the given direction, or -1.
int FirstPcmDevice(snd_ctl_t* ctl, snd_pcm_stream_t stream) {
    snd_pcm_info_t* info = nullptr;
    if (snd_pcm_info_malloc(&info) != 0) return -1;
    int device = -1, found = -1;
    while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
        snd_pcm_info_set_device(info, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(info, 0);
        snd_pcm_info_set_stream(info, stream);
        if (snd_ctl_pcm_info(ctl, info) == 0) {
            found = device;
            break;
        }
    }
    snd_pcm_info_free(info);
    return found;
}

// The ALSA "default" device as PortAudio lists it, else PortAudio's own default; -1 if none.
int DefaultPaDevice(bool capture) {
    const PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr || info->hostApi != alsa) continue;
        const int channels = capture ? info->maxInputChannels : info->maxOutputChannels;
        if (channels > 0 && std::strcmp(info->name, "default") == 0) return i;
    }
    const PaDeviceIndex fallback =
        capture ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    return fallback == paNoDevice ? -1 : fallback;
}

class CPaDevice final : public CWaveDevice {
  public:
    CPaDevice(WaveDir dir, const WaveFormat& format) : CWaveDevice(dir, format) {}
    ~CPaDevice() override { Halt(); }

    PaError OpenStream(const WaveDeviceEntry& entry) {
        PaStreamParameters params{};
        PaAlsaStreamInfo alsaInfo{};
        const bool in = Dir() == WaveDir::In;
        // Non-interleaved: the callback gets one buffer per channel.
        params.sampleFormat = paInt16 | paNonInterleaved;
        if (entry.nPaDevice >= 0) {
            params.device = entry.nPaDevice;
        } else {
            PaAlsa_InitializeStreamInfo(&alsaInfo);
            alsaInfo.deviceString = entry.strAlsaName.c_str();
            params.device = paUseHostApiSpecificDeviceSpecification;
            params.hostApiSpecificStreamInfo = &alsaInfo;
        }
        CPaGuard guard;
        if (!guard.Held()) return paTimedOut;
        params.suggestedLatency =
            in ? LowLatency(entry.nPaDevice, in)
               : std::max(LowLatency(entry.nPaDevice, in), kOutputHostLatency);
        const auto open = [&](int channels) {
            params.channelCount = channels;
            m_nChannels = channels;
            return Pa_OpenStream(&m_pStream, in ? &params : nullptr, in ? nullptr : &params,
                                 Format().nSamplesPerSec, in ? kInputPeriod : kOutputPeriod,
                                 paClipOff | paDitherOff, &CPaDevice::StreamCallback, this);
        };
        PaError err = open(std::min(kPreferredChannels, MaxChannels(entry.nPaDevice, in)));
        if (err != paNoError && m_nChannels > 1) err = open(1);
        if (err == paNoError) {
            if (const PaStreamInfo* info = Pa_GetStreamInfo(m_pStream)) {
                m_dHostLatency = in ? info->inputLatency : info->outputLatency;
            }
            err = Pa_SetStreamFinishedCallback(m_pStream, &CPaDevice::Finished);
        }
        return err;
    }

    double HostLatency() const override { return m_dHostLatency; }

  protected:
    MMRESULT StartClock() override {
        CPaGuard guard;
        if (!guard.Held()) {
            SetWaveErrorDetail(kNotAnswering);
            return MMSYSERR_ERROR;
        }
        if (m_pStream == nullptr) return MMSYSERR_INVALHANDLE;
        m_bStopping.store(false);
        const PaError err = Pa_StartStream(m_pStream);
        if (err == paNoError) return MMSYSERR_NOERROR;
        SetWaveErrorDetail(PaErrorText(err));
        return ToMmResult(err);
    }

    // The abort runs outside g_paLock. On a sound server that died at the wrong moment,
    // PortAudio's stream thread can spin without ever reaching the point where an abort ends
    // it, and the abort then never returns: held under the lock, that would shut every later
    // stream out for the rest of the process. An abort touches only its own stream, and the
    // stream is closed only after the abort has returned, so no other call needs to wait for it.
    void StopClock() noexcept override {
        PaStream* stream = nullptr;
        {
            CPaGuard guard;
            if (!guard.Held()) return;
            m_bStopping.store(true);
            stream = m_pStream;
            if (stream != nullptr) g_nPaAborts.fetch_add(1);
        }
        if (stream == nullptr) return;
        Pa_AbortStream(stream);
        g_nPaAborts.fetch_sub(1);
    }

    void ReleaseClock() noexcept override {
        CPaGuard guard;
        if (!guard.Held()) return;
        if (m_pStream != nullptr) Pa_CloseStream(m_pStream);
        m_pStream = nullptr;
    }

  private:
    // The device's low-latency figure, as PortAudio reports it; a device opened by its ALSA
    // name (no PortAudio index) takes the default device's figure. Under g_paLock.
    static double LowLatency(int paDevice, bool in) {
        const PaDeviceIndex index =
            paDevice >= 0 ? paDevice
                          : (in ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice());
        const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
        if (info == nullptr) return kFallbackLatency;
        const double low = in ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
        return low > 0 ? low : kFallbackLatency;
    }

    // The channels a device listed by PortAudio takes; a device opened by its ALSA name is
    // tried in stereo and then in mono. Under g_paLock.
    static int MaxChannels(int paDevice, bool in) {
        const PaDeviceInfo* info = paDevice >= 0 ? Pa_GetDeviceInfo(paDevice) : nullptr;
        if (info == nullptr) return kPreferredChannels;
        return std::max(1, in ? info->maxInputChannels : info->maxOutputChannels);
    }

    static int StreamCallback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags,
                              void* user) noexcept {
        auto* self = static_cast<CPaDevice*>(user);
        if (flags & (paOutputUnderflow | paInputOverflow)) self->NoteHostXrun();
        if (self->Dir() == WaveDir::In) {
            if (input != nullptr) {
                self->Capture(static_cast<const int16_t* const*>(input)[0], frames);
            } else {
                static const std::array<int16_t, kFramesPerPeriod> kSilence{};
                for (unsigned long done = 0; done < frames; done += kFramesPerPeriod) {
                    self->Capture(kSilence.data(), std::min(frames - done, kFramesPerPeriod));
                }
            }
        } else {
            auto* const* channels = static_cast<int16_t* const*>(output);
            self->Play(channels[0], frames);
            for (int c = 1; c < self->m_nChannels; ++c) {
                std::memcpy(channels[c], channels[0], frames * sizeof(int16_t));
            }
        }
        return paContinue;
    }

    // PortAudio's notice that the stream has ended. Unasked (the card or the sound server went
    // away, and PortAudio's own thread gave up on it) the device has failed for good.
    static void Finished(void* user) noexcept {
        auto* self = static_cast<CPaDevice*>(user);
        if (!self->m_bStopping.load()) {
            self->MarkFailed(
                "PortAudio: the stream ended on an error (the sound server or card "
                "went away)");
        }
    }

    static constexpr double kFallbackLatency = 0.02;

    PaStream* m_pStream = nullptr;        // set at open, cleared at close, under g_paLock
    std::atomic<bool> m_bStopping{true};  // the stream is not running at our request
    double m_dHostLatency = 0;            // set at open
    int m_nChannels = 1;                  // set at open, read by the callback
};

}  // namespace

std::vector<SoundCardInfo> ListSoundCards() {
    std::vector<SoundCardInfo> cards;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        SoundCardInfo info;
        info.nCard = card;
        char* name = nullptr;
        if (snd_card_get_name(card, &name) == 0 && name != nullptr) {
            info.strName = name;
            std::free(name);
        }
        snd_ctl_t* ctl = nullptr;
        const std::string hw = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, hw.c_str(), 0) == 0) {
            info.nCaptureDevice = FirstPcmDevice(ctl, SND_PCM_STREAM_CAPTURE);
            info.nPlaybackDevice = FirstPcmDevice(ctl, SND_PCM_STREAM_PLAYBACK);
            snd_ctl_close(ctl);
        }
        cards.push_back(std::move(info));
    }
    return cards;
}

CPortAudioWaveDriver::CPortAudioWaveDriver() {
    std::lock_guard lock(g_paLock);  // nothing else can use PortAudio yet
    // While PortAudio probes every PCM the configuration names, ALSA reports each card it cannot
    // find on standard error; those reports mean nothing to the user.
    snd_lib_error_set_handler(&QuietAlsaError);
    // A JACK client library must not start a JACK server just because we looked for devices.
    setenv("JACK_NO_START_SERVER", "1", 0);
    TakeJackMessages();
    g_bJackProbing = true;
    PaError err = paNoError;
    {
        CUnprobedPcms unprobed;
        err = Pa_Initialize();
    }
    g_bJackProbing = false;
    if (err != paNoError) {
        m_strInitError = PaErrorText(err);
        return;
    }
    m_bInitialised = true;
    BuildLists(DefaultPaDevice(true), DefaultPaDevice(false));
}

void CPortAudioWaveDriver::BuildLists(int defaultIn, int defaultOut) {
    // With a sound server running, its sources and sinks are the devices; else the cards.
    if (const std::optional<ServerDevices> server = ListServerDevices()) {
        m_inputs = BuildServerDeviceList(defaultIn, server->sources);
        m_outputs = BuildServerDeviceList(defaultOut, server->sinks);
        return;
    }
    const std::vector<SoundCardInfo> cards = ListSoundCards();
    m_inputs = BuildWaveDeviceList(true, defaultIn, cards);
    m_outputs = BuildWaveDeviceList(false, defaultOut, cards);
}

void CPortAudioWaveDriver::RescanDevices() {
    if (!m_bInitialised) return;
    // PortAudio's own list is the one of start-up: the default entry keeps its index. The
    // server's devices and the cards are opened by name, so they need no new PortAudio scan,
    // and asking the server takes no lock the streams need.
    const int defaultIn = m_inputs.empty() ? -1 : m_inputs.front().nPaDevice;
    const int defaultOut = m_outputs.empty() ? -1 : m_outputs.front().nPaDevice;
    BuildLists(defaultIn, defaultOut);
}

CPortAudioWaveDriver::~CPortAudioWaveDriver() {
    HaltAll();
    // PortAudio is shut down only when nothing is stuck inside it.
    CPaGuard guard;
    if (guard.Held() && m_bInitialised && g_nPaAborts.load() == 0) Pa_Terminate();
}

MMRESULT CPortAudioWaveDriver::CreateDevice(WaveDir dir, uint32_t uDeviceID,
                                            const WaveFormat& format,
                                            std::shared_ptr<CWaveDevice>* device) {
    if (!m_bInitialised) {
        SetErrorDetail(m_strInitError);
        return MMSYSERR_NODRIVER;
    }
    const WaveDeviceEntry* entry = Entry(dir, uDeviceID);
    if (entry == nullptr) return MMSYSERR_BADDEVICEID;
    auto made = std::make_shared<CPaDevice>(dir, format);
    if (const PaError err = made->OpenStream(*entry); err != paNoError) {
        SetErrorDetail(err == paTimedOut ? std::string(kNotAnswering) : PaErrorText(err));
        return ToMmResult(err);
    }
    *device = std::move(made);
    return MMSYSERR_NOERROR;
}

}  // namespace tessaly
