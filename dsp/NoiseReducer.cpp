#include "dsp/NoiseReducer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/Sample.h"

namespace tessaly {
namespace {

// Frames whose mean power starts the noise estimate (128 ms).
constexpr int kInitFrames = 8;
// The noise tracker (its speech-present SNR, 6 dB, is in kTrackerRule below): the weight of the
// last estimate, and its guard against stagnation: a bin whose presence stayed above 0.99 for a
// while is updated as if it were 0.99, so a noise that rose is still learnt.
constexpr float kPresenceStuck = 0.99f;
constexpr float kPresenceAvgWeight = 0.9f;
constexpr float kNoiseWeight = 0.8f;
// Smoothing of the power whose minimum over 1.5 s bounds the noise estimate from below, and
// the minimum's bias: the minimum of a smoothed noise power lies about 1.8 dB below its mean.
constexpr float kMinSmoothWeight = 0.85f;
constexpr float kMinBias = 1.5f;
// Decision-directed a-priori SNR: weight of the last frame's speech estimate, and its floor.
constexpr float kDdWeight = 0.96f;
constexpr float kSnrMin = 0.0031622777f;  // -25 dB
// The weight of the last frame's smoothed SNR in this one's as it falls (the presence behind
// the gain assumes speech at 10 dB, kPresenceRule below).
constexpr float kPresenceTimeWeight = 0.5f;
constexpr float kMaxSnr = 1e5f;
// The floor lies this much below the depth: the few bins that noise lifts off the floor
// would otherwise leave noise alone lowered by a little less than the depth.
constexpr double kFloorMarginDb = 0.4;
// Below this a noise power counts as none (a bin of digital silence).
constexpr float kTinyPower = 1e-6f;
constexpr float kLog2e = 1.4426950f;
// A minimum not yet found: finite, so that a bias of 0 times it is 0.
constexpr float kNoMin = std::numeric_limits<float>::max();

// 2^x for x in -126..126 (held there), relative error below 2e-4: the fraction's power by its
// series, the integer part put into the exponent. Branch-free, so the loops vectorise.
inline float FastExp2(float x) noexcept {
    const float t = std::clamp(x, -126.0f, 126.0f) + 126.0f;
    const auto whole = static_cast<int32_t>(t);  // t >= 0: truncation is the floor
    const float f = t - static_cast<float>(whole);
    const float p =
        1.0f +
        f * (0.6931472f + f * (0.2402265f + f * (0.0555041f + f * (0.0096181f + f * 0.0013334f))));
    return std::bit_cast<float>(std::bit_cast<int32_t>(p) + ((whole - 126) << 23));
}

// log2(x) for a positive normal x, error below 2e-5: the exponent, and the mantissa m in 1..2
// by 2/ln 2 * atanh((m - 1) / (m + 1)) to its fourth term.
inline float FastLog2(float x) noexcept {
    const auto bits = std::bit_cast<int32_t>(x);
    const auto e = static_cast<float>(((bits >> 23) & 0xff) - 127);
    const float m = std::bit_cast<float>((bits & 0x007fffff) | 0x3f800000);
    const float u = (m - 1.0f) / (m + 1.0f);
    const float u2 = u * u;
    return e + u * (2.8853901f + u2 * (0.9617967f + u2 * (0.5770780f + u2 * 0.4121985f)));
}

// exp(E1(v) / 2), E1 the exponential integral: the factor of the log-spectral-amplitude gain.
// Below v = 1 by Abramowitz and Stegun 5.1.53 (E1 = -ln v + a polynomial), above it by 5.1.56
// (E1 = e^-v / v times a rational function; there E1 < 0.22, so exp(E1/2) is taken to its
// third term). Both are computed and one chosen, so the loop vectorises.
inline float ExpHalfE1(float v) noexcept {
    const float low = std::max(v, 1e-8f);
    const float poly =
        -0.57721566f +
        low *
            (0.99999193f +
             low * (-0.24991055f + low * (0.05519968f + low * (-0.00976004f + low * 0.00107857f))));
    const float below = FastExp2(0.5f * kLog2e * poly) / std::sqrt(low);
    const float high = std::max(v, 1.0f);
    const float e1 = FastExp2(-kLog2e * high) * (high * high + 2.334733f * high + 0.250621f) /
                     (high * (high * high + 3.330657f * high + 1.681534f));
    const float above = 1.0f + e1 * (0.5f + 0.125f * e1);
    return v < 1.0f ? below : above;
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

inline float Presence(float post, PresenceRule rule) noexcept {
    return 1.0f / (1.0f + FastExp2(rule.fOffset - post * rule.fScale));
}

}  // namespace

CNoiseReducer::CNoiseReducer()
    : m_pAreas(std::make_unique<CAreas>()),
      m_fwd(CFftPlan::Forward(kNrFrame, m_pAreas->frame.data(), m_pAreas->bins.data())),
      m_inv(CFftPlan::Inverse(kNrFrame, m_pAreas->bins.data(), m_pAreas->synth.data())) {
    for (int i = 0; i < kNrFrame; ++i) {
        // Periodic Hann: its halves at a hop's distance sum to one.
        m_pAreas->window[i] =
            std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kNrFrame));
    }
}

