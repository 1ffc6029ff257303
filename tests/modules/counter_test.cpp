// Counters, shift register and step sequencers driven by scripted clock and reset tables.
// Every ug_ table runs twice: once as static steps (each edge an event) and once as a
// streaming signal, and both must give the same outputs, changing on the edge's sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

// Holds one scripted level change, and the level lasts until the next edge on the same pin. The
// ug_ tables build their edge lists with pulses() and operator+. runScript() plays them into a
// fresh bench, stateAt() packs the outputs of one sample into bits, and checkRow() compares these
// with the table at every sample. The integer counter and the step sequencers are driven by
// setValue() events instead, and judged by the values sent or by which input reaches "Out". Edges
// of one pin must be in time order, as the streaming replay depends on it.
struct Edge {
    int64_t time;
    int pin;  // plug index
    double volts;
};

// The patch plugs are AutoCopy elements that all name the same pin, so copy i answers at plug
// index pinId + i. With n = 0 the string is empty.
std::string autoCopies(int n, int pinId)
{
    std::string plugs;
    for (int i = 0; i < n; ++i)
        plugs += "<Plug AutoCopy=\"" + std::to_string(pinId) + "\"/>";
    return plugs;
}

// Runs the edges on a fresh module, as events or as streaming inputs.
std::unique_ptr<ModuleBench> runScript(const wchar_t* id, const std::string& plugs, const std::vector<Edge>& edges,
                                       bool streaming, int frames)
{
    auto bench = std::make_unique<ModuleBench>(id, ModuleBench::Options{.blockSize = 32, .patchPlugs = plugs});
    if (streaming) {
        // Edges are grouped by pin because a pin gets a single streaming function, which has to
        // know all of that pin's steps.
        std::map<int, std::vector<std::pair<int64_t, float>>> byPin;
        for (const Edge& e : edges)
            byPin[e.pin].emplace_back(e.time, static_cast<float>(e.volts * 0.1));
        // The steps are captured by copy: byPin is gone by the time run() calls the function. The
        // volts were scaled by 0.1, so 5 V streams as 0.5.
        for (const auto& entry : byPin)
            bench->streamAudio(entry.first, [steps = entry.second](int64_t t) {
                // The last step at or before t wins, so steps out of time order would give a wrong
                // level, and of two steps at one time the later in the list counts. Before the
                // first step the pin is at 0.
                float v = 0.0f;
                for (const auto& [from, value] : steps)
                    if (t >= from)
                        v = value;
                return v;
            });
    } else {
        for (const Edge& e : edges)
            bench->setVolts(e.pin, e.volts, e.time);
    }
    bench->run(frames, 20);
    return bench;
}

// Rising clock pulses on `pin` at the given times, each 5 V for 4 samples.
std::vector<Edge> pulses(int pin, std::initializer_list<int64_t> times)
{
    // Times must be more than 4 samples apart: with 10 and 14 the fall of the first pulse and the
    // rise of the second share sample 14, and the stream would show no fall between them.
    std::vector<Edge> edges;
    for (int64_t t : times) {
        edges.push_back({t, pin, 5.0});
        edges.push_back({t + 4, pin, 0.0});
    }
    return edges;
}

std::vector<Edge> operator+(std::vector<Edge> a, const std::vector<Edge>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    // The sort is stable so that edges at one time keep their written order, those of the left
    // operand first. In the row with reset and clock both at 30, the reset is therefore set before
    // the clock.
    std::stable_sort(a.begin(), a.end(), [](const Edge& x, const Edge& y) { return x.time < y.time; });
    return a;
}

// The outputs' logic states at each sample, as a bit set (output k at bit k), where `first`
// is the first output's plug index.
unsigned stateAt(const ModuleBench& bench, int first, int outputs, size_t t)
{
    unsigned bits = 0;
    for (int k = 0; k < outputs; ++k) {
        const float v = bench.output(first + k)[t];
        // Logic outputs must be exactly 0 or 5 V (0.5), so a value in between is reported and its
        // bit stays 0. EXPECT is used because ASSERT cannot return from a function that has a
        // result.
        EXPECT_TRUE(v == 0.0f || v == 0.5f) << "output " << k << " at " << t << ": " << v;
        if (v == 0.5f)
            bits |= 1u << k;
    }
    return bits;
}

