// Rebuilds while a process thread runs blocks: the process thread never meets a half-built
// or deleted master, overlapping prepares rebuild once, and preset-state reads on the UI
// thread meet rebuilds safely (ThreadSanitizer and AddressSanitizer watch).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/runtime_fixture.h"

using namespace kx::engine;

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

// Two threads find a restart due at once (the audio thread at the start of a block, the
// host activating the processor): one of them rebuilds, the other finds that engine.
TEST(RuntimeThreads, OverlappingPreparesBuildOnce)
{
    runtime_fixture::StatePatchManagerScope managers;
    runtime_fixture::TestProcessor shell(runtime_fixture::readData("flat.kx.xml"));
    for (int round = 0; round < 5; ++round) {
        std::atomic<int> reads{0};
        // The patch read is slow, so the second caller arrives while the first rebuilds.
        KestrixRuntime runtime(
            [&](const char* name) {
                if (std::string(name) != "dsp.kx.xml")
                    return std::string();
                reads.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return shell.patch;
            },
            L"/res", 0);
        runtime.setMessageQues(&shell);
        runtime.DoAsyncRestart();
        std::atomic<int> ready{0};
        auto caller = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            runtime.prepareToPlay(&shell, 44100, 1024, true);
        };
        std::thread host(caller);
        std::thread audio(caller);
        host.join();
        audio.join();
        EXPECT_EQ(runtime.buildCount(), 1) << "round " << round;
        EXPECT_EQ(reads.load(), 1);
        EXPECT_FALSE(runtime.restartPending());
        EXPECT_TRUE(runtime.audioMaster());
    }
}

// The audio thread restarts the engine at its own blocks while the host thread prepares
// again and the UI thread reads the preset state: every read gives the state set before,
// carried across every rebuild, and no rebuild is made twice for one request.
TEST(RuntimeThreads, AudioRestartsMeetHostPreparesAndStateReads)
{
    runtime_fixture::StatePatchManagerScope managers;
    runtime_fixture::TestProcessor p(runtime_fixture::readData("flat.kx.xml"));
    p.initialize();
    const std::string state = "<Preset n=\"kept\"/>";
    p.runtime.setPresetState(state, false);

    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        float l[64], r[64], il[64] = {}, ir[64] = {};
        float* outs[] = {l, r};
        const float* ins[] = {il, ir};
        for (int n = 0; !stop.load(); ++n) {
            if (n % 7 == 0) {
                requests.fetch_add(1);
                p.runtime.DoAsyncRestart();  // taken up by the next block, or by the host
            }
            p.process(64, ins, outs, 2);
            blocks.fetch_add(1);
        }
    });
    std::atomic<int> reads{0};
    std::thread ui([&] {
        while (!stop.load()) {
            std::string out;
            p.runtime.getPresetState(out, false);
            EXPECT_EQ(out, state);
            out.clear();
            // Answered by the audio thread, or by the last published state when a rebuild
            // holds it up.
            p.runtime.getPresetState(out, true);
            EXPECT_TRUE(out == state || out.empty()) << out;
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 150; ++i) {
        requests.fetch_add(1);
        p.runtime.DoAsyncRestart();
        p.runtime.prepareToPlay(&p, 44100, 1024, true);
    }
    stop.store(true);
    audio.join();
    ui.join();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GE(p.runtime.buildCount(), 150);
    EXPECT_LE(p.runtime.buildCount(), requests.load() + 1);
    std::string out;
    p.runtime.getPresetState(out, false);
    EXPECT_EQ(out, state);
}
