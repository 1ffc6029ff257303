// Two plug-in instances on their own threads ask for one process-wide table at once: it is
// filled exactly once, and neither reads it before the filling is complete.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/SharedLookupTables.h"

using namespace kx::engine;

namespace {

TEST(SharedLookupThreads, TwoRequestersFillOnce)
{
    constexpr int kRounds = 50;
    constexpr int kSize = 4096;
    // Tables live for the whole process: each run of the test names its own, so a repeat
    // (--gtest_repeat) finds no table already filled.
    static int run = 0;
    ++run;
    for (int round = 0; round < kRounds; ++round) {
        const std::wstring name = L"threads.table." + std::to_wstring(run) + L"." + std::to_wstring(round);
        std::atomic<int> fills{0};
        std::atomic<int> ready{0};
        bool sawComplete[2] = {false, false};
        LookupTable* seen[2] = {nullptr, nullptr};

        auto instance = [&](int index) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            LookupTable* t = nullptr;
            ugCreateSharedLookup(name, t, 48000, kSize, false, true, SLS_PROCESS_WIDE, nullptr);
            seen[index] = t;
            if (!t)
                return;
            auto* table = static_cast<ULookup*>(t);
            table->fillOnce([&](LookupTable&) {
                fills.fetch_add(1);
                for (int i = 0; i < kSize; ++i)
                    table->SetValue(i, static_cast<float>(i + 1));
            });
            // Plain reads after the publication: a race here is what the sanitizer reports.
            bool complete = table->initialised();
            for (int i = 0; i < kSize && complete; ++i)
                complete = table->GetData()[i] == static_cast<float>(i + 1);
            sawComplete[index] = complete;
        };
        std::thread a(instance, 0);
        std::thread b(instance, 1);
        a.join();
        b.join();

        ASSERT_EQ(fills.load(), 1) << "round " << round;
        ASSERT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_TRUE(sawComplete[0]);
        EXPECT_TRUE(sawComplete[1]);
    }
}

TEST(SharedLookupThreads, InterpolationTableFromManyThreads)
{
    std::vector<const float*> got(4, nullptr);
    std::vector<float> centreTap(4, 0.0f);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            got[i] = GetInterpolationtable();
            if (got[i])
                centreTap[i] = got[i][3];
        });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], got[0]);
        EXPECT_NEAR(centreTap[i], 1.0f, 1e-7f);
    }
}

} // namespace
