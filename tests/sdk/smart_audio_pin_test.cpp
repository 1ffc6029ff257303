// SmartAudioPin glides, curves and pulses, and RampGenerator steps. Expected samples come from
// the closed forms (k / T, 3x^2 - 2x^3), not from the pin's own recurrences.

#include "support/RecordingHost.h"

#include "sdk/mp_sdk_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using kx_test::RecordingHost;
using Lines = std::vector<std::string>;

// The smallest module around a SmartAudioPin. Its one pin gets id 0, hence "pin0" in the expected
// log lines.
struct GlideModule : MpBase2 {
    GlideModule() { initializePin(out); }
    SmartAudioPin out;
};

class SmartPinTest : public ::testing::Test {
protected:
    void SetUp() override { attach(module); }
    // Hosts a module and gives it the test's buffer.
    void attach(GlideModule& m) {
        // The module receives a raw pointer into buffer, so the vector must not be resized while a
        // module uses it. Modules local to a test share this buffer and overwrite each other's
        // samples.
        m.setHost(static_cast<kxmp::IMpHost*>(&host));
        m.setBuffer(0, buffer.data());
    }
    // Renders [from, from + n) and returns those samples.
    std::vector<float> render(int32_t from, int32_t n) {
        // Works on the fixture's own module. Tests that create a module per row call subProcess
        // themselves.
        module.out.subProcess(from, n);
        return std::vector<float>(buffer.begin() + from, buffer.begin() + from + n);
    }
    // Renders the first sample (the pin's first-sample step) and forgets the log.
    void pastFirstSample() {
        // Until this step has run, a new value is taken at once instead of being glided to. Tests
        // that expect a glide call this first, then set values from position 1 on.
        render(0, 1);
        host.clear();
    }

    RecordingHost host;
    GlideModule module;
    // Filled with a value that no test expects, so a sample the pin failed to write stands out.
    std::vector<float> buffer = std::vector<float>(128, -99.0f);
};

