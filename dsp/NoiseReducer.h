// CNoiseReducer: noise reduction on receive, after the band filter. Band noise is lowered by a
// spectral gain per short-time frame while speech and keyed CW pass at their level.
//
// The stage runs its own short-time transform: frames of 256 samples (32 ms) every 128 samples
// (16 ms), square-root Hann windows for analysis and synthesis (their product sums to one at
// this overlap), so with the gain at one the output is the input delayed by kNrDelay = 128
// samples. That delay is the stage's only addition to the block path, and only while it runs.
//
// Per frame and bin:
//  - the noise power is tracked continuously, speech or not, by a speech-presence-weighted
//    average (MMSE estimate under a fixed speech-present SNR of 6 dB, with its safeguard
//    against stagnation), held no lower than the minimum over the last 1.5 s of the smoothed
//    median power of the bin's neighbourhood (minimum statistics), so that a band whose noise
//    rises is followed within 2 s, while a keyed CW tone, narrower than the neighbourhood, is
//    not taken for noise;
//  - the a-priori SNR comes from the decision-directed estimate (weight 0.96 per 16 ms) with a
//    second step; in the bins of a keyed tone (a bin that was a strong spectral peak in a good
//    part of the last second, as a CW signal's is in every mark) the estimate from the frame
//    alone counts too, and a bin beside the tone takes the tone's gain, so that a mark keeps
//    its level from its first frame on and is not thinned by the window's spreading;
//  - a bin that held the peak of its neighbourhood in most of the frames that had one (a CW
//    signal's, mark after mark, while a speech harmonic moves on) passes a frame at unit gain
//    where its posterior SNR says a mark is there, and the frames before and after a mark
//    take that gain over the half they share with it (the frame before is still in the
//    overlap-add), so that a mark keeps its level at 0 dB SNR too, its start and end included;
//  - the speech gain is the log-spectral-amplitude MMSE rule (Ephraim and Malah);
//  - the probability that speech is present, from the posterior SNR smoothed over five bins
//    and two frames, blends that gain with the floor the user sets (the depth): where no
//    speech is, every bin gets the floor, so the noise left is the same noise, only quieter,
//    and does not break up into isolated "musical" tones.
//
// The block path runs frames of kNrFrame, the low-latency path frames of kNrShortFrame (16 ms
// every 8 ms, a hop to each of its partitions: 8 ms of delay), with the same time constants.
//
// Depth 0 is off: blocks pass untouched, with no delay. Turning the stage on or off cross-fades
// over one hop from one path to the other. Processing thread only; no allocation after
// construction, no waiting.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "dsp/FftPlan.h"

// On x86-64 the per-bin and per-sample loops are built for AVX-512 and AVX2 as well as for the
// baseline, and the processor's best is chosen when the program is loaded. Not under
// ThreadSanitizer: it instruments the function that chooses, which the loader runs before the
// sanitizer is set up.
#if !defined(__x86_64__) || defined(__SANITIZE_THREAD__)
#define TESSALY_NR_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSALY_NR_CLONES
#endif
#endif
#ifndef TESSALY_NR_CLONES
#define TESSALY_NR_CLONES [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#endif

namespace tessaly {

constexpr int kNrFrame = 256;  ///< samples per analysis frame (32 ms at 8000 Hz)
constexpr int kNrHop = 128;    ///< samples between frames
constexpr int kNrBins = kNrFrame / 2 + 1;
/// The delay the running stage adds to the block path, samples (16 ms at 8000 Hz).
constexpr int kNrDelay = kNrFrame - kNrHop;
/// The low-latency path's frames: 128 samples (16 ms) every 64, a hop to each of its partitions.
constexpr int kNrShortFrame = 128;
constexpr int kNrShortHop = kNrShortFrame / 2;
/// The delay the running stage adds to the low-latency path, samples (8 ms at 8000 Hz).
constexpr int kNrShortDelay = kNrShortFrame - kNrShortHop;
constexpr int kNrDepthMin = 6;       ///< dB, the depth control's range
constexpr int kNrDepthMax = 20;      ///< dB
constexpr int kNrDepthDefault = 12;  ///< dB

class CNoiseReducer {
  public:
    /// Frames of nFrame samples every half frame: kNrFrame (the block path) or kNrShortFrame
    /// (the low-latency path). The time constants are the same for both.
    explicit CNoiseReducer(int nFrame = kNrFrame);
    ~CNoiseReducer();
    CNoiseReducer(const CNoiseReducer&) = delete;  // the plans are bound to the arrays
    CNoiseReducer& operator=(const CNoiseReducer&) = delete;

    /// Processes one block in place with a reduction depth in dB: 0 is off (the block is left
    /// as it is), otherwise limited to kNrDepthMin..kNrDepthMax. Any block length.
    void Process(std::span<int16_t> block, int nDepthDb) noexcept;

    /// Whether the stage ran on the last block.
    bool Running() const { return m_bRunning; }

    /// Samples the running stage delays the blocks by (0 while off): half a frame, and a hop
    /// more where the first block it ran on was not a whole number of hops.
    int DelaySamples() const noexcept { return m_bRunning ? m_nDelay : 0; }

    /// Forgets a run without fading out, for a path that was switched away from: the next
    /// block with a depth starts afresh, as from silence.
    void Reset() noexcept;

