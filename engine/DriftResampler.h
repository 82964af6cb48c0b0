// The live output's rate converter and the rule that keeps the output device's queue at its
// working depth.
//
// Live audio is captured at 8000 samples a second and played at 8008 (the output's rate, which
// files and tones share), and the two sound-card clocks drift against each other besides. Played
// sample for sample, the output queue would drain by 8 samples a second plus the drift until it
// runs dry, and the operator hears a dropout. Instead, every processed block passes a resampler
// (libspeexdsp's, as sound servers use for the same job) whose ratio is the nominal 8008/8000
// times a small correction: CDepthSteer turns the queue depth measured before each block into that
// correction, so the queue stays near its working depth without ever running dry or growing. The
// live output thus carries tones at their true frequency; recordings, message keys and files are
// not resampled.
//
// Threads: both classes belong to the processing thread; nothing here allocates after
// construction, waits or does I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct SpeexResamplerState_;  // speexdsp's resampler, a C library type

namespace tessaly {

/// A mono 16-bit resampler from inRate to outRate whose ratio can be pulled by a few hundred
/// parts per million while it runs, without a click.
class CDriftResampler {
  public:
    /// Largest correction either way, in parts per million of the output rate.
    static constexpr double kMaxCorrectionPpm = 500.0;

    CDriftResampler(uint32_t inRate, uint32_t outRate);
    ~CDriftResampler();
    CDriftResampler(const CDriftResampler&) = delete;
    CDriftResampler& operator=(const CDriftResampler&) = delete;

    /// Plays the output ppm parts per million faster than nominal (more output samples per
    /// input sample for ppm > 0); clamped to +-kMaxCorrectionPpm.
    void SetCorrectionPpm(double ppm) noexcept;
    /// Converts all of in into out and returns the samples written. out must hold at least
    /// MaxOutput(in.size()) samples.
    std::size_t Process(std::span<const int16_t> in, std::span<int16_t> out) noexcept;
    /// The most output n input samples can give.
    std::size_t MaxOutput(std::size_t n) const noexcept;
    /// The filter's delay, in input samples.
    int DelaySamples() const noexcept;
    /// Forgets the past input (after a gap in the audio).
    void Reset() noexcept;

  private:
    void ApplyRatio(uint32_t den) noexcept;

    SpeexResamplerState_* m_pState = nullptr;
    uint32_t m_nInRate;
    uint32_t m_nOutRate;
    uint32_t m_nDen = 0;  // the ratio's denominator in effect
};

/// The output queue's steering: given the depth the device holds just before the next block is
/// written, says how much silence to put first (the queue ran dry or is new), how much of the
/// block to leave out (the queue has stayed far too deep, blocks piled up behind a stall), and the
/// resampler's correction for the small, slow differences in between.
///
/// The depth it steers to starts at the working depth and learns from the device: a sound server
/// that takes its samples in large bites (PipeWire's quantum can be 20 ms and more) runs the queue
/// dry, and each time it does the target rises by a step, up to a ceiling; after a long calm it
/// sinks back a little at a time, so a single hiccup does not keep the delay for good.
///
/// Its gains and counts are given per block of kGainBlock input samples; a shorter block (a
/// partition of the low-latency path) moves them by its share, so the loop settles, smooths and
/// forgets in the same time whatever the block length.
class CDepthSteer {
  public:
    /// floor: the working depth, in samples the device should still hold when the next block
    /// arrives.
    explicit CDepthSteer(uint32_t floor) : m_nFloor(floor), m_nTarget(floor) {}

    /// The block length the gains and counts below are given for.
    static constexpr uint32_t kGainBlock = 512;

    /// The target rises by this many samples each time the queue runs dry (4 ms at 8008 Hz)...
    static constexpr uint32_t kRaiseStep = 32;
    /// ...to at most this far above the working depth (32 ms)...
    static constexpr uint32_t kMaxRaise = 256;
    /// ...and sinks by kSinkStep after this many blocks in a row without a dry run (about 32 s).
    static constexpr int kCalmBlocks = 500;
    static constexpr uint32_t kSinkStep = 8;

    struct Step {
        uint32_t nPrime = 0;  ///< samples of silence to write before the block
        uint32_t nTrim = 0;   ///< samples to leave out at the block's start
        double dPpm = 0;      ///< the resampler's correction from now on
    };
    /// depth: samples queued at the device; ranDry: the device played a gap since the last call
    /// (or the queue is new); samples: the length of the block about to be written.
    Step Next(uint64_t depth, bool ranDry, uint32_t samples = kGainBlock) noexcept;
    /// The smoothed depth before a block, in samples: what the queue adds to the latency.
    double SmoothedDepth() const noexcept { return m_dSmoothed; }
    /// The depth steered to now.
    uint32_t Target() const noexcept { return m_nTarget; }
    /// Starts over, as for a new device (the learned target too).
    void Reset() noexcept;

  private:
    uint32_t m_nFloor;
    uint32_t m_nTarget;
    uint64_t m_nCalm = 0;  // samples written since the queue last ran dry
    double m_dSmoothed = 0;
    double m_dIntegral = 0;
    uint64_t m_nTooDeep = 0;  // samples written in a row while the queue was far too deep
    bool m_bStarted = false;
};

}  // namespace tessaly
