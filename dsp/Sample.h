// The one conversion from a computed value back to a 16-bit sample.
//
// Values are truncated toward zero and only the low 16 bits are kept, so loud results wrap
// rather than clip, as the rest of the chain expects. A value that is not a number, or whose
// magnitude is 2^31 or more, gives 0: that is what a truncating conversion of the processor
// yields (the "integer indefinite" 0x80000000 has zero low bits), and it keeps the conversion
// defined where C++ alone would leave it undefined (deconvolution by near-zero bins does
// produce such values).
#pragma once

#include <cmath>
#include <cstdint>

constexpr int16_t ToSample(double value) {
    if (!(value > -2147483648.0 && value < 2147483648.0)) return 0;  // also catches NaN
    const auto whole = static_cast<int32_t>(value);                   // toward zero
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(whole) & 0xFFFFu));
}
