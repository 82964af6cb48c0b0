// Every buffer is accounted for after a randomized run of everything the operator can do, with
// all the engine's threads running at once on a fast simulated sound card, a disk that stalls
// and devices that die. Run under the thread sanitizer this is also the engine's race test; the
// long run of the same is bench_engine_soak.
#include <gtest/gtest.h>

#include "EngineSoak.h"

namespace tessaly {
namespace {

TEST(BufferConservation, EveryBufferIsBackAfterARandomizedRun) {
    const test::SoakResult r = test::RunEngineSoak(test::SoakOptions{});
    EXPECT_TRUE(r.workerStopped);
    EXPECT_EQ(r.filesReported, r.fileThreads);
    EXPECT_EQ(r.small, kSmallBuffers);
    EXPECT_EQ(r.big, kBigBuffers);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    RecordProperty("blocks", std::to_string(r.blocks));
}

}  // namespace
}  // namespace tessaly
