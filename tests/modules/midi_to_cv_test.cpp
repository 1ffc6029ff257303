// "Midi to CV" on one voice, driven through its voice host-control pins as the patch manager
// drives them: the 3-sample gate delay and retrigger gap, legato, the sustain pedal, pitch
// bend slewed over 1/60 s, glides timed against 2^(V - 26/3) seconds, velocity and aftertouch.
#include <gtest/gtest.h>

#include <cmath>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

enum Mode { kPoly = 0, kMono = 1 };

// A key goes down: the voice host controls of a note, as the patch manager sends them (volts).
void keyDown(ModuleBench& bench, int64_t time, double pitchVolts, double velocityVolts = 8.0)
{
    bench.setValue(L"Voice/Gate", 10.0, time);
    bench.setValue(L"Voice/VelocityKeyOn", velocityVolts, time);
    bench.setValue(L"Voice/Pitch", pitchVolts, time);
    bench.setValue(L"Voice/Trigger", 1.0, time);
}

void keyUp(ModuleBench& bench, int64_t time) { bench.setValue(L"Voice/Gate", 0.0, time); }

// Mono mode with or without retrigger (Polyphony Mode soft steal, so the module's own word).
void mono(ModuleBench& bench, bool retrigger)
{
    bench.setValue(L"Polyphony Mode", 0);
    bench.setValue(L"Mono Mode", 1);
    bench.setValue(L"Retrigger", retrigger ? 1 : 0);
}

// First sample from `from` on where the output equals `value` exactly; -1 when none.
int64_t firstAt(const std::vector<float>& out, int64_t from, float value)
{
    for (size_t t = static_cast<size_t>(from); t < out.size(); ++t)
        if (out[t] == value)
            return static_cast<int64_t>(t);
    return -1;
}

} // namespace

TEST(MidiToCv, GateOpensThreeSamplesAfterTheNote)
{
    ModuleBench bench(L"Midi to CV");
    keyDown(bench, 100, 5.0, 8.0);
    keyUp(bench, 300);
    bench.run(512, 33);
    const std::vector<float>& gate = bench.output(L"Gate");
    EXPECT_EQ(gate[102], 0.0f);
    EXPECT_EQ(gate[103], 1.0f);  // 10 V
    EXPECT_EQ(gate[302], 1.0f);
    EXPECT_EQ(gate[303], 0.0f);
    EXPECT_EQ(bench.output(L"Pitch")[100], 0.5f);
    EXPECT_EQ(bench.output(L"Velocity")[99], 0.0f);
    EXPECT_EQ(bench.output(L"Velocity")[100], 0.8f);  // a first note: the velocity jumps
    EXPECT_EQ(bench.states(L"Gate"),
              (std::vector<StateSent>{{0, STATE_ONE_CHANGE}, {103, STATE_ONE_CHANGE}, {303, STATE_ONE_CHANGE}}));
    // Everything settled and written for a block: the voice's module sleeps.
    EXPECT_TRUE(bench.isAsleep());
}

TEST(MidiToCv, ARetriggeredNoteClosesTheGateForThreeSamples)
{
    ModuleBench bench(L"Midi to CV");
    mono(bench, true);
    keyDown(bench, 10, 5.0);
    keyDown(bench, 200, 6.0, 4.0);
    bench.run(400);
    const std::vector<float>& gate = bench.output(L"Gate");
    EXPECT_EQ(gate[199], 1.0f);
    for (int t = 200; t < 203; ++t)
        EXPECT_EQ(gate[static_cast<size_t>(t)], 0.0f) << t;
    EXPECT_EQ(gate[203], 1.0f);
    EXPECT_EQ(bench.output(L"Velocity")[200], 0.4f);
    EXPECT_EQ(bench.output(L"Pitch")[200], 0.6f);  // no portamento time: no glide
}

TEST(MidiToCv, LegatoKeepsTheGateOpenAndGlidesTheVelocity)
{
    ModuleBench bench(L"Midi to CV");
    mono(bench, false);
    keyDown(bench, 10, 5.0, 2.0);
    keyDown(bench, 200, 5.5, 10.0);
    bench.run(512);
    const std::vector<float>& gate = bench.output(L"Gate");
    for (int t = 13; t < 512; ++t)
        ASSERT_EQ(gate[static_cast<size_t>(t)], 1.0f) << t;
    // From 0.2 to 1.0: trunc(0.8 x 60 + 60) = 108 samples along the S-curve.
    const std::vector<float>& velocity = bench.output(L"Velocity");
    EXPECT_EQ(firstAt(velocity, 200, 1.0f), 200 + 108 - 1);
    EXPECT_NEAR(velocity[200 + 54 - 1], 0.6, 1e-4);  // halfway in time, halfway in value
}

TEST(MidiToCv, BendRangeTwoWithFullBenderIsAWholeToneReachedInASixtiethOfASecond)
{
    ModuleBench bench(L"Midi to CV", {.sampleRate = 48000.0f});
    keyDown(bench, 10, 5.0);
    bench.setValue(L"Bender", 1.0, 100);
    bench.run(1200);
    const std::vector<float>& pitch = bench.output(L"Pitch");
    const double tone = 2.0 / 120.0;
    // 800 samples at 48 kHz, linear.
    EXPECT_EQ(pitch[99], 0.5f);
    EXPECT_NEAR(pitch[100 + 400 - 1], 0.5 + tone / 2.0, 1e-6);
    EXPECT_NEAR(pitch[100 + 800 - 1], 0.5 + tone, 1e-6);
    EXPECT_EQ(pitch[1100], static_cast<float>(0.5f + 2.0f / 120.0f));
    const std::vector<StateSent> states = bench.states(L"Pitch");
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], (StateSent{100, STATE_STREAMING}));
    EXPECT_EQ(states.back(), (StateSent{900, STATE_ONE_CHANGE}));
}