TEST_F(SmartPinTest, RampsAreLinearAndLandExactlyOnTheTarget) {
    struct Row {
        const char* name;
        float from, to, transition;
        std::vector<float> expected;  // samples 1, 2, ... after the change at position 1
        Lines log;
    };
    // Computes each sample directly as k / t, so no rounding error builds up from step to step.
    auto linear = [](int steps, double t) {
        std::vector<float> r;
        for (int k = 1; k <= steps; ++k)
            r.push_back(static_cast<float>(k / t));
        return r;
    };
    // The formula covers samples 1 to 39. The 40th and one more are written as exactly 1.0,
    // because the glide must land on the target and then hold it.
    std::vector<float> rise40 = linear(39, 40.0);
    rise40.insert(rise40.end(), {1.0f, 1.0f});
    // The change is at position 1, so sample k lies at buffer index k and the "off" position
    // equals the number of steps. For a time of 2.5 the step is 0.4: 0.4, 0.8, then 1.2 would pass
    // the target, so the third sample is 1.0 and "off" comes at 3.
    const Row rows[] = {
        {"0 to 1 over 40 samples: 0.025 a sample, done at the 40th", 0.0f, 1.0f, 40.0f, rise40,
         {"streaming @1 pin0 on", "streaming @40 pin0 off"}},
        {"overshoot by 0.2 lands on the target", 0.0f, 1.0f, 2.5f, {0.4f, 0.8f, 1.0f, 1.0f},
         {"streaming @1 pin0 on", "streaming @3 pin0 off"}},
        {"falling", 1.0f, 0.0f, 4.0f, {0.75f, 0.5f, 0.25f, 0.0f, 0.0f},
         {"streaming @1 pin0 on", "streaming @4 pin0 off"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new module per row, because the shortcut for values set before the first sample works
        // once per pin.
        GlideModule m;
        attach(m);
        m.out.setTransitionTime(row.transition);
        m.out.setValue(row.from, 0);  // before the first sample: taken at once
        m.out.subProcess(0, 1);
        EXPECT_EQ(buffer[0], row.from);
        host.clear();
        m.out.setValue(row.to, 1);
        const int32_t n = static_cast<int32_t>(row.expected.size());
        m.out.subProcess(1, 2);  // split spans must not matter
        // Covers what the first two samples left over, so a row needs more than two expected
        // samples.
        m.out.subProcess(3, n - 2);
        EXPECT_EQ(std::vector<float>(buffer.begin() + 1, buffer.begin() + 1 + n), row.expected);
        EXPECT_EQ(host.log, row.log);
        EXPECT_FALSE(m.out.isStreaming());
    }
}

TEST_F(SmartPinTest, SettingTheCurrentValueStopsAGlideAtOnce) {
    module.out.setTransitionTime(4.0f);
    pastFirstSample();
    module.out.setValue(1.0f, 1);
    EXPECT_EQ(render(1, 2), (std::vector<float>{0.25f, 0.5f}));
    // After two steps of 0.25 the glide stands at exactly 0.5. Setting that same value makes the
    // old target of 1.0 void, and the pin reports "off" at 3 instead of gliding on.
    module.out.setValue(0.5f, 3);
    EXPECT_EQ(render(3, 4), (std::vector<float>(4, 0.5f)));
    EXPECT_EQ(host.log, (Lines{"streaming @1 pin0 on", "streaming @3 pin0 off"}));
}

TEST_F(SmartPinTest, CubicCurveFollowsThreeXSquaredMinusTwoXCubed) {
    module.out.setCurveType(1);
    module.out.setTransitionTime(40.0f);
    pastFirstSample();
    // The pin starts at 0, so the target equals the distance. Halfway, at k = 20, x is 0.5 and the
    // curve gives 0.75 - 0.25 = 0.5, which makes the sample -1.0.
    const double delta = -2.0;
    module.out.setValue(static_cast<float>(delta), 1);
    const std::vector<float> got = render(1, 45);
    for (int k = 1; k <= 39; ++k) {
        const double x = k / 40.0;
        EXPECT_NEAR(got[k - 1], delta * (3 * x * x - 2 * x * x * x), 1e-6) << k;
    }
    // From the 40th sample on the comparison is exact: the small error allowed along the curve
    // must not remain at the target.
    for (int k = 40; k <= 45; ++k)
        EXPECT_EQ(got[k - 1], -2.0f) << k;
    EXPECT_EQ(host.log, (Lines{"streaming @1 pin0 on", "streaming @40 pin0 off"}));
}

TEST_F(SmartPinTest, AdaptiveRateSlowsForIsolatedChangesAndSpeedsUpForStreams) {
    host.sampleRate = 48000.0f;
    module.out.setCurveType(2);
    // At 48000 samples a second the glide times are 720 samples at the start, 2400 at the slowest
    // and 48 at the fastest; a rate is one divided by that length. The sample rate is set before
    // setCurveType so that these numbers apply.
    const double start = 1.0 / (0.015 * 48000.0), slowest = 1.0 / (0.05 * 48000.0), fastest = 1.0 / (0.001 * 48000.0);
    EXPECT_DOUBLE_EQ(module.out.getRate(), start);
    pastFirstSample();
    module.out.setValue(1.0f, 1);
    // A change while the pin is at rest makes the next glide slower by a factor of 0.9; a change
    // during a glide makes it faster by 1.05.
    EXPECT_DOUBLE_EQ(module.out.getRate(), start * 0.9);
    module.out.setValue(0.5f, 2);  // during the glide
    EXPECT_DOUBLE_EQ(module.out.getRate(), start * 0.9 * 1.05);

    // Many changes during glides: bounded by the fastest rate.
    for (int i = 0; i < 200; ++i)
        module.out.setValue(i % 2 ? 0.25f : 0.75f, 2);
    // About 57 steps of 1.05 lead from 0.945 / 720 to 1 / 48, so 200 changes are enough to get
    // there. The last step may pass the limit by one factor, which is why the upper bound is wider
    // by 1.05.
    EXPECT_GE(module.out.getRate(), fastest);
    EXPECT_LE(module.out.getRate(), fastest * 1.05);

    // Isolated changes, each glide finished first: bounded by the slowest rate.
    for (int i = 0; i < 60; ++i) {
        module.out.setValue(i % 2 ? 0.0f : 1.0f, 0);
        // Up to 40 chunks of 127 samples, 5080 in all, leave ample room for the longest glide,
        // roughly 2667 samples at 0.9 of the slowest rate.
        for (int chunk = 0; chunk < 40 && module.out.isGliding(); ++chunk)
            render(0, 127);
        // An unfinished glide would make the next change count as part of a stream and raise the
        // rate, so the loop could no longer show the slow limit.
        ASSERT_FALSE(module.out.isGliding());
    }
    // About 38 steps of 0.9 lead from the fastest rate to the slowest, fewer than the 60 changes
    // made. Again the last step may pass the limit by one factor.
    EXPECT_LE(module.out.getRate(), slowest);
    EXPECT_GE(module.out.getRate(), slowest * 0.9);
}

TEST_F(SmartPinTest, PulsesHoldTheValueForTheTransitionTimeThenReturnToZero) {
    struct Row {
        const char* name;
        float transition;
        std::vector<int32_t> spans;
        std::vector<float> expected;
        Lines log;
    };
    const float v = 0.8f;
    // The first row ends its pulse inside a span, the second exactly on the border between two.
    // Both log lines say "off" because the output is constant on either side of a jump: the first
    // announces the held value, the second the return to zero.
    const Row rows[] = {
        {"length 5 in spans of 3", 5.0f, {3, 3, 3}, {v, v, v, v, v, 0, 0, 0, 0},
         {"streaming @0 pin0 off", "streaming @5 pin0 off"}},
        {"length 6 in spans of 3", 6.0f, {3, 3, 3}, {v, v, v, v, v, v, 0, 0, 0},
         {"streaming @0 pin0 off", "streaming @6 pin0 off"}},
        {"length 2.7 truncates to 2", 2.7f, {4, 4}, {v, v, 0, 0, 0, 0, 0, 0},
         {"streaming @0 pin0 off", "streaming @2 pin0 off"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GlideModule m;
        attach(m);
        // For a pulse the transition time is its length in samples, not the duration of a glide.
        m.out.setTransitionTime(row.transition);
        host.clear();
        m.out.pulse(v, 0);
        int32_t at = 0;
        for (int32_t n : row.spans) {
            m.out.subProcess(at, n);
            at += n;
        }
        EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + at), row.expected);
        EXPECT_EQ(host.log, row.log);
        // The block after the pulse is silent, and the pin says so.
        m.out.subProcess(0, 8);
        // These indexes held the pulse itself a moment ago, so zeros here mean that the pin wrote
        // silence rather than leaving the buffer alone.
        EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + 8), std::vector<float>(8, 0.0f));
        EXPECT_EQ(m.out.getInstantValue(), 0.0f);
        EXPECT_EQ(m.out.getTargetValue(), 0.0f);
    }
}

