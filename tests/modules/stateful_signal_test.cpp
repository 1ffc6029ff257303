// "random", "Sample and Hold", "Peak Follower" and "1 KHz Tone": the modules that keep state
// between samples. Levels and times are checked against what the signals must do (a time
// constant measured on the rendered curve, a sine computed here), not against the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "modules/SharedRandom.h"
#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kx::modules;

using namespace kxtest;

TEST(Random, DrawsAtTheFirstSampleAndOnEveryTrueTrigger)
{
    ModuleBench bench(L"random", {.blockSize = 64});
    bench.setValue(L"Trigger in", 0, 0);  // false: the first sample draws anyway
    bench.setValue(L"Trigger in", 1, 100);
    bench.setValue(L"Trigger in", 0, 150);  // false: nothing happens
    bench.setValue(L"Trigger in", 1, 300);
    bench.run(512);
    const std::vector<float>& out = bench.output(L"Output");
    const float first = out[0];
    const float second = out[100];
    const float third = out[300];
    for (float v : {first, second, third}) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
    }
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_EQ(out[99], first);
    EXPECT_EQ(out[299], second);
    EXPECT_EQ(out[511], third);
    EXPECT_EQ(bench.states(L"Output"),
              (std::vector<StateSent>{{0, STATE_ONE_CHANGE}, {100, STATE_ONE_CHANGE}, {300, STATE_ONE_CHANGE}}));
    // Each level is written for a block, then the module sleeps until the next trigger (the
    // event at 100 is already waiting when the first block runs out).
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{192, true}, {256, false}, {384, true}}));
}

TEST(Random, InstancesShareOneSequence)
{
    // Two modules opened one after the other take successive draws: never the same level.
    std::set<float> levels;
    for (int i = 0; i < 20; ++i) {
        ModuleBench bench(L"random");
        bench.run(64);
        levels.insert(bench.output(L"Output")[0]);
    }
    EXPECT_EQ(levels.size(), 20u);
}

TEST(Random, SharedSequenceIsUniformAndLosesNoStepAcrossThreads)
{
    // A fresh sequence drawn from four threads at once gives exactly the draws of another
    // fresh sequence drawn in turn: no step is taken twice or lost.
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    kx::modules::SharedRandom shared;
    std::vector<std::vector<uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                drawn[static_cast<size_t>(t)].push_back(shared.next());
        });
    for (std::thread& t : threads)
        t.join();
    std::multiset<uint32_t> together;
    for (const auto& d : drawn)
        together.insert(d.begin(), d.end());

    kx::modules::SharedRandom alone;
    std::multiset<uint32_t> inTurn;
    double sum = 0.0;
    for (int i = 0; i < kThreads * kEach; ++i) {
        const uint32_t v = alone.next();
        ASSERT_LT(v, kx::modules::SharedRandom::kRange);
        inTurn.insert(v);
        sum += v;
    }
    EXPECT_EQ(together, inTurn);
    // Uniform over [0, 2^31): the mean of 20000 draws lies within 2 % of 2^30.
    EXPECT_NEAR(sum / (kThreads * kEach) / 1073741824.0, 1.0, 0.02);
}

TEST(SampleAndHold, CapturesOnRisingEdgesOnly)
{
    ModuleBench bench(L"Sample and Hold", {.blockSize = 64});
    const auto audio = [](int64_t t) { return 0.001f * static_cast<float>(t); };
    const auto hold = [](int64_t t) { return (t / 10) % 2 == 1 ? 0.5f : -0.2f; };  // rises at 10, 30, 50, ...
    bench.streamAudio(L"Audio", audio);
    bench.streamAudio(L"Hold", hold);
    bench.run(200, 33);
    const std::vector<float>& out = bench.output(L"Output");
    float held = 0.0f;
    bool previous = true;
    for (int64_t t = 0; t < 200; ++t) {
        const bool high = hold(t) > 0.0f;
        if (high && !previous)
            held = audio(t);
        previous = high;
        ASSERT_EQ(out[static_cast<size_t>(t)], held) << t;
    }
}

TEST(SampleAndHold, AHoldHighFromTheStartCapturesNothingUntilItFallsAndRises)
{
    ModuleBench bench(L"Sample and Hold", {.blockSize = 64});
    bench.setVolts(L"Audio", 3.0);  // "Hold" stays at its default 8 V
    bench.run(128);
    EXPECT_EQ(bench.output(L"Output")[127], 0.0f);
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{64, true}}));

    bench.setVolts(L"Hold", 0.0, 150);
    bench.setVolts(L"Hold", 8.0, 170);
    bench.setVolts(L"Audio", -1.0, 180);
    bench.run(192);
    const std::vector<float>& out = bench.output(L"Output");
    EXPECT_EQ(out[169], 0.0f);
    EXPECT_EQ(out[170], 0.3f);
    EXPECT_EQ(out[300], 0.3f);  // a change of "Audio" alone is not captured
    EXPECT_EQ(bench.states(L"Output").back(), (StateSent{170, STATE_ONE_CHANGE}));
    EXPECT_TRUE(bench.isAsleep());
}

