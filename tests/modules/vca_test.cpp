// "VCA": the four response curves at the facts they are built on (0 dB at 10 V, 10^-4 at
// 2 V on the old decibel curve, ...), the fixed-gain and the table paths, and the static
// output and sleep that a zero gain or a static input gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

enum Curve { kDecibelOld = 0, kExponential = 1, kLinear = 2, kDecibel = 3 };

struct CurveRow {
    const char* name;
    int curve;
    double volts;
    double gain;  // worked out by hand from the curve's definition
};

// Exponential: (e^(3(x-1)) - e^-3) / (1 - e^-3); decibel: (x - 1) x 38.89 dB; old decibel:
// 10^(5(x - 1)); x = volts / 10.
const CurveRow kCurves[] = {
    {"exp 0 V", kExponential, 0.0, 0.0},
    {"exp 2 V", kExponential, 2.0, 0.0430755},
    {"exp 5 V", kExponential, 5.0, 0.1824255},
    {"exp 8 V", kExponential, 8.0, 0.5251713},
    {"exp 10 V", kExponential, 10.0, 1.0},
    {"linear 0 V", kLinear, 0.0, 0.0},
    {"linear 2 V", kLinear, 2.0, 0.2},
    {"linear 5 V", kLinear, 5.0, 0.5},
    {"linear 8 V", kLinear, 8.0, 0.8},
    {"linear 10 V", kLinear, 10.0, 1.0},
    {"dB 0 V", kDecibel, 0.0, 0.0},
    {"dB 2 V (-31.1 dB)", kDecibel, 2.0, 0.0278256},
    {"dB 5 V (-19.4 dB)", kDecibel, 5.0, 0.1066051},
    {"dB 8 V (-7.8 dB)", kDecibel, 8.0, 0.4084238},
    {"dB 10 V", kDecibel, 10.0, 1.0},
    {"old dB 0 V", kDecibelOld, 0.0, 0.0},
    {"old dB 2 V", kDecibelOld, 2.0, 1.0e-4},
    {"old dB 5 V", kDecibelOld, 5.0, 0.0031623},
    {"old dB 8 V", kDecibelOld, 8.0, 0.1},
    {"old dB 10 V", kDecibelOld, 10.0, 1.0},
};

float renderedGain(int curve, double volts, bool streamVolume)
{
    ModuleBench bench(L"VCA");
    bench.setValue(L"Response Curve", curve);
    bench.setAudio(L"Signal", 0.5f);
    if (streamVolume)
        bench.streamAudio(L"Volume", [volts](int64_t) { return static_cast<float>(volts * 0.1); });
    else
        bench.setVolts(L"Volume", volts);
    bench.run(128);
    return bench.output(L"Output")[100] / 0.5f;
}

} // namespace

TEST(Vca, CurvesAtTheirDefiningPoints)
{
    for (const CurveRow& row : kCurves) {
        SCOPED_TRACE(row.name);
        // Static volume: the exact gain.
        EXPECT_NEAR(renderedGain(row.curve, row.volts, false), row.gain, row.gain * 2e-5 + 1e-9);
        // Streaming volume: the curve's table, 40 entries per volt.
        EXPECT_NEAR(renderedGain(row.curve, row.volts, true), row.gain, row.gain * 2e-3 + 1e-6);
    }
}

TEST(Vca, UnknownCurveCodeActsAsExponential)
{
    for (int code : {-3, 4, 99}) {
        SCOPED_TRACE(code);
        EXPECT_NEAR(renderedGain(code, 5.0, false), 0.1824255, 1e-5);
        EXPECT_NEAR(renderedGain(code, 5.0, true), 0.1824255, 5e-4);
    }
}

TEST(Vca, TablePathStopsAtThirtyVoltsAndAtZero)
{
    // Above 30 V the table's last entry holds; the fixed path limits the volume to 30 V too.
    EXPECT_NEAR(renderedGain(kExponential, 45.0, true), renderedGain(kExponential, 30.0, false), 1e-2);
    // Below 0 V, and NaN, give silence on every curve.
    for (int curve : {kDecibelOld, kExponential, kLinear, kDecibel})
        for (double volts : {-3.0, std::numeric_limits<double>::quiet_NaN()}) {
            SCOPED_TRACE(curve);
            EXPECT_EQ(renderedGain(curve, volts, true), 0.0f);
        }
}

TEST(Vca, UnityGainCopiesTheSignalBitForBit)
{
    ModuleBench bench(L"VCA");
    bench.setVolts(L"Volume", 10.0);
    bench.streamAudio(L"Signal", [](int64_t t) { return std::sin(static_cast<float>(t) * 0.37f) * 0.731f; });
    bench.run(200, 33);
    const std::vector<float>& out = bench.output(L"Output");
    for (int64_t t = 0; t < 200; ++t)
        ASSERT_EQ(out[static_cast<size_t>(t)], std::sin(static_cast<float>(t) * 0.37f) * 0.731f) << t;
    EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_STREAMING}}));
    EXPECT_FALSE(bench.isAsleep());
}

TEST(Vca, StaticInputsWriteOneBlockThenSleep)
{
    ModuleBench bench(L"VCA", {.blockSize = 64});
    bench.setVolts(L"Signal", 4.0);
    bench.open();
    bench.run(256);
    // Default volume 8 V, exponential: 0.4 x 0.525.
    EXPECT_NEAR(bench.output(L"Output")[0], 0.4 * 0.5251713, 1e-6);
    EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{64, true}}));

    // A change wakes it; the new value holds from that sample, and once a block of it has been
    // written (at 364) it sleeps when it next runs, at the block boundary 384.
    bench.setVolts(L"Volume", 10.0, 300);
    bench.run(256);
    const std::vector<float>& out = bench.output(L"Output");
    EXPECT_NEAR(out[299], 0.4 * 0.5251713, 1e-6);
    EXPECT_EQ(out[300], 0.4f);
    EXPECT_EQ(out[511], 0.4f);
    EXPECT_EQ(bench.states(L"Output").back(), (StateSent{300, STATE_ONE_CHANGE}));
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{64, true}, {256, false}, {384, true}}));
}

TEST(Vca, SilenceIsAnnouncedOnce)
{
    ModuleBench bench(L"VCA");
    bench.streamAudio(L"Signal", [](int64_t t) { return (t & 1) ? 0.5f : -0.5f; });
    bench.setVolts(L"Volume", 0.0);
    bench.run(128);
    EXPECT_EQ(bench.output(L"Output")[77], 0.0f);
    EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
    EXPECT_TRUE(bench.isAsleep());

    // Still silent: the module wakes for the event and sleeps again at once, saying nothing.
    bench.setVolts(L"Volume", -2.0, 150);
    bench.run(128);
    EXPECT_EQ(bench.states(L"Output").size(), 1u);
    EXPECT_EQ(bench.sleepLog().back(), (SleepChange{150, true}));
    EXPECT_EQ(bench.output(L"Output")[255], 0.0f);
}