TEST_F(SmartPinTest, APulseKeepsTheModuleAwake) {
    host.blockSize = 64;
    module.out.setTransitionTime(10.0f);
    module.out.pulse(1.0f, 0);
    module.out.subProcess(0, 4);
    // The pulse has six of its ten samples still to come, and the countdown stands at a whole
    // block, so the module is not put to sleep before the return to zero.
    EXPECT_EQ(module.getSleepCountdown(), 64);
}

TEST(SmartAudioPin, CurveTypeBeforeTheHostTakesItsRatesOnceTheHostIsThere) {
    RecordingHost host;
    host.sampleRate = 44100.0f;
    std::vector<float> buffer(8);
    {
        GlideModule m;
        m.out.setCurveType(2);  // no host yet: no crash, rates wait
        m.setHost(static_cast<kxmp::IMpHost*>(&host));
        m.setBuffer(0, buffer.data());
        m.out.subProcess(0, 1);
        m.out.setValue(1.0f, 1);
        // 0.015 * 44100 is 661.5 samples. The factor 0.9 comes from the single change made at
        // rest, as for a curve type set with the host present.
        EXPECT_DOUBLE_EQ(m.out.getRate(), 1.0 / (0.015 * 44100.0) * 0.9);
    }
    {
        GlideModule m;
        m.out.setCurveType(0);
        // The rates put off by setCurveType must not replace this one when the host arrives: ten
        // samples give 0.1, and the first glided sample is 0.1 as well.
        m.out.setTransitionTime(10.0f);  // a later transition time keeps its own rate
        m.setHost(static_cast<kxmp::IMpHost*>(&host));
        m.setBuffer(0, buffer.data());
        m.out.subProcess(0, 1);
        m.out.setValue(1.0f, 1);
        EXPECT_DOUBLE_EQ(m.out.getRate(), 0.1);
        m.out.subProcess(1, 1);
        EXPECT_EQ(buffer[1], 0.1f);
    }
}

