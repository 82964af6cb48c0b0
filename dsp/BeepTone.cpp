#include "dsp/BeepTone.h"

#include <cmath>

#include "dsp/Oscillator.h"
#include "dsp/Sample.h"

namespace tessaly {
namespace {
const double kPi = 4.0 * std::atan(1.0);
constexpr int kFadeSamples = 41;  // samples 0..40 fade in, 471..511 fade out
}  // namespace

void BuildSineTable(SineTable& table) {
    for (int i = 0; i < kSineTableSize; ++i) {
        const float s = static_cast<float>(std::sin(i * kPi / 360.0));
        table[i] = 30000.0f * s;
    }
}

ToneBuffer BuildToneBuffer(const SineTable& table, int freq) {
    ToneBuffer tone;
    if (freq <= 0) {
        return tone;  // no tone: a silent beep
    }
    auto& b = tone.values;
    // Half-degree steps per output sample, in single precision: the index truncation below
    // depends on it (1100 Hz lands just short of a whole cycle at sample 182).
    const float step = 720.0f / (static_cast<float>(kRateOut) / static_cast<float>(freq));
    for (int i = 0; i < kToneBufferSize; ++i) {
        const float pos = static_cast<float>(i) * step;
        b[i] = table[static_cast<int>(std::fmod(static_cast<double>(pos), kSineTableSize))];
    }
    // The tone ends at the first rising sample near zero after the first 50, so repeating it
    // continues the wave with almost no seam; the rest of the buffer is cleared.
    for (int i = 51; i < kToneBufferSize; ++i) {
        if (b[i] > b[i - 1] && b[i] >= -500.0f && b[i] <= 500.0f) {
            for (int k = i + 1; k < kToneBufferSize; ++k) {
                b[k] = 0.0f;
            }
            tone.nLength = i;
            return tone;
        }
    }
    tone.nLength = 0;
    return tone;
}

CBeepTone::CBeepTone() { BuildSineTable(m_sine); }

void CBeepTone::SetToneFrequency(int freq) {
    m_tone.Rebuild([&](ToneBuffer& t) { t = BuildToneBuffer(m_sine, freq); });
}

void CBeepTone::FillToneBlock(std::span<int16_t, kBlockSamples> samples,
                              uint32_t& dataLength) const noexcept {
    m_tone.Read([&](const ToneBuffer& t) {
        if (t.nLength <= 0) {
            std::fill(samples.begin(), samples.end(), int16_t{0});
            return;
        }
        // Whole copies of the tone, then the rest of the block from its start again: that is
        // sample i = tone[i mod n].
        for (int i = 0; i < kBlockSamples; ++i) {
            samples[i] = ToSample(t.values[i % t.nLength]);
        }
    });
    dataLength = kBlockBytes;
    for (int i = 0; i < kFadeSamples; ++i) {
        const float g = static_cast<float>(samples[i] / 32000.0);
        samples[i] = ToSample(g * static_cast<float>(i) * 32000.0f / 40.0f);
    }
    for (int c = 0; c < kFadeSamples; ++c) {
        const int i = kBlockSamples - kFadeSamples + c;
        const float g = static_cast<float>(samples[i] / 32000.0);
        samples[i] = ToSample(g * static_cast<float>(32000 - 800 * c));
    }
}

ToneBuffer CBeepTone::Tone() const {
    return m_tone.Read([](const ToneBuffer& t) { return t; });
}

}  // namespace tessaly