CNoiseReducer::~CNoiseReducer() = default;

void CNoiseReducer::Start() noexcept {
    CAreas& a = *m_pAreas;
    // The first frame reaches back over the samples just before this block.
    std::copy(a.lastRaw.begin(), a.lastRaw.end(), a.input.begin());
    m_nPending = 0;
    a.ola.fill(0.0);
    // The frame before the first one, at unit gain: the first hop given out fades from the
    // plain samples into the reduced ones.
    for (int i = 0; i < kNrHop; ++i) {
        a.ola[i] = a.input[i] * a.window[i + kNrHop] * a.window[i + kNrHop];
    }
    m_nQueued = 0;
    a.noise.fill(0.0f);
    a.presenceAvg.fill(0.0f);
    a.prevSpeech.fill(0.0f);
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
            const int fade = std::min(n, kNrHop);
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
        const int keep = std::min(n, kNrHop);
        std::copy(a.lastRaw.begin() + keep, a.lastRaw.end(), a.lastRaw.begin());
        std::copy(block.end() - keep, block.end(), a.lastRaw.end() - keep);
        return;
    }
    m_fFloor = static_cast<float>(
        std::pow(10.0, -(std::clamp(nDepthDb, kNrDepthMin, kNrDepthMax) + kFloorMarginDb) / 20.0));
    const bool starting = !m_bRunning;
    if (starting) {
        Start();
        // Blocks of whole hops come out kNrDelay late; others need one hop more in hand.
        if (n % kNrHop != 0) {
            std::copy(a.lastRaw.begin(), a.lastRaw.end(), a.outQueue.begin());
            m_nQueued = kNrHop;
        }
    }
    int done = 0;
    while (done < n) {
        // Up to the end of the hop, then out as many as went in.
        const int take = std::min(n - done, kNrHop - m_nPending);
        for (int i = 0; i < take; ++i) a.input[kNrDelay + m_nPending + i] = block[done + i];
        m_nPending += take;
        if (m_nPending == kNrHop) RunFrame();
        const int give = std::min(take, m_nQueued);
        for (int i = 0; i < give; ++i) {
            double y = a.outQueue[i];
            const int at = done + i;
            if (starting && at < kNrHop) {
                // From the plain samples into the delayed, reduced ones over one hop.
                const double w = a.window[at] * a.window[at];
                y = (1.0 - w) * block[at] + w * y;
            }
            block[at] = ToSample(y);
        }
        // A block length that changed while running could leave a gap: silence, never stale data.
        for (int i = give; i < take; ++i) block[done + i] = 0;
        std::copy(a.outQueue.begin() + give, a.outQueue.begin() + m_nQueued, a.outQueue.begin());
        m_nQueued -= give;
        done += take;
    }
}

void CNoiseReducer::RunFrame() noexcept {
    CAreas& a = *m_pAreas;
    for (int i = 0; i < kNrFrame; ++i) a.frame[i] = a.input[i] * a.window[i];
    m_fwd.Execute();
    for (int k = 0; k < kNrBins; ++k) a.power[k] = static_cast<float>(std::norm(a.bins[k]));
    TrackNoise();
    ComputeGains();
    for (int k = 0; k < kNrBins; ++k) a.bins[k] *= a.gain[k];
    m_inv.Execute();
    constexpr double kScale = 1.0 / kNrFrame;
    for (int i = 0; i < kNrFrame; ++i) a.ola[i] += a.synth[i] * a.window[i] * kScale;
    // The first hop is complete: out it goes, and the rest moves up.
    const int room = static_cast<int>(a.outQueue.size()) - m_nQueued;
    const int put = std::min(kNrHop, room);
    std::copy_n(a.ola.begin(), put, a.outQueue.begin() + m_nQueued);
    m_nQueued += put;
    std::copy(a.ola.begin() + kNrHop, a.ola.end(), a.ola.begin());
    std::fill(a.ola.begin() + kNrHop, a.ola.end(), 0.0);
    std::copy(a.input.begin() + kNrHop, a.input.end(), a.input.begin());
    m_nPending = 0;
    ++m_nFrames;
}

