// Run-loop timers driven by the manual run loop.
#include "os/ManualRunLoop.h"
#include "sdk/gui/TimerManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using kx::os::ManualRunLoop;
using kx_sdk_timers::TimerClient;
using kx_sdk_timers::TimerManager;

namespace {

// A client whose tick runs a test-given action; the action's result keeps it.
class ScriptedClient : public TimerClient {
public:
    // The log is kept by reference, so clients of one test write into one shared sequence and it
    // must outlive them.
    ScriptedClient(TimerManager& manager, std::string name, std::vector<std::string>& log)
        : TimerClient(&manager), name_(std::move(name)), log_(log) {}
    // The name is logged before the action runs, so an action that stops or destroys clients still
    // finds its own tick recorded. Without an action the answer is true, which keeps the client
    // registered.
    bool OnTimer() override
    {
        log_.push_back(name_);
        ++calls;
        return onTick ? onTick() : true;
    }
    std::function<bool()> onTick;
    int calls = 0;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

class Timers : public ::testing::Test {
protected:
    // The loop is declared before the manager that points to it, so the manager is destroyed
    // first, while its loop still exists.
    ManualRunLoop loop;
    TimerManager manager{&loop};
    std::vector<std::string> log;

    std::unique_ptr<ScriptedClient> client(const char* name)
    {
        return std::make_unique<ScriptedClient>(manager, name, log);
    }
};

} // namespace

TEST_F(Timers, ClientsOfOnePeriodShareOneRunLoopTimer)
{
    auto a = client("a");
    auto b = client("b");
    auto c = client("c");
    a->StartTimer(20);
    b->StartTimer(20);
    c->StartTimer(30);
    EXPECT_EQ(loop.periods(), (std::vector<int>{20, 30}));
    EXPECT_EQ(manager.timerCount(), 2u);

    loop.advance(19); // first tick one period after starting
    EXPECT_TRUE(log.empty());
    loop.advance(41); // to 60: 20 ms ticks at 20, 40, 60; 30 ms ticks at 30, 60 (created second)
    // The 20 ms timer gives a, b at 20, 40 and 60, and the 30 ms timer gives c at 30 and 60, which
    // makes eight entries. At 60 both are due, and the timer created first goes first.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "a", "b", "a", "b", "c"}));
}

TEST_F(Timers, RegisteringTwiceForOnePeriodKeepsOneEntry)
{
    auto a = client("a");
    a->StartTimer(10);
    a->StartTimer(10);
    ASSERT_NE(manager.findTimer(10), nullptr);
    EXPECT_EQ(manager.findTimer(10)->clients().size(), 1u);
    loop.advance(10);
    // A second entry would have ticked the client twice in the same period.
    EXPECT_EQ(a->calls, 1);
}

TEST_F(Timers, ClientAnsweringFalseIsDroppedAndTheLastOneStopsTheTimer)
{
    auto keeper = client("keeper");
    auto quitter = client("quitter");
    quitter->onTick = [] { return false; };
    keeper->StartTimer(10);
    quitter->StartTimer(10);
    // Ticks fall at 10, 20 and 30. The quitter answers false at 10 and misses the other two, while
    // the keeper gets all three.
    loop.advance(30);
    EXPECT_EQ(quitter->calls, 1);
    EXPECT_EQ(keeper->calls, 3);
    EXPECT_EQ(loop.timerCount(), 1u);

    keeper->onTick = [] { return false; };
    // This is the tick at 40, the keeper's fourth call. Its false answer leaves the Timer without
    // clients.
    loop.advance(10);
    EXPECT_EQ(loop.timerCount(), 0u); // run-loop timer stopped
    ASSERT_NE(manager.findTimer(10), nullptr); // the Timer stays until unregistered
    EXPECT_FALSE(manager.findTimer(10)->isRunning());

    // With no action the client answers true again, so the restarted timer is not stopped by its
    // first tick.
    keeper->onTick = nullptr;
    keeper->StartTimer(10); // restarts
    loop.advance(10);
    // Three calls up to 30, one at 40 and one after the restart make five.
    EXPECT_EQ(keeper->calls, 5);
}

TEST_F(Timers, DefaultPeriodIsFiftyMillisecondsUntilChanged)
{
    EXPECT_EQ(manager.interval(), 50);
    auto a = client("a");
    a->StartTimer();
    EXPECT_EQ(loop.periods(), std::vector<int>{50});

    // Called on a client, this changes the manager's default period. The timer already running at
    // 50 keeps its period, as the list {50, 15} below shows.
    a->SetTimerIntervalMs(15);
    EXPECT_EQ(manager.interval(), 15);
    manager.SetInterval(0); // ignored
    EXPECT_EQ(manager.interval(), 15);
    auto b = client("b");
    b->StartTimer();
    EXPECT_EQ(loop.periods(), (std::vector<int>{50, 15}));
    // A period of 0 passed explicitly is refused. It does not fall back to the default.
    EXPECT_FALSE(b->StartTimer(0));
}

TEST_F(Timers, ClientUnderTwoPeriodsIsRemovedFromBoth)
{
    auto a = client("a");
    a->StartTimer(10);
    a->StartTimer(25);
    // StopTimer takes no period: one call removes the client from the 10 ms and the 25 ms timer,
    // and both go because nobody else uses them.
    a->StopTimer();
    EXPECT_EQ(manager.timerCount(), 0u);
    EXPECT_EQ(loop.timerCount(), 0u);

    // Destruction unregisters too: no tick may reach a dead client.
    auto b = client("b");
    b->StartTimer(10);
    b->StartTimer(25);
    b.reset();
    loop.advance(100);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(manager.timerCount(), 0u);
}

TEST_F(Timers, LastClientLeavingDuringItsOwnTickDeletesTheTimerAfterTheTick)
{
    auto a = client("a");
    auto b = client("b");
    // The action reaches b through its owning pointer, because it has to destroy the client and
    // not just stop it.
    std::unique_ptr<ScriptedClient>* bSlot = &b;
    // a stops itself and destroys b (the Timer's last other client) mid-tick.
    a->onTick = [&] {
        a->StopTimer();
        bSlot->reset();
        // Answering true after StopTimer must not put the client back; the zero timer count below
        // checks this.
        return true;
    };
    a->StartTimer(10);
    b->StartTimer(10);
    loop.advance(10);
    EXPECT_EQ(log, std::vector<std::string>{"a"}); // b was destroyed before its turn
    EXPECT_EQ(manager.timerCount(), 0u);
    EXPECT_EQ(loop.timerCount(), 0u);
    // Five more periods pass without a new entry, so no tick is left over from the deleted Timer.
    loop.advance(50);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(Timers, ClientReRegisteringDuringTheTickKeepsTheTimer)
{
    auto a = client("a");
    a->onTick = [&] {
        a->StopTimer(); // the Timer would go...
        a->StartTimer(10); // ...but the client is back
        return true;
    };
    a->StartTimer(10);
    loop.advance(30);
    // Ticks at 10, 20 and 30 each stop and restart the client, and none of them is lost or
    // doubled.
    EXPECT_EQ(a->calls, 3);
    EXPECT_EQ(manager.timerCount(), 1u);
}

TEST_F(Timers, ClientsAddedDuringATickWaitForTheNextOne)
{
    auto a = client("a");
    auto late = client("late");
    a->onTick = [&] {
        // This runs on every tick of a. The second time, at 20, late is already registered, so the
        // call adds no further entry and late is logged once.
        late->StartTimer(10);
        return true;
    };
    a->StartTimer(10);
    loop.advance(10);
    EXPECT_EQ(log, std::vector<std::string>{"a"});
    loop.advance(10);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "late"}));
}

