// The preset state hand-over between a UI thread and an audio thread that serves requests
// between its blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/PresetStateExchange.h"
#include "support/poly_fixture.h"

using kx::engine::PresetStateExchange;

TEST(PresetStateExchangeThreads, SetsAndGetsAreAnsweredBetweenBlocks)
{
    std::atomic<bool> interrupt{false};
    PresetStateExchange exchange(interrupt);
    fixture::StoringPatchManager manager;
    exchange.setPatchManager(&manager);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) {
            // The flag is cleared in the same step that reads it, and before serving. A request
            // raised while serviceRequests runs sets it again and is picked up on the next pass,
            // not lost.
            if (interrupt.exchange(false))
                exchange.serviceRequests();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int stalls = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string text = "state " + std::to_string(i);
        exchange.set(text, true);
        std::string out;
        exchange.get(out, true, false, [&] { ++stalls; });
        EXPECT_EQ(out, text);
    }
    stop.store(true);
    // The manager's state is written on the audio thread, so it is read only after the join. The
    // loop runs i from 0 to 19, hence the final "state 19".
    audio.join();
    EXPECT_EQ(stalls, 0);
    EXPECT_EQ(exchange.lastPublished(), "state 19");
    EXPECT_EQ(manager.state, "state 19");
}