  private:
    void Start() noexcept;
    // Built for several processors (TESSALY_NR_CLONES, repeated on the definitions as clang
    // requires).
    TESSALY_NR_CLONES void RunFrame() noexcept;
    TESSALY_NR_CLONES void TrackNoise() noexcept;
    TESSALY_NR_CLONES void ComputeGains() noexcept;
    TESSALY_NR_CLONES void MendMarkEdges() noexcept;
    /// 16-bit samples into the frame's input, and finished samples back into 16-bit ones.
    TESSALY_NR_CLONES static void Gather(const int16_t* from, double* to, int n) noexcept;
    TESSALY_NR_CLONES static void Emit(const double* from, int16_t* to, int n) noexcept;
    void Push(double v) noexcept;

    // Bins either side of a bin in the median whose minimum bounds the noise estimate.
    static constexpr int kMedianReach = 4;
    // Subwindows of the minimum search: kMinSubwindows of 192 ms each (1.54 s).
    static constexpr int kMinSubwindows = 8;

    // Sized for the longest frame; a shorter one uses the first part of each.
    struct CAreas {
        alignas(64) std::array<double, kNrFrame> frame{};  ///< windowed input of the transform
        alignas(64) std::array<Complex, kNrBins> bins{};   ///< its spectrum, then the output's
        alignas(64) std::array<double, kNrFrame> synth{};  ///< inverse transform
        std::array<double, kNrFrame> input{};      ///< the last kNrDelay samples, then the new hop
        std::array<double, kNrFrame> ola{};        ///< overlap-add accumulator
        std::array<double, kNrFrame> outQueue{};   ///< finished samples not yet given out
        std::array<double, kNrHop> lastRaw{};      ///< the last input samples, while off
        std::array<double, kNrFrame> window{};     ///< square-root periodic Hann
        std::array<double, kNrFrame> synthesis{};  ///< the same over kNrFrame, the inverse's scale
        // Per bin, in single precision (levels within 10^+-38, gains to 1e-4 are plenty):
        std::array<float, kNrBins> power{};        ///< |Y|^2 of this frame
        std::array<float, kNrBins> noise{};        ///< tracked noise power
        std::array<float, kNrBins> invNoise{};     ///< 1 / that power, for the divisions
        std::array<float, kNrBins> presenceAvg{};  ///< smoothed presence (stagnation guard)
        std::array<float, kNrBins + 2 * kMedianReach> padPower{};  ///< |Y|^2, edges repeated
        std::array<float, kNrBins> medPower{};     ///< its median over 2 kMedianReach + 1 bins
        std::array<float, kNrBins> smoothPower{};  ///< that median, recursively smoothed
        std::array<float, kNrBins> subMin{};       ///< its minimum within this subwindow
        std::array<float, kNrBins> windowMin{};    ///< and over the completed subwindows
        std::array<std::array<float, kNrBins>, kMinSubwindows> mins{};  ///< each subwindow's
        std::array<float, kNrBins> prevSpeech{};   ///< |speech estimate|^2 of the last frame
        std::array<float, kNrBins + 4> postSnr{};  ///< posterior SNR, two bins more each side
        std::array<float, kNrBins> smoothSnr{};    ///< over bins and frames, for the presence
        std::array<float, kNrBins + 2> logGain{};  ///< log2 of the speech gain, a bin each side
        std::array<float, kNrBins + 2> tonal{};  ///< share of recent frames peaking here, likewise
        std::array<float, kNrBins> keyed{};      ///< 0..1: a keyed tone is at or beside the bin
        /// share of the frames with a strong peak about the bin that had it at the bin, likewise
        std::array<float, kNrBins + 2> steady{};
        /// the same for the pair of bins k - 1 and k at [k]: a tone midway between two bins
        std::array<float, kNrBins + 1> pairSteady{};
        std::array<float, kNrBins> mark{};  ///< 0..1: a keyed tone's bin, then: its mark is in it
        std::array<float, kNrBins + 2> seen{};    ///< 0..1: the SNR says a mark, a bin each side
        std::array<float, kNrBins> lastMark{};    ///< the last frame's mark
        std::array<float, kNrBins> lastGain{};    ///< the last frame's gain
        std::array<Complex, kNrBins> lastBins{};  ///< the last frame's spectrum
        std::array<Complex, kNrBins> thisBins{};  ///< this frame's, while bins is lent out
        std::array<float, kNrBins> gain{};
    };
    // Per-frame weights for the frame's hop (each the 16 ms hop's weight to the power of the
    // hop over 16 ms) and frame counts for its times.
    struct CTimes {
        float fPresenceAvg;
        float fNoise;
        float fMinSmooth;
        float fDd;
        float fPresenceTime;
        float fTonal;
        float fSteady;
        float fSteadyIdle;
        int nInitFrames;
        int nMinSubFrames;
    };
    static CTimes TimesFor(int nHop) noexcept;

    const int m_nFrame;  ///< samples per frame, at most kNrFrame
    const int m_nHop;    ///< samples between frames
    const int m_nBins;   ///< bins of the frame's spectrum
    const CTimes m_times;
    std::unique_ptr<CAreas> m_pAreas;  ///< on the heap: the plans keep its addresses
    CFftPlan m_fwd;                    ///< frame -> bins
    CFftPlan m_inv;                    ///< bins -> synth
    int m_nPending = 0;                ///< new samples after the kept ones in input
    int m_nQueued = 0;                 ///< samples in outQueue
    int m_nDelay = 0;                  ///< samples the running stage delays by
    int m_nFrames = 0;                 ///< frames since the stage started
    int m_nSubFrame = 0;               ///< frames in the current minimum subwindow
    int m_nMinsFilled = 0;             ///< completed subwindows, up to kMinSubwindows
    int m_nMinSlot = 0;                ///< the subwindow slot to write next
    float m_fFloor = 0.25f;            ///< the gain where no speech is
    int m_nFloorDepth = 0;             ///< the depth m_fFloor was computed for
    bool m_bRunning = false;
};

}  // namespace tessaly
