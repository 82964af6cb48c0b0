// A simulated sound card for tests: the input captures samples fed from memory or a file, the
// output records what it plays. Its devices keep the same queueing core as the real ones, so a
// test sees exactly the buffer traffic the engine sees on a sound card.
//
// Two clocks:
//  - timed (speed > 0): each open device has a clock thread that moves framesPerTick samples per
//    tick at its own rate (8000 Hz in, 8008 Hz out) times speed; callbacks come from each
//    device's callback thread, as on a sound card;
//  - step (speed == 0): nothing moves until the test calls Step, which runs the devices' ticks
//    and then the callbacks on the calling thread, so a test is fully deterministic. Reset, stop
//    and close then deliver their callbacks on the thread that calls them.
//
// Failures can be injected per operation (open, prepare, add or write, unprepare, start), an
// input reset can be made to find a partly filled buffer, open devices can die (stop moving
// samples, with or without their failure being reported, as when the sound server is killed),
// starting or stopping a clock can be made to hang (a server that no longer answers), and the
// clocks can be held, as a stopped process or a sleeping machine holds a card's callbacks.
//
// Threads: everything here may be called from any thread; the fed input and the recorded output
// sit behind one lock of the driver (the simulated clock may wait on it; a real card's never does).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/sound/WaveDriverBase.h"

namespace tessaly {

struct SimWaveOptions {
    std::vector<std::string> inputs{"Simulated input"};
    std::vector<std::string> outputs{"Simulated output"};
    double dSpeed = 1.0;               ///< multiple of real time; 0 selects the step mode
    std::size_t nFramesPerTick = 512;  ///< samples per tick, unless a period hint says others
    double dJitter = 0.0;  ///< timed clock: each tick comes up to this many periods late
    /// Outputs play through a buffer of this many samples of their own, as a sound server does:
    /// each tick plays from it (silence where it ran dry, a gap) and tops it up with what is
    /// queued (CWaveDevice::PlayQueued); the recorded output then starts with the silence it
    /// held before the first buffer. 0: each tick plays straight from the queue.
    std::size_t nServerBuffer = 0;
    /// The ALSA card behind each input and output, in list order; -1 (none) where not given.
    std::vector<int> inputCards{};
    std::vector<int> outputCards{};
};

class CSimWaveDriver : public CWaveDriverBase {
  public:
    explicit CSimWaveDriver(SimWaveOptions options = {});
    ~CSimWaveDriver() override;

    uint32_t waveInGetNumDevs() override;
    uint32_t waveOutGetNumDevs() override;
    MMRESULT waveInGetDevCaps(uint32_t uDeviceID, WaveCaps* pwic) override;
    MMRESULT waveOutGetDevCaps(uint32_t uDeviceID, WaveCaps* pwoc) override;
    int DeviceCard(bool capture, uint32_t uDeviceID) override;

    /// Appends samples for the input to capture; once they are used up it captures silence.
    void FeedInput(std::span<const int16_t> samples);
    /// Appends a file's samples: the data chunk of a 16-bit PCM WAV file, or the whole file as
    /// raw 16-bit little-endian samples. False if the file cannot be read.
    bool FeedInputFile(const std::string& path);
    /// Fed samples not yet captured.
    std::size_t InputPending();
    /// Samples the inputs have captured since the driver was made (silence included).
    uint64_t CapturedSamples();
    /// Everything the outputs played since a buffer first reached them (gaps as silence);
    /// TakeOutput also clears it.
    std::vector<int16_t> Output();
    std::vector<int16_t> TakeOutput();

    /// The next count opens of direction dir fail with code (their handle stays null).
    void FailOpen(WaveDir dir, int count = 1, MMRESULT code = MMSYSERR_ALLOCATED);
    /// Of the next calls of op on direction dir, the first `after` succeed and the `count` after
    /// them fail with code.
    void FailNext(WaveDir dir, WaveOp op, int count = 1, int after = 0,
                  MMRESULT code = MMSYSERR_NOMEM);
    /// The next input reset first captures this many samples into the buffer being filled, so
    /// that buffer comes back partial.
    void PartialOnReset(uint32_t samples);

    /// Every open device of direction dir dies: it moves no more samples. With report set it
    /// also fails for good (DeviceFailed), as a stream does when its sound server goes away.
    void KillDevices(WaveDir dir, bool report = true);
    /// While set, starting or stopping any device's clock hangs until it is cleared.
    void BlockClockCalls(bool block);
    /// While set, no device moves a sample: their clocks tick without capturing or playing,
    /// as when the program does not run. Cleared, they go on from where they were.
    void HoldClocks(bool hold) { m_bHoldClocks.store(hold); }
    bool ClocksHeld() const { return m_bHoldClocks.load(); }
    /// A device's clock call begins (waiting while clock calls are blocked) and ends. The driver
    /// outlives every such call, also one its device gave up waiting for.
    void BeginClockCall();
    void EndClockCall();

    /// Devices opened from now on tick in periods of nSamples (0: nFramesPerTick).
    void SetPeriodHint(uint32_t nSamples) override;
    /// Samples per tick of a device opened now.
    std::size_t FramesPerTick() const;

    /// Step mode: runs every open input for inFrames and every open output for outFrames (in
    /// ticks of at most framesPerTick), then delivers the callbacks on this thread.
    void Step(std::size_t inFrames, std::size_t outFrames);

    // Used by the simulated devices.
    void ReadInput(int16_t* out, std::size_t n);
    void RecordOutput(const int16_t* samples, std::size_t n);
    MMRESULT TakeFault(WaveDir dir, WaveOp op);
    uint32_t TakePartialOnReset();
    const SimWaveOptions& Options() const { return m_options; }

  protected:
    MMRESULT CreateDevice(WaveDir dir, uint32_t uDeviceID, const WaveFormat& format,
                          std::shared_ptr<CWaveDevice>* device) override;
    bool ThreadedCallbacks() const override { return m_options.dSpeed > 0; }

  private:
    struct Fault {
        int nAfter = 0;
        int nCount = 0;
        MMRESULT nCode = MMSYSERR_NOERROR;
    };

    const SimWaveOptions m_options;
    std::mutex m_ioLock;  // the fed input, the recorded output, the faults
    std::deque<int16_t> m_input;
    uint64_t m_nCaptured = 0;
    std::vector<int16_t> m_output;
    std::map<std::pair<int, int>, Fault> m_faults;  // by (direction, operation)
    uint32_t m_nPartialOnReset = 0;
    std::atomic<uint32_t> m_nPeriodHint{0};
    std::mutex m_blockLock;
    std::condition_variable m_unblockCv;
    bool m_bBlockClock = false;  // under m_blockLock
    int m_nClockCalls = 0;       // under m_blockLock
    std::atomic<bool> m_bHoldClocks{false};
};

}  // namespace tessaly
