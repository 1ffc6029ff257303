// "Pan" and "X-Mix": the three fade laws at the ends and between, through the fixed gains
// and the per-sample tables; the volume on the decibel curve; static outputs and sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

// The right gain is the same law applied to 1 - c. At +2.5 V, c = 0.25: linear gives 0.25 and
// 0.75, sine sin(pi/8) = 0.3827 and sin(3 pi/8) = 0.9239, square root 0.5 and 0.8660.
struct LawRow {
    const char* name;
    int law;
    double panVolts;
    double left;   // gains worked out from the law: linear c, sin(c pi/2), sqrt(c); c = 0.5 - V/10
    double right;
};

// At the ends the gains are 1 and 0 on any law, and at 0 V sine and square root agree on 0.7071,
// so it takes the +2.5 V rows to tell all three apart.
const LawRow kLaws[] = {
    {"linear, -5 V", 0, -5.0, 1.0, 0.0},       {"linear, 0 V", 0, 0.0, 0.5, 0.5},
    {"linear, +2.5 V", 0, 2.5, 0.25, 0.75},    {"linear, +5 V", 0, 5.0, 0.0, 1.0},
    {"sine, -5 V", 1, -5.0, 1.0, 0.0},         {"sine, 0 V", 1, 0.0, 0.7071068, 0.7071068},
    {"sine, +2.5 V", 1, 2.5, 0.3826834, 0.9238795},
    {"square root, 0 V", 2, 0.0, 0.7071068, 0.7071068},
    {"square root, +2.5 V", 2, 2.5, 0.5, 0.8660254},
    {"square root, +5 V", 2, 5.0, 0.0, 1.0},
};

} // namespace

TEST(Pan, FadeLawsFixedAndPerSample)
{
    for (const LawRow& row : kLaws)
        for (bool streaming : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (streaming ? ", streaming" : ", static"));
            ModuleBench bench(L"Pan");
            bench.setValue(L"Fade Law", row.law);
            // 10 V is unity gain, so the expected outputs are just the input of 0.5 times the
            // law's gain.
            bench.setVolts(L"Volume", 10.0);
            bench.setAudio(L"Input", 0.5f);
            // Samples carry a tenth of the voltage: +2.5 V is streamed as 0.25 and must land on
            // the same gains as the held value.
            if (streaming)
                bench.streamAudio(L"Pan", [&](int64_t) { return static_cast<float>(row.panVolts * 0.1); });
            else
                bench.setVolts(L"Pan", row.panVolts);
            bench.run(128);
            const double tolerance = streaming ? 2e-5 : 1e-6;
            EXPECT_NEAR(bench.output(L"Left Out")[90], 0.5 * row.left, tolerance);
            EXPECT_NEAR(bench.output(L"Right Out")[90], 0.5 * row.right, tolerance);
        }
}

TEST(Pan, VolumeOnTheDecibelCurveAndLawsOutsideTheList)
{
    ModuleBench bench(L"Pan");
    bench.setAudio(L"Input", 1.0f);
    // Pan stays at its default, the centre. The three settings take over at samples 0, 200 and
    // 400, and the checks at 100, 300 and 500 each fall inside one of those stretches.
    bench.setValue(L"Fade Law", 0);
    bench.setValue(L"Fade Law", 9, 200);  // read as square root
    bench.setValue(L"Fade Law", -4, 400); // read as linear
    bench.run(512);
    // Default 8 V: -7.78 dB.
    EXPECT_NEAR(bench.output(L"Left Out")[100], 0.5 * 0.4084239, 1e-6);
    EXPECT_NEAR(bench.output(L"Left Out")[300], 0.7071068 * 0.4084239, 1e-6);
    EXPECT_NEAR(bench.output(L"Left Out")[500], 0.5 * 0.4084239, 1e-6);
}

