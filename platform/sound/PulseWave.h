// The real sound devices through the sound server's own protocol: libpulse's asynchronous API,
// which PulseAudio and PipeWire (through pipewire-pulse) both serve.
//
// One pa_threaded_mainloop for the driver and one pa_stream per open device, 16-bit mono at the
// device's rate (the server converts to the card's). On PipeWire, whose own conversion to a low
// rate costs far more delay, capture runs at the server's rate instead and the device converts
// (StreamResampler.h). The streams ask the server to keep their latency low
// (PA_STREAM_ADJUST_LATENCY): the capture fragment and the playback request are 5 ms, the
// playback target four of those; prebuf is 0, so playback that ran dry goes on by itself as soon
// as samples come again. Playback gives the server only what is queued when it asks: while the
// queue is short the server plays on from its own buffer, and the device says how much of that
// is spare (HostSpareSamples), so the output's working depth is kept there and not twice. The
// part of a request the queue could not meet is written as soon as a buffer comes (Queued wakes
// the mainloop), since the server would not ask again before playing some.
//
// Threads: the stream callbacks run on the mainloop's thread and only move samples between the
// stream and the device's queued buffers (WaveDevice.h, lock-free rings) and signal the device's
// callback thread: they never wait and never allocate. Every other libpulse call is made with
// the mainloop's lock held, which the mainloop's thread only holds while it dispatches, and every
// wait for the server is bounded: a server that dies or stops answering fails the device
// (DeviceFailed), it never hangs the caller. The lists are built and rebuilt on the thread that
// calls RescanDevices (the user-interface thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/sound/WaveDriverBase.h"

struct pa_threaded_mainloop;
struct pa_context;

namespace tessaly {

/// The stream sizes a device asks the server for, in milliseconds of audio. The defaults are the
/// knee measured on PulseAudio and PipeWire: smaller fragments cost more wake-ups for little
/// less delay, and a target of only two fragments leaves the server no room of its own, so it
/// wakes every millisecond or so (three times the CPU).
struct PulseStreamTiming {
    uint32_t nFragmentMs = 5;  ///< capture fragment and playback request size
    uint32_t nTargetMs = 20;   ///< playback: what the server keeps queued (tlength)
    /// With a period hint (the low-latency path's partitions), playback keeps this many periods
    /// queued: one fewer than the four above, since each period is longer than a fragment.
    uint32_t nHintedPeriods = 3;
    /// Playback lets the server play on from its own buffer when the queue runs short
    /// (CWaveDevice::PlayQueued), so the output's working depth waits there, not again in the
    /// queue in front of it: about 10 ms less from input to output on both servers.
    bool bPlayOn = true;
};

class CPulseWaveDriver : public CListedWaveDriver {
  public:
    /// Connects to the sound server (never starts one) and reads its device lists; Connected()
    /// tells whether a server answered.
    explicit CPulseWaveDriver(PulseStreamTiming timing = {});
    ~CPulseWaveDriver() override;
    CPulseWaveDriver(const CPulseWaveDriver&) = delete;
    CPulseWaveDriver& operator=(const CPulseWaveDriver&) = delete;

    bool Connected() const { return m_bConnected; }
    void RescanDevices() override;
    void SetPeriodHint(uint32_t nSamples) override;

  protected:
    MMRESULT CreateDevice(WaveDir dir, uint32_t uDeviceID, const WaveFormat& format,
                          std::shared_ptr<CWaveDevice>* device) override;

  private:
    /// A context that is ready, made afresh when the server went away and came back. Under the
    /// mainloop's lock; false (with the reason) when no server answers in time.
    bool ReadyContext(std::string* reason);
    void DropContext();
    /// Under the mainloop's lock, with a ready context: sets m_nConvertRate from the server.
    void ReadServerRate();

    PulseStreamTiming m_timing;
    std::atomic<uint32_t> m_nPeriodHint{0};  // samples; 0 for m_timing's fragment
    pa_threaded_mainloop* m_pLoop = nullptr;
    pa_context* m_pContext = nullptr;  // under the mainloop's lock
    bool m_bConnected = false;
    // The rate capture streams are opened at, converted to the devices' rates in the driver; 0 to
    // open them at the devices' rates. Under the mainloop's lock.
    uint32_t m_nConvertRate = 0;
};

}  // namespace tessaly
