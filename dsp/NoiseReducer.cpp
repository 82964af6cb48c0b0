#include "dsp/NoiseReducer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/Sample.h"

namespace tessaly {
namespace {

// The hop the per-frame weights below are given for (16 ms), and the time whose frames' mean
// power starts the noise estimate (128 ms), both in samples.
constexpr int kWeightHop = 128;
constexpr int kInitSamples = 1024;
// Samples in each subwindow of the minimum search (192 ms).
constexpr int kMinSubSamples = 1536;
// The noise tracker (its speech-present SNR, 6 dB, is in kTrackerRule below): the weight of the
// last estimate, and its guard against stagnation: a bin whose presence stayed above 0.99 for a
// while is updated as if it were 0.99, so a noise that rose is still learnt.
constexpr float kPresenceStuck = 0.99f;
constexpr float kPresenceAvgWeight = 0.9f;
constexpr float kNoiseWeight = 0.8f;
// Smoothing of the power whose minimum over 1.5 s bounds the noise estimate from below, and
// the minimum's bias. The power smoothed is each bin's median over nine bins (281 Hz): in white
// noise that median is 0.77 of the mean power and its smoothed minimum over 1.5 s 0.55, so the
// bound lies at 0.77 of the mean, where the same bound on the bin's own power lay before (its
// minimum is 0.51 of the mean, with 1.5). A keyed tone fills three of the nine bins and does not
// move the median; the bin's own power, smoothed, would stay up through the short gaps between
// marks, and its minimum would hold the noise estimate at the level of the tone.
constexpr float kMinSmoothWeight = 0.85f;
constexpr float kMinBias = 1.4f;
// Decision-directed a-priori SNR: weight of the last frame's speech estimate, and its floor.
constexpr float kDdWeight = 0.96f;
constexpr float kSnrMin = 0.0031622777f;  // -25 dB
// The weight of the last frame's smoothed SNR in this one's as it falls (the presence behind
// the gain assumes speech at 10 dB, kPresenceRule below).
constexpr float kPresenceTimeWeight = 0.5f;
constexpr float kMaxSnr = 1e5f;
// A keyed tone's bins: a peak at least this far above the noise (9 dB) that was a peak in a good
// part of the last second (weight of the past per 16 ms: a time constant of 1 s). Keyed CW
// peaks in about 40 % of the frames; the bins count fully from 45 % on and not at all below
// 35 %, which speech, whose harmonics glide, seldom reaches in one bin. A log2 gain lowered by
// kNoSpread is no spread at all.
constexpr float kPeakSnr = 8.0f;
constexpr float kTonalWeight = 0.984f;
constexpr float kTonalLow = 0.35f;
constexpr float kTonalSlope = 1.0f / 0.1f;
constexpr float kNoSpread = 30.0f;
// A keyed tone's marks. Among the frames in which a bin or a neighbour held such a peak, the
// share in which the peak was at the bin (weight of the past per 16 ms of those frames: a time
// constant of 0.3 s of marks; other frames let it fade over 8 s): a CW signal peaks in the same
// bin in every mark, however long the gaps between marks and words, while a speech harmonic
// moves on to the next bin. From a share of 0.6 (none) to 0.75 (fully) the bin is a keyed
// tone's, and a frame of it in which the posterior SNR says a mark is there (a mark 30 dB above
// the noise against noise alone: even from about 8 dB on) passes at unit gain.
constexpr float kSteadyWeight = 0.95f;
constexpr float kSteadyIdleWeight = 0.998f;
constexpr float kSteadyLow = 0.6f;
constexpr float kSteadySlope = 1.0f / 0.15f;
// A tone midway between two bins splits its power evenly between them, and the peak falls on
// either by the noise, so neither bin's share reaches the gate. The same share is kept for
// each pair of neighbouring bins (the peak on either of the two): a CW tone's pair holds it in
// nearly every frame with a strong peak about it, mark after mark; speech, whose harmonics
// glide through a pair within a syllable or two, does not. The pair's gate opens only from
// 0.85 (fully from 0.9): lower, from 0.6 as the one bin's, it opened on speech and cost 0.07 dB
// of segmental SNR; from 0.85 on it costs speech nothing.
constexpr float kPairLow = 0.85f;
constexpr float kPairSlope = 1.0f / 0.05f;
// A mark's partly filled frames spread the tone over more bins (the fewer of the frame's
// samples hold the tone, the wider). With the short frames a bin beside one that holds a mark
// is taken to hold it too (1); with the long ones (0) that cost speech 0.04 dB of segmental SNR
// for a little gain on the marks.
constexpr float kShortMarkReach = 1.0f;
// Below this much gain a mark's start or end is not given back to the frame beside it.
constexpr float kMinMend = 0.01f;
// The floor lies this much below the depth: the few bins that noise lifts off the floor
// would otherwise leave noise alone lowered by a little less than the depth.
constexpr double kFloorMarginDb = 0.5;
// Below this a noise power counts as none (a bin of digital silence).
constexpr float kTinyPower = 1e-6f;
// Below this a posterior SNR counts as none in the gain's division.
constexpr float kTinyPost = 1e-9f;
// Puts the smaller of a and b into a and the larger into b.
[[gnu::always_inline]] inline void Order(float& a, float& b) noexcept {
    const float lo = std::min(a, b);
    b = std::max(a, b);
    a = lo;
}

// The median of the nine values from p on, by Paeth's exchange network (19 exchanges, no
// branch, so the loop over the bins vectorises).
[[gnu::always_inline]] inline float Median9(const float* p) noexcept {
    float v0 = p[0], v1 = p[1], v2 = p[2], v3 = p[3], v4 = p[4], v5 = p[5], v6 = p[6], v7 = p[7],
          v8 = p[8];
    Order(v1, v2), Order(v4, v5), Order(v7, v8), Order(v0, v1), Order(v3, v4), Order(v6, v7);
    Order(v1, v2), Order(v4, v5), Order(v7, v8), Order(v0, v3), Order(v5, v8), Order(v4, v7);
    Order(v3, v6), Order(v1, v4), Order(v2, v5), Order(v4, v7), Order(v4, v2), Order(v6, v4);
    Order(v4, v2);
    return v4;
}

// A minimum not yet found: finite, so that a bias of 0 times it is 0.
constexpr float kNoMin = std::numeric_limits<float>::max();

// 2^x for x in -126..126, relative error below 3e-6: the fraction's power by a minimax
// polynomial, the integer part put into the exponent. Branch-free, so the loops vectorise.
inline float FastExp2(float x) noexcept {
    const float t = x + 126.0f;
    const auto whole = static_cast<int32_t>(t);  // t >= 0: truncation is the floor
    const float f = t - static_cast<float>(whole);
    const float p =
        1.0f + f * (0.693044885f + f * (0.241279872f + f * (0.0522432f + f * 0.0134262311f)));
    return std::bit_cast<float>(std::bit_cast<int32_t>(p) + ((whole - 126) << 23));
}

// 2^x as FastExp2 with a polynomial of one degree less, relative error below 9e-5: enough for
// a probability.
inline float RoughExp2(float x) noexcept {
    const float t = x + 126.0f;
    const auto whole = static_cast<int32_t>(t);
    const float f = t - static_cast<float>(whole);
    const float p = 1.0f + f * (0.695115423f + f * (0.227651134f + f * 0.0770614256f));
    return std::bit_cast<float>(std::bit_cast<int32_t>(p) + ((whole - 126) << 23));
}

// log2(x) for a positive normal x, error below 3e-5: the exponent, and the mantissa m taken to
// sqrt(1/2)..sqrt(2), where log2(m) = u p(u) with u = m - 1 and p a minimax polynomial. No
// division, no branch.
inline float FastLog2(float x) noexcept {
    constexpr int32_t kSqrtHalfBits = 0x3f3504f3;
    const int32_t shifted = std::bit_cast<int32_t>(x) - kSqrtHalfBits;
    const auto e = static_cast<float>(shifted >> 23);
    const float u = std::bit_cast<float>((shifted & 0x007fffff) + kSqrtHalfBits) - 1.0f;
    return e +
           u * (1.44265587f +
                u * (-0.720463042f + u * (0.484647087f + u * (-0.392451706f + u * 0.261168974f))));
}

// The square of the log-spectral-amplitude gain (Ephraim and Malah) for the a-priori ratio
// ratio = xi / (1 + xi) and the posterior SNR post: G^2 = ratio^2 exp(E1(v)), v = ratio post,
// E1 the exponential integral. With exp(E1(v)) = 1 + r(v) / v, where r falls smoothly from
// e^-gamma = 0.5615 at v = 0 towards 0, G^2 = ratio (ratio + r(v) / post). r is a rational
// function fitted so that v + r(v), and so G^2, is within 3.1e-4 of its value for every v >= 0
// (G within 0.0014 dB): one division, no logarithm or exponential, one formula for all v.
inline float LsaGainSquared(float ratio, float post) noexcept {
    const float v = ratio * post;
    const float num = 0.561629496f - 0.0886305325f * v;
    const float den = 1.0f + v * (0.633601183f + v * (0.195745448f + v * 0.0991603412f));
    // A post of 0 (a silent bin) gives a gain held at 1 by the caller, as the limit does.
    return ratio * (ratio + num / (den * std::max(post, kTinyPost)));
}

// Probability that speech is present for a posterior SNR, with speech at an SNR xi when present
// and equal priors: 1 / (1 + (1 + xi) exp(-post xi / (1 + xi))), written as
// 1 / (1 + 2^(offset - post scale)) with offset = log2(1 + xi) and scale = xi / (1 + xi) log2 e.
struct PresenceRule {
    float fOffset;
    float fScale;
};
constexpr PresenceRule kTrackerRule{2.3164562f, 1.1530596f};   // xi = 6 dB
constexpr PresenceRule kPresenceRule{3.4594316f, 1.3115409f};  // xi = 10 dB
constexpr PresenceRule kMarkRule{9.9672263f, 1.4412538f};      // xi = 30 dB

inline float Presence(float post, PresenceRule rule) noexcept {
    // post >= 0, so only the low end needs holding.
    return 1.0f / (1.0f + RoughExp2(std::max(rule.fOffset - post * rule.fScale, -126.0f)));
}

}  // namespace

CNoiseReducer::CTimes CNoiseReducer::TimesFor(int nHop) noexcept {
    const float hops = static_cast<float>(nHop) / kWeightHop;
    return {std::pow(kPresenceAvgWeight, hops),
            std::pow(kNoiseWeight, hops),
            std::pow(kMinSmoothWeight, hops),
            std::pow(kDdWeight, hops),
            std::pow(kPresenceTimeWeight, hops),
            std::pow(kTonalWeight, hops),
            std::pow(kSteadyWeight, hops),
            std::pow(kSteadyIdleWeight, hops),
            kInitSamples / nHop,
            kMinSubSamples / nHop};
}

CNoiseReducer::CNoiseReducer(int nFrame)
    : m_nFrame(std::clamp(nFrame, kNrShortFrame, kNrFrame)),
      m_nHop(m_nFrame / 2),
      m_nBins(m_nFrame / 2 + 1),
      m_times(TimesFor(m_nHop)),
      m_pAreas(std::make_unique<CAreas>()),
      m_fwd(CFftPlan::Forward(m_nFrame, m_pAreas->frame.data(), m_pAreas->bins.data())),
      m_inv(CFftPlan::Inverse(m_nFrame, m_pAreas->bins.data(), m_pAreas->synth.data())) {
    for (int i = 0; i < m_nFrame; ++i) {
        // Periodic Hann: its halves at a hop's distance sum to one.
        m_pAreas->window[i] =
            std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / m_nFrame));
        m_pAreas->synthesis[i] = m_pAreas->window[i] / m_nFrame;
    }
}