struct Row {
    const char* name;
    const wchar_t* id;
    std::string plugs;
    // Plug index of the lowest output: 2 for the counters, after clock and reset, and 3 for the
    // shift register, which also has an input.
    int firstOutput;
    int outputs;
    std::vector<Edge> edges;
    std::vector<std::pair<int64_t, unsigned>> expected;  // from this time on, these outputs high
    int frames;
};

void checkRow(const Row& row)
{
    // A failed ASSERT below leaves this function only: the streaming pass of that row is skipped,
    // but the test goes on with its next row.
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + (streaming ? " (streaming)" : " (events)"));
        const auto bench = runScript(row.id, row.plugs, row.edges, streaming, row.frames);
        // Until the first table entry is reached all outputs are expected low, so a counter that
        // starts with output 0 high needs an entry at time 0.
        unsigned expected = 0;
        size_t next = 0;
        for (int64_t t = 0; t < row.frames; ++t) {
            // Entries must be sorted by time, as the walk never goes back. With {10, 0b0010} and
            // {30, 0b0100}, samples 10 to 29 expect 0b0010 and sample 30 takes the next entry.
            while (next < row.expected.size() && row.expected[next].first <= t)
                expected = row.expected[next++].second;
            ASSERT_EQ(stateAt(*bench, row.firstOutput, row.outputs, static_cast<size_t>(t)), expected) << "t " << t;
        }
    }
}

constexpr int kClock = 0;
constexpr int kReset = 1;

} // namespace

TEST(Counters, StepCounterTables)
{
    const std::string four = autoCopies(4, 2);
    // In the reset row the clock at 55 falls inside the reset held from 50 to 60 and is lost, so
    // the clock at 70 moves from step 0 to step 1. In the threshold row 3 V at 10 is too low to
    // count and 3.34 V at 30 counts; the dip to 1.7 V at 40 does not arm the clock again, so 5 V
    // at 50 adds nothing.
    const Row rows[] = {
        {"counts round four steps", L"Step Counter", four, 2, 4, pulses(kClock, {10, 30, 50, 70, 90}),
         {{0, 0b0001}, {10, 0b0010}, {30, 0b0100}, {50, 0b1000}, {70, 0b0001}, {90, 0b0010}}, 120},
        {"reset returns to 0 and holds the clock off", L"Step Counter", four, 2, 4,
         pulses(kClock, {10, 30}) + std::vector<Edge>{{50, kReset, 5}, {60, kReset, 0}} + pulses(kClock, {55, 70}),
         {{0, 0b0001}, {10, 0b0010}, {30, 0b0100}, {50, 0b0001}, {70, 0b0010}}, 100},
        {"reset and clock on one sample: reset wins", L"Step Counter", four, 2, 4,
         pulses(kClock, {10}) + pulses(kReset, {30}) + pulses(kClock, {30}), {{0, 0b0001}, {10, 0b0010}, {30, 0b0001}}, 60},
        {"a clock to 3 V does not count, nor 3.34 V after 2 V", L"Step Counter", four, 2, 4,
         std::vector<Edge>{{10, kClock, 3}, {20, kClock, 2}, {30, kClock, 3.34}, {40, kClock, 1.7}, {50, kClock, 5}},
         {{0, 0b0001}, {30, 0b0010}}, 70},
        {"a clock high at the first sample counts", L"Step Counter", four, 2, 4, std::vector<Edge>{{0, kClock, 5}},
         {{0, 0b0010}}, 40},
        {"Step Counter2 does not count it", L"Step Counter2", four, 2, 4,
         std::vector<Edge>{{0, kClock, 5}, {20, kClock, 0}, {25, kClock, 5}}, {{0, 0b0001}, {25, 0b0010}}, 40},
        {"one output: every clock returns to it", L"Step Counter", autoCopies(1, 2), 2, 1, pulses(kClock, {10, 20}),
         {{0, 0b1}}, 40},
        {"decade counter wraps after ten", L"Decade Counter", "", 2, 10,
         pulses(kClock, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}),
         {{0, 1}, {10, 2}, {20, 4}, {30, 8}, {40, 16}, {50, 32}, {60, 64}, {70, 128}, {80, 256}, {90, 512}, {100, 1}, {110, 2}},
         130},
    };
    for (const Row& row : rows)
        checkRow(row);
}

