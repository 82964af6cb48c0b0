// The data modes' transmit pass: a two-tone signal goes through unchanged, and a level above one
// saturates instead of wrapping.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/DataPass.h"
#include "support/Signals.h"

namespace tessaly {
namespace {

using test::Db;
using test::MakeTones;
using test::ToneLevel;

TEST(DataPass, TwoTonesPassUnchangedAtUnity) {
    // FT8-like tones at the top of an SSB pass band, where the band filter would cut.
    std::vector<int16_t> signal = MakeTones({{1500.0, 8000.0}, {2900.0, 8000.0}}, 4096);
    const std::vector<int16_t> original = signal;
    const CDataPass pass;
    for (std::size_t at = 0; at < signal.size(); at += 512) {
        pass.Process(std::span(signal).subspan(at, 512));
    }
    EXPECT_EQ(signal, original);
    for (double f : {1500.0, 2900.0}) {
        EXPECT_NEAR(Db(ToneLevel(signal, f), ToneLevel(original, f)), 0.0, 0.5) << f;
    }
}

TEST(DataPass, ALevelAboveOneSaturates) {
    std::vector<int16_t> block{20000, -20000, 100, -1, 0, 32767, -32768};
    CDataPass(2.0).Process(block);
    EXPECT_EQ(block, (std::vector<int16_t>{32767, -32768, 200, -2, 0, 32767, -32768}));
}

}  // namespace
}  // namespace tessaly
