// The run loop of our own thread: timers tick under the owner's lock, never beside a
// holder of it, and the loop stops cleanly whoever holds the lock.
#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include "os/ThreadRunLoop.h"

using kx::os::RunLoopTimerHandle;
using kx::os::ThreadRunLoop;
using namespace std::chrono_literals;

namespace {

// Waits (up to a few seconds) until pred holds.
template <class Pred>
bool eventually(Pred pred)
{
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(ThreadRunLoop, TimersTickUnderTheOwnersLockOnly)
{
    std::recursive_mutex lock;
    int shared = 0; // written by the timer and by this thread, always under `lock`
    std::atomic<int> ticks{0};
    {
        ThreadRunLoop loop(lock);
        EXPECT_EQ(loop.addTimer(0, [](RunLoopTimerHandle) {}), RunLoopTimerHandle::None);
        const auto handle = loop.addTimer(2, [&](RunLoopTimerHandle) {
            ++shared;
            ++ticks;
        });
        ASSERT_NE(handle, RunLoopTimerHandle::None);
        for (int i = 0; i < 200; ++i) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            ++shared;
        }
        EXPECT_TRUE(eventually([&] { return ticks.load() >= 5; }));
        std::lock_guard<std::recursive_mutex> guard(lock);
        EXPECT_TRUE(loop.removeTimer(handle));
        EXPECT_FALSE(loop.removeTimer(handle));
    }
    EXPECT_GE(shared, 205);
}

TEST(ThreadRunLoop, StopsWhileTheOwnerHoldsTheLock)
{
    std::recursive_mutex lock;
    std::atomic<int> ticks{0};
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto loop = std::make_unique<ThreadRunLoop>(lock);
    loop->addTimer(1, [&](RunLoopTimerHandle) { ++ticks; });
    std::this_thread::sleep_for(20ms); // the thread now waits for the lock
    loop.reset();                      // must return
    EXPECT_EQ(ticks.load(), 0);
}

TEST(ThreadRunLoop, CallbacksMayRemoveTimers)
{
    std::recursive_mutex lock;
    std::atomic<int> once{0};
    std::atomic<int> other{0};
    ThreadRunLoop loop(lock);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const RunLoopTimerHandle otherHandle = loop.addTimer(1000, [&](RunLoopTimerHandle) { ++other; });
        loop.addTimer(1, [&, otherHandle](RunLoopTimerHandle self) {
            ++once;
            loop.removeTimer(self);
            loop.removeTimer(otherHandle);
        });
    }
    ASSERT_TRUE(eventually([&] { return once.load() == 1; }));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(once.load(), 1);
    EXPECT_EQ(other.load(), 0);
    std::lock_guard<std::recursive_mutex> guard(lock);
    EXPECT_EQ(loop.timerCount(), 0u);
}