TEST(SmartAudioPin, TransitionTimeIsAtLeastOneSample) {
    GlideModule m;
    m.out.setTransitionTime(0.25f);
    // A quarter of a sample would give a rate of 4, which passes the target in one step; the time
    // is raised to one sample, so the rate stops at 1.
    EXPECT_DOUBLE_EQ(m.out.getRate(), 1.0);
}

// ---- RampGenerator ----

TEST(RampGenerator, StepsToTheTargetAndStops) {
    struct Row {
        const char* name;
        std::function<void(RampGenerator&)> setup;
        std::vector<float> steps;
    };
    // A new generator stands at 0 with rate 0. For the time of 2.5 the step towards -1 is -0.4, so
    // the third step would reach -1.2 and is cut to -1. A time of 0 counts as one sample, so 5 is
    // reached in a single step.
    const Row rows[] = {
        {"rate 0, target above: jumps", [](RampGenerator& r) { r.setTarget(1.0f); }, {1.0f, 1.0f}},
        {"rate 0, target below: stays",
         [](RampGenerator& r) {
             r.setValueInstant(2.0f);
             r.setTarget(1.0f);
         },
         {2.0f, 2.0f}},
        {"four steps up",
         [](RampGenerator& r) {
             r.setTransitionTime(4.0f);
             r.setTarget(1.0f);
         },
         {0.25f, 0.5f, 0.75f, 1.0f, 1.0f}},
        {"overshoot snaps to the target",
         [](RampGenerator& r) {
             r.setTransitionTime(2.5f);
             r.setTarget(-1.0f);
         },
         {-0.4f, -0.8f, -1.0f, -1.0f}},
        {"jump to target",
         [](RampGenerator& r) {
             r.setTransitionTime(100.0f);
             r.setTarget(3.0f);
             r.jumpToTarget();
         },
         {3.0f}},
        {"transition below one sample counts as one",
         [](RampGenerator& r) {
             r.setTransitionTime(0.0f);
             r.setTarget(5.0f);
         },
         {5.0f, 5.0f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RampGenerator r;
        row.setup(r);
        std::vector<float> got;
        for (std::size_t i = 0; i < row.steps.size(); ++i)
            got.push_back(r.getNext());
        EXPECT_EQ(got, row.steps);
        EXPECT_EQ(r.getInstantValue(), row.steps.back());
        // Done means that no movement is left, not that the target was reached: in the row that
        // stays at 2.0 the target is 1.0.
        EXPECT_TRUE(r.isDone());
    }
}

} // namespace
