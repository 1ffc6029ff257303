// Logic gates: the reading of levels (hysteresis, exact bounds), every gate's truth over
// its inputs (none included), the single changes its output reports, and sleep.
#include <gtest/gtest.h>

#include <cwchar>
#include <limits>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

// Builds the patch text for a gate with n inputs by repeating one Plug element; the tests then
// address those inputs as pins 1 to n. With n = 0 the text is empty, which the truth table uses
// for its gates without inputs.
std::string inputs(int n)
{
    std::string plugs;
    for (int i = 0; i < n; ++i)
        plugs += "<Plug AutoCopy=\"1\"/>";
    return plugs;
}

// Samples crossing the thresholds, and the level each leaves behind.
struct LevelStep {
    float x;
    // The level after this step, which can depend on the steps before it as well as on x.
    bool level;
};
// The order of the rows matters, because a value between 1/6 and 1/3 keeps the level left by the
// row before: 0.2 reads true after 0.33333337, and 0.25 reads false after 0.16666666. The values
// at each threshold are neighbouring floats, so a comparison that took in the bound itself would
// fail here. NaN follows a true level and must leave it true.
const LevelStep kLevels[] = {
    {0.0f, false},         {0.3f, false},        {0.33333334f, false},  // the upper bound itself keeps false
    {0.33333337f, true},   {0.2f, true},         {0.16666667f, true},   // the lower bound itself keeps true
    {0.16666666f, false},  {0.25f, false},       {1.2f, true},
    {-0.5f, false},        {0.34f, true},        {std::numeric_limits<float>::quiet_NaN(), true},
};

} // namespace

TEST(LogicGates, LevelsHaveHysteresisAndTheBoundsKeepTheLevel)
{
    // Both passes play the same table, once as a stream and once as timed static changes, so the
    // two ways of feeding an input must give the same levels.
    for (bool streaming : {true, false}) {
        SCOPED_TRACE(streaming ? "streaming" : "static steps");
        ModuleBench gate(L"OR Gate", {.blockSize = 16, .patchPlugs = inputs(1)});
        ModuleBench inverter(L"NOT Gate", {.blockSize = 16});
        constexpr int kHold = 10;  // samples per step
        if (streaming) {
            // Samples 0 to 9 take row 0, samples 10 to 19 row 1, and so on. The index is not
            // checked, so the run must stay within the 12 rows, which is 120 samples.
            const auto signal = [](int64_t t) { return kLevels[static_cast<size_t>(t / kHold)].x; };
            gate.streamAudio(1, signal);
            inverter.streamAudio(L"Signal in", signal);
        } else {
            for (size_t i = 0; i < std::size(kLevels); ++i) {
                gate.setAudio(1, kLevels[i].x, static_cast<int64_t>(i) * kHold);
                inverter.setAudio(L"Signal in", kLevels[i].x, static_cast<int64_t>(i) * kHold);
            }
        }
        const int frames = static_cast<int>(std::size(kLevels)) * kHold;
        gate.run(frames, 7);
        inverter.run(frames, 7);
        for (int t = 0; t < frames; ++t) {
            const bool level = kLevels[static_cast<size_t>(t / kHold)].level;
            // An OR of one input repeats the level it reads, so the gate shows the level itself
            // and the inverter its opposite.
            ASSERT_EQ(gate.output(L"Output")[static_cast<size_t>(t)], level ? 0.5f : 0.0f) << t;
            ASSERT_EQ(inverter.output(L"Signal Out")[static_cast<size_t>(t)], level ? 0.0f : 0.5f) << t;
        }
    }
}