void CNoiseReducer::Reset() noexcept {
    m_bRunning = false;
    m_pAreas->lastRaw.fill(0.0);
}

CNoiseReducer::~CNoiseReducer() = default;

void CNoiseReducer::Start() noexcept {
    CAreas& a = *m_pAreas;
    // The first frame reaches back over the samples just before this block.
    std::copy_n(a.lastRaw.end() - m_nHop, m_nHop, a.input.begin());
    m_nPending = 0;
    a.ola.fill(0.0);
    // The frame before the first one, at unit gain: the first hop given out fades from the
    // plain samples into the reduced ones.
    for (int i = 0; i < m_nHop; ++i) {
        a.ola[i] = a.input[i] * a.window[i + m_nHop] * a.window[i + m_nHop];
    }
    m_nQueued = 0;
    a.noise.fill(0.0f);
    a.presenceAvg.fill(0.0f);
    a.prevSpeech.fill(0.0f);
    a.tonal.fill(0.0f);
    a.steady.fill(0.0f);
    a.pairSteady.fill(0.0f);
    a.lastGain.fill(1.0f);
    a.lastBins.fill(0.0);
    a.lastMark.fill(0.0f);
    a.smoothSnr.fill(1.0f);
    a.subMin.fill(kNoMin);
    a.windowMin.fill(kNoMin);
    for (auto& m : a.mins) m.fill(kNoMin);
    m_nFrames = 0;
    m_nSubFrame = 0;
    m_nMinsFilled = 0;
    m_nMinSlot = 0;
    m_bRunning = true;
}

