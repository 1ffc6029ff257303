// "FloatToVolts": a float in volts out as a signal, jumping or ramping by "Smoothing".
// "VoltsToFloat": the eight meter responses read against values worked out from the input
// (dB of a constant, the RMS of a sine, ...), the tick intervals, and sleep once the reading
// of a static input stops changing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

TEST(FloatToVolts, SmoothingChoosesJumpOrRamp)
{
    struct Row {
        const char* name;
        int smoothing;
        float sampleRate;
        int samples;  // of the move from 0 to 0.5; 1 is a jump
    } const rows[] = {
        {"None", 0, 44100.0f, 1},
        {"Fast (4 samp)", 1, 44100.0f, 4},
        {"Smooth (30ms) at 44.1 kHz", 2, 44100.0f, 1378},
        {"Smooth (30ms) at 48 kHz", 2, 48000.0f, 1500},
        {"a value outside the list jumps", 9, 44100.0f, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"FloatToVolts", {.sampleRate = row.sampleRate});
        bench.setValue(L"Smoothing", row.smoothing);
        bench.setValue(L"Float In", 0.0);
        bench.setValue(L"Float In", 5.0, 100);
        bench.run(100 + row.samples + 100);
        const std::vector<float>& out = bench.output(L"Volts Out");
        EXPECT_EQ(out[99], 0.0f);
        for (int k = 1; k < row.samples; ++k)
            ASSERT_NEAR(out[static_cast<size_t>(99 + k)], 0.5 * k / row.samples, 1e-5) << k;
        EXPECT_EQ(out[static_cast<size_t>(99 + row.samples)], 0.5f);
    }
}

TEST(FloatToVolts, TheStartUpValueArrivesWithoutARampAndTheModuleThenSleeps)
{
    ModuleBench bench(L"FloatToVolts", {.blockSize = 64});
    bench.setValue(L"Float In", 3.0);  // smoothing 2 by default
    bench.run(256);
    EXPECT_EQ(bench.output(L"Volts Out")[0], 0.3f);
    EXPECT_EQ(bench.states(L"Volts Out"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
    EXPECT_TRUE(bench.isAsleep());
}

namespace {

struct Reading {
    int64_t time;
    float value;
};

std::vector<Reading> readings(const ModuleBench& bench)
{
    std::vector<Reading> out;
    for (const ValueSent& v : bench.values(L"Float Out"))
        out.push_back({v.time, v.asFloat()});
    return out;
}

// The last reading sent at or before `time`.
float readingAt(const ModuleBench& bench, int64_t time)
{
    float value = std::nanf("");
    for (const Reading& r : readings(bench))
        if (r.time <= time)
            value = r.value;
    return value;
}

std::vector<int64_t> tickTimes(const ModuleBench& bench)
{
    std::vector<int64_t> out;
    for (const Reading& r : readings(bench))
        out.push_back(r.time);
    return out;
}

// 4,410 Hz at 44.1 kHz: high enough that the RMS detector's 100 Hz smoothing leaves little
// ripple for the fast PPM attack to catch.
double sine(int64_t t, double amplitude)
{
    return amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 10.0);
}

} // namespace

TEST(VoltsToFloat, ResponsesReadWhatTheInputMeans)
{
    const double halfDb = 20.0 * std::log10(0.5);  // -6.0206
    const double sineRmsDb = 20.0 * std::log10(1.0 / std::numbers::sqrt2);
    struct Row {
        const char* name;
        int response;
        bool isSine;
        double level;     // constant input or sine amplitude, signal units
        double expected;  // the reading after 1 s
        double tolerance;
    } const rows[] = {
        {"dB VU, full-scale sine reads 0 dB", 0, true, 1.0, sineRmsDb + 3.0, 0.05},
        {"dB VU, silence", 0, false, 0.0, -157.0, 1e-4},
        {"dB PPM, full-scale sine", 1, true, 1.0, sineRmsDb + 3.0, 0.1},
        {"dB Peak, constant 0.5", 2, false, 0.5, halfDb, 1e-4},
        {"dB HeadRoom, constant 0.5", 3, false, 0.5, -halfDb, 1e-4},
        {"Volts DC Average, constant 0.3", 5, false, 0.3, 3.0, 1e-3},
        {"Volts RMS, sine of amplitude 0.5", 6, true, 0.5, 5.0 / std::numbers::sqrt2, 0.02},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"VoltsToFloat", {.sampleRate = 44100.0f});
        bench.setValue(L"Response", row.response);
        if (row.isSine)
            bench.streamAudio(L"Volts In", [a = row.level](int64_t t) { return static_cast<float>(sine(t, a)); });
        else
            bench.setAudio(L"Volts In", static_cast<float>(row.level));
        bench.run(44100);
        EXPECT_NEAR(readingAt(bench, 44100), row.expected, row.tolerance);
    }
}

