// Voice mute: fades measured on rendered output, checked against the raised-cosine formula
// computed independently in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "parameters/VoiceMute.h"
#include "support/structural_sdk_host.h"

using namespace kx::parameters;

using namespace structural_test;

namespace {

// Plug indices used to address events and buffers; they must match the order of the module's
// plugs.
constexpr int kInput = 0, kVoiceActive = 1, kOutput = 2, kLegacy = 3;

// Runs one VoiceMute on a host of its own. The input is a constant 1, so the output is the gain
// itself, and the output starts at -9, so a sample that was never written matches neither silence
// nor signal.
struct MuteRig {
    explicit MuteRig(float sampleRate, int64_t frames) : in(static_cast<size_t>(frames), 1.0f), out(in.size(), -9.0f)
    {
        // The rate has to be in place before the module opens, since the fade lengths can be read
        // straight after open().
        host.sampleRate = sampleRate;
        host.attach(mute);
        mute.open();
    }
    void run(std::vector<TimedEvent> events, int64_t start, int64_t frames)
    {
        render(mute, host, {{kInput, in.data()}, {kOutput, out.data()}}, std::move(events), start, frames);
    }
    // Declared before the module so that it is destroyed after it; the module is attached to this
    // host.
    SdkHost host;
    VoiceMute mute;
    // The order matters: out takes its size from in, so in must be constructed first.
    std::vector<float> in, out;
};

// Rises from 0 at i = 0 through 0.5 at the midpoint to 1 at i = n.
double raisedCosine(int i, int n)
{
    return 0.5 * std::sin((static_cast<double>(i) / n - 0.5) * 3.14159265358979323846) + 0.5;
}

} // namespace

TEST(VoiceMute, FadeLengthsAndShapeMeasuredOnOutput)
{
    // Slow fades last 20 ms and fast ones 5 ms, rounded down: 44100 * 0.005 = 220.5 gives 220.
    // Zero selects the slow fade and -1 the fast one; NaN, which is not less than zero, is
    // expected to go with the slow one.
    struct Row {
        const char* name;
        float sampleRate;
        float inactiveValue;
        int expectedLength;
    } rows[] = {
        {"slow at 44.1 kHz", 44100.0f, 0.0f, 882},
        {"fast at 44.1 kHz", 44100.0f, -1.0f, 220},
        {"slow at 48 kHz", 48000.0f, 0.0f, 960},
        {"fast at 48 kHz", 48000.0f, -1.0f, 240},
        {"NaN fades slowly", 48000.0f, std::numeric_limits<float>::quiet_NaN(), 960},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The longest fade ends at 100 + 960 = 1060, which leaves 340 samples to check for
        // silence.
        constexpr int64_t kFadeStart = 100, kFrames = 1400;
        MuteRig rig(row.sampleRate, kFrames);
        rig.run({graphStartEvent(), streamingEvent(0, kInput, true), floatEvent(0, kVoiceActive, 1.0f),
                 floatEvent(kFadeStart, kVoiceActive, row.inactiveValue)},
                0, kFrames);

        for (int64_t i = 0; i < kFadeStart; ++i)
            ASSERT_EQ(rig.out[static_cast<size_t>(i)], 1.0f) << i;
        // The fade's samples: gains curve[n - 1] .. curve[0] = 0, then silence.
        int64_t firstZero = -1;
        for (int64_t i = kFadeStart; i < kFrames && firstZero < 0; ++i)
            if (rig.out[static_cast<size_t>(i)] == 0.0f)
                firstZero = i;
        ASSERT_GE(firstZero, 0);
        // The last faded sample already has gain 0, hence the + 1: a fade of 882 samples from 100
        // has its first zero at 981.
        EXPECT_EQ(firstZero - kFadeStart + 1, row.expectedLength);
        // The curve is read backwards, from index n - 1 down to 0. The tolerance covers the
        // difference between float output and the double formula.
        for (int k = 0; k < row.expectedLength; ++k)
            ASSERT_NEAR(rig.out[static_cast<size_t>(kFadeStart + k)], raisedCosine(row.expectedLength - 1 - k, row.expectedLength), 2e-6) << k;
        for (int64_t i = firstZero; i < kFrames; ++i)
            ASSERT_EQ(rig.out[static_cast<size_t>(i)], 0.0f) << i;
        // The output stops streaming right after the last faded sample.
        const auto calls = rig.host.streamingOf(kOutput);
        ASSERT_FALSE(calls.empty());
        EXPECT_FALSE(calls.back().streaming);
        EXPECT_EQ(calls.back().time, kFadeStart + row.expectedLength);
    }
}