void CNoiseReducer::Process(std::span<int16_t> block, int nDepthDb) noexcept {
    CAreas& a = *m_pAreas;
    const auto n = static_cast<int>(block.size());
    if (nDepthDb <= 0) {
        if (m_bRunning) {
            // Fade from the reduced path into the plain samples over one hop. The reduced path
            // still holds its queue, then the last hop, which the next frame would have
            // completed: its rising half is added here at unit gain.
            const int fade = std::min(n, m_nHop);
            for (int i = 0; i < fade; ++i) {
                const int j = i - m_nQueued;
                const double held =
                    j < 0 ? a.outQueue[i] : a.ola[j] + a.input[j] * a.window[j] * a.window[j];
                const double w = a.window[i] * a.window[i];
                block[i] = ToSample((1.0 - w) * held + w * block[i]);
            }
            m_bRunning = false;
        }
        // The last samples, for the first frame when the stage starts again.
        const int keep = std::min(n, m_nHop);
        std::copy(a.lastRaw.begin() + keep, a.lastRaw.end(), a.lastRaw.begin());
        std::copy(block.end() - keep, block.end(), a.lastRaw.end() - keep);
        return;
    }
    if (nDepthDb != m_nFloorDepth) {
        m_fFloor = static_cast<float>(std::pow(
            10.0, -(std::clamp(nDepthDb, kNrDepthMin, kNrDepthMax) + kFloorMarginDb) / 20.0));
        m_nFloorDepth = nDepthDb;
    }
    const bool starting = !m_bRunning;
    if (starting) {
        Start();
        // Blocks of whole hops come out half a frame late; others need one hop more in hand.
        m_nDelay = m_nFrame - m_nHop;
        if (n % m_nHop != 0) {
            std::copy_n(a.lastRaw.end() - m_nHop, m_nHop, a.outQueue.begin());
            m_nQueued = m_nHop;
            m_nDelay += m_nHop;
        }
    }
    int done = 0;
    while (done < n) {
        // Up to the end of the hop, then out as many as went in.
        const int take = std::min(n - done, m_nHop - m_nPending);
        Gather(block.data() + done, a.input.data() + (m_nFrame - m_nHop) + m_nPending, take);
        m_nPending += take;
        if (m_nPending == m_nHop) RunFrame();
        const int give = std::min(take, m_nQueued);
        if (starting && done < m_nHop) {
            for (int i = 0; i < give; ++i) {
                double y = a.outQueue[i];
                const int at = done + i;
                if (at < m_nHop) {
                    // From the plain samples into the delayed, reduced ones over one hop.
                    const double w = a.window[at] * a.window[at];
                    y = (1.0 - w) * block[at] + w * y;
                }
                block[at] = ToSample(y);
            }
        } else {
            Emit(a.outQueue.data(), block.data() + done, give);
        }
        // A block length that changed while running could leave a gap: silence, never stale data.
        for (int i = give; i < take; ++i) block[done + i] = 0;
        std::copy(a.outQueue.begin() + give, a.outQueue.begin() + m_nQueued, a.outQueue.begin());
        m_nQueued -= give;
        done += take;
    }
}

