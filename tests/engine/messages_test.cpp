// Pacing of queue clients towards the controller.
#include <gtest/gtest.h>

#include "engine/QueuedUsers.h"
#include "foundation/IdToLong.h"
#include "foundation/interThreadQue.h"
#include "foundation/my_msg_que_stream.h"

using namespace kx::foundation;
using namespace kx::engine;

namespace {

// Queue client that reports `length` bytes pending each time it is asked and counts how often it
// is served. The tests read `served` to tell how many messages were taken from it.
struct Client : QueClient {
    int length = 4;
    int served = 0;
    int queryQueMessageLength(int) noexcept override { return length; }
    void getQueMessage(my_output_stream& stream, int n) noexcept override
    {
        ++served;
        stream << int32_t{1} << id_to_long("test") << int32_t{n};
        for (int i = 0; i < n; ++i)
            stream << uint8_t{0};
    }
};

TEST(MessagesPacing, IntervalSettlesTowardsTenSlotsPerPeriod)
{
    interThreadQue queue(1 << 16);
    QueuedUsers users;
    Client client;
    const int period = 48000 / 60;  // 800
    std::vector<int> intervals;
    for (int block = 0; block < 200; ++block) {
        users.AddWaiter(&client);  // asks again every block
        users.ServiceWaitersIncremental(&queue, 128, period, queue.fifo().capacity());
        // Only changes are recorded, so the list holds each step once: from 100 to (80 + 100) / 2
        // = 90, then 85, 82, 81 and 80 as integer division drops the halves. At 80 the average
        // reproduces itself.
        if (intervals.empty() || intervals.back() != users.interval())
            intervals.push_back(users.interval());
        // Emptying the ring after each block keeps a lack of space from delaying the client, which
        // leaves the interval as the only pacing.
        queue.fifo().skip(queue.readyBytes());
    }
    // (max(1, 800 / 10) + old) / 2 each period.
    EXPECT_EQ(intervals, (std::vector<int>{100, 90, 85, 82, 81, 80}));
    // Served once per period: 200 blocks of 128 frames are 32 periods.
    EXPECT_GE(client.served, 31);
    EXPECT_LE(client.served, 33);
}

TEST(MessagesPacing, ClientThatDoesNotAskAgainLeavesAfterItsPeriod)
{
    interThreadQue queue(1 << 16);
    QueuedUsers users;
    Client once;
    users.AddWaiter(&once);
    // Twenty blocks of 128 frames are 2560 frames, more than three periods of 800, so a client
    // that was wrongly kept would be served again.
    for (int block = 0; block < 20; ++block)
        users.ServiceWaitersIncremental(&queue, 128, 800, queue.fifo().capacity());
    EXPECT_EQ(once.served, 1);
    EXPECT_EQ(users.waiting(), 0);
    EXPECT_FALSE(once.queued);
}

TEST(MessagesPacing, MessageThatNeverFitsIsDroppedNotBlocking)
{
    interThreadQue queue(1024);
    QueuedUsers users;
    Client huge, small;
    huge.length = 2000;
    users.AddWaiter(&huge);
    users.AddWaiter(&small);
    // The 1280 frames span more than one period. The oversized client is first in line, so the
    // small one is served only if the drop lets the line move on.
    for (int block = 0; block < 10; ++block)
        users.ServiceWaitersIncremental(&queue, 128, 800, queue.fifo().capacity());
    EXPECT_EQ(huge.served, 0);
    EXPECT_EQ(small.served, 1);
    EXPECT_EQ(users.droppedClients(), 1);
}

TEST(MessagesPacing, FullQueueKeepsTheClientWaitingAndLongBlocksDrainEveryPeriod)
{
    interThreadQue queue(256);
    QueuedUsers users;
    Client client;
    client.length = 100;  // fits the ring, but not while 108 bytes must stay free after a fill
    unsigned char filler[100] = {};
    ASSERT_TRUE(queue.pushString(100, filler));
    queue.Send();
    users.AddWaiter(&client);
    users.ServiceWaitersIncremental(&queue, 128, 800, queue.fifo().capacity());
    EXPECT_EQ(client.served, 0);
    EXPECT_EQ(users.waiting(), 1);
    // Removing the 100 filler bytes makes the room. The client is not added again, so being served
    // next proves that it kept its place.
    queue.fifo().skip(100);
    // One host block covering many periods: served once, accumulator drained.
    users.ServiceWaitersIncremental(&queue, 100000, 800, queue.fifo().capacity());
    // 100000 frames hold 125 periods of 800, yet a client that asked once is served once.
    EXPECT_EQ(client.served, 1);
    EXPECT_EQ(users.waiting(), 0);
}

} // namespace