TEST(Counters, BinaryCounterAndShiftRegisterTables)
{
    // Plug 1 is the reset on the counters but the signal input here, so a shift register row must
    // use kShiftReset: kReset would drive its input.
    constexpr int kInput = 1;
    constexpr int kShiftReset = 2;
    // Reset and clock on one sample differ between the two modules. The binary counter stays at 0
    // at 60 and counts to 1 only at 70, while the shift register at 30 goes from 0b11 to empty and
    // then takes in the high input, giving 0b01. In the last row the input has dropped to 2 V
    // before the clock, but after 5 V that still reads as high.
    const Row rows[] = {
        {"binary counts and resets", L"Binary Counter", "", 2, 8,
         pulses(kClock, {10, 20, 30, 40, 50}) + pulses(kReset, {60}) + pulses(kClock, {60, 70}),
         {{0, 0}, {10, 1}, {20, 2}, {30, 3}, {40, 4}, {50, 5}, {60, 0}, {70, 1}}, 90},
        {"binary ignores a clock high at the first sample", L"Binary Counter", "", 2, 8,
         std::vector<Edge>{{0, kClock, 5}, {10, kClock, 0}, {20, kClock, 5}}, {{0, 0}, {20, 1}}, 40},
        {"shift: high then low", L"Shift Register", "", 3, 10,
         std::vector<Edge>{{0, kInput, 5}, {15, kInput, 0}} + pulses(kClock, {10, 20}), {{0, 0}, {10, 0b01}, {20, 0b10}}, 40},
        {"shift: reset and clock on one sample clear then shift", L"Shift Register", "", 3, 10,
         std::vector<Edge>{{0, kInput, 5}} + pulses(kClock, {10, 20}) + pulses(kShiftReset, {30}) + pulses(kClock, {30}),
         {{0, 0}, {10, 0b01}, {20, 0b11}, {30, 0b01}}, 50},
        {"shift: the input's level has hysteresis", L"Shift Register", "", 3, 10,
         std::vector<Edge>{{0, kInput, 5}, {5, kInput, 2}} + pulses(kClock, {10}), {{0, 0}, {10, 0b1}}, 30},
    };
    for (const Row& row : rows)
        checkRow(row);
}

TEST(Counters, LongRuns)
{
    {
        SCOPED_TRACE("300 clocks on the binary counter show 44");
        ModuleBench bench(L"Binary Counter");
        // The clock is low at sample 0 because this counter ignores one that is high there. The
        // 1200 samples hold 300 rises, the last at 1197, and 300 - 256 = 44.
        bench.streamAudio(L"Clock", [](int64_t t) { return t % 4 == 1 ? 0.5f : 0.0f; });  // rises at 1, 5, 9, ...
        bench.run(1200);
        EXPECT_EQ(stateAt(bench, 2, 8, 1199), 44u);  // bits 2, 3 and 5
    }
    {
        SCOPED_TRACE("the shift register empties after ten clocks of low input");
        ModuleBench bench(L"Shift Register");
        bench.setVolts(L"Input", 5.0);
        bench.streamAudio(L"Clock", [](int64_t t) { return t % 8 == 1 ? 0.5f : 0.0f; });
        // The first twelve rises, at 1 to 89, see a high input and fill all ten outputs. The input
        // falls at 96, so the ten rises from 97 to 169 shift in lows and push out every high by
        // sample 175.
        bench.setVolts(L"Input", 0.0, 12 * 8);
        bench.run(12 * 8);
        EXPECT_EQ(stateAt(bench, 3, 10, 12 * 8 - 1), 0x3ffu);
        bench.run(10 * 8);
        EXPECT_EQ(stateAt(bench, 3, 10, 22 * 8 - 1), 0u);
    }
}

TEST(Counters, StaticInputsWriteABlockThenSleep)
{
    // A clock rise at 40 (waiting when the first block runs out). The counters change an
    // output there; its block of the new value is counted from the end of the piece holding
    // the change (64), so they sleep at 128. The shift register's input is low: nothing
    // changes and it sleeps a block after the event's piece.
    struct Row {
        const wchar_t* id;
        int64_t asleep;
    };
    for (const Row& row : {Row{L"Step Counter", 128}, Row{L"Decade Counter", 128}, Row{L"Binary Counter", 128},
                           Row{L"Shift Register", 96}}) {
        SCOPED_TRACE(std::string(row.id, row.id + wcslen(row.id)));
        ModuleBench bench(row.id, {.blockSize = 32, .patchPlugs = std::wstring(row.id) == L"Step Counter" ? autoCopies(3, 2) : ""});
        bench.setVolts(L"Clock", 5.0, 40);
        bench.run(160);
        // The whole log is compared, so the module must fall asleep exactly once: a sleep before
        // the clock at 40 or a later waking fails too.
        EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{row.asleep, true}}));
    }
    // No outputs at all: clocks are ignored and it sleeps.
    ModuleBench empty(L"Step Counter", {.blockSize = 32});
    empty.streamAudio(L"Clock", [](int64_t t) { return t % 8 < 4 ? 0.5f : 0.0f; });
    // The clock turns static here, which leaves 110 samples for the module to fall asleep in.
    empty.setVolts(L"Clock", 0.0, 50);
    empty.run(160);
    EXPECT_TRUE(empty.isAsleep());
}