TEST(VoltsToFloat, StaticInputReadsAtTheNextTickThenSleeps)
{
    // The converter the engine inserts is the same meter.
    for (const wchar_t* id : {L"VoltsToFloat", L"VoltsToFloat2"}) {
        SCOPED_TRACE(id == std::wstring(L"VoltsToFloat") ? "VoltsToFloat" : "VoltsToFloat2");
        ModuleBench bench(id, {.sampleRate = 44100.0f});
        bench.setValue(L"Response", 2);
        bench.setAudio(L"Volts In", 0.5f);
        bench.run(20000);
        // The tick at 0 comes before any sample: nothing measured yet. The next one reads the
        // input, the one after finds the same reading and ends the ticks.
        const std::vector<Reading> got = readings(bench);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].time, 0);
        EXPECT_EQ(got[0].value, -160.0f);
        EXPECT_EQ(got[1].time, 4396);
        EXPECT_NEAR(got[1].value, 20.0 * std::log10(0.5), 1e-4);
        EXPECT_TRUE(bench.isAsleep());
        EXPECT_EQ(bench.sleepLog().back().time, 2 * 4396);

        // A new value on the input starts the ticks again (a higher one: the peak follower takes
        // it at once).
        bench.setAudio(L"Volts In", 0.75f, 30000);
        bench.run(20000);
        EXPECT_EQ(tickTimes(bench).back(), 30000 + 4396);
        EXPECT_NEAR(readingAt(bench, 40000), 20.0 * std::log10(0.75), 1e-4);
        EXPECT_EQ(bench.sleepLog().back(), (SleepChange{30000 + 2 * 4396, true}));
    }
}

TEST(VoltsToFloat, DcFastReadsAStaticChangeAtOnce)
{
    ModuleBench bench(L"VoltsToFloat", {.sampleRate = 44100.0f});
    bench.setValue(L"Response", 4);
    bench.setAudio(L"Volts In", 0.0f);
    bench.run(20000);
    const size_t before = readings(bench).size();
    bench.setAudio(L"Volts In", 0.25f, 25000);
    bench.run(20000);
    const std::vector<Reading> got = readings(bench);
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().time, 25000);
    EXPECT_EQ(got.back().value, 2.5f);
}

TEST(VoltsToFloat, ClipDetectReportsEachTickOnce)
{
    ModuleBench bench(L"VoltsToFloat", {.sampleRate = 44100.0f});
    bench.setValue(L"Response", 7);
    std::vector<float> input(6000, 0.2f);
    input[5000] = 1.0f;  // 10 V
    bench.streamAudio(L"Volts In", input);
    bench.run(3 * 4396 + 10);
    // Ticks at 0 (0.2 V... no clip yet: 0), 4396 (none), 8792 (the clip), 13188 (cleared).
    EXPECT_EQ(readingAt(bench, 8791), 0.0f);
    EXPECT_EQ(readingAt(bench, 8792), 10.0f);
    EXPECT_EQ(readingAt(bench, 13188), 0.0f);
}

TEST(VoltsToFloat, TickIntervals)
{
    struct Row {
        const char* name;
        float sampleRate;
        int rate;
        int64_t interval;
    } const rows[] = {
        {"10 Hz at 44.1 kHz", 44100.0f, 10, 4396},
        {"60 Hz at 48 kHz", 48000.0f, 60, 799},
        {"1 Hz at 48 kHz", 48000.0f, 1, 46601},
        {"a negative rate ticks every sample", 48000.0f, -3, 1},
        {"a rate above the sample rate ticks every sample", 48000.0f, 30000, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"VoltsToFloat", {.sampleRate = row.sampleRate});
        bench.setValue(L"Update Rate", row.rate);
        // A rising input changes the reading at every tick.
        bench.streamAudio(L"Volts In", [](int64_t t) { return static_cast<float>(t) * 1e-5f; });
        bench.run(static_cast<int>(3 * row.interval + 2));
        const std::vector<int64_t> ticks = tickTimes(bench);
        ASSERT_GE(ticks.size(), 3u);
        EXPECT_EQ(ticks[ticks.size() - 1] - ticks[ticks.size() - 2], row.interval);
    }
}

TEST(VoltsToFloat, UsesTenHertzUntilTheRateArrives)
{
    ModuleBench bench(L"VoltsToFloat", {.sampleRate = 48000.0f});
    bench.setValue(L"Update Rate", 60, 1000);
    bench.streamAudio(L"Volts In", [](int64_t t) { return static_cast<float>(t) * 1e-5f; });
    bench.run(6000);
    // The tick at 0 schedules the next one 10 Hz later; from then on 60 Hz.
    EXPECT_EQ(tickTimes(bench), (std::vector<int64_t>{0, 4785, 5584}));
}
