#include "dsp/Oscillator.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tessaly {
namespace {
const double kTwoPi = 8.0 * std::atan(1.0);
}

OscTable ComputeOscillator(int freq) {
    OscTable table;
    // The step is formed in single precision, as the tables have always been; the angles and
    // the stored values are doubles.
    const float step =
        static_cast<float>(kTwoPi) * static_cast<float>(freq) / static_cast<float>(kRateOut);
    std::array<float, kOscTableSize> s{};
    for (int i = 0; i < kOscTableSize; ++i) {
        double angle = i * static_cast<double>(step);
        if (angle >= kTwoPi) {
            angle = std::fmod(angle, kTwoPi);
        }
        table.cosine[i] = std::cos(angle);
        table.sine[i] = std::sin(angle);
        s[i] = static_cast<float>(table.sine[i]);
    }
    // The table ends at a rising zero crossing: an exact zero ends it at once; otherwise the
    // crossing whose last negative sample is lowest (the crossing lying closest to the sample
    // after it) wins, earlier ones on ties. The first few samples are skipped so a very high
    // frequency does not end the table after one cycle.
    std::optional<int> candidate;
    for (int i = 6; i < kOscTableSize; ++i) {
        if (s[i] == 0.0f) {
            table.nLength = i;
            return table;
        }
        if (s[i - 1] < 0.0f && s[i] > 0.0f && (!candidate || s[i - 1] < s[*candidate - 1])) {
            candidate = i;
        }
    }
    table.nLength = candidate.value_or(0);
    return table;
}

void COscillator::BuildOscillator(int freq) {
    m_table.Rebuild([freq](OscTable& t) { t = ComputeOscillator(freq); });
}

void COscillator::ReadBlock(int& phase, std::span<float> sine,
                            std::span<float> cosine) const noexcept {
    m_table.Read([&](const OscTable& t) {
        const std::size_t n = std::min(sine.size(), cosine.size());
        if (t.nLength == 0) {
            std::fill_n(sine.begin(), n, 0.0f);
            std::fill_n(cosine.begin(), n, 1.0f);
            phase = 0;
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (phase >= t.nLength || phase < 0) {
                phase = 0;
            }
            sine[i] = static_cast<float>(t.sine[phase]);
            cosine[i] = static_cast<float>(t.cosine[phase]);
            ++phase;
        }
    });
}

int COscillator::Length() const {
    return m_table.Read([](const OscTable& t) { return t.nLength; });
}

}  // namespace tessaly
