// "KX MIDI to CV 2" driven by the voice host controls as the patch manager sets them: the
// trigger pulse, the gate with the hold pedal and fast release, glide at constant rate and
// constant time, the pitch bend, velocity and aftertouch, and sleep between notes.
#include <gtest/gtest.h>

#include <cmath>

#include "support/ModuleBench.h"

using namespace kxtest;

namespace {

constexpr float kRate = 48000.0f;

// A note as the patch manager starts it: the voice is active, triggered, its velocity,
// glide start and pitch set, its gate up. Host-control values are volts.
void noteOn(ModuleBench& bench, int64_t time, double pitchVolts, double velocityVolts = 8.0,
            double glideStartVolts = -1.0)
{
    bench.setValue(L"Voice/Active", 1.0, time);
    bench.setValue(L"Voice/Trigger", 1.0, time);
    bench.setValue(L"Voice/VelocityKeyOn", velocityVolts, time);
    bench.setValue(L"GlideStartPitch", glideStartVolts < 0.0 ? pitchVolts : glideStartVolts, time);
    bench.setValue(L"Voice/Pitch", pitchVolts, time);
    bench.setValue(L"Voice/Gate", 10.0, time);
}

int64_t countEqual(const std::vector<float>& y, size_t from, float value)
{
    int64_t n = 0;
    for (size_t i = from; i < y.size() && y[i] == value; ++i)
        ++n;
    return n;
}

} // namespace

TEST(MidiToCv2, NoteGivesTriggerGatePitchAndVelocity)
{
    ModuleBench bench(L"KX MIDI to CV 2", {.sampleRate = kRate});
    noteOn(bench, 100, 6.0, 7.5);
    bench.run(512);
    const auto& trigger = bench.output(L"Trigger");
    EXPECT_EQ(trigger[99], 0.0f);
    EXPECT_EQ(countEqual(trigger, 100, 1.0f), 24);  // 0.5 ms
    EXPECT_EQ(trigger[124], 0.0f);
    EXPECT_EQ(bench.output(L"Gate")[99], 0.0f);
    EXPECT_EQ(bench.output(L"Gate")[100], 1.0f);
    EXPECT_FLOAT_EQ(bench.output(L"Pitch")[100], 0.6f);
    EXPECT_FLOAT_EQ(bench.output(L"Velocity")[100], 0.75f);
    EXPECT_FLOAT_EQ(bench.output(L"Velocity")[500], 0.75f);
    EXPECT_TRUE(std::isfinite(bench.output(L"Pitch")[300]));  // no bend value has arrived
}

TEST(MidiToCv2, GateWithHoldPedalAndFastRelease)
{
    ModuleBench bench(L"KX MIDI to CV 2", {.sampleRate = kRate});
    bench.setValue(L"HoldPedal", 10.0);
    noteOn(bench, 10, 5.0);
    bench.setValue(L"Voice/Gate", 0.0, 100);   // key up, pedal down: still sounding
    bench.setValue(L"HoldPedal", 0.0, 200);    // pedal up: the gate closes
    noteOn(bench, 300, 5.0);
    bench.setValue(L"HoldPedal", 10.0, 310);
    bench.setValue(L"Voice/Active", 0.5, 400); // stolen: closes even with the pedal down
    bench.run(512);
    const auto& gate = bench.output(L"Gate");
    EXPECT_EQ(gate[150], 1.0f);
    EXPECT_EQ(gate[199], 1.0f);
    EXPECT_EQ(gate[200], 0.0f);
    EXPECT_EQ(gate[399], 1.0f);
    EXPECT_EQ(gate[400], 0.0f);
}

