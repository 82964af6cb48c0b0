// The event pair the device-event thread waits on: the first event wins when both are set and
// the second stays set for the next wait, a set from another thread wakes the waiter, and a
// wait with nothing set ends at its time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/threads/AutoEvent.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

TEST(EventPair, FirstWinsAndTheSecondWaitsForTheNextWait) {
    CEventPair events;
    events.SetSecond();
    events.SetFirst();
    events.SetFirst();  // two sets before a wait count as one
    EXPECT_EQ(events.Wait(1000), CEventPair::kFirst);
    EXPECT_EQ(events.Wait(1000), CEventPair::kSecond);
    EXPECT_EQ(events.Wait(20), CEventPair::kTimeout);
}

TEST(EventPair, ASetFromAnotherThreadWakesTheWaiterAndAnEmptyWaitTimesOut) {
    CEventPair events;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(events.Wait(50), CEventPair::kTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        events.SetSecond();
    });
    EXPECT_EQ(events.Wait(5000), CEventPair::kSecond);
    setter.join();
}

}  // namespace
}  // namespace tessaly
