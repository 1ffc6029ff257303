// The stateless signal modules: each operation at hand-worked points (static inputs), the
// streaming variants against the same operation computed here in double, the shortcuts that
// make a static output (a zero factor, unity gain, a zero step) and sleep after one block.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "engine/ug_base.h"
#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

// One module with static inputs and the voltage it must give. Pins that a row does not list keep
// the module's defaults, so a row can depend on them: Level Adj lists none and gives 8 x 8 / 10 =
// 6.4 V, and the Clipper rows that set no limits rely on 5 V and -2 V.
struct StaticRow {
    const char* name;
    const wchar_t* module;
    std::vector<std::pair<const wchar_t*, double>> volts;  // inputs
    double expectVolts;
};

// Worked by hand from each module's definition.
const StaticRow kStatic[] = {
    {"multiply 2 V x 3 V", L"Multiply", {{L"Input 1", 2}, {L"Input 2", 3}}, 6},
    {"multiply -4 V x 2.5 V", L"Multiply", {{L"Input 1", -4}, {L"Input 2", 2.5}}, -10},
    {"divide 8 V / 2 V", L"Divide", {{L"Input 1", 8}, {L"Input 2", 2}}, 4},
    {"divide 3 V / -4 V", L"Divide", {{L"Input 1", 3}, {L"Input 2", -4}}, -0.75},
    {"subtract 8 V - 2 V", L"Subtract", {{L"Input 1", 8}, {L"Input 2", 2}}, 6},
    {"ring mod 5 V x 2 V", L"Ring Modulator", {{L"Input 1", 5}, {L"Input 2", 2}}, 1},
    {"level adj 8 V x 8 V (defaults)", L"Level Adj", {}, 6.4},
    {"quantise 0.49 V by 1 V", L"Quantiser", {{L"Signal In", 0.49}}, 0},
    {"quantise 0.6 V by 1 V", L"Quantiser", {{L"Signal In", 0.6}}, 1},
    {"quantise 0.5 V by 1 V: halves up", L"Quantiser", {{L"Signal In", 0.5}}, 1},
    {"quantise -1.3 V by 0.5 V", L"Quantiser", {{L"Signal In", -1.3}, {L"Step Size", 0.5}}, -1.5},
    {"quantise 7.3 V by 2 V", L"Quantiser", {{L"Signal In", 7.3}, {L"Step Size", 2}}, 8},
    {"quantise NaN: 0", L"Quantiser", {{L"Signal In", std::numeric_limits<double>::quiet_NaN()}}, 0},
    {"quantise by a NaN step: the smallest step", L"Quantiser", {{L"Signal In", 1.25}, {L"Step Size", std::numeric_limits<double>::quiet_NaN()}}, 1.25},
    {"clip 7 V to 5 V", L"Clipper", {{L"Signal In", 7}}, 5},
    {"clip -3 V to -2 V", L"Clipper", {{L"Signal In", -3}}, -2},
    {"clip 1 V passes", L"Clipper", {{L"Signal In", 1}}, 1},
    {"clip lo above hi: 1 V gives lo", L"Clipper", {{L"Signal In", 1}, {L"Hi Limit", 2}, {L"Lo Limit", 3}}, 3},
    {"clip lo above hi: 1.5 V gives lo", L"Clipper", {{L"Signal In", 1.5}, {L"Hi Limit", 2}, {L"Lo Limit", 3}}, 3},
    {"clip lo above hi: 4 V gives hi", L"Clipper", {{L"Signal In", 4}, {L"Hi Limit", 2}, {L"Lo Limit", 3}}, 2},
    {"compare 3 V > 1 V", L"Comparator", {{L"Input A", 3}, {L"Input B", 1}}, 5},
    {"compare 1 V > 3 V", L"Comparator", {{L"Input A", 1}, {L"Input B", 3}}, -5},
    {"compare equal is low", L"Comparator", {{L"Input A", 2}, {L"Input B", 2}}, -5},
    {"ceil 2.5 V", L"Ceil", {{L"Signal in", 2.5}}, 3},
    {"ceil -2.5 V", L"Ceil", {{L"Signal in", -2.5}}, -2},
    {"ceil 3 V goes up a volt", L"Ceil", {{L"Signal in", 3}}, 4},
    {"ceil 0 V gives 1 V", L"Ceil", {{L"Signal in", 0}}, 1},
    {"ceil -3 V goes up a volt too", L"Ceil", {{L"Signal in", -3}}, -2},
    {"floor -3 V", L"Floor", {{L"Signal in", -3}}, -3},
    {"floor 2.5 V", L"Floor", {{L"Signal in", 2.5}}, 2},
    {"floor -0.1 V", L"Floor", {{L"Signal in", -0.1}}, -1},
    {"floor 3 V", L"Floor", {{L"Signal in", 3}}, 3},
    {"floor -2.5 V", L"Floor", {{L"Signal in", -2.5}}, -3},
    {"rectify -3.5 V", L"Rectifier", {{L"Signal in", -3.5}}, 3.5},
    {"rectify 2 V", L"Rectifier", {{L"Signal in", 2}}, 2},
};

