// The transport on its own: tokens, ending only one's own operation, the state shown on the
// host, and buffers let onto a queue only while their operation runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/Transport.h"
#include "support/EngineTestSupport.h"

namespace tessaly {
namespace {

TEST(Transport, EndingTakesTheTokenAndEndsOnlyItsOwnOperation) {
    CTransport transport;
    test::CTestHost host;
    transport.ShowOn(&host);
    EXPECT_EQ(transport.State(), kTransportIdle);

    const TransportToken record = transport.Begin(kTransportRecording);
    EXPECT_EQ(host.GetTransport(), kTransportRecording);
    EXPECT_TRUE(transport.Running(record.nOp));
    // "Stop", then "Play" at once: the recording's late end leaves the playback alone.
    transport.Stop();
    const TransportToken play = transport.Begin(kTransportPlaying);
    EXPECT_NE(play.nOp, record.nOp);
    EXPECT_FALSE(transport.End(record));
    EXPECT_EQ(transport.State(), kTransportPlaying);
    EXPECT_EQ(host.GetTransport(), kTransportPlaying);
    // Beginning ends what ran before it.
    const TransportToken again = transport.Begin(kTransportRecording);
    EXPECT_FALSE(transport.Running(play.nOp));
    EXPECT_FALSE(transport.End(play));
    EXPECT_TRUE(transport.End(again));
    EXPECT_FALSE(transport.End(again));
    EXPECT_EQ(host.GetTransport(), kTransportIdle);
    EXPECT_FALSE(transport.Running(0));

    // Shown nowhere, nothing runs.
    const TransportToken last = transport.Begin(kTransportPlaying);
    transport.ShowOn(nullptr);
    EXPECT_FALSE(transport.Running(last.nOp));
    EXPECT_EQ(transport.State(), kTransportIdle);
}

TEST(Transport, NothingOfAnEndedOperationReachesAQueue) {
    CBuffpool pool;
    CTransport transport;
    const TransportToken record = transport.Begin(kTransportRecording);
    // Threads queue for the recording while it is ended: whatever got on q_write got there
    // before the end, so after it the queue is emptied for good.
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                AudioBuff* b = pool.q_Pool.TakeFront();
                if (b == nullptr) continue;
                if (!transport.QueueFor(record.nOp, pool.q_write, b)) pool.q_Pool.push_back(b);
            }
        });
    }
    transport.End(record);
    const std::size_t left = pool.q_write.size();
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(pool.q_write.size(), left);
    EXPECT_EQ(pool.q_Pool.size() + left, std::size_t{kSmallBuffers});
    while (AudioBuff* b = pool.q_write.TakeFront()) pool.q_Pool.push_back(b);
}

}  // namespace
}  // namespace tessaly
