/*
 * Checks that ToSample drops the fraction, holds values past the 16-bit range at its ends, and
 * gives 0 once they leave the 32-bit range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/Sample.h"

namespace tessaly {
namespace {

// 65541.7 tells saturation from wrapping: keeping only the low 16 bits would give 5, not 32767.
TEST(Sample, TruncatesTowardZeroAndSaturates) {
    struct Case {
        double in;
        int16_t out;
    } cases[] = {
        {0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {32767.0, 32767},
        {32767.9, 32767},
        {32768.0, 32767},
        {-32768.0, -32768},
        {-32768.9, -32768},
        {-32769.0, -32768},
        {65536.0 + 5.7, 32767},
        {100000.0, 32767},
        {-100000.0, -32768},
        {2147483647.0, 32767},
        {-2147483647.0, -32768},
        {2147483648.0, 0},
        {-2147483648.5, 0},
        {1e300, 0},
        {-1e300, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ToSample(c.in), c.out) << c.in;
    // NaN fails every ordered comparison, so clamping alone would not yield this 0.
    EXPECT_EQ(ToSample(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(ToSample(std::numeric_limits<double>::infinity()), 0);
}

}  // namespace
}  // namespace tessaly