// The module's audio output (each of these has one).
const std::vector<float>& outputOf(ModuleBench& bench)
{
    // Takes the first output among the plugs and reads it by pin index, because the name differs
    // between modules: "Output" on some, "Signal Out" on others.
    for (UPlug* p : bench.module().plugs)
        if (p->isOut())
            return bench.output(p->pinIndex);
    // Stops the test when there is no output to return a reference to; statesOf can return an
    // empty list instead, which fails the one-entry comparisons made with it.
    throw std::runtime_error("no output");
}

std::vector<StateSent> statesOf(ModuleBench& bench)
{
    for (UPlug* p : bench.module().plugs)
        if (p->isOut())
            return bench.states(p->pinIndex);
    return {};
}

} // namespace

TEST(MathModules, StaticInputsGiveTheWorkedValueForOneBlockThenSleep)
{
    // Three rows traced: the Quantiser takes -1.3 / 0.5 = -2.6 to the nearest whole number, -3,
    // and gives -1.5 V. Ceil gives the next whole volt above even for a whole input, so 3 V
    // becomes 4 V. With the low limit above the high one, the Clipper's high limit wins: 4 V is
    // over 2 V and gives 2 V, while 1 V is not, but is under 3 V and gives 3 V.
    for (const StaticRow& row : kStatic) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(row.module, {.blockSize = 64});
        for (const auto& [pin, volts] : row.volts)
            bench.setVolts(pin, volts);
        bench.run(192);
        const std::vector<float>& out = outputOf(bench);
        // Outputs are in signal units, a tenth of a volt value, hence the factor 10. The tolerance
        // grows with the expected value: 2e-6 V at 0 V, 1.4e-5 V at 6 V.
        EXPECT_NEAR(out[0] * 10.0, row.expectVolts, 2e-6 * (1.0 + std::fabs(row.expectVolts)));
        EXPECT_EQ(out[63], out[0]);
        // One change at sample 0 is expected even where the result is 0 V, so that whatever
        // follows learns of the first value.
        EXPECT_EQ(statesOf(bench), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
        EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{64, true}}));
    }
}