TEST(MidiToCv2, GlideAtConstantRateAndConstantTime)
{
    struct Row {
        const char* name;
        double portamento;
        int32_t mode;
        double fromVolts;
        double toVolts;
        double seconds;
    } const rows[] = {
        {"rate: one octave in 0.1 s", 5.0, 0, 5.0, 6.0, 0.1},
        {"rate: two octaves in 0.2 s", 5.0, 0, 4.0, 6.0, 0.2},
        {"time: two octaves in 0.1 s", 5.0, 0x40000, 4.0, 6.0, 0.1},
        {"rate at 0: 1 ms per octave", 0.0, 0, 5.0, 6.0, 0.001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"KX MIDI to CV 2", {.sampleRate = kRate});
        bench.setValue(L"Portamento", row.portamento);
        bench.setValue(L"VoiceAllocationMode", row.mode);
        noteOn(bench, 64, row.toVolts, 8.0, row.fromVolts);
        bench.run(static_cast<int>(row.seconds * kRate) + 1024);
        const auto& pitch = bench.output(L"Pitch");
        // The first sample has taken one step already.
        const double step = (row.toVolts - row.fromVolts) * 0.1 / (row.seconds * kRate);
        EXPECT_NEAR(pitch[64], row.fromVolts * 0.1 + step, 1e-5);
        size_t arrived = 64;
        while (arrived < pitch.size() && pitch[arrived] != static_cast<float>(row.toVolts * 0.1))
            ++arrived;
        EXPECT_NEAR(static_cast<double>(arrived - 64) / kRate, row.seconds, 2.0 / kRate);
        // Linear on the way.
        const size_t half = 64 + static_cast<size_t>(row.seconds * kRate / 2);
        EXPECT_NEAR(pitch[half], (row.fromVolts + row.toVolts) * 0.05, 1.5 * step);
    }
}

TEST(MidiToCv2, PitchBend)
{
    ModuleBench bench(L"KX MIDI to CV 2", {.sampleRate = kRate});
    noteOn(bench, 0, 5.0);
    bench.setValue(L"BenderRange", 2.0, 10);
    bench.setValue(L"Bender", 1.0, 10);     // the first bend value is taken at once
    bench.setValue(L"Voice/Bender", 1.0, 2000);  // then glides at the adaptive speed
    bench.run(4096);
    const auto& pitch = bench.output(L"Pitch");
    EXPECT_FLOAT_EQ(pitch[10], 0.5f + 2.0f / 120.0f);  // a whole tone
    EXPECT_LT(pitch[2000], 0.5f + 2.0f / 120.0f + 0.05f);
    EXPECT_FLOAT_EQ(pitch[4000], 0.5f + 2.0f / 120.0f + 0.05f);  // plus six semitones
    // The glide of an isolated change takes 15 ms at the first speed, 1.05 times faster.
    size_t arrived = 2000;
    while (pitch[arrived] != pitch[4000])
        ++arrived;
    EXPECT_NEAR(static_cast<double>(arrived - 2000), 0.015 * kRate / 1.05, 2.0);
}

TEST(MidiToCv2, VelocityAndAftertouch)
{
    ModuleBench bench(L"KX MIDI to CV 2", {.sampleRate = kRate});
    noteOn(bench, 0, 5.0, 5.0);
    // A legato velocity change (no gate rise) glides over 8 ms.
    bench.setValue(L"Voice/VelocityKeyOn", 10.0, 1000);
    // Channel pressure drives aftertouch (unscaled) until a poly aftertouch above 0 arrives.
    bench.setValue(L"ChannelPressure", 0.3, 2000);
    bench.setValue(L"Voice/Aftertouch", 6.0, 6000);
    bench.setValue(L"ChannelPressure", 0.9, 9000);
    bench.run(12000);
    const auto& velocity = bench.output(L"Velocity");
    EXPECT_FLOAT_EQ(velocity[999], 0.5f);
    EXPECT_GT(velocity[1100], 0.5f);
    EXPECT_LT(velocity[1100], 1.0f);
    EXPECT_FLOAT_EQ(velocity[1000 + 400], 1.0f);
    const auto& aftertouch = bench.output(L"Aftertouch");
    EXPECT_FLOAT_EQ(aftertouch[5999], 0.3f);
    EXPECT_FLOAT_EQ(aftertouch[8999], 0.6f);
    EXPECT_FLOAT_EQ(aftertouch[11999], 0.6f);  // channel pressure no longer counts
}

TEST(MidiToCv2, SleepsBetweenNotes)
{
    ModuleBench bench(L"KX MIDI to CV 2", {.sampleRate = kRate, .blockSize = 64});
    bench.run(256);
    EXPECT_TRUE(bench.isAsleep());
    noteOn(bench, 300, 5.0);
    bench.run(512);
    // Asleep again once the trigger pulse and the velocity have settled for a block.
    EXPECT_TRUE(bench.isAsleep());
    EXPECT_EQ(bench.output(L"Gate").back(), 1.0f);
    EXPECT_FLOAT_EQ(bench.output(L"Pitch").back(), 0.5f);
    ASSERT_GE(bench.sleepLog().size(), 3u);
    EXPECT_FALSE(bench.sleepLog()[1].asleep);
    EXPECT_LE(bench.sleepLog()[2].time, 300 + 24 + 2 * 64);
}