TESSALY_NR_CLONES void CNoiseReducer::Gather(const int16_t* from, double* to, int n) noexcept {
    for (int i = 0; i < n; ++i) to[i] = from[i];
}

TESSALY_NR_CLONES void CNoiseReducer::Emit(const double* from, int16_t* to, int n) noexcept {
    for (int i = 0; i < n; ++i) to[i] = ToSample(from[i]);
}

TESSALY_NR_CLONES void CNoiseReducer::RunFrame() noexcept {
    CAreas& a = *m_pAreas;
    for (int i = 0; i < m_nFrame; ++i) a.frame[i] = a.input[i] * a.window[i];
    m_fwd.Execute();
    for (int k = 0; k < m_nBins; ++k) a.power[k] = static_cast<float>(std::norm(a.bins[k]));
    TrackNoise();
    ComputeGains();
    MendMarkEdges();
    for (int k = 0; k < m_nBins; ++k) a.bins[k] *= a.gain[k];
    m_inv.Execute();
    for (int i = 0; i < m_nFrame; ++i) a.ola[i] += a.synth[i] * a.synthesis[i];
    // The first hop is complete: out it goes, and the rest moves up.
    const int room = static_cast<int>(a.outQueue.size()) - m_nQueued;
    const int put = std::min(m_nHop, room);
    std::copy_n(a.ola.begin(), put, a.outQueue.begin() + m_nQueued);
    m_nQueued += put;
    std::copy(a.ola.begin() + m_nHop, a.ola.begin() + m_nFrame, a.ola.begin());
    std::fill(a.ola.begin() + m_nHop, a.ola.begin() + m_nFrame, 0.0);
    std::copy(a.input.begin() + m_nHop, a.input.begin() + m_nFrame, a.input.begin());
    m_nPending = 0;
    ++m_nFrames;
}

