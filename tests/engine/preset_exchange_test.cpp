// The preset state hand-over when the audio thread does not answer: the patch manager is
// never read then, and the answer is what the state is about to be or was last.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "engine/PresetStateExchange.h"
#include "support/poly_fixture.h"

using kx::engine::PresetStateExchange;

TEST(PresetStateExchange, AnUnansweredGetFallsBackWithoutReadingThePatchManager)
{
    std::atomic<bool> interrupt{false};
    PresetStateExchange exchange(interrupt);
    fixture::StoringPatchManager manager;
    exchange.setPatchManager(&manager);
    int stalls = 0;
    const auto stalled = [&] { ++stalls; };

    exchange.set("stopped", false);  // not running: applied at once and published
    EXPECT_FALSE(interrupt.load());
    EXPECT_EQ(manager.state, "stopped");
    EXPECT_EQ(exchange.lastPublished(), "stopped");
    manager.state = "changed since";

    std::string out = "left over";
    exchange.get(out, true, false, stalled);
    EXPECT_EQ(out, "stopped");
    EXPECT_EQ(stalls, 1);
    EXPECT_EQ(manager.reads.load(), 0);
    EXPECT_TRUE(interrupt.exchange(false));

    exchange.set("pending", true);
    EXPECT_TRUE(interrupt.exchange(false));
    EXPECT_EQ(manager.state, "changed since");
    exchange.get(out, true, false, stalled);
    EXPECT_EQ(out, "pending");  // what the state is about to become
    EXPECT_EQ(stalls, 2);
    EXPECT_EQ(manager.reads.load(), 0);

    exchange.serviceRequests();  // the audio thread comes back: the set is applied
    EXPECT_EQ(manager.state, "pending");
    EXPECT_EQ(exchange.lastPublished(), "pending");
    manager.state = "read";
    exchange.get(out, false, false, stalled);  // not running: read directly
    EXPECT_EQ(out, "read");
    EXPECT_EQ(stalls, 2);
}
