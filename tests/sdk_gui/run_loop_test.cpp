// The manual run loop that timing tests rely on.
#include "os/ManualRunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kx::os::ManualRunLoop;
using kx::os::RunLoopTimerHandle;

TEST(ManualRunLoop, FiresEachTimerOnePeriodAfterAddingInTimeOrder)
{
    ManualRunLoop loop;
    std::vector<std::string> log;
    // The name is captured by value because the callback runs long after add has returned; log and
    // loop outlive it and are captured by reference.
    const auto add = [&](int period, std::string name) {
        return loop.addTimer(period, [&log, &loop, name](RunLoopTimerHandle) {
            log.push_back(name + "@" + std::to_string(loop.nowMs()));
        });
    };
    add(30, "a");
    add(20, "b");
    // One millisecond short of the shortest period, so nothing may fire yet.
    loop.advance(19);
    EXPECT_TRUE(log.empty());
    loop.advance(41); // to 60: b at 20, a at 30, b at 40, then the tie at 60 in adding order
    EXPECT_EQ(log, (std::vector<std::string>{"b@20", "a@30", "b@40", "a@60", "b@60"}));
    EXPECT_EQ(loop.nowMs(), 60);
}

TEST(ManualRunLoop, RefusesBadTimersAndUnknownHandles)
{
    ManualRunLoop loop;
    EXPECT_EQ(loop.addTimer(0, [](RunLoopTimerHandle) {}), RunLoopTimerHandle::None);
    EXPECT_EQ(loop.addTimer(-5, [](RunLoopTimerHandle) {}), RunLoopTimerHandle::None);
    EXPECT_EQ(loop.addTimer(10, nullptr), RunLoopTimerHandle::None);
    // This handle was never given out by the loop.
    EXPECT_FALSE(loop.removeTimer(RunLoopTimerHandle{12345}));
    EXPECT_EQ(loop.timerCount(), 0u);
    // Time does not run backwards: a negative step leaves the clock at 0.
    loop.advance(-10);
    EXPECT_EQ(loop.nowMs(), 0);
}

TEST(ManualRunLoop, CallbackMayRemoveItselfAndAddAnother)
{
    ManualRunLoop loop;
    int selfCalls = 0;
    int addedCalls = 0;
    RunLoopTimerHandle added = RunLoopTimerHandle::None;
    loop.addTimer(10, [&](RunLoopTimerHandle self) {
        ++selfCalls;
        EXPECT_TRUE(loop.removeTimer(self)); // the running callback must survive this
        added = loop.addTimer(5, [&](RunLoopTimerHandle) { ++addedCalls; });
    });
    // The timer added inside the callback already runs during this same advance: from 15 to 100 in
    // steps of 5 makes (100 - 15) / 5 + 1 = 18 calls.
    loop.advance(100);
    EXPECT_EQ(selfCalls, 1);
    // Added at 10: fires at 15, 20, ..., 100.
    EXPECT_EQ(addedCalls, 18);
    EXPECT_TRUE(loop.contains(added));
    // Only the added timer is left, since the first removed itself.
    EXPECT_EQ(loop.periods(), std::vector<int>{5});
}
