#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "engine/BuffPool.h"
#include "platform/threads/MessageBox.h"

namespace tessaly {
namespace {

TEST(BuffPool, StartsWithBothPopulationsInTheirFreeQueues) {
    CBuffpool pool;
    EXPECT_EQ(pool.q_Pool.size(), 50u);
    EXPECT_EQ(pool.q_PoolBig.size(), 12u);
    for (BuffQueue* q : {&pool.q_In_rx, &pool.q_Out_mike, &pool.q_fft, &pool.q_temp, &pool.q_write,
                         &pool.q_display, &pool.q_In_done})
        EXPECT_EQ(q->size(), 0u);

    AudioBuff* previous = nullptr;
    for (int i = 0; i < 50; ++i) {
        AudioBuff* b = pool.q_Pool.TakeFront();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<AudioBuff*>(b->hdr.dwUser), b);
        EXPECT_EQ(static_cast<void*>(&b->hdr), static_cast<void*>(b));
        EXPECT_EQ(b->hdr.lpData, b->pData);
        EXPECT_EQ(b->hdr.dwBufferLength, 1024u);
        EXPECT_EQ(b->nCapacity, 1024u);
        EXPECT_EQ(b->nMark, 0);
        if (previous != nullptr) {
            EXPECT_GT(b, previous);  // address order
        }
        previous = b;
    }
    EXPECT_EQ(pool.q_PoolBig.front()->nCapacity, 8192u);
}

TEST(BuffPool, QueuesAreFifoAndTakeFrontOnEmptyYieldsNothing) {
    CBuffpool pool;
    EXPECT_EQ(pool.q_fft.TakeFront(), nullptr);
    EXPECT_EQ(pool.q_fft.size(), 0u);
    AudioBuff* order[5];
    for (auto& b : order) {
        b = pool.q_Pool.TakeFront();
        pool.q_fft.push_back(b);
    }
    EXPECT_EQ(pool.q_fft.front(), order[0]);
    for (AudioBuff* b : order) EXPECT_EQ(pool.q_fft.TakeFront(), b);
    EXPECT_EQ(pool.q_fft.TakeFront(), nullptr);
}

TEST(BuffPool, FailedAllocationLeavesThatPopulationEmpty) {
    static int calls;
    calls = 0;
    // The first block (small buffers) fails, the second succeeds.
    CBuffpool pool(
        [](std::size_t bytes) -> void* { return ++calls == 1 ? nullptr : std::calloc(1, bytes); });
    EXPECT_EQ(pool.q_Pool.size(), 0u);
    EXPECT_EQ(pool.q_PoolBig.size(), 12u);
}

TEST(BuffPool, PoolEmptyDrainsTheWaitingQueueOfThatPool) {
    CMessageRecorder messages;
    CBuffpool pool;
    for (int i = 0; i < 5; ++i) pool.q_display.push_back(pool.q_PoolBig.TakeFront());
    while (pool.q_PoolBig.TakeFront() != nullptr) {
    }
    EXPECT_EQ(pool.poolEmpty(kPoolLineProcessing, 1), 0);
    EXPECT_EQ(pool.q_display.size(), 0u);
    EXPECT_EQ(pool.q_PoolBig.size(), 5u);

    for (int i = 0; i < 3; ++i) pool.q_write.push_back(pool.q_Pool.TakeFront());
    pool.poolEmpty(7, 2);
    EXPECT_EQ(pool.q_write.size(), 0u);
    EXPECT_EQ(pool.q_Pool.size(), 50u);

    pool.q_write.push_back(pool.q_Pool.TakeFront());
    pool.poolEmpty(7, 3);  // moves nothing, still counts
    EXPECT_EQ(pool.q_write.size(), 1u);
    EXPECT_TRUE(messages.Messages().empty());
}

// Prints each message to stderr so a death test can read it.
class CStderrSink : public IMessageSink {
  public:
    int Show(const MessageRequest& r) override {
        std::fprintf(stderr, "[%s] %s", r.strCaption.c_str(), r.strText.c_str());
        return kIdOk;
    }
};

// The pool's clock, moved by hand.
int64_t g_nFakeMs = 0;
int64_t FakeMs() { return g_nFakeMs; }

// Exhaustions spread over a night (seven never within a minute, the closest seven 60.006 s
// apart) are each recovered from, however many there are.
TEST(BuffPool, ExhaustionsSpreadOutAreEachRecoveredFrom) {
    CMessageRecorder messages;
    g_nFakeMs = 1000;
    CBuffpool pool(nullptr, &FakeMs);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(pool.poolEmpty(kPoolLineProcessing, 1), 0);
        g_nFakeMs += 10001;
    }
    // A burst of six a minute after them is not seven within a minute either.
    g_nFakeMs += 60000;
    for (int i = 0; i < 6; ++i) pool.poolEmpty(kPoolLineProcessing, 1);
    EXPECT_TRUE(messages.Messages().empty());
}

// The display stuck for good: seven exhaustions within a second (after a night of spread-out
// ones) show the queue sizes and end the program with 5.
TEST(BuffPoolDeathTest, SevenExhaustionsWithinAMinuteShowQueueSizesAndExitWithFive) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CStderrSink sink;
            SetMessageSink(&sink);
            g_nFakeMs = 0;
            CBuffpool pool(nullptr, &FakeMs);
            pool.q_fft.push_back(pool.q_Pool.TakeFront());
            for (int i = 0; i < 20; ++i) {
                pool.poolEmpty(kPoolLineProcessing, 1);
                g_nFakeMs += 60000;
            }
            for (int i = 0; i < 6; ++i) {
                pool.poolEmpty(kPoolLineProcessing, 1);
                g_nFakeMs += 100;
            }
            pool.poolEmpty(kPoolLineProcessing, 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(5),
        "poolEmpty\\(\\) - lineid=1918 failed on pool=0001h ! {23}\n"
        "q_In_rx=0  g_pBuffPool->q_Out_mike=0  g_pBuffPool->q_fft=1  g_pBuffPool->q_temp=0  "
        "g_pBuffPool->q_write=0  g_pBuffPool->q_display=0 ");
}

TEST(BuffPoolDisplay, FourRecordsStartFree) {
    CBuffpoolDisplay pool;
    EXPECT_EQ(pool.q_DispFree.size(), 4u);
    EXPECT_EQ(pool.q_DispReady.size(), 0u);
    DisplayRec* r = pool.q_DispFree.TakeFront();
    ASSERT_NE(r, nullptr);
    r->pValues[kDisplayValues - 1] = 7;
    r->pPoints[kDisplayValues - 1].y = 9;
    EXPECT_EQ(r->pValues[kDisplayValues - 1], 7);
}

}  // namespace
}  // namespace tessaly
