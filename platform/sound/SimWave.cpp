/*
 * Plays the part of a sound system in memory, so that a program can run without a sound card.
 * Samples fed to the driver wait in one queue, which ReadInput drains into the capture devices,
 * while what the playback devices play is appended to one record for Output and TakeOutput. Both
 * directions move in ticks through CSimDevice's Work, driven by a thread per started device when
 * dSpeed is above 0, and otherwise by calls to Step. Starting and stopping a clock passes a gate
 * in the driver that can be held shut to imitate a call that hangs. Devices keep a reference to
 * the driver, so it must outlive them.
 */
#include "platform/sound/SimWave.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace tessaly {
namespace {

// The samples of a file: a RIFF WAVE file's data chunk, or the whole file as raw samples.
// Chunk sizes are checked against the file, never trusted.
std::vector<int16_t> SamplesOfFile(const std::vector<unsigned char>& bytes) {
    auto le32 = [&](std::size_t at) {
        return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
               static_cast<uint32_t>(bytes[at + 2]) << 16 |
               static_cast<uint32_t>(bytes[at + 3]) << 24;
    };
    // A file without the RIFF and WAVE marks keeps this full range and is taken as samples from
    // its first byte.
    std::size_t begin = 0, end = bytes.size();
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
        std::memcmp(bytes.data() + 8, "WAVE", 4) == 0) {
        // A WAVE file without a data chunk keeps this empty range, so its headers are not mistaken
        // for sound.
        begin = end = 0;
        std::size_t at = 12;
        while (at + 8 <= bytes.size()) {
            const uint32_t size = le32(at + 4);
            if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
                begin = at + 8;
                // A size larger than the rest of the file, as in a recording that was cut short,
                // is reduced to the bytes present.
                end = begin + std::min<std::size_t>(size, bytes.size() - begin);
                break;
            }
            // Chunks are padded to an even length: one of size 5 takes 8 + 5 + 1 = 14 bytes, and
            // without the pad byte the next header would be read one byte early.
            at += 8 + static_cast<std::size_t>(size) + (size & 1);
        }
    }
    // Halving rounds down, so an odd last byte is dropped.
    std::vector<int16_t> samples((end - begin) / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + begin, samples.size() * 2);
    return samples;
}

// One clock call of a simulated device, as the driver counts them.
class CClockCall {
  public:
    // Waits here while clock calls are blocked; the call is then counted until this object goes,
    // whichever way the caller returns.
    explicit CClockCall(CSimWaveDriver& driver) : m_driver(driver) { m_driver.BeginClockCall(); }
    ~CClockCall() { m_driver.EndClockCall(); }
    CClockCall(const CClockCall&) = delete;
    CClockCall& operator=(const CClockCall&) = delete;

  private:
    CSimWaveDriver& m_driver;
};

class CSimDevice final : public CWaveDevice {
  public:
    CSimDevice(CSimWaveDriver& driver, WaveDir dir, const WaveFormat& format)
        : CWaveDevice(dir, format),
          m_driver(driver),
          m_scratch(driver.FramesPerTick()),
          m_server(dir == WaveDir::Out ? driver.Options().nServerBuffer : 0) {}
    ~CSimDevice() override {
        Halt();
        // A clock started by a call that was given up on is still stopped before the device goes.
        StopClockNow();
    }

    /// The device stops moving samples for good; with report it is failed, too.
    void Die(bool report) {
        // Nothing clears this again, so a restarted clock still moves no samples. Without report
        // the device just goes quiet, and the program has to notice by itself.
        m_bDead.store(true);
        if (report) MarkFailed("simulated device failure");
    }

    /// Step mode: runs frames samples through the device if its clock is running.
    void StepRun(std::size_t frames) {
        // Held for the whole run, so StopClockNow returns only after a step in progress has
        // finished.
        std::lock_guard lock(m_stepLock);
        if (!m_bStepRunning) return;
        const std::size_t tick = m_scratch.size();
        for (std::size_t done = 0; done < frames;) {
            // Work must not get more than m_scratch holds: with a tick of 80, a step of 200 runs
            // as 80, 80 and 40. The tick must be above 0 for this loop to advance.
            const std::size_t k = std::min(tick, frames - done);
            Work(k);
            done += k;
        }
    }

  protected:
    MMRESULT StartClock() override {
        const CClockCall call(m_driver);
        // Checked after the gate, since the caller may have stopped waiting meanwhile and must not
        // get a clock running behind its back.
        if (ClockCutOff()) return MMSYSERR_ERROR;  // given up on while it hung
        if (m_driver.Options().dSpeed <= 0) {
            std::lock_guard lock(m_stepLock);
            ForgetServerBuffer();
            m_bStepRunning = true;
            return MMSYSERR_NOERROR;
        }
        // No lock is needed, as the thread that will own this state does not exist yet.
        ForgetServerBuffer();
        {
            std::lock_guard lock(m_clockLock);
            m_bStop = false;
        }
        m_thread = std::thread([this] { ClockThread(); });
        return MMSYSERR_NOERROR;
    }

