// The wave service: sound-card input and output devices chosen by index, fed and drained through
// queued buffers (WaveHeader), with a callback for every buffer a device hands back.
//
// Three implementations stand behind IWaveDriver: the sound server's own protocol (PulseWave.h),
// PortAudio on ALSA for cards opened without a server (PortAudioWave.h), and a simulated device
// for tests (SimWave.h); SystemDriver.h picks the real one. All share the same queueing core, so
// they behave alike in everything the engine relies on:
//
//  - open by device index with a PCM format; a failed open leaves the handle null;
//  - prepare, then add (input) or write (output); buffers come back through the callback in the
//    order they were queued, each with WHDR_DONE set and WHDR_INQUEUE cleared;
//  - an output plays silence while it has no queued buffer; a gap between buffers is filled with
//    silence sample by sample and counted (UnderrunSamples); a sound server that keeps a buffer
//    of its own plays on from it first, and a gap is what it plays once that has run out too;
//  - reset hands every queued buffer back through the callback (an input's partly filled buffer
//    with the bytes it holds) before it returns;
//  - close answers WAVERR_STILLPLAYING while any buffer is queued or not yet handed back;
//  - the callback runs on the driver's own callback thread, one per open device, never on the
//    sound card's real-time thread; it must only queue the buffer and signal;
//  - a device whose stream fails (the sound server goes away) or whose sound system stops
//    answering fails for good (DeviceFailed); no operation ever waits on it for long;
//  - every operation may be called from any thread; operations on one device are serialised by a
//    lock of that device, which the real-time audio path never takes (it meets the operations
//    through lock-free rings only). An operation on a handle that is closed, or was never open,
//    answers MMSYSERR_INVALHANDLE.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sound/WaveHeader.h"

namespace tessaly {

using MMRESULT = uint32_t;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

/// Callback notifications; the first parameter after the instance value is the header.
constexpr uint32_t WOM_DONE = 0x3BD;
constexpr uint32_t WIM_DATA = 0x3C0;

/// The one callback mode there is: a function called on the driver's callback thread.
constexpr uint32_t CALLBACK_FUNCTION = 0x00030000;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

/// A PCM wave format, field by field as the device and file formats record it.
struct WaveFormat {
    uint16_t wFormatTag = WAVE_FORMAT_PCM;
    uint16_t nChannels = 1;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 2;
    uint16_t wBitsPerSample = 16;
    uint16_t cbSize = 0;
};

/// Handles of open devices. The null value (HWAVEIN{}) stands for "closed"; a closed handle's
/// number is never given out again.
enum class HWAVEIN : uint32_t {};
enum class HWAVEOUT : uint32_t {};

/// A device's capabilities: only its name, as the user knows the card (at most 31 characters).
struct WaveCaps {
    char szPname[32] = {};
};

/// What an open device reports of its stream; all zero for a handle that is not open.
struct WaveStreamStatus {
    uint64_t nQueuedSamples = 0;  ///< output: written and not yet played
    /// output: samples the sound system holds beyond what it is about to play, which it plays
    /// on from when the queue runs short; 0 where it plays silence then
    uint64_t nHostSpare = 0;
    uint64_t nGaps = 0;       ///< output: times the queue ran dry while playing (Underruns)
    uint64_t nOverruns = 0;   ///< input: stretches of capture dropped for want of a buffer
    uint64_t nHostXruns = 0;  ///< times the sound system itself ran late, once audio flowed
    double dHostLatency = 0;  ///< seconds the sound system holds between queue and card
};

/// The device callback: (handle as a number, message, instance value, header address, 0).
using WaveCallback = void (*)(uint32_t hDevice, uint32_t uMsg, uintptr_t dwInstance,
                              uintptr_t dwParam1, uintptr_t dwParam2);

/// The wave operations the engine relies on. All results are MMSYSERR_NOERROR (0) on success.
class IWaveDriver {
  public:
    virtual ~IWaveDriver() = default;

    /// Number of input devices in the list (index 0 the system default).
    /// Reads the device lists afresh, so that a device plugged in or added to the sound server
    /// since is offered; devices already open keep working. A fixed set of devices does nothing.
    virtual void RescanDevices() {}
    /// Streams opened from now on should run on periods of about nSamples samples (0: the
    /// driver's own choice). A low-latency receive path asks for short periods; a driver that
    /// cannot honour the wish does nothing.
    virtual void SetPeriodHint(uint32_t nSamples) { (void)nSamples; }

