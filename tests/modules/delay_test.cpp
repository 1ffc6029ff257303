// "Delay" and "Delay2": where an impulse comes out (the delay time, the modulation, the
// interpolated read), the echoes of the feedback loop, the limits of the delay time, what a
// change of time does to the line, refused non-finite values, a NaN or infinity in the line
// gone after the block that wrote it, and the run-out to sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

const auto impulse = [](int64_t t) { return t == 0 ? 1.0f : 0.0f; };

// Output of a delay fed one impulse at time 0, over `frames` samples.
std::vector<float> impulseResponse(const wchar_t* id, float sampleRate, double seconds, double modulationVolts,
                                   bool interpolate, double feedbackVolts, int frames)
{
    ModuleBench bench(id, {.sampleRate = sampleRate, .blockSize = 64});
    bench.setValue(L"Delay Time (secs)", seconds);
    bench.setValue(L"Interpolate Output", interpolate ? 1 : 0);
    bench.setVolts(L"Modulation", modulationVolts);
    bench.setVolts(L"Feedback", feedbackVolts);
    bench.streamAudio(L"Signal In", impulse);
    bench.run(frames, 50);
    return bench.output(L"Signal Out");
}

// Where the samples are not 0: {time, value}.
std::vector<std::pair<int, float>> nonZero(const std::vector<float>& samples)
{
    std::vector<std::pair<int, float>> out;
    for (size_t t = 0; t < samples.size(); ++t)
        if (samples[t] != 0.0f)
            out.emplace_back(static_cast<int>(t), samples[t]);
    return out;
}

using Taps = std::vector<std::pair<int, float>>;

} // namespace

TEST(Delay, AnImpulseComesOutWhereTheTimeAndModulationPutIt)
{
    struct Row {
        const char* name;
        const wchar_t* id;
        double seconds;  // at 1 kHz: D = 1000 x seconds
        double volts;    // modulation
        bool interpolate;
        Taps taps;
    };
    const Row rows[] = {
        {"full delay at +5 V", L"Delay", 0.032, 5, false, {{32, 1.0f}}},
        {"full delay, interpolated", L"Delay", 0.032, 5, true, {{32, 1.0f}}},
        {"half at 0 V", L"Delay", 0.032, 0, false, {{16, 1.0f}}},
        {"none at -5 V", L"Delay", 0.032, -5, false, {{0, 1.0f}}},
        {"none below the range", L"Delay", 0.032, -7, true, {{0, 1.0f}}},
        {"full above the range", L"Delay", 0.032, 9, true, {{32, 1.0f}}},
        // Position 25.5 of a 33-slot ring: half at 8 samples, half at 7.
        {"between two samples, interpolated", L"Delay", 0.032, -2.65625, true, {{7, 0.5f}, {8, 0.5f}}},
        {"between two samples, plain", L"Delay", 0.032, -2.65625, false, {{8, 1.0f}}},
        {"Delay2 full at 10 V", L"Delay2", 0.032, 10, false, {{32, 1.0f}}},
        {"Delay2 half at 5 V", L"Delay2", 0.032, 5, false, {{16, 1.0f}}},
        {"Delay2 none at 0 V", L"Delay2", 0.032, 0, false, {{0, 1.0f}}},
        {"0 s is one sample", L"Delay", 0.0, 5, false, {{1, 1.0f}}},
        {"negative time is one sample", L"Delay", -3.0, 5, false, {{1, 1.0f}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(nonZero(impulseResponse(row.id, 1000.0f, row.seconds, row.volts, row.interpolate, 0.0, 100)), row.taps);
    }
}

TEST(Delay, DefaultsAndTheTenSecondLimit)
{
    // "Delay" at 48 kHz with its defaults: 0.25 s, modulation +5 V, so 12000 samples.
    {
        ModuleBench bench(L"Delay", {.sampleRate = 48000.0f, .blockSize = 64});
        bench.streamAudio(L"Signal In", impulse);
        bench.run(12100, 512);
        EXPECT_EQ(nonZero(bench.output(L"Signal Out")), (Taps{{12000, 1.0f}}));
    }
    // 20 s is cut to 10 s: at 1 kHz, 10000 samples.
    EXPECT_EQ(nonZero(impulseResponse(L"Delay", 1000.0f, 20.0, 5, false, 0.0, 10100)), (Taps{{10000, 1.0f}}));
    EXPECT_EQ(nonZero(impulseResponse(L"Delay2", 1000.0f, 1e30, 10, false, 0.0, 10100)), (Taps{{10000, 1.0f}}));
}

TEST(Delay, FeedbackEchoesTheOutputOnceARoundTheLoop)
{
    // The feedback takes the previous output sample, so the loop is D + 1 samples long: echo k
    // (from 0) of gain g^k at D + k (D + 1).
    for (double g : {0.5, 1.0, 2.0, -0.75}) {
        SCOPED_TRACE(g);
        const std::vector<float> out = impulseResponse(L"Delay", 1000.0f, 0.01, 5, false, 10.0 * g, 60);
        Taps expected;
        for (int k = 0; 10 + 11 * k < 60; ++k)
            expected.emplace_back(10 + 11 * k, static_cast<float>(std::pow(g, k)));
        const Taps got = nonZero(out);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, expected[i].first);
            EXPECT_NEAR(got[i].second, expected[i].second, 1e-6);
        }
    }
}