// A frame that holds only the first or the last milliseconds of a keyed tone's mark has too
// little of it to be told from the noise and takes the floor there; the frame beside it, which
// holds the mark, lends it its gain over the half the two share:
//  - where a mark begins in this frame, the last frame's second half (still in the overlap-add
//    accumulator, to be completed by this frame's first half) gets the mark's start back at
//    this frame's gain;
//  - where a mark was in the last frame and is not in this one, this frame's first half (given
//    out next) gets the mark's end at the last frame's gain; its second half, past the mark,
//    keeps its own.
// Only in frames where a mark begins or ends: one more inverse transform for each, now and then.
TESSALY_NR_CLONES void CNoiseReducer::MendMarkEdges() noexcept {
    CAreas& a = *m_pAreas;
    float start = 0.0f, end = 0.0f;
    for (int k = 0; k < m_nBins; ++k) {
        start = std::max(start, a.mark[k] * (a.gain[k] - a.lastGain[k]));
        end = std::max(end, a.lastMark[k] * (a.lastGain[k] - a.gain[k]));
    }
    const bool mend = start > kMinMend || end > kMinMend;
    if (mend) std::copy_n(a.bins.begin(), m_nBins, a.thisBins.begin());
    if (start > kMinMend) {
        for (int k = 0; k < m_nBins; ++k) {
            const float more = a.mark[k] * std::max(a.gain[k] - a.lastGain[k], 0.0f);
            a.bins[k] = a.lastBins[k] * static_cast<double>(more);
        }
        m_inv.Execute();
        for (int i = 0; i < m_nHop; ++i) a.ola[i] += a.synth[i + m_nHop] * a.synthesis[i + m_nHop];
    }
    if (end > kMinMend) {
        for (int k = 0; k < m_nBins; ++k) {
            const float more = a.lastMark[k] * std::max(a.lastGain[k] - a.gain[k], 0.0f);
            a.bins[k] = a.thisBins[k] * static_cast<double>(more);
        }
        m_inv.Execute();
        for (int i = 0; i < m_nHop; ++i) a.ola[i] += a.synth[i] * a.synthesis[i];
    }
    if (mend) std::copy_n(a.thisBins.begin(), m_nBins, a.bins.begin());
    std::copy_n(a.bins.begin(), m_nBins, a.lastBins.begin());
    std::copy_n(a.gain.begin(), m_nBins, a.lastGain.begin());
    std::copy_n(a.mark.begin(), m_nBins, a.lastMark.begin());
}

