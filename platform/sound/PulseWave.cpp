#include "platform/sound/PulseWave.h"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/sound/PulseDevices.h"
#include "platform/sound/StreamResampler.h"

namespace tessaly {
namespace {

// A server must answer a connection or a new stream within this; it never answers slower when
// it is healthy, and a server that stopped (or a machine that is being suspended) is given up.
constexpr auto kAnswerWait = std::chrono::milliseconds(2000);

constexpr uint32_t kLowestRate = 4000;  // Hz

// Holds the mainloop's lock for a scope (the lock may be taken again on the same thread).
class CLoopLock {
  public:
    explicit CLoopLock(pa_threaded_mainloop* loop) : m_pLoop(loop) {
        pa_threaded_mainloop_lock(m_pLoop);
    }
    ~CLoopLock() { pa_threaded_mainloop_unlock(m_pLoop); }
    CLoopLock(const CLoopLock&) = delete;
    CLoopLock& operator=(const CLoopLock&) = delete;

  private:
    pa_threaded_mainloop* m_pLoop;
};

// With the mainloop's lock held, waits until done() or kAnswerWait has passed, letting the
// mainloop run in between. The lock is held again on return.
template <class Done>
bool WaitUnderLoopLock(pa_threaded_mainloop* loop, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pa_threaded_mainloop_unlock(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pa_threaded_mainloop_lock(loop);
    }
    return true;
}

std::string PulseError(pa_context* context, const char* what) {
    const int err = context != nullptr ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED;
    return std::string("PulseAudio: ") + what + ": " + pa_strerror(err);
}

MMRESULT ToMmResult(int err) {
    switch (err) {
        case PA_ERR_NOENTITY:
            return MMSYSERR_BADDEVICEID;
        case PA_ERR_BUSY:
        case PA_ERR_ACCESS:
            return MMSYSERR_ALLOCATED;
        case PA_ERR_NOTSUPPORTED:
        case PA_ERR_INVALID:
            return WAVERR_BADFORMAT;
        default:
            return MMSYSERR_ERROR;
    }
}

class CPulseDevice final : public CWaveDevice {
  public:
    CPulseDevice(WaveDir dir, const WaveFormat& format, pa_threaded_mainloop* loop)
        : CWaveDevice(dir, format), m_pLoop(loop) {}
    ~CPulseDevice() override {
        Halt();
        Detach();
    }