TEST_F(Timers, StaleRunLoopHandleFindsNoTimer)
{
    auto a = client("a");
    a->StartTimer(10);
    // The handle is copied while the Timer still exists, since StopTimer removes the last client
    // and the Timer with it.
    const auto handle = manager.findTimer(10)->runLoopTimer();
    a->StopTimer();
    manager.OnTimer(handle); // a tick that raced with the deletion
    manager.OnTimer(kx::os::RunLoopTimerHandle::None);
    EXPECT_TRUE(log.empty());
}

TEST_F(Timers, TimersMoveWithTheRunLoop)
{
    auto a = client("a");
    manager.setRunLoop(nullptr);
    a->StartTimer(10); // registered, but nothing drives it
    EXPECT_FALSE(manager.findTimer(10)->isRunning());
    ManualRunLoop other;
    // Setting a run loop starts the timers that were registered while there was none.
    manager.setRunLoop(&other);
    loop.advance(50);
    EXPECT_EQ(a->calls, 0);
    // Two periods of 10 ms on the new loop give two calls; the 50 ms on the old loop gave none.
    other.advance(20);
    EXPECT_EQ(a->calls, 2);
    // The second loop is a local that dies before the fixture's manager, so the manager has to let
    // go of it first.
    manager.setRunLoop(nullptr);
    EXPECT_EQ(other.timerCount(), 0u);
}