TEST(VoiceMute, ReactivationAndRepeatedActivity)
{
    MuteRig rig(44100.0f, 600);
    // A ramp makes neighbouring samples differ, so output shifted by a sample would fail the exact
    // comparison, which a constant input would hide.
    for (size_t i = 0; i < rig.in.size(); ++i)
        rig.in[i] = 0.25f + 0.001f * static_cast<float>(i);
    // Reactivated in mid-fade: copied unchanged from the activation on; a second positive
    // value changes nothing.
    rig.run({graphStartEvent(), streamingEvent(0, kInput, true), floatEvent(0, kVoiceActive, 1.0f),
             floatEvent(100, kVoiceActive, 0.0f), floatEvent(200, kVoiceActive, 1.0f), floatEvent(300, kVoiceActive, 0.5f)},
            0, 600);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(rig.out[static_cast<size_t>(i)], rig.in[static_cast<size_t>(i)]) << i;
    // Only 50 samples into a fade of 882, so the gain is just below 1, about 0.99.
    EXPECT_LT(rig.out[150], rig.in[150]);
    for (int i = 200; i < 600; ++i)
        ASSERT_EQ(rig.out[static_cast<size_t>(i)], rig.in[static_cast<size_t>(i)]) << i;
}

TEST(VoiceMute, LegacyModeSilencesThreeSamplesAfterActivation)
{
    struct Row {
        const char* name;
        bool legacy;
        int64_t activation;  // blocks of 64: 62 leaves two samples in the span
    } rows[] = {{"legacy mid-block", true, 30}, {"legacy across a span end", true, 62}, {"plain", false, 62}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MuteRig rig(44100.0f, 256);
        // The input never reaches zero, so a zero in the output can come only from the gate.
        for (size_t i = 0; i < rig.in.size(); ++i)
            rig.in[i] = 0.5f + 0.001f * static_cast<float>(i);
        rig.run({graphStartEvent(), streamingEvent(0, kInput, true), boolEvent(0, kLegacy, row.legacy),
                 floatEvent(0, kVoiceActive, -1.0f), floatEvent(row.activation, kVoiceActive, 1.0f)},
                0, 256);
        const int64_t gated = row.legacy ? 3 : 0;
        for (int64_t i = row.activation; i < 256; ++i) {
            // With activation at 62, samples 62 and 63 end one block and 64 begins the next, so
            // the gate has to carry its count over. Sample 65 is already the unchanged input, with
            // no fade-in.
            const float expected = i < row.activation + gated ? 0.0f : rig.in[static_cast<size_t>(i)];
            ASSERT_EQ(rig.out[static_cast<size_t>(i)], expected) << i;
        }
    }
}

TEST(VoiceMute, ModulesAtOneRateShareTheirCurves)
{
    SdkHost host;
    VoiceMute a, b;
    host.attach(a);
    host.attach(b);
    a.open();
    b.open();
    // Compares addresses, not contents: both modules must point at the same table.
    EXPECT_EQ(a.fastCurve(), b.fastCurve());
    EXPECT_EQ(a.slowCurve(), b.slowCurve());
    EXPECT_EQ(a.fastLength(), 220);
    EXPECT_EQ(a.slowCurve()[0], 0.0f);
    // The table holds one entry more than the fade length, so index 882 is valid and is the full
    // gain.
    EXPECT_EQ(a.slowCurve()[882], 1.0f);

    SdkHost other;
    other.sampleRate = 96000.0f;
    VoiceMute c;
    other.attach(c);
    c.open();
    // 96000 * 0.005 = 480; a different rate needs a table of its own.
    EXPECT_EQ(c.fastLength(), 480);
    EXPECT_NE(c.fastCurve(), a.fastCurve());
}

TEST(VoiceMute, BogusSampleRateStillGivesAOneSampleFade)
{
    MuteRig rig(0.0f, 64);
    // A rate of 0 would make the length 0, so it is held to at least 1. That single sample has
    // gain 0, and the output drops from 1 at sample 9 to 0 at sample 10.
    EXPECT_EQ(rig.mute.fastLength(), 1);
    rig.run({graphStartEvent(), streamingEvent(0, kInput, true), floatEvent(0, kVoiceActive, 1.0f),
             floatEvent(10, kVoiceActive, -1.0f)},
            0, 64);
    EXPECT_EQ(rig.out[9], 1.0f);
    EXPECT_EQ(rig.out[10], 0.0f);
    EXPECT_EQ(rig.out[63], 0.0f);
}