TEST(Delay, ATimeChangeClearsTheLine)
{
    ModuleBench bench(L"Delay", {.sampleRate = 1000.0f, .blockSize = 16});
    bench.setValue(L"Delay Time (secs)", 0.05);
    bench.streamAudio(L"Signal In", [](int64_t t) { return t == 0 || t == 70 ? 1.0f : 0.0f; });
    bench.setValue(L"Delay Time (secs)", 0.02, 30);  // before the first impulse comes out
    bench.run(200);
    // The first impulse is gone; the second comes out 20 samples after it went in.
    EXPECT_EQ(nonZero(bench.output(L"Signal Out")), (Taps{{90, 1.0f}}));
}

TEST(Delay, ANonFiniteSampleLeavesTheLineWithTheBlockThatWroteIt)
{
    // Lines of 1, 8 and 30 samples at 1 kHz in blocks of 16, with the feedback at 0 and at 10 V
    // (which would keep the NaN circling): one bad sample at 20 among small steps. From the
    // next block on the output is finite; a line longer than a block gives the steps with the
    // bad sample as 0 (a shorter one gave it back within its block, where it spread).
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        for (double seconds : {0.0, 0.008, 0.03})
            for (double feedbackVolts : {0.0, 10.0}) {
                SCOPED_TRACE(std::to_string(bad) + ", " + std::to_string(seconds) + " s, feedback " + std::to_string(feedbackVolts));
                auto render = [&](float sample) {
                    ModuleBench bench(L"Delay", {.sampleRate = 1000.0f, .blockSize = 16});
                    bench.setValue(L"Delay Time (secs)", seconds);
                    bench.setVolts(L"Feedback", feedbackVolts);
                    bench.streamAudio(L"Signal In", [sample](int64_t t) { return t == 20 ? sample : 0.001f * static_cast<float>(t % 7); });
                    bench.run(160);
                    return bench.output(L"Signal Out");
                };
                const std::vector<float> y = render(bad);
                const std::vector<float> clean = render(0.0f);
                for (size_t t = 32; t < y.size(); ++t) {
                    ASSERT_TRUE(std::isfinite(y[t])) << t;
                    if (seconds * 1000.0 > 16.0) {
                        ASSERT_EQ(y[t], clean[t]) << t;
                    }
                }
            }
}