TEST(LogicGates, TruthOfEveryGate)
{
    struct Row {
        const wchar_t* gate;
        std::vector<double> volts;  // one static input each
        float out;
    };
    // Without inputs AND is true and OR and XOR are false, with NAND and NOR the opposite of AND
    // and OR. XOR is the parity of the true inputs: three at 5 V give high, two of three give low.
    const Row rows[] = {
        {L"AND Gate", {}, 0.5f},        {L"OR Gate", {}, 0.0f},          {L"XOR Gate", {}, 0.0f},
        {L"NAND Gate", {}, 0.0f},       {L"NOR Gate", {}, 0.5f},         {L"AND Gate", {5, 5}, 0.5f},
        {L"AND Gate", {5, 0}, 0.0f},    {L"AND Gate", {5, 5, 5}, 0.5f},  {L"OR Gate", {0, 0}, 0.0f},
        {L"OR Gate", {0, 5}, 0.5f},     {L"XOR Gate", {5, 0}, 0.5f},     {L"XOR Gate", {5, 5}, 0.0f},
        {L"XOR Gate", {5, 5, 5}, 0.5f}, {L"XOR Gate", {5, 0, 5}, 0.0f},  {L"NAND Gate", {5, 5}, 0.0f},
        {L"NAND Gate", {5, 0}, 0.5f},   {L"NAND Gate", {0, 0}, 0.5f},    {L"NOR Gate", {0, 0}, 0.5f},
        {L"NOR Gate", {0, 5}, 0.0f},    {L"AND Gate", {5, 2.5}, 0.0f},   // 2.5 V from below reads false
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::string(row.gate, row.gate + wcslen(row.gate)) << " of " << row.volts.size());
        ModuleBench bench(row.gate, {.blockSize = 64, .patchPlugs = inputs(static_cast<int>(row.volts.size()))});
        for (size_t i = 0; i < row.volts.size(); ++i)
            bench.setVolts(static_cast<int>(i) + 1, row.volts[i]);
        bench.run(192);
        EXPECT_EQ(bench.output(L"Output")[0], row.out);
        // Sample 63 is the last of the first block, which must be filled before the module may
        // sleep at 64.
        EXPECT_EQ(bench.output(L"Output")[63], row.out);
        EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
        EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{64, true}}));
    }
}

TEST(LogicGates, AnInputComingDownIntoTheBandKeepsTrue)
{
    ModuleBench bench(L"AND Gate", {.blockSize = 64, .patchPlugs = inputs(2)});
    bench.setVolts(1, 5.0);
    bench.setVolts(2, 5.0);
    // 2.5 V is 0.25 in signal units, between 1/6 and 1/3. This input was true, so it stays true
    // and no second change is reported; the same voltage from the start reads false in the truth
    // table.
    bench.setVolts(2, 2.5, 100);
    bench.run(256);
    EXPECT_EQ(bench.output(L"Output")[255], 0.5f);
    EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
}

TEST(LogicGates, EachChangeIsASingleChangeAtItsSampleThenABlockAndSleep)
{
    ModuleBench bench(L"XOR Gate", {.blockSize = 64, .patchPlugs = inputs(2)});
    bench.setVolts(1, 5.0);
    // Until sample 100 one input is high and the XOR gives 0.5; from there both are high and it
    // gives 0.
    bench.setVolts(2, 5.0, 100);
    bench.run(256);
    const std::vector<float>& out = bench.output(L"Output");
    EXPECT_EQ(out[99], 0.5f);
    EXPECT_EQ(out[100], 0.0f);
    EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}, {100, STATE_ONE_CHANGE}}));
    // The change at 100 is already waiting when the first block runs out; a block of the new
    // value is out at 164, and the module sleeps at the next piece.
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{192, true}}));

    // A streaming input that crosses: changes at the crossing samples, no sleep.
    ModuleBench streaming(L"OR Gate", {.blockSize = 64, .patchPlugs = inputs(2)});
    // Low for samples 0 to 29, high for 30 to 59 and so on, so the level flips every 30 samples
    // and the last flip within the run is at 120.
    streaming.streamAudio(1, [](int64_t t) { return (t / 30) % 2 ? 0.5f : 0.0f; });
    streaming.run(128);
    EXPECT_EQ(streaming.states(L"Output"),
              (std::vector<StateSent>{{0, STATE_ONE_CHANGE}, {30, STATE_ONE_CHANGE}, {60, STATE_ONE_CHANGE},
                                      {90, STATE_ONE_CHANGE}, {120, STATE_ONE_CHANGE}}));
    EXPECT_TRUE(streaming.sleepLog().empty());
}

TEST(LogicGates, NotOfAStaticZeroIsHighWithOneChangeAtStart)
{
    ModuleBench bench(L"NOT Gate", {.blockSize = 64});
    bench.run(192);
    EXPECT_EQ(bench.output(L"Signal Out")[0], 0.5f);
    EXPECT_EQ(bench.states(L"Signal Out"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{64, true}}));
}