void CNoiseReducer::TrackNoise() noexcept {
    CAreas& a = *m_pAreas;
    if (m_nFrames < kInitFrames) {
        // The first frames' mean starts the estimate; the tracker corrects it from there.
        const float w = 1.0f / static_cast<float>(m_nFrames + 1);
        for (int k = 0; k < kNrBins; ++k) {
            a.noise[k] += w * (a.power[k] - a.noise[k]);
            a.smoothPower[k] = a.noise[k];
        }
        return;
    }
    // A noise that rose shows in the minimum of the last 1.5 s: the estimate is held there
    // once two subwindows are known (before, the minima are kNoMin and the bias 0).
    const float bias = m_nMinsFilled >= 2 ? kMinBias : 0.0f;
    for (int k = 0; k < kNrBins; ++k) {
        const float noise = std::max(a.noise[k], kTinyPower);
        const float presence = Presence(a.power[k] / noise, kTrackerRule);
        const float avg =
            kPresenceAvgWeight * a.presenceAvg[k] + (1.0f - kPresenceAvgWeight) * presence;
        a.presenceAvg[k] = avg;
        const float p = std::min(presence, avg > kPresenceStuck ? kPresenceStuck : 1.0f);
        const float expected = (1.0f - p) * a.power[k] + p * noise;
        a.smoothPower[k] =
            kMinSmoothWeight * a.smoothPower[k] + (1.0f - kMinSmoothWeight) * a.power[k];
        a.subMin[k] = std::min(a.subMin[k], a.smoothPower[k]);
        const float low = bias * std::min(a.windowMin[k], a.subMin[k]);
        a.noise[k] = std::max(kNoiseWeight * noise + (1.0f - kNoiseWeight) * expected, low);
    }
    if (++m_nSubFrame == kMinSubFrames) {
        a.mins[m_nMinSlot] = a.subMin;
        a.subMin.fill(kNoMin);
        m_nMinSlot = (m_nMinSlot + 1) % kMinSubwindows;
        m_nMinsFilled = std::min(m_nMinsFilled + 1, kMinSubwindows);
        m_nSubFrame = 0;
        a.windowMin = a.mins[0];
        for (int m = 1; m < kMinSubwindows; ++m) {
            for (int k = 0; k < kNrBins; ++k) {
                a.windowMin[k] = std::min(a.windowMin[k], a.mins[m][k]);
            }
        }
    }
}

void CNoiseReducer::ComputeGains() noexcept {
    CAreas& a = *m_pAreas;
    const float floor = m_fFloor;
    const float log2Floor = std::log2(floor);
    for (int k = 0; k < kNrBins; ++k) {
        const float inverse = 1.0f / std::max(a.noise[k], kTinyPower);
        const float post = std::min(a.power[k] * inverse, kMaxSnr);
        a.postSnr[k + 2] = post;
        // Decision-directed estimate, refined by a second step: the Wiener gain it gives,
        // applied to this frame, is the a-priori SNR the gain uses. The second step takes
        // away the first one's lag of a frame at the start of a sound.
        const float dd = kDdWeight * a.prevSpeech[k] * inverse +
                         (1.0f - kDdWeight) * std::max(post - 1.0f, 0.0f);
        const float w = dd / (1.0f + dd);
        const float prior = std::max(w * w * post, kSnrMin);
        const float ratio = prior / (1.0f + prior);
        const float g = std::clamp(ratio * ExpHalfE1(ratio * post), floor, 1.0f);
        a.gain[k] = g;
        a.prevSpeech[k] = g * g * a.power[k];
    }
    // Speech presence from the posterior SNR smoothed over five bins (weights 1 2 3 2 1) and,
    // as it falls, over frames: isolated noise peaks do not lift a bin off the floor, and the
    // decaying end of a sound is not cut.
    // The edge bins stand for the bins beyond them.
    float* snr = a.postSnr.data();
    snr[0] = snr[1] = snr[2];
    snr[kNrBins + 2] = snr[kNrBins + 3] = snr[kNrBins + 1];
    for (int k = 0; k < kNrBins; ++k) {
        const float local =
            (snr[k] + 2.0f * snr[k + 1] + 3.0f * snr[k + 2] + 2.0f * snr[k + 3] + snr[k + 4]) /
            9.0f;
        // A rise is taken at once (no onset is lost), a fall over a few frames.
        a.smoothSnr[k] = std::max(
            local, kPresenceTimeWeight * a.smoothSnr[k] + (1.0f - kPresenceTimeWeight) * local);
    }
    for (int k = 0; k < kNrBins; ++k) {
        const float p = Presence(a.smoothSnr[k], kPresenceRule);
        // Geometric blend of the speech gain and the floor by the presence probability.
        a.gain[k] = floor * FastExp2(p * (FastLog2(a.gain[k]) - log2Floor));
    }
}

}  // namespace tessaly