TEST(Delay, NonFiniteTimeAndModulationAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    {
        SCOPED_TRACE("time");
        ModuleBench bench(L"Delay", {.sampleRate = 1000.0f, .blockSize = 16});
        bench.setValue(L"Delay Time (secs)", 0.03);
        bench.streamAudio(L"Signal In", [](int64_t t) { return t == 10 ? 1.0f : 0.0f; });
        bench.setValue(L"Delay Time (secs)", nan, 20);
        bench.setValue(L"Delay Time (secs)", -inf, 25);
        bench.run(100);
        EXPECT_EQ(nonZero(bench.output(L"Signal Out")), (Taps{{40, 1.0f}}));  // line kept, 30 samples
    }
    for (bool interpolate : {false, true}) {
        SCOPED_TRACE(interpolate ? "modulation, interpolated" : "modulation");
        // Half the delay (16 samples) until sample 8, then non-finite values: the last position holds.
        ModuleBench bench(L"Delay", {.sampleRate = 1000.0f, .blockSize = 16});
        bench.setValue(L"Delay Time (secs)", 0.032);
        bench.setValue(L"Interpolate Output", interpolate ? 1 : 0);
        bench.streamAudio(L"Modulation", [nan, inf](int64_t t) { return t < 8 ? 0.0f : (t % 3 == 0 ? nan : (t % 3 == 1 ? inf : -inf)); });
        bench.streamAudio(L"Signal In", [](int64_t t) { return t == 5 ? 1.0f : 0.0f; });
        bench.run(100);
        EXPECT_EQ(nonZero(bench.output(L"Signal Out")), (Taps{{21, 1.0f}}));
    }
}

TEST(Delay, AStaticInputRunsTheLineOutThenSleeps)
{
    // D = 48 at 48 kHz and 1 ms; block 64. The impulse leaves at 48; the output is silent
    // from 49 and the module sleeps once D + a block (112 samples) of silence has passed.
    ModuleBench bench(L"Delay", {.sampleRate = 48000.0f, .blockSize = 64});
    bench.setValue(L"Delay Time (secs)", 0.001);
    bench.streamAudio(L"Signal In", impulse);
    bench.setAudio(L"Signal In", 0.0f, 1);
    bench.run(512);
    EXPECT_EQ(nonZero(bench.output(L"Signal Out")), (Taps{{48, 1.0f}}));
    // Silent from the piece at 64: 112 samples run out in the piece ending at 192, which
    // announces the constant output at its end; the module sleeps in the next piece.
    EXPECT_EQ(bench.states(L"Signal Out"), (std::vector<StateSent>{{0, STATE_STREAMING}, {192, STATE_ONE_CHANGE}}));
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{192, true}}));

    // A static input that is not 0 keeps the line sounding.
    ModuleBench busy(L"Delay", {.sampleRate = 48000.0f, .blockSize = 64});
    busy.setValue(L"Delay Time (secs)", 0.001);
    busy.setVolts(L"Signal In", 1.0);
    busy.run(1024);
    EXPECT_TRUE(busy.sleepLog().empty());
    EXPECT_EQ(busy.output(L"Signal Out")[1000], 0.1f);
}

TEST(Delay, RendersWithoutAllocatingOnceOpen)
{
    ModuleBench bench(L"Delay", {.sampleRate = 48000.0f, .blockSize = 64});
    bench.setValue(L"Interpolate Output", 1);
    bench.streamAudio(L"Signal In", [](int64_t t) { return std::sin(0.01f * static_cast<float>(t)); });
    bench.streamAudio(L"Modulation", [](int64_t t) { return 0.3f * std::sin(0.001f * static_cast<float>(t)); });
    bench.streamAudio(L"Feedback", [](int64_t) { return 0.5f; });
    bench.setValue(L"Delay Time (secs)", 0.1, 600);
    bench.setValue(L"Delay Time (secs)", 10.0, 1200);  // the longest line, asked for while running
    bench.run(2048, 100);
    EXPECT_EQ(bench.allocationsWhileProcessing(), 0u);
    // A patch's time reaches the module as an event after open, like any unconnected input.
    ModuleBench patch(L"Delay2", {.sampleRate = 96000.0f, .blockSize = 64});
    patch.setValue(L"Delay Time (secs)", 7.5);
    patch.setVolts(L"Signal In", 1.0);
    patch.run(256);
    EXPECT_EQ(patch.allocationsWhileProcessing(), 0u);
}