TEST(SampleAndHold, AnEdgeOnANonFiniteSampleKeepsTheValueHeldBefore)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        ModuleBench bench(L"Sample and Hold", {.blockSize = 64});
        bench.streamAudio(L"Audio", [bad](int64_t t) { return t >= 100 && t < 110 ? bad : 0.001f * static_cast<float>(t); });
        // Rises at 50 and at 105, then stays high.
        bench.streamAudio(L"Hold", [](int64_t t) { return (t >= 50 && t < 80) || t >= 105 ? 0.5f : 0.0f; });
        bench.run(256);
        const std::vector<float>& out = bench.output(L"Output");
        EXPECT_EQ(out[60], 0.05f);
        EXPECT_EQ(out[255], 0.05f);
    }
}

namespace {

// The first sample at which the output reaches `level` (or -1).
int firstReaching(const std::vector<float>& out, float level, bool rising, int from = 0)
{
    for (size_t t = static_cast<size_t>(from); t < out.size(); ++t)
        if (rising ? out[t] >= level : out[t] <= level)
            return static_cast<int>(t);
    return -1;
}

} // namespace

TEST(PeakFollower, AttackAndDecayTimeConstants)
{
    // A 5 V step in at 0 and out at 2400 (50 ms): the level reaches 1 - 1/e of the step after
    // the attack time (8 V: 8 ms, 384 samples) and falls to 1/e of it after the decay time
    // (7 V: 7 ms, 336 samples).
    ModuleBench bench(L"Peak Follower", {.sampleRate = 48000.0f, .blockSize = 64});
    bench.streamAudio(L"Signal in", [](int64_t t) { return t < 2400 ? -0.5f : 0.0f; });  // the magnitude counts
    bench.run(4000, 100);
    const std::vector<float>& out = bench.output(L"Signal Out");
    EXPECT_NEAR(firstReaching(out, static_cast<float>(0.5 * (1.0 - std::exp(-1.0))), true), 384, 1);
    EXPECT_NEAR(out[2399], 0.5 * (1.0 - std::exp(-2399.0 / 384.0)), 1e-5);
    EXPECT_NEAR(firstReaching(out, static_cast<float>(0.5 * std::exp(-1.0)), false, 2400) - 2400, 336, 1);
}

TEST(PeakFollower, StreamingRatesFollowAsFixedOnes)
{
    const auto input = [](int64_t t) { return 0.4f * std::sin(0.02f * static_cast<float>(t)) * ((t / 300) % 2 ? 1.0f : 0.2f); };
    ModuleBench fixed(L"Peak Follower");
    fixed.streamAudio(L"Signal in", input);
    fixed.setVolts(L"Attack", 1.0);
    fixed.setVolts(L"Decay", 20.0);
    fixed.run(1500);
    ModuleBench streaming(L"Peak Follower");
    streaming.streamAudio(L"Signal in", input);
    streaming.streamAudio(L"Attack", [](int64_t) { return 0.1f; });
    streaming.streamAudio(L"Decay", [](int64_t) { return 2.0f; });
    streaming.run(1500);
    for (size_t t = 0; t < 1500; ++t)
        ASSERT_NEAR(streaming.output(L"Signal Out")[t], fixed.output(L"Signal Out")[t], 1e-6) << t;
}

TEST(PeakFollower, AStaticInputSettlesThenSleepsABlockLater)
{
    // From 0 to 5 V with an 8 ms attack, the level is within 1e-6 after ln(5e5) x 384 = 5039
    // samples; then the input's magnitude is written for one block and the module sleeps.
    ModuleBench bench(L"Peak Follower", {.sampleRate = 48000.0f, .blockSize = 64});
    bench.setVolts(L"Signal in", 5.0);
    bench.run(5400);
    const std::vector<float>& out = bench.output(L"Signal Out");
    EXPECT_LT(out[5030], 0.5f);
    EXPECT_EQ(out[5300], 0.5f);
    const std::vector<StateSent> states = bench.states(L"Signal Out");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], (StateSent{0, STATE_STREAMING}));
    ASSERT_EQ(bench.sleepLog().size(), 1u);
    const int64_t asleep = bench.sleepLog()[0].time;
    EXPECT_EQ(states[1].time, asleep);
    EXPECT_GE(asleep, 5039 + 64);
    EXPECT_LE(asleep, 5039 + 64 + 64);
}

TEST(TestTone, OneKilohertzSineOfFiveVolts)
{
    ModuleBench bench(L"1 KHz Tone", {.sampleRate = 48000.0f, .blockSize = 64});
    bench.run(960, 100);
    const std::vector<float>& out = bench.output(L"Signal Out");
    // The phase advances before the first sample: sample k is 0.5 sin(2 pi (k + 1) / 48).
    for (size_t k = 0; k < 960; ++k)
        ASSERT_NEAR(out[k], 0.5 * std::sin(2.0 * M_PI * static_cast<double>(k + 1) / 48.0), 2e-6) << k;
    EXPECT_EQ(bench.states(L"Signal Out"), (std::vector<StateSent>{{0, STATE_STREAMING}}));
    EXPECT_TRUE(bench.sleepLog().empty());
}
