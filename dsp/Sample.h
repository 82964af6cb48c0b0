// The one conversion from a computed value back to a 16-bit sample.
//
// Values are truncated toward zero and held to -32768..32767: a loud result clips. Keeping only
// the low 16 bits instead would turn every overload into a full-range jump, a click on the
// speaker and broadband splatter on the air. A value that is not a number, or whose magnitude is
// 2^31 or more, gives 0: such values come only from arithmetic gone wrong (deconvolution by
// near-zero bins does produce them), and silence is the safe answer for them.
#pragma once

#include <cstdint>

namespace tessaly {

constexpr int16_t ToSample(double value) {
    if (!(value > -2147483648.0 && value < 2147483648.0)) return 0;  // also catches NaN
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    return static_cast<int16_t>(value);  // toward zero
}

}  // namespace tessaly