TESSALY_NR_CLONES void CNoiseReducer::TrackNoise() noexcept {
    CAreas& a = *m_pAreas;
    const CTimes& t = m_times;
    if (m_nFrames < t.nInitFrames) {
        // The first frames' mean starts the estimate; the tracker corrects it from there.
        const float w = 1.0f / static_cast<float>(m_nFrames + 1);
        for (int k = 0; k < m_nBins; ++k) {
            a.noise[k] += w * (a.power[k] - a.noise[k]);
            a.smoothPower[k] = a.noise[k];
            a.invNoise[k] = 1.0f / std::max(a.noise[k], kTinyPower);
        }
        return;
    }
    // A noise that rose shows in the minimum of the last 1.5 s: the estimate is held there
    // once two subwindows are known (before, the minima are kNoMin and the bias 0).
    const float bias = m_nMinsFilled >= 2 ? kMinBias : 0.0f;
    // The median of each bin's neighbourhood, the edge bins standing for those beyond them.
    static_assert(2 * kMedianReach + 1 == 9, "Median9 takes the neighbourhood");
    float* pad = a.padPower.data();
    std::copy(a.power.begin(), a.power.end(), pad + kMedianReach);
    std::fill(pad, pad + kMedianReach, a.power[0]);
    std::fill(pad + kMedianReach + m_nBins, pad + 2 * kMedianReach + m_nBins, a.power[m_nBins - 1]);
    for (int k = 0; k < m_nBins; ++k) {
        a.medPower[k] = Median9(pad + k);
    }
    for (int k = 0; k < m_nBins; ++k) {
        const float noise = std::max(a.noise[k], kTinyPower);
        const float presence = Presence(a.power[k] * a.invNoise[k], kTrackerRule);
        const float avg = t.fPresenceAvg * a.presenceAvg[k] + (1.0f - t.fPresenceAvg) * presence;
        a.presenceAvg[k] = avg;
        const float p = std::min(presence, avg > kPresenceStuck ? kPresenceStuck : 1.0f);
        const float expected = (1.0f - p) * a.power[k] + p * noise;
        a.smoothPower[k] = t.fMinSmooth * a.smoothPower[k] + (1.0f - t.fMinSmooth) * a.medPower[k];
        a.subMin[k] = std::min(a.subMin[k], a.smoothPower[k]);
        const float low = bias * std::min(a.windowMin[k], a.subMin[k]);
        const float updated = std::max(t.fNoise * noise + (1.0f - t.fNoise) * expected, low);
        a.noise[k] = updated;
        a.invNoise[k] = 1.0f / std::max(updated, kTinyPower);
    }
    if (++m_nSubFrame == t.nMinSubFrames) {
        a.mins[m_nMinSlot] = a.subMin;
        a.subMin.fill(kNoMin);
        m_nMinSlot = (m_nMinSlot + 1) % kMinSubwindows;
        m_nMinsFilled = std::min(m_nMinsFilled + 1, kMinSubwindows);
        m_nSubFrame = 0;
        a.windowMin = a.mins[0];
        for (int m = 1; m < kMinSubwindows; ++m) {
            for (int k = 0; k < m_nBins; ++k) {
                a.windowMin[k] = std::min(a.windowMin[k], a.mins[m][k]);
            }
        }
    }
}