namespace {

// A module with the two pins that may stream, and its operation for checking. Other pins stay at
// their defaults.
struct TwoInputRow {
    const char* name;
    const wchar_t* module;
    const wchar_t* a;
    const wchar_t* b;
    std::function<double(double, double)> volts;  // the operation on volts
};

// The lambdas work in volts, so the Ring Modulator needs the division by 10 that Multiply does not
// have: 5 V and 2 V give 1 V against 10 V. The Clipper row moves the high limit and writes the
// default low limit of -2 V into its formula, so it depends on that default.
const TwoInputRow kTwoInputs[] = {
    {"Multiply", L"Multiply", L"Input 1", L"Input 2", [](double a, double b) { return a * b; }},
    {"Divide", L"Divide", L"Input 1", L"Input 2", [](double a, double b) { return a / b; }},
    {"Subtract", L"Subtract", L"Input 1", L"Input 2", [](double a, double b) { return a - b; }},
    {"Ring Modulator", L"Ring Modulator", L"Input 1", L"Input 2", [](double a, double b) { return a * b / 10.0; }},
    {"Comparator", L"Comparator", L"Input A", L"Input B", [](double a, double b) { return a > b ? 5.0 : -5.0; }},
    {"Clipper on the high limit", L"Clipper", L"Signal In", L"Hi Limit",
     [](double x, double hi) { return std::min(x, hi) < -2.0 ? -2.0 : std::min(x, hi); }},
};

// Signals in signal units, away from 0 so that the division stays finite.
float signalA(int64_t t) { return static_cast<float>(0.3 + 0.4 * std::sin(0.1 * static_cast<double>(t))); }
// Stays between 0.1 and 0.3, or 1 V to 3 V, so it can serve as the divisor. signalA is the
// dividend and may change sign.
float signalB(int64_t t) { return static_cast<float>(0.2 + 0.1 * std::sin(0.07 * static_cast<double>(t) + 1.0)); }

} // namespace

TEST(MathModules, StreamingVariantsMatchTheOperation)
{
    // Which of the two inputs stream. The other one is held at a constant, so a variant for one
    // static input is checked as well as the one for two streams.
    enum Which { kBoth, kOnlyA, kOnlyB };
    for (const TwoInputRow& row : kTwoInputs)
        for (Which which : {kBoth, kOnlyA, kOnlyB}) {
            SCOPED_TRACE(std::string(row.name) + (which == kBoth ? " both" : which == kOnlyA ? " A" : " B"));
            const auto a = [which](int64_t t) { return which == kOnlyB ? 0.25f : signalA(t); };
            const auto b = [which](int64_t t) { return which == kOnlyA ? 0.15f : signalB(t); };
            ModuleBench bench(row.module, {.blockSize = 64});
            // The constant goes in through setAudio and not as a stream of equal values, because
            // the module must see a static input here; a(0) is the same 0.25 that the expected
            // value uses at every t.
            if (which == kOnlyB)
                bench.setAudio(row.a, a(0));
            else
                bench.streamAudio(row.a, a);
            if (which == kOnlyA)
                bench.setAudio(row.b, b(0));
            else
                bench.streamAudio(row.b, b);
            bench.run(200, 33);
            const std::vector<float>& out = outputOf(bench);
            for (int64_t t = 0; t < 200; ++t) {
                // A float times 10.0 is exact in double, so the scaling adds no error of its own
                // and keeps the order of a and b that the Comparator row depends on.
                const double expect = row.volts(10.0 * a(t), 10.0 * b(t));
                ASSERT_NEAR(out[static_cast<size_t>(t)] * 10.0, expect, 2e-5 * (1.0 + std::fabs(expect))) << "t " << t;
            }
            // One streaming input is enough to make the output streaming, reported once at the
            // start, and to keep the module awake.
            EXPECT_EQ(statesOf(bench), (std::vector<StateSent>{{0, STATE_STREAMING}}));
            EXPECT_FALSE(bench.isAsleep());
        }
}

TEST(MathModules, QuantiserStreamsToTheNearestStep)
{
    for (double stepVolts : {1.0, 0.25, 3.0}) {
        SCOPED_TRACE(stepVolts);
        ModuleBench bench(L"Quantiser");
        bench.setVolts(L"Step Size", stepVolts);
        bench.streamAudio(L"Signal In", [](int64_t t) { return static_cast<float>(std::sin(0.013 * static_cast<double>(t))); });
        bench.run(500);
        const std::vector<float>& out = bench.output(L"Signal Out");
        for (int64_t t = 0; t < 500; ++t) {
            const double x = 10.0 * std::sin(0.013 * static_cast<double>(t));
            const double y = 10.0 * out[static_cast<size_t>(t)];
            // Checks two properties in place of an exact value: the output is a whole number of
            // steps, and it lies within half a step of the input. With a 3 V step, 4.4 V must give
            // 3 V: that is 1 step, and 1.4 V away, under the 1.5 V allowed.
            const double steps = y / stepVolts;
            ASSERT_NEAR(steps, std::round(steps), 1e-4) << t;
            // The input was rounded to float while x is in double, so the half step gets a little
            // slack for samples near the middle between two steps.
            ASSERT_LE(std::fabs(y - x), stepVolts / 2 + 1e-5) << t;
        }
    }
}

