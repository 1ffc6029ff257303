// Wave sets asked for by several threads at once: one builds, the others wait, and every
// thread gets the complete set.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/SharedLookupTables.h"
#include "modules/ug_oscillator2.h"

using namespace kx::engine;

using namespace kx::modules;

TEST(WavetablesThreads, EveryThreadGetsTheCompleteSet)
{
    constexpr int kThreads = 4;
    std::vector<std::vector<SharedOscWaveTable>> lists(kThreads);
    std::vector<float> lastSample(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ug_oscillator2::FillWaveTable(22050, lists[static_cast<size_t>(i)], ug_oscillator2::kTriangleKind, false);
            // Read what another thread may have built: the richest table is filled last.
            const auto& list = lists[static_cast<size_t>(i)];
            if (!list.empty())
                lastSample[static_cast<size_t>(i)] = ug_oscillator2::tableSamples(list.front().table)[128];
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(lists[static_cast<size_t>(i)].size(), 14u);
        for (size_t k = 0; k < 14; ++k)
            EXPECT_EQ(lists[static_cast<size_t>(i)][k].table, lists[0][k].table);
        // A quarter cycle in: the triangle's peak, about 0.5.
        EXPECT_NEAR(lastSample[static_cast<size_t>(i)], 0.5f, 0.01f);
    }
}