    void StopClock() noexcept override {
        const CClockCall call(m_driver);
        StopClockNow();
    }

    // Stops both kinds of clock without passing the gate, so the destructor can use it even while
    // clock calls are blocked. A second call does no harm. It must not run on the clock's own
    // thread, which cannot join itself.
    void StopClockNow() noexcept {
        {
            std::lock_guard lock(m_stepLock);
            m_bStepRunning = false;
        }
        {
            // Set under the lock the clock waits with, so the change cannot slip in between its
            // check of m_bStop and its sleep and be missed.
            std::lock_guard lock(m_clockLock);
            m_bStop = true;
        }
        m_stopWake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    MMRESULT Fault(WaveOp op) override { return m_driver.TakeFault(Dir(), op); }

    uint64_t HostSpareSamples() const override { return m_nSpare.load(); }

    // Lets an input hand over some last samples at a reset, as a device does that stops in the
    // middle of a buffer. The amount set by PartialOnReset is used up by the first input that gets
    // here.
    void BeforeReturnAll() override {
        if (Dir() != WaveDir::In) return;
        const uint32_t n = m_driver.TakePartialOnReset();
        if (n == 0) return;
        std::vector<int16_t> samples(n);
        m_driver.ReadInput(samples.data(), n);
        Capture(samples.data(), n);
    }

  private:
    void Work(std::size_t frames) {
        // A dead or held device leaves the fed input unread and records nothing, though its clock
        // keeps ticking.
        if (m_bDead.load() || m_driver.ClocksHeld()) return;
        if (Dir() == WaveDir::In) {
            m_driver.ReadInput(m_scratch.data(), frames);
            Capture(m_scratch.data(), frames);
            return;
        }
        if (!m_server.empty()) {
            PlayServerBuffer(frames);
        } else if (Play(m_scratch.data(), frames) > 0) {
            m_bRecording = true;
        }
        // Recording starts with the first tick that takes samples from the queue and then stays
        // on, so leading silence is left out but later gaps are kept at their true length.
        if (m_bRecording) m_driver.RecordOutput(m_scratch.data(), frames);
    }

    // One tick through the output's own buffer: play from it, then top it up from the queue.
    void PlayServerBuffer(std::size_t frames) {
        // With a buffer of 200, ticks of 80 and plenty queued, the first tick finds nothing, plays
        // 80 zeros and takes 200 from the queue, leaving 120 spare. The next plays 80, moves the
        // other 120 to the front and takes 80 more.
        const std::size_t have = std::min(frames, m_nServerHas);
        std::copy_n(m_server.begin(), have, m_scratch.begin());
        std::fill(m_scratch.begin() + static_cast<std::ptrdiff_t>(have),
                  m_scratch.begin() + static_cast<std::ptrdiff_t>(frames), int16_t{0});
        std::copy(m_server.begin() + static_cast<std::ptrdiff_t>(have),
                  m_server.begin() + static_cast<std::ptrdiff_t>(m_nServerHas), m_server.begin());
        m_nServerHas -= have;
        if (have < frames) NoteHostGap();
        const std::size_t want = m_server.size() - m_nServerHas;
        const std::size_t got = PlayQueued(m_server.data() + m_nServerHas, want);
        m_nServerHas += got;
        if (got > 0) m_bRecording = true;
        // What it holds beyond the next tick's share.
        m_nSpare.store(m_nServerHas > frames ? m_nServerHas - frames : 0);
    }

    // The clock is stopped (or not yet running): the output's buffer starts empty.
    void ForgetServerBuffer() {
        m_nServerHas = 0;
        m_nSpare.store(0);
    }

    void ClockThread() {
        const std::size_t frames = m_scratch.size();
        // For example, 80 frames at 8000 Hz and speed 2 give 80 / 8000 / 2 s = 5 ms.
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / Format().nSamplesPerSec /
                                          m_driver.Options().dSpeed));
        auto next = std::chrono::steady_clock::now();
        // Callbacks at random moments: a tick comes late by up to `dJitter` periods, and the
        // ticks after it catch up, so the average rate stays exact.
        std::minstd_rand rng(static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
        std::uniform_real_distribution<double> late(0.0, m_driver.Options().dJitter);
        std::unique_lock lock(m_clockLock);
        while (!m_bStop) {
            // Work runs unlocked, so a stop request can be set meanwhile and is seen right after
            // it.
            lock.unlock();
            Work(frames);
            lock.lock();
            // Advanced from the planned time and not from the real or jittered one, so delays do
            // not add up; a tick that is overdue runs at once.
            next += period;
            const auto due =
                m_driver.Options().dJitter > 0
                    ? next + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 period * late(rng))
                    : next;
            m_stopWake.wait_until(lock, due, [this] { return m_bStop; });
        }
    }

    CSimWaveDriver& m_driver;
    std::vector<int16_t> m_scratch;  // one tick of samples, owned by the clock
    std::vector<int16_t> m_server;   // the output's own buffer (nServerBuffer), owned by the clock
    std::size_t m_nServerHas = 0;    // samples in it, owned by the clock
    std::atomic<uint64_t> m_nSpare{0};
    bool m_bRecording = false;  // owned by the clock
    std::atomic<bool> m_bDead{false};

    std::mutex m_stepLock;
    bool m_bStepRunning = false;  // under m_stepLock

    std::mutex m_clockLock;
    std::condition_variable m_stopWake;
    bool m_bStop = false;  // under m_clockLock
    std::thread m_thread;
};

}  // namespace