TEST(MathModules, ShortcutsGiveStaticOutputs)
{
    // Changes at every sample, so an output that followed this input could not pass for a static
    // one.
    const auto streaming = [](int64_t t) { return (t & 1) ? 0.5f : -0.25f; };
    {
        SCOPED_TRACE("Multiply by a static 0 V: a static 0 that sleeps");
        ModuleBench bench(L"Multiply");
        bench.streamAudio(L"Input 1", streaming);
        bench.setVolts(L"Input 2", 0.0);
        bench.run(192);
        // Sample 100 comes after the module fell asleep at 64, so the zeros must already stand in
        // the rest of the output by then.
        EXPECT_EQ(bench.output(L"Output")[100], 0.0f);
        EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
        EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{64, true}}));
    }
    {
        SCOPED_TRACE("Ring Modulator by a static 0 V on input 1");
        ModuleBench bench(L"Ring Modulator");
        bench.setVolts(L"Input 1", 0.0);
        // Infinity times 0 is NaN, so an output of exactly 0 shows that the product is not
        // computed from the stream.
        bench.streamAudio(L"Input 2", [](int64_t) { return std::numeric_limits<float>::infinity(); });
        bench.run(192);
        EXPECT_EQ(bench.output(L"Output")[10], 0.0f);
        EXPECT_TRUE(bench.isAsleep());
    }
    for (const wchar_t* id : {L"Level Adj", L"Ring Modulator"}) {
        SCOPED_TRACE("unity gain passes the other input through bit for bit");
        ModuleBench bench(id);
        // 10 V is 1.0 in signal units, the factor that leaves the other input unchanged.
        bench.setVolts(L"Input 1", 10.0);
        // Counting up the bit pattern gives neighbouring floats that differ in their last place.
        // The comparison below is on the bits, so a single rounding on the way through would show.
        bench.streamAudio(L"Input 2", [](int64_t t) { return std::bit_cast<float>(0x3e123457u + static_cast<uint32_t>(t)); });
        bench.run(150, 33);
        for (int64_t t = 0; t < 150; ++t)
            ASSERT_EQ(std::bit_cast<uint32_t>(bench.output(L"Output")[static_cast<size_t>(t)]), 0x3e123457u + static_cast<uint32_t>(t));
        EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_STREAMING}}));
    }
    {
        SCOPED_TRACE("Quantiser with a 0 V step passes a streaming input");
        ModuleBench bench(L"Quantiser");
        bench.setVolts(L"Step Size", 0.0);
        bench.streamAudio(L"Signal In", [](int64_t t) { return 0.0123f * static_cast<float>(t); });
        bench.run(100);
        // The exact comparison works because the expected value repeats the float expression that
        // made the input sample, and a 0 V step must add no rounding of its own.
        EXPECT_EQ(bench.output(L"Signal Out")[77], 0.0123f * 77.0f);
    }
    {
        SCOPED_TRACE("Quantiser of a static 0 V with a streaming step: a static 0");
        ModuleBench bench(L"Quantiser");
        // The t + 1 keeps the step above 0 from the first sample, so the zero-step shortcut of the
        // block above plays no part. The signal is left unset at 0 V, which is a whole number of
        // steps whatever the step is.
        bench.streamAudio(L"Step Size", [](int64_t t) { return 0.01f * static_cast<float>(t + 1); });
        bench.run(192);
        EXPECT_EQ(bench.output(L"Signal Out")[100], 0.0f);
        EXPECT_TRUE(bench.isAsleep());
    }
}

