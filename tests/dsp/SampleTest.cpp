#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/Sample.h"

namespace {

TEST(Sample, TruncatesTowardZeroAndWrapsTheLow16Bits) {
    struct Case {
        double in;
        int16_t out;
    } cases[] = {
        {0.0, 0},          {1.9, 1},         {-1.9, -1},          {32767.0, 32767},
        {32768.0, -32768}, {-32769.0, 32767}, {65536.0 + 5.7, 5}, {100000.0, -31072},
        {2147483647.0, -1}, {2147483648.0, 0}, {-2147483648.5, 0}, {1e300, 0},
        {-1e300, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ToSample(c.in), c.out) << c.in;
    EXPECT_EQ(ToSample(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(ToSample(std::numeric_limits<double>::infinity()), 0);
}

}  // namespace