    /// Makes the stream and connects it to the device (its server name, or the server's default
    /// when empty); fragmentSamples is the capture fragment or playback request, targetSamples
    /// what playback keeps queued, both in the stream's samples. streamRate is the stream's rate:
    /// the device's, or for capture another (the server's own) that the device converts from.
    /// Under the mainloop's lock; the stream starts corked.
    /// playOn: playback tops the server's buffer up with what is queued and leaves the rest to
    /// it (PlayQueued), rather than filling the shortfall with silence.
    MMRESULT Connect(pa_context* context, const std::string& device, uint32_t streamRate,
                     uint32_t fragmentSamples, uint32_t targetSamples, bool playOn) {
        const bool in = Dir() == WaveDir::In;
        const uint32_t rate = Format().nSamplesPerSec;
        if (in && streamRate != rate) {
            m_pResampler = std::make_unique<CStreamResampler>(streamRate, rate);
            m_dConvertDelay = m_pResampler->DelaySeconds();
        }
        const pa_sample_spec spec{PA_SAMPLE_S16LE, streamRate, 1};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");  // not "phone": no ducking
        m_pStream = pa_stream_new_with_proplist(context, in ? "Sound input" : "Sound output", &spec,
                                                nullptr, props);
        pa_proplist_free(props);
        if (m_pStream == nullptr) {
            SetWaveErrorDetail(PulseError(context, "the stream could not be made"));
            return MMSYSERR_NOMEM;
        }
        // Everything done to this object so far happens before any callback's first look at it.
        m_nMoving.store(0, std::memory_order_release);
        pa_stream_set_state_callback(m_pStream, &CPulseDevice::OnState, this);
        pa_stream_set_latency_update_callback(m_pStream, &CPulseDevice::OnLatency, this);
        if (in) {
            pa_stream_set_read_callback(m_pStream, &CPulseDevice::OnRead, this);
            pa_stream_set_overflow_callback(m_pStream, &CPulseDevice::OnXrun, this);
        } else {
            pa_stream_set_write_callback(m_pStream, &CPulseDevice::OnWrite, this);
            pa_stream_set_underflow_callback(m_pStream, &CPulseDevice::OnXrun, this);
            pa_stream_set_buffer_attr_callback(m_pStream, &CPulseDevice::OnBufferAttr, this);
        }

        constexpr uint32_t kServerChooses = static_cast<uint32_t>(-1);
        pa_buffer_attr attr{kServerChooses, kServerChooses, kServerChooses, kServerChooses,
                            kServerChooses};
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                           PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_CORKED);
        const char* name = device.empty() ? nullptr : device.c_str();
        int rc = 0;
        if (in) {
            attr.fragsize = fragmentSamples * kBytesPerSample;
            rc = pa_stream_connect_record(m_pStream, name, &attr, flags);
        } else {
            attr.tlength = targetSamples * kBytesPerSample;
            attr.minreq = fragmentSamples * kBytesPerSample;
            attr.prebuf = 0;  // never wait for a fill: after running dry, play at once
            rc = pa_stream_connect_playback(m_pStream, name, &attr, flags, nullptr, nullptr);
        }
        pa_stream_state_t state = PA_STREAM_UNCONNECTED;
        const bool answered = rc == 0 && WaitUnderLoopLock(m_pLoop, [&] {
                                  state = pa_stream_get_state(m_pStream);
                                  return state != PA_STREAM_CREATING;
                              });
        if (state == PA_STREAM_READY) {
            StoreLatency(m_pStream);
            if (!in && playOn && WatchQueue()) {
                StoreReserve(m_pStream);
                m_bPlayOn.store(true);
            }
            return MMSYSERR_NOERROR;
        }
        const int err = pa_context_errno(context);
        SetWaveErrorDetail(answered || rc != 0
                               ? PulseError(context, "the stream did not open")
                               : std::string("PulseAudio: the sound server does not answer"));
        Detach();
        return ToMmResult(err);
    }

    double HostLatency() const override { return m_dLatency.load(std::memory_order_relaxed); }
    // A buffer was queued while the server waits for part of what it asked for: it asks only
    // again once it has played some, so with nothing left to play it would wait for good.
    void Queued() noexcept override {
        const int fd = m_wakeFd.load(std::memory_order_relaxed);
        if (m_nUnmet.load(std::memory_order_relaxed) == 0 || fd < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t done = write(fd, &one, sizeof one);
    }
    uint64_t HostSpareSamples() const override {
        if (!m_bPlayOn || !m_bRunning.load(std::memory_order_acquire)) return 0;
        const uint64_t unmet = m_nUnmet.load(std::memory_order_relaxed);
        const uint64_t reserve = m_nReserve.load(std::memory_order_relaxed);
        return unmet < reserve ? reserve - unmet : 0;
    }

  protected:
    MMRESULT StartClock() override {
        CLoopLock lock(m_pLoop);
        if (m_pStream == nullptr) return MMSYSERR_INVALHANDLE;
        if (pa_stream_get_state(m_pStream) != PA_STREAM_READY) {
            SetWaveErrorDetail("PulseAudio: the stream has ended (the sound server went away)");
            return MMSYSERR_ERROR;
        }
        // No callback runs while the lock is held: the conversion forgets the last run's input.
        if (m_pResampler != nullptr) m_pResampler->Reset();
        m_bRunning.store(true, std::memory_order_release);
        // Capture starts from now: nothing the server kept while corked is taken.
        if (Dir() == WaveDir::In) Unref(pa_stream_flush(m_pStream, nullptr, nullptr));
        Unref(pa_stream_cork(m_pStream, 0, nullptr, nullptr));
        // The server asked for samples while the stream was stopped, and asks only again once
        // it has played some: answer that request now.
        if (Dir() == WaveDir::Out) Fill(m_pStream);
        return MMSYSERR_NOERROR;
    }

    // After this returns no callback moves a sample: they run under the mainloop's lock and see
    // m_bRunning cleared. Output still queued at the server is dropped, as a reset asks.
    void StopClock() noexcept override {
        CLoopLock lock(m_pLoop);
        m_bRunning.store(false, std::memory_order_release);
        while (m_nMoving.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        m_nUnmet.store(0, std::memory_order_relaxed);
        if (m_pStream == nullptr || pa_stream_get_state(m_pStream) != PA_STREAM_READY) return;
        Unref(pa_stream_cork(m_pStream, 1, nullptr, nullptr));
        if (Dir() == WaveDir::Out) Unref(pa_stream_flush(m_pStream, nullptr, nullptr));
    }

    void ReleaseClock() noexcept override { Detach(); }

  private:
    static constexpr uint32_t kBytesPerSample = 2;

    static void Unref(pa_operation* op) {
        if (op != nullptr) pa_operation_unref(op);
    }

    // With play-on: an event the mainloop watches, which Queued sets to have Fill run again.
    // Under the mainloop's lock; false when none could be made (the device fills silence then).
    bool WatchQueue() noexcept {
        const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) return false;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_pLoop);
        m_pWake = api->io_new(api, fd, PA_IO_EVENT_INPUT, &CPulseDevice::OnWake, this);
        if (m_pWake == nullptr) {
            close(fd);
            return false;
        }
        m_wakeFd.store(fd);
        return true;
    }