CSimWaveDriver::CSimWaveDriver(SimWaveOptions options) : m_options(std::move(options)) {}

CSimWaveDriver::~CSimWaveDriver() {
    // Clock calls a device gave up waiting for still finish before the driver goes.
    std::unique_lock lock(m_blockLock);
    // Without opening the gate, calls held at it could not finish.
    m_bBlockClock = false;
    m_unblockCv.notify_all();
    m_unblockCv.wait(lock, [this] { return m_nClockCalls == 0; });
    // Stopping a device's clock goes through BeginClockCall, which takes this lock, so HaltAll
    // must run without it.
    lock.unlock();
    HaltAll();
}

uint32_t CSimWaveDriver::waveInGetNumDevs() {
    return static_cast<uint32_t>(m_options.inputs.size());
}

uint32_t CSimWaveDriver::waveOutGetNumDevs() {
    return static_cast<uint32_t>(m_options.outputs.size());
}

static MMRESULT CapsOf(const std::vector<std::string>& names, uint32_t id, WaveCaps* caps) {
    if (caps == nullptr) return MMSYSERR_INVALPARAM;
    if (id >= names.size()) return MMSYSERR_BADDEVICEID;
    *caps = WaveCaps{};
    // The struct was just zeroed and its last byte is left alone, so a name that is too long is
    // cut but still terminated.
    std::strncpy(caps->szPname, names[id].c_str(), sizeof caps->szPname - 1);
    return MMSYSERR_NOERROR;
}

MMRESULT CSimWaveDriver::waveInGetDevCaps(uint32_t uDeviceID, WaveCaps* pwic) {
    return CapsOf(m_options.inputs, uDeviceID, pwic);
}

MMRESULT CSimWaveDriver::waveOutGetDevCaps(uint32_t uDeviceID, WaveCaps* pwoc) {
    return CapsOf(m_options.outputs, uDeviceID, pwoc);
}

int CSimWaveDriver::DeviceCard(bool capture, uint32_t uDeviceID) {
    const std::vector<int>& cards = capture ? m_options.inputCards : m_options.outputCards;
    // The card list may be shorter than the device list; a device without an entry gives -1.
    return uDeviceID < cards.size() ? cards[uDeviceID] : -1;
}

void CSimWaveDriver::FeedInput(std::span<const int16_t> samples) {
    std::lock_guard lock(m_ioLock);
    m_input.insert(m_input.end(), samples.begin(), samples.end());
}

// On false the input queue is unchanged. A readable file that holds no samples still gives true.
bool CSimWaveDriver::FeedInputFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    if (file.bad()) return false;
    const std::vector<int16_t> samples = SamplesOfFile(bytes);
    FeedInput(samples);
    return true;
}

std::size_t CSimWaveDriver::InputPending() {
    std::lock_guard lock(m_ioLock);
    return m_input.size();
}

std::vector<int16_t> CSimWaveDriver::Output() {
    std::lock_guard lock(m_ioLock);
    return m_output;
}

std::vector<int16_t> CSimWaveDriver::TakeOutput() {
    std::lock_guard lock(m_ioLock);
    std::vector<int16_t> out;
    out.swap(m_output);
    return out;
}

void CSimWaveDriver::FailOpen(WaveDir dir, int count, MMRESULT code) {
    FailNext(dir, WaveOp::Open, count, 0, code);
}

// Replaces an earlier fault for the same direction and operation. With after 2 and count 3, the
// first two calls succeed, the next three return code, and later ones succeed again.
void CSimWaveDriver::FailNext(WaveDir dir, WaveOp op, int count, int after, MMRESULT code) {
    std::lock_guard lock(m_ioLock);
    m_faults[{static_cast<int>(dir), static_cast<int>(op)}] = Fault{after, count, code};
}