TEST(MidiToCv, GlideTimesFollowThePortamentoTime)
{
    // At 1 kHz a glide of g seconds takes 1000 g samples.
    struct Row {
        const char* name;
        double portamentoVolts;
        int rate;           // 0 constant time, 1 constant rate
        double fromVolts, toVolts;
        double seconds;     // 2^(V - 26/3), per octave in constant-rate mode
    } const rows[] = {
        {"10 V, constant time, one volt", 10.0, 0, 5.0, 6.0, std::exp2(10.0 - 26.0 / 3.0)},
        {"10 V, constant time, three volts", 10.0, 0, 5.0, 8.0, std::exp2(10.0 - 26.0 / 3.0)},
        {"8 V, constant time", 8.0, 0, 6.0, 5.0, std::exp2(8.0 - 26.0 / 3.0)},
        {"10 V, constant rate, two octaves take twice as long", 10.0, 1, 5.0, 7.0, 2.0 * std::exp2(10.0 - 26.0 / 3.0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"Midi to CV", {.sampleRate = 1000.0f});
        mono(bench, false);
        bench.setValue(L"Portamento Rate", row.rate);
        bench.setVolts(L"Portamento Time", row.portamentoVolts);
        keyDown(bench, 10, row.fromVolts);   // a first note never glides
        keyDown(bench, 100, row.toVolts);
        const int samples = static_cast<int>(std::lround(row.seconds * 1000.0));
        bench.run(100 + samples + 200);
        const std::vector<float>& pitch = bench.output(L"Pitch");
        EXPECT_EQ(pitch[99], static_cast<float>(row.fromVolts / 10.0));
        const int64_t reached = firstAt(pitch, 100, static_cast<float>(row.toVolts / 10.0));
        ASSERT_GE(reached, 0);
        EXPECT_NEAR(static_cast<double>(reached - 100), samples, 2.0);
        EXPECT_NEAR(pitch[static_cast<size_t>(100 + samples / 2)], (row.fromVolts + row.toVolts) / 20.0, 2e-3);
    }
}

TEST(MidiToCv, NoGlideWithoutPortamentoTimeOnAFirstNoteOrWhenAutoGlideMeetsAClosedGate)
{
    struct Row {
        const char* name;
        double portamentoVolts;
        bool autoGlide;
        bool releaseBetween;  // the first key goes up before the second comes
        bool glides;
    } const rows[] = {
        {"0 V", 0.0, false, false, false},
        {"below 0 V", -2.0, false, false, false},
        {"legato with time", 5.0, false, false, true},
        {"detached, mono glides anyway", 5.0, false, true, true},
        {"auto glide, legato", 5.0, true, false, true},
        {"auto glide, detached", 5.0, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"Midi to CV", {.sampleRate = 1000.0f});
        mono(bench, false);
        bench.setValue(L"Auto Glide", row.autoGlide ? 1 : 0);
        bench.setVolts(L"Portamento Time", row.portamentoVolts);
        keyDown(bench, 10, 5.0);
        if (row.releaseBetween)
            keyUp(bench, 50);
        keyDown(bench, 100, 6.0);
        bench.run(200);
        EXPECT_EQ(bench.output(L"Pitch")[100] == 0.6f, !row.glides);
    }
}

TEST(MidiToCv, TheFirstNoteAfterTheVoiceStartsAgainRetriggersAndDoesNotGlide)
{
    ModuleBench bench(L"Midi to CV", {.sampleRate = 1000.0f});
    mono(bench, false);
    bench.setVolts(L"Portamento Time", 5.0);
    keyDown(bench, 10, 5.0);
    bench.setValue(L"Voice/Active", 1.0, 100);
    keyDown(bench, 100, 6.0);
    bench.run(200);
    EXPECT_EQ(bench.output(L"Pitch")[100], 0.6f);
    EXPECT_EQ(bench.output(L"Gate")[100], 0.0f);
    EXPECT_EQ(bench.output(L"Gate")[103], 1.0f);
}

TEST(MidiToCv, TheSustainPedalHoldsTheGateUntilItIsReleased)
{
    ModuleBench bench(L"Midi to CV");
    bench.setValue(L"Voice/Active", 1.0);
    bench.setValue(L"HoldPedal", 10.0, 5);
    keyDown(bench, 10, 5.0);
    keyUp(bench, 100);
    bench.setValue(L"HoldPedal", 0.0, 300);
    bench.run(512);
    const std::vector<float>& gate = bench.output(L"Gate");
    EXPECT_EQ(gate[200], 1.0f);
    EXPECT_EQ(gate[302], 1.0f);
    EXPECT_EQ(gate[303], 0.0f);
}

TEST(MidiToCv, AftertouchRampsOverFourSamples)
{
    ModuleBench bench(L"Midi to CV");
    keyDown(bench, 10, 5.0);
    bench.setValue(L"Voice/Aftertouch", 8.0, 100);
    bench.run(256);
    const std::vector<float>& at = bench.output(L"Aftertouch");
    EXPECT_EQ(at[99], 0.0f);
    EXPECT_NEAR(at[100], 0.2, 1e-6);
    EXPECT_NEAR(at[101], 0.4, 1e-6);
    EXPECT_NEAR(at[102], 0.6, 1e-6);
    EXPECT_EQ(at[103], 0.8f);
}