    // Ends the stream; no callback of it comes after. Safe to call again.
    void Detach() noexcept {
        if (m_pWake != nullptr) {
            CLoopLock lock(m_pLoop);
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_pLoop);
            api->io_free(m_pWake);
            m_pWake = nullptr;
        }
        if (const int fd = m_wakeFd.exchange(-1); fd >= 0) close(fd);
        if (m_pStream == nullptr) return;
        CLoopLock lock(m_pLoop);
        pa_stream_set_state_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_read_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_write_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_overflow_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_buffer_attr_callback(m_pStream, nullptr, nullptr);
        while (m_nMoving.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        if (pa_stream_get_state(m_pStream) == PA_STREAM_READY) pa_stream_disconnect(m_pStream);
        pa_stream_unref(m_pStream);
        m_pStream = nullptr;
        m_bRunning.store(false, std::memory_order_release);
    }

    // Brackets a call that moves samples (see m_nMoving).
    class CMoving {
      public:
        explicit CMoving(std::atomic<int>& count) : m_count(count) {
            m_count.fetch_add(1, std::memory_order_acq_rel);
        }
        ~CMoving() { m_count.fetch_sub(1, std::memory_order_acq_rel); }
        CMoving(const CMoving&) = delete;
        CMoving& operator=(const CMoving&) = delete;

      private:
        std::atomic<int>& m_count;
    };

    // Mainloop thread (or under its lock): the server takes what it asked for, or with play-on
    // what is queued of it (the rest it asks for again with its next request). While the clock
    // is stopped nothing is written; StartClock answers the request.
    void Fill(pa_stream* stream) noexcept {
        const CMoving moving(m_nMoving);
        if (!m_bRunning.load(std::memory_order_acquire)) return;
        std::size_t bytes = pa_stream_writable_size(stream);
        // A server that ran dry asks for more than its buffer holds: what it played meanwhile
        // is due at once, and only silence can stand for it now, as without play-on.
        const bool playOn = m_bPlayOn && bytes <= m_nLength.load(std::memory_order_relaxed);
        while (bytes >= kBytesPerSample && bytes != static_cast<std::size_t>(-1)) {
            void* data = nullptr;
            std::size_t n = bytes;
            if (pa_stream_begin_write(stream, &data, &n) < 0 || data == nullptr) break;
            n -= n % kBytesPerSample;
            if (playOn && n > 0) {
                n = PlayQueued(static_cast<int16_t*>(data), n / kBytesPerSample) * kBytesPerSample;
                if (n > 0) EndGap();
            } else if (n > 0) {
                Play(static_cast<int16_t*>(data), n / kBytesPerSample);
            }
            if (n == 0) {
                pa_stream_cancel_write(stream);
                break;
            }
            if (pa_stream_write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
            bytes = pa_stream_writable_size(stream);
        }
        bytes = pa_stream_writable_size(stream);
        m_nUnmet.store(bytes != static_cast<std::size_t>(-1) ? bytes / kBytesPerSample : 0,
                       std::memory_order_relaxed);
    }

    // Mainloop thread: takes every captured fragment; while the clock is stopped they are
    // dropped. A hole (the server lost samples) is captured as silence of its length.
    void Drain(pa_stream* stream) noexcept {
        const CMoving moving(m_nMoving);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t n = 0;
            if (pa_stream_peek(stream, &data, &n) < 0 || n == 0) return;
            if (m_bRunning.load(std::memory_order_acquire)) {
                const std::size_t samples = n / kBytesPerSample;
                if (m_pResampler != nullptr) {
                    m_pResampler->Convert(
                        static_cast<const int16_t*>(data), samples,
                        [this](const int16_t* out, std::size_t k) { Capture(out, k); });
                } else if (data != nullptr) {
                    Capture(static_cast<const int16_t*>(data), samples);
                } else {
                    for (std::size_t done = 0; done < samples; done += kSilence.size()) {
                        Capture(kSilence.data(), std::min(samples - done, kSilence.size()));
                    }
                }
            }
            pa_stream_drop(stream);
        }
    }

