// Rebuilds while a process thread runs blocks: the process thread never meets a half-built
// or deleted master (ThreadSanitizer and AddressSanitizer watch).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/runtime_fixture.h"

TEST(RuntimeThreads, RebuildsOnRateChangesWhileProcessing)
{
    runtime_fixture::StatePatchManagerScope managers;
    runtime_fixture::TestProcessor p(runtime_fixture::readData("flat.kx.xml"));
    p.initialize();
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        float l[100], r[100], il[100] = {}, ir[100] = {};
        float* outs[] = {l, r};
        const float* ins[] = {il, ir};
        while (!stop.load()) {
            p.process(100, ins, outs, 2);
            blocks.fetch_add(1);
        }
    });
    const int rebuilds = 1000;
    for (int i = 0; i < rebuilds; ++i) {
        p.runtime.prepareToPlay(&p, i % 2 ? 44100 : 48000, 1024, true);
        if (i % 100 == 0) {
            std::string out;
            p.runtime.setPresetState("<Preset n=\"" + std::to_string(i) + "\"/>", true);
            p.runtime.getPresetState(out, true);
            EXPECT_EQ(out, "<Preset n=\"" + std::to_string(i) + "\"/>");
        }
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(p.runtime.buildCount(), rebuilds + 1);
    EXPECT_GT(blocks.load(), 0);
}