TEST(MathModules, AChangeWakesAndTheNewValueHoldsFromItsSample)
{
    ModuleBench bench(L"Divide");
    bench.run(128);
    EXPECT_EQ(bench.output(L"Output")[0], 0.1f);  // 8 V / 8 V = 1 V
    // Time is at 128 after the first run, so this change lies ahead, in the middle of the second
    // run, while the module is asleep.
    bench.setVolts(L"Input 2", 2.0, 200);
    bench.run(128);
    const std::vector<float>& out = bench.output(L"Output");
    EXPECT_EQ(out[199], 0.1f);
    // 8 V / 2 V = 4 V, or 0.4 in signal units. Sample 199 above must still hold the old 1 V.
    EXPECT_NEAR(out[200], 0.4f, 1e-7);
    EXPECT_NEAR(out[255], 0.4f, 1e-7);
    // Woken in the piece that holds the change; asleep once a block of the new value is out.
    bench.run(128);
    // The change at 200 lies in the piece that starts at 192, so the wake is logged there. A full
    // block of the new value ends at 200 + 64 = 264, inside the piece from 256, so the sleep is
    // logged at the next one, 320; the third run is needed to reach it.
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{64, true}, {192, false}, {320, true}}));
}

TEST(MathModules, ComparatorRecomputesWhenAnOutValueChanges)
{
    ModuleBench bench(L"Comparator");
    bench.setVolts(L"Input A", 3.0);
    bench.setVolts(L"Input B", 1.0);
    bench.run(128);
    // The inputs keep their 3 V and 1 V, so the comparison stays high and its result alone gives
    // no reason to update. The output must still move from 5 V to 2 V, at sample 150 and not at a
    // block's start.
    bench.setValue(L"Hi Out Val", 2.0, 150);
    bench.run(128);
    EXPECT_EQ(bench.output(L"Output")[149], 0.5f);
    EXPECT_EQ(bench.output(L"Output")[150], 0.2f);
    EXPECT_EQ(bench.states(L"Output").back(), (StateSent{150, STATE_ONE_CHANGE}));
}

TEST(MathModules, DenormalDetectorAndCleanerReadTheBits)
{
    struct Row {
        uint32_t bits;
        float detected;  // volts / 10
        bool cleaned;    // the cleaner outputs 0
    };
    // The bound these rows hold lies at a magnitude of 0x00100000: 0x800fffff is detected and
    // cleaned, while 0x00100000 and 0x00700000 pass through both untouched. The sign bit plays no
    // part, and both zeros are cleaned without being detected as denormal.
    const Row rows[] = {
        {0x00000000u, 0.0f, true},   {0x80000000u, 0.0f, true},   {0x00000001u, 0.5f, true},
        {0x800fffffu, 0.5f, true},   {0x00100000u, 0.0f, false},  {0x00700000u, 0.0f, false},
        {0x3f800000u, 0.0f, false},  {0x7fc00000u, 0.0f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bits);
        const float x = std::bit_cast<float>(row.bits);
        ModuleBench detector(L"Denormal Detector");
        detector.setAudio(L"Signal in", x);
        detector.run(64);
        EXPECT_EQ(detector.output(L"Signal Out")[5], row.detected);
        ModuleBench cleaner(L"Denormal Cleaner");
        cleaner.setAudio(L"Signal in", x);
        cleaner.run(64);
        // Compared as bits, because as floats -0 would equal 0 and NaN would not equal itself. The
        // row 0x80000000 must come out as 0x00000000, and the NaN row with its pattern unchanged.
        const uint32_t out = std::bit_cast<uint32_t>(cleaner.output(L"Signal Out")[5]);
        EXPECT_EQ(out, row.cleaned ? 0u : row.bits);
    }
}

TEST(MathModules, CeilAndFloorStayDefinedOutsideTheIntegerRange)
{
    // Beyond +-214 million volts the modules define nothing, but they must not convert out of
    // range (the sanitizer build traps that): the results stay finite.
    for (const wchar_t* id : {L"Ceil", L"Floor"})
        for (float x : {1e12f, -1e12f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()}) {
            SCOPED_TRACE(x);
            ModuleBench bench(id);
            // The value is in signal units, so 1e12 is 1e13 V, far beyond what a 32-bit integer
            // holds.
            bench.setAudio(L"Signal in", x);
            bench.run(64);
            EXPECT_TRUE(std::isfinite(bench.output(L"Signal Out")[0]));
        }
}