    void StoreLatency(pa_stream* stream) noexcept {
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &usec, &negative) == 0) {
            m_dLatency.store(
                (negative != 0 ? 0.0 : static_cast<double>(usec) / 1e6) + m_dConvertDelay,
                std::memory_order_relaxed);
        }
    }

    // What the server holds beyond the request it is playing from: the part it plays on from
    // while the queue is short. Read again whenever the server changes the sizes (the stream
    // was moved to another device).
    void StoreReserve(pa_stream* stream) noexcept {
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream);
        const bool known = got != nullptr && got->tlength != static_cast<uint32_t>(-1) &&
                           got->minreq != static_cast<uint32_t>(-1) && got->tlength > got->minreq;
        m_nReserve.store(known ? (got->tlength - got->minreq) / kBytesPerSample : 0,
                         std::memory_order_relaxed);
        m_nLength.store(known ? got->tlength : 0, std::memory_order_relaxed);
    }

    // With play-on, the length of the server's gap: from its report to the first samples after
    // it (it plays them at once, as prebuf is 0).
    void EndGap() noexcept {
        const int64_t began = m_tGapSince.exchange(0, std::memory_order_relaxed);
        if (began == 0) return;
        const int64_t ns = SteadyNs() - began;
        if (ns > 0) {
            NoteHostGapLength(static_cast<uint64_t>(ns) * Format().nSamplesPerSec / 1000000000);
        }
    }
    static int64_t SteadyNs() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static void OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                       void* user) noexcept {
        auto* self = static_cast<CPulseDevice*>(user);
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t done = read(fd, &count, sizeof count);
        if (self->m_pStream != nullptr) self->Fill(self->m_pStream);
    }
    static void OnBufferAttr(pa_stream* stream, void* user) noexcept {
        auto* self = static_cast<CPulseDevice*>(user);
        const CMoving moving(self->m_nMoving);
        self->StoreReserve(stream);
    }
    static void OnWrite(pa_stream* stream, std::size_t, void* user) noexcept {
        static_cast<CPulseDevice*>(user)->Fill(stream);
    }
    static void OnRead(pa_stream* stream, std::size_t, void* user) noexcept {
        static_cast<CPulseDevice*>(user)->Drain(stream);
    }
    static void OnXrun(pa_stream*, void* user) noexcept {
        auto* self = static_cast<CPulseDevice*>(user);
        const CMoving moving(self->m_nMoving);
        // With play-on the server running out is the queue's gap: it played what it held.
        if (self->m_bPlayOn) {
            self->NoteHostGap();
            int64_t none = 0;
            self->m_tGapSince.compare_exchange_strong(none, SteadyNs(), std::memory_order_relaxed);
        } else {
            self->NoteHostXrun();
        }
    }
    static void OnLatency(pa_stream* stream, void* user) noexcept {
        auto* self = static_cast<CPulseDevice*>(user);
        const CMoving moving(self->m_nMoving);
        self->StoreLatency(stream);
    }
    // A stream that ends without being asked (the server went away, or the device it played to
    // was removed and nothing could take it over) has failed for good.
    static void OnState(pa_stream* stream, void* user) noexcept {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
        auto* self = static_cast<CPulseDevice*>(user);
        const CMoving moving(self->m_nMoving);
        self->MarkFailed(PulseError(pa_stream_get_context(stream), "the stream ended"));
    }

    static constexpr std::array<int16_t, 256> kSilence{};

    pa_threaded_mainloop* const m_pLoop;
    pa_stream* m_pStream = nullptr;  // under the mainloop's lock; the callbacks use their own
    // The clock runs. Written under the mainloop's lock, read by the callbacks.
    std::atomic<bool> m_bRunning{false};
    // Callbacks (and StartClock's first fill) now running. The mainloop's lock already keeps
    // them apart from the operations; this count also lets a thread checker see it (it cannot
    // see that lock taken inside the library).
    std::atomic<int> m_nMoving{0};
    std::atomic<double> m_dLatency{0.0};
    // Capture: the conversion from the stream's rate to the device's, when they differ; made
    // before the stream, used only by the callbacks.
    std::unique_ptr<CStreamResampler> m_pResampler;
    double m_dConvertDelay = 0.0;  // seconds; set before the stream is made
    // Playback with play-on: set once the stream is ready, before its clock first runs.
    std::atomic<bool> m_bPlayOn{false};
    std::atomic<uint64_t> m_nReserve{0};    // samples the server holds beyond one request
    std::atomic<std::size_t> m_nLength{0};  // bytes the server's buffer holds (tlength)
    // What the server asked for and did not get yet, in samples; written by Fill.
    std::atomic<uint64_t> m_nUnmet{0};
    // When the server's gap began (steady clock, ns), 0 while it plays; the callbacks' own.
    std::atomic<int64_t> m_tGapSince{0};
    // Queued's wake-up for the mainloop (WatchQueue); made and ended under the mainloop's lock.
    std::atomic<int> m_wakeFd{-1};
    pa_io_event* m_pWake = nullptr;
};

}  // namespace