TEST(TimerManagerInstance, ProcessWideManagerServesDefaultClients)
{
    ManualRunLoop loop;
    TimerManager::Instance().setRunLoop(&loop);
    struct Counter : TimerClient {
        int calls = 0;
        // The second call answers false, so counting stops at 14 ms although 70 ms would hold ten
        // periods of 7.
        bool OnTimer() override { return ++calls < 2; }
    } counter;
    counter.StartTimer(7);
    loop.advance(70);
    EXPECT_EQ(counter.calls, 2);
    // The process-wide manager outlives this test's loop and must not keep a pointer to it.
    TimerManager::Instance().setRunLoop(nullptr);
}

TEST(TimerManagerScope, ClientsMadeUnderAScopeUseItsManagerAndScopesNest)
{
    struct Counter : TimerClient {
        int calls = 0;
        bool OnTimer() override { return ++calls < 100; }
    };
    ManualRunLoop outerLoop, innerLoop;
    // Loops, managers and clients are declared in this order so that they are destroyed in
    // reverse: clients unregister from living managers, and managers leave living loops.
    TimerManager outer{&outerLoop}, inner{&innerLoop};
    std::unique_ptr<Counter> a, b, c, d;
    {
        const kx_sdk_timers::TimerManagerScope outerScope(&outer);
        a = std::make_unique<Counter>();
        {
            const kx_sdk_timers::TimerManagerScope innerScope(&inner);
            b = std::make_unique<Counter>();
            // A null scope hides both enclosing scopes, so d gets the process-wide manager and not
            // inner or outer.
            const kx_sdk_timers::TimerManagerScope none(nullptr);
            d = std::make_unique<Counter>();
        }
        // The inner scopes have ended here, so outer is current again.
        c = std::make_unique<Counter>();
    }
    // The manager is taken when the client is made: where it starts its timer does not matter.
    for (Counter* client : {a.get(), b.get(), c.get(), d.get()})
        client->StartTimer(13);
    // Clients a and c share the one 13 ms timer of the outer manager.
    EXPECT_EQ(outer.timerCount(), 1u);
    EXPECT_EQ(inner.timerCount(), 1u);
    EXPECT_NE(TimerManager::Instance().findTimer(13), nullptr) << "no scope's manager: the process-wide one";
    // 39 ms is three periods of 13 and the 26 ms below is two, which gives the different call
    // counts.
    outerLoop.advance(39);
    innerLoop.advance(26);
    EXPECT_EQ(a->calls, 3);
    EXPECT_EQ(c->calls, 3);
    EXPECT_EQ(b->calls, 2);
    EXPECT_EQ(d->calls, 0);
    // Destroying d also takes its registration out of the process-wide manager, which later tests
    // share.
    d.reset();
    EXPECT_EQ(TimerManager::Instance().findTimer(13), nullptr);
}
