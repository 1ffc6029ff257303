// "Monostable": which edges trigger (hysteresis), the pulse lengths, a trigger during a
// pulse, a long pulse ending while the module sleeps, and inputs that are not numbers.
#include <gtest/gtest.h>

#include <limits>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

// The pulses of an output: {start, length}.
std::vector<std::pair<int, int>> pulses(const std::vector<float>& out)
{
    std::vector<std::pair<int, int>> found;
    for (size_t t = 0; t < out.size(); ++t) {
        // A sample at any other level is reported with its index, but the scan goes on so the
        // pulse list is still built.
        EXPECT_TRUE(out[t] == 0.0f || out[t] == 0.5f) << t;
        // A pulse starts at a high sample with no high one before it. Testing t == 0 first keeps
        // out[t - 1] from indexing before the start when the output is high at once.
        if (out[t] == 0.5f && (t == 0 || out[t - 1] != 0.5f))
            found.emplace_back(static_cast<int>(t), 0);
        // The first high sample of a pulse has just added its entry, so back() always has one to
        // lengthen.
        if (out[t] == 0.5f)
            ++found.back().second;
    }
    return found;
}

using Pulses = std::vector<std::pair<int, int>>;

// A streaming input that holds each {from, volts} level until the next.
std::function<float(int64_t)> levels(std::vector<std::pair<int64_t, float>> steps)
{
    // The steps are captured by value because the returned function outlives this parameter.
    return [steps](int64_t t) {
        float v = 0.0f;
        // The last step reached wins, so steps must be in ascending time. With {0, 0}, {100, 4},
        // sample 99 gives 0 and sample 100 gives 0.4, since 1 V is 0.1 in signal units.
        for (const auto& [from, volts] : steps)
            if (t >= from)
                v = volts * 0.1f;
        return v;
    };
}

} // namespace

TEST(Monostable, RisingEdgesWithHysteresisStartPulses)
{
    // Pulse length 0.1 V at 4.8 kHz: 48 samples.
    struct Row {
        const char* name;
        std::vector<std::pair<int64_t, float>> input;
        Pulses expected;
    };
    // In the row with an edge during the pulse, the input stays high from 130 on, yet nothing
    // starts when the pulse ends at 148: the edge is dropped, not postponed.
    const Row rows[] = {
        {"2 V never triggers", {{0, 0}, {100, 2}}, {}},
        {"4 V triggers", {{0, 0}, {100, 4}}, {{100, 48}}},
        {"3.34 V triggers, 3.33 V does not", {{0, 0}, {50, 3.33f}, {100, 3.34f}}, {{100, 48}}},
        {"down to 2 V is still high", {{0, 0}, {100, 4}, {200, 2}, {300, 4}}, {{100, 48}}},
        {"below 1.67 V rearms", {{0, 0}, {100, 4}, {200, 1.6f}, {300, 4}}, {{100, 48}, {300, 48}}},
        {"1.67 V does not rearm", {{0, 0}, {100, 4}, {200, 1.67f}, {300, 4}}, {{100, 48}}},
        {"an edge during the pulse is ignored", {{0, 0}, {100, 4}, {120, 0}, {130, 4}}, {{100, 48}}},
        {"high from the first sample", {{0, 5}}, {{0, 48}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new bench for each row keeps one row's high or low state out of the next.
        ModuleBench bench(L"Monostable", {.sampleRate = 4800.0f, .blockSize = 64});
        bench.streamAudio(L"Signal in", levels(row.input));
        bench.run(400, 50);
        EXPECT_EQ(pulses(bench.output(L"Signal Out")), row.expected);
    }
}

TEST(Monostable, PulseLengths)
{
    struct Row {
        double volts;
        int samples;  // at 4.8 kHz
    };
    // Zero, negative and NaN lengths still give one sample. The longest pulse ends at 10 + 4800 =
    // 4810, inside the 5000 samples run.
    for (const Row& row : {Row{0.0, 1}, Row{-3.0, 1}, Row{0.1, 48}, Row{1.0, 480}, Row{10.0, 4800},
                           Row{std::numeric_limits<double>::quiet_NaN(), 1}}) {
        SCOPED_TRACE(row.volts);
        ModuleBench bench(L"Monostable", {.sampleRate = 4800.0f, .blockSize = 64});
        bench.setVolts(L"Pulse Length (ds)", row.volts);
        bench.setVolts(L"Signal in", 5.0, 10);
        bench.run(5000, 128);
        EXPECT_EQ(pulses(bench.output(L"Signal Out")), (Pulses{{10, row.samples}}));
    }
}

TEST(Monostable, ALongPulseEndsThroughItsDelayedCallAndTheModuleSleepsABlockLater)
{
    ModuleBench idle(L"Monostable", {.blockSize = 64});
    idle.run(128);
    EXPECT_EQ(idle.sleepLog(), (std::vector<SleepChange>{{64, true}}));
    EXPECT_EQ(idle.states(L"Signal Out"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));

    ModuleBench bench(L"Monostable", {.sampleRate = 4800.0f, .blockSize = 64});
    bench.setVolts(L"Pulse Length (ds)", 1.0);  // 480 samples
    bench.setVolts(L"Signal in", 5.0, 10);
    bench.run(1000);
    EXPECT_EQ(pulses(bench.output(L"Signal Out")), (Pulses{{10, 480}}));
    // The pulse ends at 10 + 480 = 490, in the block from 448 to 511. One more whole block, 512 to
    // 575, passes before the sleep at 576.
    EXPECT_EQ(bench.states(L"Signal Out"),
              (std::vector<StateSent>{{0, STATE_ONE_CHANGE}, {10, STATE_ONE_CHANGE}, {490, STATE_ONE_CHANGE}}));
    // The pending end keeps the module in; a block after the pulse it sleeps.
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{576, true}}));
}

TEST(Monostable, InputsThatAreNotNumbersNeitherTriggerNorHang)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ModuleBench bench(L"Monostable", {.sampleRate = 4800.0f, .blockSize = 64});
    // The step from NaN to 5 V at 100 must count as a rising edge. The second NaN stretch begins
    // after the pulse has ended at 148, and must not start another.
    bench.streamAudio(L"Signal in", [nan](int64_t t) { return t < 100 ? nan : (t < 200 ? 0.5f : nan); });
    bench.run(400);
    EXPECT_EQ(pulses(bench.output(L"Signal Out")), (Pulses{{100, 48}}));
}