    virtual uint32_t waveInGetNumDevs() = 0;
    virtual uint32_t waveOutGetNumDevs() = 0;
    virtual MMRESULT waveInGetDevCaps(uint32_t uDeviceID, WaveCaps* pwic) = 0;
    virtual MMRESULT waveOutGetDevCaps(uint32_t uDeviceID, WaveCaps* pwoc) = 0;
    /// The ALSA card behind device uDeviceID of one direction (capture: the input list), for
    /// the mixer and the level controls; -1 for the system default, a device of no card (a
    /// virtual device, a sink's monitor) or an index the list does not hold.
    virtual int DeviceCard(bool capture, uint32_t uDeviceID) = 0;

    /// Opens input device uDeviceID. On success *phwi is the new handle; on failure it is null.
    virtual MMRESULT waveInOpen(HWAVEIN* phwi, uint32_t uDeviceID, const WaveFormat* pwfx,
                                WaveCallback dwCallback, uintptr_t dwInstance,
                                uint32_t fdwOpen) = 0;
    virtual MMRESULT waveInPrepareHeader(HWAVEIN hwi, WaveHeader* pwh, uint32_t cbwh) = 0;
    virtual MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WaveHeader* pwh, uint32_t cbwh) = 0;
    virtual MMRESULT waveInAddBuffer(HWAVEIN hwi, WaveHeader* pwh, uint32_t cbwh) = 0;
    virtual MMRESULT waveInStart(HWAVEIN hwi) = 0;
    /// Stops capture; the buffer being filled comes back with what it holds, the others stay.
    virtual MMRESULT waveInStop(HWAVEIN hwi) = 0;
    /// Stops capture and hands every queued buffer back through the callback before returning.
    virtual MMRESULT waveInReset(HWAVEIN hwi) = 0;
    /// WAVERR_STILLPLAYING while buffers are queued; otherwise closes the device.
    virtual MMRESULT waveInClose(HWAVEIN hwi) = 0;

    /// Opens output device uDeviceID; it plays silence until buffers are written.
    virtual MMRESULT waveOutOpen(HWAVEOUT* phwo, uint32_t uDeviceID, const WaveFormat* pwfx,
                                 WaveCallback dwCallback, uintptr_t dwInstance,
                                 uint32_t fdwOpen) = 0;
    virtual MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WaveHeader* pwh, uint32_t cbwh) = 0;
    virtual MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WaveHeader* pwh, uint32_t cbwh) = 0;
    /// Queues dwBufferLength bytes for playing. Safe from several threads at once.
    virtual MMRESULT waveOutWrite(HWAVEOUT hwo, WaveHeader* pwh, uint32_t cbwh) = 0;
    virtual MMRESULT waveOutPause(HWAVEOUT hwo) = 0;
    virtual MMRESULT waveOutRestart(HWAVEOUT hwo) = 0;
    /// Hands every queued buffer back through the callback before returning; later writes play.
    virtual MMRESULT waveOutReset(HWAVEOUT hwo) = 0;
    virtual MMRESULT waveOutClose(HWAVEOUT hwo) = 0;

    /// Silence samples the output played in gaps between buffers since it was opened: its queue
    /// ran dry (live output came late, or a file was not read in time).
    virtual uint64_t UnderrunSamples(HWAVEOUT hwo) = 0;
    /// Number of such gaps.
    virtual uint64_t Underruns(HWAVEOUT hwo) = 0;
    /// Captured samples the input dropped because no buffer was queued.
    virtual uint64_t DroppedSamples(HWAVEIN hwi) = 0;
    /// The stream's queue depth, gaps, overruns and latency, in one call.
    virtual WaveStreamStatus StreamStatus(HWAVEIN hwi) = 0;
    virtual WaveStreamStatus StreamStatus(HWAVEOUT hwo) = 0;

    /// Whether the open device has failed for good: its stream ended on an error (the sound
    /// server or the card went away) or the sound system stopped answering. A failed device
    /// moves no samples; reset and close still hand its buffers back. detail, if given, gets
    /// the reason in the sound system's words.
    virtual bool DeviceFailed(HWAVEIN hwi, std::string* detail = nullptr) = 0;
    virtual bool DeviceFailed(HWAVEOUT hwo, std::string* detail = nullptr) = 0;

    /// The sound system's own text for the last failure on the calling thread (empty when the
    /// failure had none); meant for the detailed text of the message box that reports it.
    virtual std::string LastErrorDetail() = 0;
};

}  // namespace tessaly