CPulseWaveDriver::CPulseWaveDriver(PulseStreamTiming timing) : m_timing(timing) {
    m_pLoop = pa_threaded_mainloop_new();
    if (m_pLoop == nullptr) return;
    pa_threaded_mainloop_set_name(m_pLoop, "tessaly-pulse");
    if (pa_threaded_mainloop_start(m_pLoop) < 0) {
        pa_threaded_mainloop_free(m_pLoop);
        m_pLoop = nullptr;
        return;
    }
    {
        CLoopLock lock(m_pLoop);
        std::string reason;
        m_bConnected = ReadyContext(&reason);
    }
    RescanDevices();
}

CPulseWaveDriver::~CPulseWaveDriver() {
    // Every device ends its stream while the mainloop still runs.
    HaltAll();
    if (m_pLoop == nullptr) return;
    {
        CLoopLock lock(m_pLoop);
        DropContext();
    }
    pa_threaded_mainloop_stop(m_pLoop);
    pa_threaded_mainloop_free(m_pLoop);
}

bool CPulseWaveDriver::ReadyContext(std::string* reason) {
    if (m_pContext != nullptr && pa_context_get_state(m_pContext) == PA_CONTEXT_READY) {
        return true;
    }
    DropContext();
    m_pContext = pa_context_new(pa_threaded_mainloop_get_api(m_pLoop), "Tessaly");
    if (m_pContext == nullptr) {
        *reason = "PulseAudio: no connection could be made";
        return false;
    }
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    const bool answered =
        pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        WaitUnderLoopLock(m_pLoop, [&] {
            state = pa_context_get_state(m_pContext);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
    if (state == PA_CONTEXT_READY) {
        ReadServerRate();
        return true;
    }
    *reason = answered ? PulseError(m_pContext, "no sound server")
                       : std::string("PulseAudio: the sound server does not answer");
    DropContext();
    return false;
}

void CPulseWaveDriver::ReadServerRate() {
    // PipeWire converts a captured stream from its graph's rate to 8 kHz with a filter that
    // costs far more delay than ours, so there capture runs at the graph's rate and the device
    // converts (about 10 ms less from input to output). Playback stays at the device's rate:
    // converted here, the server took its samples in bursts that ran the queue dry. PulseAudio
    // converts cheaply, and its streams keep the devices' rates.
    m_nConvertRate = 0;
    // Written by the mainloop's thread, under its lock as the waiting below reads it; atomic so
    // a thread checker sees that too.
    struct Answer {
        std::atomic<bool> bDone{false};
        std::atomic<uint32_t> nRate{0};
    } answer;
    pa_operation* op = pa_context_get_server_info(
        m_pContext,
        [](pa_context*, const pa_server_info* info, void* user) {
            auto* got = static_cast<Answer*>(user);
            if (info != nullptr && info->server_name != nullptr &&
                std::strstr(info->server_name, "PipeWire") != nullptr &&
                pa_sample_spec_valid(&info->sample_spec) != 0) {
                got->nRate.store(info->sample_spec.rate);
            }
            got->bDone.store(true);
        },
        &answer);
    if (op == nullptr) return;
    if (WaitUnderLoopLock(m_pLoop, [&] { return answer.bDone.load(); })) {
        m_nConvertRate = answer.nRate.load();
    } else {
        // Not answered in time: the callback must not write into this frame any more.
        pa_operation_cancel(op);
    }
    pa_operation_unref(op);
}

void CPulseWaveDriver::DropContext() {
    if (m_pContext == nullptr) return;
    pa_context_disconnect(m_pContext);
    pa_context_unref(m_pContext);
    m_pContext = nullptr;
}

void CPulseWaveDriver::RescanDevices() {
    // While no server answers, the lists of the last one stay: its devices are opened by name
    // once it is back.
    const std::optional<ServerDevices> server = ListServerDevices();
    if (!server) {
        const WaveDeviceEntry fallback{kDefaultDeviceName, 0, {}, {}, -1};
        if (m_inputs.empty()) m_inputs = {fallback};
        if (m_outputs.empty()) m_outputs = {fallback};
        return;
    }
    m_inputs = BuildServerDeviceList(0, server->sources);
    m_outputs = BuildServerDeviceList(0, server->sinks);
}

void CPulseWaveDriver::SetPeriodHint(uint32_t nSamples) { m_nPeriodHint.store(nSamples); }

MMRESULT CPulseWaveDriver::CreateDevice(WaveDir dir, uint32_t uDeviceID, const WaveFormat& format,
                                        std::shared_ptr<CWaveDevice>* device) {
    const WaveDeviceEntry* entry = Entry(dir, uDeviceID);
    if (entry == nullptr) return MMSYSERR_BADDEVICEID;
    // The server converts any rate it can hold, and some servers take even absurd ones; a
    // stream below the lowest rate a card runs at is refused here, as a card would refuse it.
    if (format.nSamplesPerSec < kLowestRate || format.nSamplesPerSec > PA_RATE_MAX) {
        SetErrorDetail(std::string("PulseAudio: ") + pa_strerror(PA_ERR_NOTSUPPORTED) + ": " +
                       std::to_string(format.nSamplesPerSec) + " Hz");
        return WAVERR_BADFORMAT;
    }
    if (m_pLoop == nullptr) {
        SetErrorDetail("PulseAudio: the client library could not start");
        return MMSYSERR_NODRIVER;
    }
    // Periods of the hint's length, or of the fragment; playback keeps at least two of them
    // queued.
    const uint32_t rate = format.nSamplesPerSec;
    const uint32_t fragmentMs = std::max<uint32_t>(1, m_timing.nFragmentMs);
    const uint32_t hint = m_nPeriodHint.load();
    const uint32_t fragment = hint > 0 ? hint : std::max<uint32_t>(1, rate * fragmentMs / 1000);
    const uint32_t periods =
        hint > 0 ? m_timing.nHintedPeriods : std::max(m_timing.nTargetMs, fragmentMs) / fragmentMs;
    const uint32_t target = fragment * std::max<uint32_t>(2, periods);

    auto made = std::make_shared<CPulseDevice>(dir, format, m_pLoop);
    MMRESULT result = MMSYSERR_NOERROR;
    {
        CLoopLock lock(m_pLoop);
        std::string reason;
        if (!ReadyContext(&reason)) {
            SetErrorDetail(reason);
            result = MMSYSERR_NODRIVER;
        } else {
            // The same durations in the stream's samples.
            const uint32_t streamRate =
                dir == WaveDir::In && m_nConvertRate != 0 ? m_nConvertRate : rate;
            const auto toStream = [&](uint32_t samples) {
                return static_cast<uint32_t>(
                    std::max<uint64_t>(1, (uint64_t{samples} * streamRate + rate / 2) / rate));
            };
            result = made->Connect(m_pContext, entry->strServerName, streamRate, toStream(fragment),
                                   toStream(target), m_timing.bPlayOn);
        }
    }
    if (result == MMSYSERR_NOERROR) *device = std::move(made);
    return result;
}

}  // namespace tessaly