TEST(IntegerCounter, CountsGateRisesAndWraps)
{
    struct Step {
        const char* pin;
        int value;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<int32_t> outs;  // the values sent on "Out" after the first
    };
    // Only changes show up in the expected values. Each true "Gate" counts without a false one
    // between, and the count wraps after 3 without "Steps" being set. Lowering "Steps" to 2 at
    // count 3 sends nothing by itself; the next gate sends 0. With 0 or 1 steps the count never
    // leaves 0, so the list is empty.
    const Row rows[] = {
        {"steps 4", {{"Gate", 1}, {"Gate", 1}, {"Gate", 1}, {"Gate", 1}, {"Gate", 1}, {"Reset", 1}}, {1, 2, 3, 0, 1, 0}},
        {"a gate while reset is true does nothing", {{"Gate", 1}, {"Reset", 1}, {"Gate", 1}, {"Reset", 0}, {"Gate", 1}}, {1, 0, 1}},
        {"a false gate does nothing", {{"Gate", 1}, {"Gate", 0}, {"Gate", 1}}, {1, 2}},
        {"steps lowered below the count wraps at the next gate",
         {{"Gate", 1}, {"Gate", 1}, {"Gate", 1}, {"Steps", 2}, {"Gate", 1}, {"Gate", 1}}, {1, 2, 3, 0, 1}},
        {"steps 0 keeps 0", {{"Steps", 0}, {"Gate", 1}, {"Gate", 1}}, {}},
        {"negative steps keep 0", {{"Gate", 1}, {"Steps", -5}, {"Gate", 1}, {"Gate", 1}}, {1, 0}},
        {"steps 1 keeps 0", {{"Steps", 1}, {"Gate", 1}, {"Gate", 1}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"KX Integer Counter2");
        // The first step comes at 5, so that values sent at time 0 cannot stem from the script and
        // can be filtered out below.
        int64_t t = 5;
        for (const Step& s : row.steps) {
            const std::wstring pin(s.pin, s.pin + strlen(s.pin));
            bench.setValue(pin, s.value, t);
            t += 5;
        }
        bench.run(128);
        std::vector<int32_t> outs;
        for (const ValueSent& v : bench.values(L"Out"))
            if (v.time > 0)
                outs.push_back(v.asInt());
        EXPECT_EQ(outs, row.outs);
    }
}

namespace {

// The index of the input that "Out" copies at time t: inputs hold 1, 2, ... volts.
int selectedAt(const ModuleBench& bench, int64_t t)
{
    // Samples are volts / 10, so 3 V reads as 0.3 and gives 3; rounding takes out the float error
    // of the product.
    return static_cast<int>(std::lround(bench.output(L"Out")[static_cast<size_t>(t)] * 10.0f));
}

// Returns gates + 1 selections: the one at sample 0, then one on the very sample of each gate.
// `steps` is used by KX StepSequencer3 only, whose inputs start one plug later, at 4.
std::vector<int> gateSteps(const wchar_t* id, int inputs, int steps, std::vector<int64_t> stepsAt = {}, int newSteps = 0,
                           int gates = 6)
{
    ModuleBench bench(id, {.blockSize = 32, .patchPlugs = autoCopies(inputs, std::wstring(id) == L"KX StepSequencer3" ? 4 : 3)});
    const int first = std::wstring(id) == L"KX StepSequencer3" ? 4 : 3;
    for (int i = 0; i < inputs; ++i)
        bench.setVolts(first + i, i + 1.0);
    if (std::wstring(id) == L"KX StepSequencer3")
        bench.setValue(L"Steps", steps);
    std::vector<int> seen;
    for (int g = 0; g < gates; ++g) {
        const int64_t t = 10 + 20 * g;
        // Gates come at 10, 30, 50 and so on, and a time in stepsAt that is not one of these is
        // silently ignored. The new "Steps" is set before the gate of the same sample.
        if (std::find(stepsAt.begin(), stepsAt.end(), t) != stepsAt.end())
            bench.setValue(L"Steps", newSteps, t);
        bench.setValue(L"Gate", 1, t);
        bench.setValue(L"Gate", 0, t + 5);
    }
    bench.run(20 * gates + 20);
    seen.push_back(selectedAt(bench, 0));
    for (int g = 0; g < gates; ++g)
        seen.push_back(selectedAt(bench, 10 + 20 * g));
    return seen;
}

} // namespace

TEST(StepSequencer, GatesStepThroughTheInputsInUse)
{
    // With six inputs, 4 steps use the first four, while 0 and 9 both use all six.
    EXPECT_EQ(gateSteps(L"KX StepSequencer3", 6, 4), (std::vector<int>{1, 2, 3, 4, 1, 2, 3}));
    EXPECT_EQ(gateSteps(L"KX StepSequencer3", 6, 0), (std::vector<int>{1, 2, 3, 4, 5, 6, 1}));
    EXPECT_EQ(gateSteps(L"KX StepSequencer3", 6, 9), (std::vector<int>{1, 2, 3, 4, 5, 6, 1}));
    EXPECT_EQ(gateSteps(L"KX StepSequencer2", 3, 0), (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
    // Steps lowered to 2 while input 3 is selected: it runs on to the last input, wraps, and
    // from then on uses two.
    EXPECT_EQ(gateSteps(L"KX StepSequencer3", 6, 0, {50}, 2, 8), (std::vector<int>{1, 2, 3, 4, 5, 6, 1, 2, 1}));
}

TEST(StepSequencer, ResetAndStreamingStates)
{
    ModuleBench bench(L"KX StepSequencer2", {.blockSize = 32, .patchPlugs = autoCopies(2, 3)});
    bench.setVolts(3, 1.0);
    // A ramp on the second input gives each sample its own value, so the exact comparison at 30
    // shows that "Out" copies the input sample for sample.
    bench.streamAudio(4, [](int64_t t) { return 0.001f * static_cast<float>(t); });
    bench.setValue(L"Gate", 1, 20);
    bench.setValue(L"Reset", 1, 50);
    bench.run(100);
    const std::vector<float>& out = bench.output(L"Out");
    EXPECT_EQ(out[19], 0.1f);
    EXPECT_EQ(out[30], 0.001f * 30.0f);
    EXPECT_EQ(out[60], 0.1f);
    const std::vector<StateSent> states = bench.states(L"Out");
    // Guards the index size() - 2 below. The state follows the selected input: streaming when the
    // gate at 20 picks the ramp, one change when the reset at 50 goes back to the constant 1 V.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[states.size() - 2], (StateSent{20, STATE_STREAMING}));
    EXPECT_EQ(states.back(), (StateSent{50, STATE_ONE_CHANGE}));

    // No "In" plugs: "Out" is said to be constant at every pin event.
    ModuleBench empty(L"KX StepSequencer2");
    empty.setValue(L"Gate", 1, 10);
    empty.setValue(L"Gate", 0, 20);
    empty.run(64);
    const std::vector<StateSent> emptyStates = empty.states(L"Out");
    ASSERT_FALSE(emptyStates.empty());
    // The last state is at 20, so the false gate is announced as well, not just the true one.
    EXPECT_EQ(emptyStates.back(), (StateSent{20, STATE_ONE_CHANGE}));
    EXPECT_TRUE(std::all_of(emptyStates.begin(), emptyStates.end(), [](const StateSent& s) { return s.state == STATE_ONE_CHANGE; }));
}

TEST(StepSequencer, SdkModulesSleepOnStaticInputs)
{
    ModuleBench sequencer(L"KX StepSequencer3", {.blockSize = 32, .patchPlugs = autoCopies(3, 4)});
    sequencer.setVolts(4, 2.0);
    // The gate moves from plug 4, at 2 V, to plug 5, which is never set, so "Out" drops from 0.2
    // to 0. Both inputs are static, and the module must sleep after the change.
    sequencer.setValue(L"Gate", 1, 40);
    sequencer.run(256);
    EXPECT_EQ(sequencer.output(L"Out")[30], 0.2f);
    EXPECT_EQ(sequencer.output(L"Out")[50], 0.0f);  // the second input, unconnected
    EXPECT_TRUE(sequencer.isAsleep());

    ModuleBench counter(L"KX Integer Counter2", {.blockSize = 32});
    counter.setValue(L"Gate", 1, 40);
    counter.run(256);
    EXPECT_TRUE(counter.isAsleep());
}