void CSimWaveDriver::PartialOnReset(uint32_t samples) {
    std::lock_guard lock(m_ioLock);
    m_nPartialOnReset = samples;
}

MMRESULT CSimWaveDriver::TakeFault(WaveDir dir, WaveOp op) {
    std::lock_guard lock(m_ioLock);
    auto it = m_faults.find({static_cast<int>(dir), static_cast<int>(op)});
    if (it == m_faults.end() || it->second.nCount <= 0) return MMSYSERR_NOERROR;
    if (it->second.nAfter > 0) {
        --it->second.nAfter;
        return MMSYSERR_NOERROR;
    }
    --it->second.nCount;
    return it->second.nCode;
}

uint32_t CSimWaveDriver::TakePartialOnReset() {
    std::lock_guard lock(m_ioLock);
    return std::exchange(m_nPartialOnReset, 0u);
}

uint64_t CSimWaveDriver::CapturedSamples() {
    std::lock_guard lock(m_ioLock);
    return m_nCaptured;
}

// Always fills n samples: with 50 pending and n = 80, out gets those 50 and 30 zeros. All 80 count
// as captured, silence included. Inputs open together share the queue, so each sample reaches one
// of them.
void CSimWaveDriver::ReadInput(int16_t* out, std::size_t n) {
    std::lock_guard lock(m_ioLock);
    m_nCaptured += n;
    const std::size_t k = std::min(n, m_input.size());
    std::copy_n(m_input.begin(), k, out);
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(k));
    std::fill(out + k, out + n, int16_t{0});
}

// Ticks of several outputs are appended in the order they arrive, not mixed.
void CSimWaveDriver::RecordOutput(const int16_t* samples, std::size_t n) {
    std::lock_guard lock(m_ioLock);
    m_output.insert(m_output.end(), samples, samples + n);
}

void CSimWaveDriver::KillDevices(WaveDir dir, bool report) {
    for (const auto& device : OpenDevices()) {
        // The cast holds because CreateDevice makes nothing but CSimDevice.
        if (device->Dir() == dir) static_cast<CSimDevice&>(*device).Die(report);
    }
}

void CSimWaveDriver::BlockClockCalls(bool block) {
    {
        std::lock_guard lock(m_blockLock);
        m_bBlockClock = block;
    }
    m_unblockCv.notify_all();
}

void CSimWaveDriver::BeginClockCall() {
    std::unique_lock lock(m_blockLock);
    // A call already past this point is not held by a later block.
    m_unblockCv.wait(lock, [this] { return !m_bBlockClock; });
    ++m_nClockCalls;
}

void CSimWaveDriver::EndClockCall() {
    // Notified under the lock: the driver may be destroyed as soon as the count reaches 0.
    std::lock_guard lock(m_blockLock);
    --m_nClockCalls;
    m_unblockCv.notify_all();
}

// Does nothing when the devices run on their own threads. Every device moves its samples before
// the first DeliverPending, so buffers queued in answer to it count from the next Step.
void CSimWaveDriver::Step(std::size_t inFrames, std::size_t outFrames) {
    if (m_options.dSpeed > 0) return;
    const auto devices = OpenDevices();
    for (const auto& device : devices) {
        static_cast<CSimDevice&>(*device).StepRun(device->Dir() == WaveDir::In ? inFrames
                                                                               : outFrames);
    }
    for (const auto& device : devices) device->DeliverPending();
}

void CSimWaveDriver::SetPeriodHint(uint32_t nSamples) { m_nPeriodHint.store(nSamples); }

// Read once as a device is built, to size its tick, so a new hint leaves open devices as they are.
// A hint of 0 goes back to the option's value.
std::size_t CSimWaveDriver::FramesPerTick() const {
    const uint32_t hint = m_nPeriodHint.load();
    return hint != 0 ? hint : m_options.nFramesPerTick;
}

MMRESULT CSimWaveDriver::CreateDevice(WaveDir dir, uint32_t uDeviceID, const WaveFormat& format,
                                      std::shared_ptr<CWaveDevice>* device) {
    const auto& names = dir == WaveDir::In ? m_options.inputs : m_options.outputs;
    if (uDeviceID >= names.size()) return MMSYSERR_BADDEVICEID;
    // Asked only after the number is checked, so a bad device number does not use up a planned
    // failure.
    if (const MMRESULT r = TakeFault(dir, WaveOp::Open)) {
        SetErrorDetail("simulated open failure");
        return r;
    }
    *device = std::make_shared<CSimDevice>(*this, dir, format);
    return MMSYSERR_NOERROR;
}

}  // namespace tessaly
