#include "engine/DriftResampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace tessaly {
namespace {

// libspeexdsp's quality 2: a 32-tap filter, 2 ms of delay at 8 kHz (half the default's), flat to
// 3.2 kHz, 1 dB down at 3.4 kHz and 2.4 dB at 3.5 kHz: more than a voice or CW channel needs,
// and every millisecond here is heard as delay.
constexpr int kQuality = 2;
// The ratio is given to the resampler as a fraction of the two rates scaled by this factor
// (64000/64064 nominally), so a correction moves it in steps of 1/64064, about 16 parts per
// million; the steering's average lands between steps. The denominator must stay below 65536:
// when the ratio changes, the resampler rescales its phase by the product of the old and the new
// denominator in 32 bits, and larger ones overflow there and leave it reading out of its table.
// While the output runs faster than the input (the ratio below 1) a change recomputes a small
// table and allocates nothing.
constexpr uint32_t kRatioScale = 8;

// The steering: proportional and integral gains on the smoothed depth error (in parts per
// million per sample, and per sample per block of kGainBlock), and the depth's smoothing per
// such block. The loop settles in about 100 blocks (6 s), far slower than the jitter of the
// measurement (one host period) and far faster than any clock drifts.
constexpr double kProportionalPpm = 20.0;
constexpr double kIntegralPpm = 0.1;
constexpr double kIntegralLimitPpm = 400.0;
constexpr double kSmoothing = 0.05;
// A queue this many samples (24 ms) above its target for this many blocks in a row holds blocks
// that piled up behind a stall: far more than the jitter of its measurement, and more than the
// steering would take out in minutes. The surplus is then cut at once. A single extra block (a
// beep passed on like a captured block) is left to play whole; the cut comes blocks later.
constexpr uint64_t kTooDeepExtra = 192;
constexpr int kTooDeepBlocks = 4;
// A queue this far (128 ms) above its target is cut at once: the device is not taking samples
// yet (a sink waking from suspend can keep its first period for up to 2 s), and every block
// piled up there holds a buffer of the pool, which the input needs: partitions of the
// low-latency path, 8 ms each, would take them all within half a second.
constexpr uint64_t kOverflowExtra = 1024;

}  // namespace

CDriftResampler::CDriftResampler(uint32_t inRate, uint32_t outRate)
    : m_nInRate(inRate), m_nOutRate(outRate) {
    int err = 0;
    m_pState = speex_resampler_init(1, inRate, outRate, kQuality, &err);
    if (m_pState == nullptr) throw std::bad_alloc();
    ApplyRatio(m_nOutRate * kRatioScale);
    speex_resampler_skip_zeros(m_pState);
}

CDriftResampler::~CDriftResampler() { speex_resampler_destroy(m_pState); }

void CDriftResampler::SetCorrectionPpm(double ppm) noexcept {
    ppm = std::clamp(ppm, -kMaxCorrectionPpm, kMaxCorrectionPpm);
    const auto den =
        static_cast<uint32_t>(std::lround(double(m_nOutRate) * kRatioScale * (1.0 + ppm * 1e-6)));
    if (den != m_nDen) ApplyRatio(den);
}

void CDriftResampler::ApplyRatio(uint32_t den) noexcept {
    m_nDen = den;
    // in/out: the input samples consumed per output sample; a faster output consumes fewer.
    speex_resampler_set_rate_frac(m_pState, m_nInRate * kRatioScale, den, m_nInRate, m_nOutRate);
}

std::size_t CDriftResampler::MaxOutput(std::size_t n) const noexcept {
    const double ratio = double(m_nOutRate) / m_nInRate * (1.0 + kMaxCorrectionPpm * 1e-6);
    return static_cast<std::size_t>(std::ceil(static_cast<double>(n) * ratio)) + 2;
}

std::size_t CDriftResampler::Process(std::span<const int16_t> in, std::span<int16_t> out) noexcept {
    SpeexResamplerState* st = m_pState;
    std::size_t done = 0, written = 0;
    while (done < in.size() && written < out.size()) {
        spx_uint32_t inLen = static_cast<spx_uint32_t>(in.size() - done);
        spx_uint32_t outLen = static_cast<spx_uint32_t>(out.size() - written);
        speex_resampler_process_int(st, 0, in.data() + done, &inLen, out.data() + written, &outLen);
        if (inLen == 0 && outLen == 0) break;
        done += inLen;
        written += outLen;
    }
    return written;
}

int CDriftResampler::DelaySamples() const noexcept {
    return speex_resampler_get_input_latency(m_pState);
}

void CDriftResampler::Reset() noexcept {
    SpeexResamplerState* st = m_pState;
    speex_resampler_reset_mem(st);
    speex_resampler_skip_zeros(st);
}

CDepthSteer::Step CDepthSteer::Next(uint64_t depth, bool ranDry, uint32_t samples) noexcept {
    Step step;
    const double share = static_cast<double>(samples) / kGainBlock;
    const bool dry = ranDry || depth == 0;
    if (m_bStarted && dry) {
        m_nTarget = std::min(m_nTarget + kRaiseStep, m_nFloor + kMaxRaise);
        m_nCalm = 0;
    } else if (m_bStarted && (m_nCalm += samples) >= uint64_t{kCalmBlocks} * kGainBlock) {
        m_nTarget = std::max(m_nFloor, m_nTarget - std::min(kSinkStep, m_nTarget));
        m_nCalm = 0;
    }
    const bool tooDeep = depth > m_nTarget + kTooDeepExtra;
    const bool overflowing = depth > m_nTarget + kOverflowExtra;
    if (dry || !m_bStarted) {
        // A new or emptied queue: silence first brings it to its working depth at once.
        m_bStarted = true;
        step.nPrime = depth < m_nTarget ? static_cast<uint32_t>(m_nTarget - depth) : 0u;
        m_dSmoothed = static_cast<double>(std::max<uint64_t>(depth, m_nTarget));
    } else if (overflowing ||
               (tooDeep && (m_nTooDeep += samples) >= uint64_t{kTooDeepBlocks} * kGainBlock)) {
        step.nTrim = static_cast<uint32_t>(depth - m_nTarget);
        m_dSmoothed = m_nTarget;
        m_nTooDeep = 0;
    } else if (tooDeep) {
        // Not yet: the steering holds still meanwhile.
    } else {
        m_nTooDeep = 0;
        const double smoothing = 1.0 - std::pow(1.0 - kSmoothing, share);
        m_dSmoothed += smoothing * (static_cast<double>(depth) - m_dSmoothed);
        const double err = m_dSmoothed - m_nTarget;
        m_dIntegral = std::clamp(m_dIntegral + kIntegralPpm * share * err, -kIntegralLimitPpm,
                                 kIntegralLimitPpm);
    }
    const double err = m_dSmoothed - m_nTarget;
    step.dPpm = std::clamp(-(kProportionalPpm * err + m_dIntegral),
                           -CDriftResampler::kMaxCorrectionPpm, CDriftResampler::kMaxCorrectionPpm);
    return step;
}

void CDepthSteer::Reset() noexcept {
    m_nTarget = m_nFloor;
    m_nCalm = 0;
    m_dSmoothed = 0;
    m_dIntegral = 0;
    m_nTooDeep = 0;
    m_bStarted = false;
}

}  // namespace tessaly