TEST(Pan, PositionsBeyondTheEndsAndNaNStayInRange)
{
    ModuleBench bench(L"Pan");
    bench.setVolts(L"Volume", 10.0);
    bench.setAudio(L"Input", 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // -3.0 stands for -30 V, which puts c at 3.5, and 3.0 puts it at -2.5; the results below
    // require c to be held to 0..1.
    bench.streamAudio(L"Pan", std::vector<float>{-3.0f, 3.0f, nan, 0.0f});
    bench.run(64);
    const auto& left = bench.output(L"Left Out");
    const auto& right = bench.output(L"Right Out");
    EXPECT_NEAR(left[0], 1.0f, 1e-6);  // all left
    EXPECT_NEAR(right[0], 0.0f, 1e-6);
    EXPECT_NEAR(left[1], 0.0f, 1e-6);  // all right
    EXPECT_NEAR(right[1], 1.0f, 1e-6);
    // For NaN the test asks for finite outputs and leaves open which position is taken.
    EXPECT_TRUE(std::isfinite(left[2]) && std::isfinite(right[2]));
}

TEST(Pan, SilentVolumeMakesBothOutputsStaticAndSleeps)
{
    ModuleBench bench(L"Pan", {.blockSize = 32});
    // The input keeps changing, so static outputs can come from nothing but the zero gain.
    bench.streamAudio(L"Input", [](int64_t t) { return (t & 1) ? 0.3f : -0.3f; });
    bench.setVolts(L"Volume", 0.0);
    bench.run(128);
    EXPECT_EQ(bench.states(L"Left Out"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
    EXPECT_EQ(bench.states(L"Right Out"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
    EXPECT_EQ(bench.output(L"Left Out")[100], 0.0f);
    // The first block, 0..31, is filled with zeros before the module sleeps at 32.
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{32, true}}));

    // A streaming input at full volume, hard left: the right channel is announced static.
    bench.setVolts(L"Volume", 10.0, 130);
    // Time runs on across run() calls, so 130 lies in the second run, samples 128..191. Both
    // changes share that time, and back() reads the state left after them.
    bench.setVolts(L"Pan", -5.0, 130);
    bench.run(64);
    EXPECT_EQ(bench.states(L"Left Out").back(), (StateSent{130, STATE_STREAMING}));
    EXPECT_EQ(bench.states(L"Right Out").back(), (StateSent{130, STATE_ONE_CHANGE}));
    EXPECT_FALSE(bench.isAsleep());
}

// Exact equality needs gains of exactly 1 and 0, from the streamed position as well as the held
// one. +5 V passes Input A and -5 V Input B.
TEST(XMix, EndsGiveOneInputExactlyOnEveryLaw)
{
    for (int law : {0, 1, 2})
        for (bool streaming : {false, true}) {
            SCOPED_TRACE(law);
            ModuleBench bench(L"X-Mix");
            bench.setValue(L"Fade Law", law);
            bench.streamAudio(L"Input A", [](int64_t t) { return std::sin(0.1f * static_cast<float>(t)); });
            bench.streamAudio(L"Input B", [](int64_t t) { return std::cos(0.3f * static_cast<float>(t)); });
            auto mix = [&](double volts, int64_t at) {
                if (streaming)
                    bench.streamAudio(L"Mix", [volts](int64_t) { return static_cast<float>(volts * 0.1); }, at);
                else
                    bench.setVolts(L"Mix", volts, at);
            };
            mix(5.0, 0);
            mix(-5.0, 100);
            bench.run(200);
            const auto& out = bench.output(L"Signal Out");
            // Samples 99 and 100 sit on either side of the change, so the switch has to be
            // complete on its very first sample, with no glide.
            for (int64_t t : {10, 99})
                EXPECT_EQ(out[static_cast<size_t>(t)], std::sin(0.1f * static_cast<float>(t))) << t;
            for (int64_t t : {100, 199})
                EXPECT_EQ(out[static_cast<size_t>(t)], std::cos(0.3f * static_cast<float>(t))) << t;
        }
}

TEST(XMix, CentreOnEachLawAndStaticInputsSleep)
{
    const double expected[] = {0.5, 0.7071068, 0.7071068};
    for (int law : {0, 1, 2}) {
        SCOPED_TRACE(law);
        ModuleBench bench(L"X-Mix", {.blockSize = 32});
        bench.setValue(L"Fade Law", law);
        bench.setAudio(L"Input A", 0.4f);
        bench.setAudio(L"Input B", 0.2f);
        bench.run(96);
        // Mix is left at its default, the centre, where both inputs get the same gain: (0.4 + 0.2)
        // * 0.7071 = 0.4243 for laws 1 and 2.
        EXPECT_NEAR(bench.output(L"Signal Out")[5], 0.6 * expected[law], 1e-6);
        EXPECT_EQ(bench.states(L"Signal Out"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
        EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{32, true}}));
    }
}