TESSALY_NR_CLONES void CNoiseReducer::ComputeGains() noexcept {
    CAreas& a = *m_pAreas;
    const float floor = m_fFloor;
    const float floor2 = floor * floor;
    const float log2Floor = std::log2(floor);
    float* snr = a.postSnr.data();
    for (int k = 0; k < m_nBins; ++k) snr[k + 2] = std::min(a.power[k] * a.invNoise[k], kMaxSnr);
    // The edge bins stand for the bins beyond them.
    snr[0] = snr[1] = snr[2];
    snr[m_nBins + 2] = snr[m_nBins + 3] = snr[m_nBins + 1];
    // A keyed tone: a bin that was a strong spectral peak in a good part of the last second,
    // and one that held the peak of its neighbourhood whenever there was one.
    for (int k = 0; k < m_nBins; ++k) {
        const float post = snr[k + 2];
        const float around = std::max(snr[k + 1], snr[k + 3]);
        const bool peak = post >= kPeakSnr && post >= around;
        a.tonal[k + 1] = m_times.fTonal * a.tonal[k + 1] + (peak ? 1.0f - m_times.fTonal : 0.0f);
        const bool strong = std::max(post, around) >= kPeakSnr;
        const float steady = a.steady[k + 1];
        a.steady[k + 1] = strong ? m_times.fSteady * steady + (peak ? 1.0f - m_times.fSteady : 0.0f)
                                 : m_times.fSteadyIdle * steady;
    }
    a.tonal[0] = a.tonal[1];
    a.tonal[m_nBins + 1] = a.tonal[m_nBins];
    a.steady[0] = a.steady[1];
    a.steady[m_nBins + 1] = a.steady[m_nBins];
    // The pairs (k - 1, k): the peak of the four bins about them at one of the two.
    for (int k = 1; k < m_nBins; ++k) {
        const float top = std::max(snr[k + 1], snr[k + 2]);
        const float around = std::max(snr[k], snr[k + 3]);
        const bool peak = top >= kPeakSnr && top >= around;
        const bool strong = std::max(top, around) >= kPeakSnr;
        const float pair = a.pairSteady[k];
        a.pairSteady[k] = strong ? m_times.fSteady * pair + (peak ? 1.0f - m_times.fSteady : 0.0f)
                                 : m_times.fSteadyIdle * pair;
    }
    for (int k = 0; k < m_nBins; ++k) {
        const float near = std::max(a.tonal[k + 1], std::max(a.tonal[k], a.tonal[k + 2]));
        a.keyed[k] = std::clamp((near - kTonalLow) * kTonalSlope, 0.0f, 1.0f);
        const float steady = std::max(a.steady[k + 1], std::max(a.steady[k], a.steady[k + 2]));
        const float pair = std::max(a.pairSteady[k], a.pairSteady[k + 1]);
        a.mark[k] = std::clamp(
            std::max((steady - kSteadyLow) * kSteadySlope, (pair - kPairLow) * kPairSlope), 0.0f,
            1.0f);
    }
    // Whether a mark is in the bin now, from its posterior SNR; with the short frames also
    // from the bins beside it.
    float* seen = a.seen.data();
    for (int k = 0; k < m_nBins; ++k) seen[k + 1] = Presence(snr[k + 2], kMarkRule);
    seen[0] = seen[1];
    seen[m_nBins + 1] = seen[m_nBins];
    const float reach = m_nFrame == kNrFrame ? 0.0f : kShortMarkReach;
    for (int k = 0; k < m_nBins; ++k) {
        const float inverse = a.invNoise[k];
        const float post = snr[k + 2];
        // Decision-directed estimate, refined by a second step: the Wiener gain it gives,
        // applied to this frame, is the a-priori SNR the gain uses. The second step takes
        // away the first one's lag of a frame at the start of a sound. With w = dd / (1 + dd),
        // the a-priori SNR max(w^2 post, min) and its ratio xi / (1 + xi) take one division.
        // In a keyed tone's bins the estimate from this frame alone (post - 1) counts too,
        // so that a mark's first frame is not lowered.
        // Held at the posterior's limit: after digital silence (a noise estimate of next to
        // nothing) the last frame's speech estimate over it would overflow the squares below
        // and leave the bin's gain not-a-number from then on.
        const float dd = std::min(m_times.fDd * a.prevSpeech[k] * inverse +
                                      (1.0f - m_times.fDd) * std::max(post - 1.0f, 0.0f),
                                  kMaxSnr);
        const float den = (1.0f + dd) * (1.0f + dd);
        const float num =
            std::max(std::max(dd * dd * post, a.keyed[k] * (post - 1.0f) * den), kSnrMin * den);
        const float ratio = num / (den + num);
        const float g2 = std::clamp(LsaGainSquared(ratio, post), floor2, 1.0f);
        a.prevSpeech[k] = g2 * a.power[k];
        // A keyed tone's mark passes whole, as it does without noise reduction: the speech
        // gain would take its SNR's share off it, most on the partly filled frames at either
        // end of a mark, where the tone is weak against the noise in the frame.
        const float mark =
            a.mark[k] * std::max(seen[k + 1], reach * std::max(seen[k], seen[k + 2]));
        a.mark[k] = mark;
        a.logGain[k + 1] = (1.0f - mark) * 0.5f * FastLog2(g2);
    }
    // Speech presence from the posterior SNR smoothed over five bins (weights 1 2 3 2 1) and,
    // as it falls, over frames: isolated noise peaks do not lift a bin off the floor, and the
    // decaying end of a sound is not cut.
    constexpr float kNinth = 1.0f / 9.0f;
    for (int k = 0; k < m_nBins; ++k) {
        const float local =
            (snr[k] + 2.0f * snr[k + 1] + 3.0f * snr[k + 2] + 2.0f * snr[k + 3] + snr[k + 4]) *
            kNinth;
        // A rise is taken at once (no onset is lost), a fall over a few frames.
        a.smoothSnr[k] = std::max(
            local, m_times.fPresenceTime * a.smoothSnr[k] + (1.0f - m_times.fPresenceTime) * local);
    }
    float* logGain = a.logGain.data();
    logGain[0] = logGain[1];
    logGain[m_nBins + 1] = logGain[m_nBins];
    for (int k = 0; k < m_nBins; ++k) {
        const float p = std::max(Presence(a.smoothSnr[k], kPresenceRule), a.mark[k]);
        // Beside a keyed tone a bin takes its neighbour's gain: the window spreads the tone over
        // three bins, whose outer two hold a ninth of its power each and would otherwise be
        // lowered as weak ones.
        const float beside = std::max(logGain[k], logGain[k + 2]) - (1.0f - a.keyed[k]) * kNoSpread;
        const float lg = std::max(logGain[k + 1], beside);
        // Geometric blend of the speech gain and the floor by the presence probability (the
        // exponent lies between log2 of the floor and 0).
        a.gain[k] = FastExp2(log2Floor + p * (lg - log2Floor));
    }
}

}  // namespace tessaly
