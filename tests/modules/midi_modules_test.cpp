// The MIDI modules against byte tables: "Controllers" (values of controllers, pressure and
// bend, the 1/60 s glide, channel filtering), "MIDI Filter" (channel, note, velocity and
// program-change ranges, the remembered note-on velocity, what is excluded) and "Trigger to
// MIDI" (the note formula in both scales, velocity, channel, exact sample times).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;
using Bytes = std::vector<uint8_t>;

namespace {

// A MIDI 2.0 channel-voice packet on group 0: status | channel, index, attribute, 32-bit value.
Bytes packet(uint8_t status, uint8_t index, uint32_t value, uint8_t attribute = 0)
{
    // 0x40 is message type 4 (MIDI 2.0 channel voice) in the high nibble and group 0 in the low
    // one. The value goes out high byte first; for a note its upper 16 bits are the velocity, so
    // packet(0x90, 60, 0xC9920000) ends in C9 92 00 00.
    return {0x40, status, index, attribute, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// The MIDI messages an output sent, bytes only.
std::vector<Bytes> midiOn(const ModuleBench& bench, Pin output)
{
    std::vector<Bytes> out;
    // The range expression is evaluated once, before the first pass, so the pin is moved from only
    // once.
    for (const ValueSent& v : bench.values(std::move(output)))
        out.push_back(v.bytes);
    return out;
}

} // namespace

// --- Controllers ---------------------------------------------------------------------------

TEST(Controllers, MessagesMoveTheirOutputsToTheirValues)
{
    // These are the module's pin numbers, and the check loop below walks from the first to the
    // last, so they must stay consecutive.
    enum Out { kAftertouch = 6, kBender = 7, kController1 = 8, kController2 = 9, kController3 = 10, kController4 = 11 };
    struct Row {
        const char* name;
        Bytes message;
        int output;  // -1: nothing moves
        // A controller or pressure value is its fraction of the 32-bit range, so 0x40000000 gives
        // 0.25; bend maps the same fraction x to 2x - 1, so 0x80000000 gives 0. MIDI 1.0 pressure
        // divides by 127 instead: 64 gives 0.5039, not 0.5.
        double value;
    } const rows[] = {
        {"MIDI 2.0 mod wheel at half", packet(0xB0, 1, 0x80000000), kController1, 0.5},
        {"MIDI 2.0 breath at a quarter", packet(0xB3, 2, 0x40000000), kController2, 0.25},
        {"controller 3", packet(0xB0, 3, 0xC0000000), kController3, 0.75},
        {"foot pedal", packet(0xB0, 4, 0xFFFFFFFF), kController4, 16777215.0 / 16777216.0},
        {"bend at its centre", packet(0xE0, 0, 0x80000000), kBender, 0.0},
        {"bend fully down", packet(0xE0, 0, 0), kBender, -1.0},
        {"bend fully up", packet(0xE0, 0, 0xFFFFFFFF), kBender, 1.0 - 2.0 / 16777216.0},
        {"channel pressure", packet(0xD0, 0, 0x40000000), kAftertouch, 0.25},
        {"MIDI 1.0 mod wheel 127", {0xB0, 1, 127}, kController1, 16777215.0 / 16777216.0},
        {"MIDI 1.0 channel pressure 64", {0xD0, 64}, kAftertouch, 64.0 / 127.0},
        {"MIDI 1.0 bend centre", {0xE0, 0x00, 0x40}, kBender, 0.0},
        {"a controller no Type names", packet(0xB0, 7, 0xFFFFFFFF), -1, 0.0},
        {"poly pressure is not channel pressure", packet(0xA0, 60, 0xFFFFFFFF), -1, 0.0},
        {"a cut packet is ignored", {0x40, 0xB0, 1, 0}, -1, 0.0},
        {"a system message", {0xF8}, -1, 0.0},
        {"an empty message", {}, -1, 0.0},
    };
    // At 6 kHz the glide takes 100 samples.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"Controllers", {.sampleRate = 6000.0f, .blockSize = 64});
        bench.sendMidi(L"MIDI In", row.message, 10);
        bench.run(256);
        for (int out = kAftertouch; out <= kController4; ++out) {
            const std::vector<float>& samples = bench.output(out);
            // With output -1 no index matches, so all six outputs must stay at 0; in the other
            // rows the five that are not named must, which catches a message that moves the wrong
            // output.
            const double expected = out == row.output ? row.value : 0.0;
            // The glide takes its first step on the message's own sample, 10, so its 100th and
            // last step falls on sample 109 and its 50th on sample 59. Sample 9 is the last one
            // before the message.
            EXPECT_NEAR(samples[109], expected, 1e-6) << "output " << out;
            EXPECT_NEAR(samples[59], expected / 2.0, 1e-5) << "output " << out;  // halfway
            EXPECT_EQ(samples[9], 0.0f) << "output " << out;
        }
    }
}

TEST(Controllers, TwoTypesOnOneControllerDriveBothOutputsAndTheModuleThenSleeps)
{
    ModuleBench bench(L"Controllers", {.sampleRate = 6000.0f, .blockSize = 64});
    // 74 is the controller number, matched by the second byte of the message below. Types 1 and 4
    // feed outputs 8 and 11, so one message has to start both glides.
    bench.setValue(2, 74.0);  // Type 1
    bench.setValue(5, 74.0);  // Type 4
    bench.sendMidi(L"MIDI In", {0xB0, 74, 127}, 10);
    bench.run(512);
    EXPECT_NEAR(bench.output(8)[200], 1.0, 1e-6);
    EXPECT_NEAR(bench.output(11)[200], 1.0, 1e-6);
    EXPECT_EQ(bench.output(9)[200], 0.0f);
    // The output streams from the message's sample and reports a single change at 109, the last of
    // the glide's 100 steps, since it is constant from there on.
    EXPECT_EQ(bench.states(8), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}, {10, STATE_STREAMING}, {109, STATE_ONE_CHANGE}}));
    // Settled at 109: the rest of that block and one more, then the module sleeps.
    EXPECT_TRUE(bench.isAsleep());
    EXPECT_EQ(bench.sleepLog().back(), (SleepChange{256, true}));
}

TEST(Controllers, ChannelFiltersMidi1ButNotMidi2)
{
    struct Row {
        const char* name;
        Bytes message;
        bool moves;
    } const rows[] = {
        {"MIDI 1.0 on channel 2", {0xB1, 1, 127}, true},
        {"MIDI 1.0 on channel 3", {0xB2, 1, 127}, false},
        {"MIDI 2.0 on channel 3", packet(0xB2, 1, 0xFFFFFFFF), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"Controllers", {.sampleRate = 6000.0f});
        // The pin counts channels from 0, like the low nibble of a status byte: 1 lets 0xB1
        // through and stops 0xB2. The MIDI 2.0 packet has nibble 2 as well and still moves the
        // output.
        bench.setValue(L"Channel", 1);  // the label "2"
        bench.sendMidi(L"MIDI In", row.message, 10);
        bench.run(256);
        // Sample 200 is well past the end of the glide at 109, so the output is either 0 or close
        // to 1, and 0.9 tells the two apart.
        EXPECT_EQ(bench.output(8)[200] > 0.9f, row.moves);
    }
}

// --- MIDI Filter ---------------------------------------------------------------------------

TEST(MidiFilter, PassesOrExcludesByTheTable)
{
    struct Setting {
        const wchar_t* pin;
        int value;
    };
    struct Row {
        const char* name;
        std::vector<Setting> settings;
        std::vector<Bytes> messages;
        // In each row a message ends up in exactly one of the two lists, so the table also shows
        // that nothing is lost or sent twice.
        std::vector<Bytes> passed;  // on "MIDI Out"
        std::vector<Bytes> excluded;
    };
    const Bytes noteOn60 = packet(0x90, 60, 0x80000000);  // velocity 0x8000: MIDI 64
    // MIDI 1.0 velocities scale by 65535 / 127, rounded down: 100 becomes 51602, or 0xC992. In the
    // same way 0x0204 stands for velocity 1 and 0x0408 for 2, the two sides of the "Velocity Hi" 1
    // limit. Note byte 0xC8 keeps its low seven bits, 72, and 0xC9 gives 73. SysEx comes out as a
    // type 3 packet with its F0 and F7 removed and the byte count, 2, in its place.
    const std::vector<Row> rows = {
        {"MIDI 1.0 arrives converted", {}, {{0x90, 60, 100}}, {packet(0x90, 60, 0xC9920000)}, {}},
        {"channels 2 to 3 pass",
         {{L"Channel Lo", 2}, {L"Channel Hi", 3}},
         {packet(0x90, 60, 0x80000000), packet(0x91, 60, 0x80000000), packet(0x92, 60, 0x80000000), packet(0x93, 60, 0x80000000)},
         {packet(0x91, 60, 0x80000000), packet(0x92, 60, 0x80000000)},
         {packet(0x90, 60, 0x80000000), packet(0x93, 60, 0x80000000)}},
        {"notes 60 to 72 pass, and their note-offs",
         {{L"Note Lo", 60}, {L"Note Hi", 72}},
         {packet(0x90, 59, 0x80000000), packet(0x90, 60, 0x80000000), packet(0x90, 72, 0x80000000),
          packet(0x90, 73, 0x80000000), packet(0x80, 73, 0), packet(0x80, 60, 0)},
         {packet(0x90, 60, 0x80000000), packet(0x90, 72, 0x80000000), packet(0x80, 60, 0)},
         {packet(0x90, 59, 0x80000000), packet(0x90, 73, 0x80000000), packet(0x80, 73, 0)}},
        {"a note-off follows its note-on's velocity decision",
         {{L"Velocity Lo", 64}},
         {packet(0x90, 60, 0x80000000), packet(0x90, 61, 0x70000000), packet(0x80, 61, 0xFFFF0000),
          packet(0x80, 60, 0)},
         {packet(0x90, 60, 0x80000000), packet(0x80, 60, 0)},
         {packet(0x90, 61, 0x70000000), packet(0x80, 61, 0xFFFF0000)}},
        {"velocity 0 counts as 1",
         {{L"Velocity Lo", 1}, {L"Velocity Hi", 1}},
         {packet(0x90, 60, 0), packet(0x90, 61, 0x02040000), packet(0x90, 62, 0x04080000)},
         {packet(0x90, 60, 0), packet(0x90, 61, 0x02040000)},
         {packet(0x90, 62, 0x04080000)}},
        {"program change off", {{L"Program Change", 0}}, {packet(0xC0, 0, 0x05000000)}, {}, {packet(0xC0, 0, 0x05000000)}},
        {"program change on", {}, {packet(0xC0, 0, 0x05000000)}, {packet(0xC0, 0, 0x05000000)}, {}},
        {"other channel messages in range pass", {{L"Note Lo", 100}, {L"Velocity Lo", 100}},
         {packet(0xB0, 7, 0x12345678), packet(0xE5, 0, 0x80000000)},
         {packet(0xB0, 7, 0x12345678), packet(0xE5, 0, 0x80000000)},
         {}},
        {"system, utility and SysEx are excluded", {},
         {{0x10, 0xF8, 0, 0, 0, 0, 0, 0}, {0x00, 0x20, 0x12, 0x34}, {0xF0, 0x7E, 0x01, 0xF7}},
         {},
         {{0x10, 0xF8, 0, 0, 0, 0, 0, 0}, {0x00, 0x20, 0x12, 0x34}, {0x30, 0x02, 0x7E, 0x01, 0, 0, 0, 0}}},
        {"a cut packet is excluded as it came", {}, {{0x40, 0x90, 0x3C, 0x00, 0x80}}, {}, {{0x40, 0x90, 0x3C, 0x00, 0x80}}},
        {"a note byte above 127 is read as its low seven bits", {{L"Note Hi", 72}},
         {packet(0x90, 0xC8, 0x80000000), packet(0x90, 0xC9, 0x80000000)},
         {packet(0x90, 0xC8, 0x80000000)},
         {packet(0x90, 0xC9, 0x80000000)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The filter remembers note-on velocities, so each row needs a new module; otherwise a
        // note from one row could decide a note-off in the next.
        ModuleBench bench(L"MIDI Filter");
        for (const Setting& s : row.settings)
            bench.setValue(s.pin, s.value);
        int64_t t = 5;
        // One sample apart, so the messages arrive in table order; a note-off row only works if
        // its note-on has come first.
        for (const Bytes& m : row.messages)
            bench.sendMidi(L"MIDI In", m, t++);
        bench.run(64);
        EXPECT_EQ(midiOn(bench, L"MIDI Out"), row.passed);
        EXPECT_EQ(midiOn(bench, L"MIDI Excluded"), row.excluded);
    }
}

// --- Trigger to MIDI ------------------------------------------------------------------------

TEST(TriggerToMidi, NotesVelocitiesAndChannelsByTheTable)
{
    struct Row {
        const char* name;
        int freqScale;
        double pitchVolts;
        double velocity;  // signal units
        int channel;
        // In scale 0 the note is 69 + (V - 5) x 12, rounded and clamped to 0..127: 0 V gives 9,
        // and 0.6 of a semitone above 69 gives 70. In scale 1 the voltage is a frequency: 0.45 V
        // is 450 Hz, 69 + 12 x log2(450 / 440) = 69.39, so 69. Zero and negative voltages have no
        // logarithm and give note 0.
        uint8_t note;
        // The velocity is clamped to 1, multiplied by 65535 and rounded down, so 0.5 gives 32767
        // and 2.0 gives 0xFFFF. It never goes below 516, which is MIDI velocity 1: a plain 0 would
        // read as a note-off in MIDI 1.0.
        uint16_t velocity16;
    } const rows[] = {
        {"5 V is note 69", 0, 5.0, 0.0, -1, 69, 516},
        {"6 V is note 81", 0, 6.0, 1.0, 0, 81, 0xFFFF},
        {"six tenths of a semitone up rounds to the next note", 0, 5.0 + 0.6 / 12.0, 0.5, 3, 70, 32767},
        {"0 V is note 9", 0, 0.0, 0.5, 15, 9, 32767},
        {"far below clamps to 0", 0, -10.0, 0.5, 0, 0, 32767},
        {"far above clamps to 127", 0, 20.0, 0.5, 0, 127, 32767},
        {"0.45 V (450 Hz) is note 69 in 1 V/kHz", 1, 0.45, 2.0, 0, 69, 0xFFFF},
        {"0.9 V is an octave up", 1, 0.9, 0.5, 0, 81, 32767},
        {"0 V has no frequency: note 0", 1, 0.0, 0.5, 0, 0, 32767},
        {"a negative voltage: note 0", 1, -3.0, 0.5, 0, 0, 32767},
        {"a velocity just below 1/127 is MIDI velocity 1", 0, 5.0, 1.0 / 127.0 - 1e-6, 0, 69, 516},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"Trigger to MIDI");
        bench.setValue(L"Freq Scale", row.freqScale);
        bench.setValue(L"Channel", row.channel);
        // Pitch and velocity are in place before the gate rises at 20, because the note is built
        // from their values at that edge.
        bench.setVolts(L"Pitch", row.pitchVolts);
        bench.setAudio(L"Velocity", static_cast<float>(row.velocity));
        bench.setVolts(L"Gate", 10.0, 20);
        bench.setVolts(L"Gate", 0.0, 50);
        bench.run(64);
        // Channel -1 in the table is sent as channel nibble 0, the same as channel 0.
        const uint8_t channel = static_cast<uint8_t>(row.channel < 0 ? 0 : row.channel);
        const std::vector<ValueSent> sent = bench.values(L"MIDI Out");
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].time, 20);
        EXPECT_EQ(sent[0].bytes, (Bytes{0x40, static_cast<uint8_t>(0x90 | channel), row.note, 0,
                                        static_cast<uint8_t>(row.velocity16 >> 8), static_cast<uint8_t>(row.velocity16), 0, 0}));
        EXPECT_EQ(sent[1].time, 50);
        // The note-off repeats the note and channel of its note-on, but its velocity is 0x7FFF in
        // every row, whatever the Velocity input holds.
        EXPECT_EQ(sent[1].bytes, (Bytes{0x40, static_cast<uint8_t>(0x80 | channel), row.note, 0, 0x7F, 0xFF, 0, 0}));
        EXPECT_TRUE(bench.isAsleep());
    }
}

TEST(TriggerToMidi, AStreamingGateSendsEachEdgeAtItsSample)
{
    ModuleBench bench(L"Trigger to MIDI", {.blockSize = 64});
    // Up at 10 and 100, down at 40 and 130; the pitch rises a semitone per 32 samples, and
    // only its value at each rising edge counts.
    bench.streamAudio(L"Gate", [](int64_t t) { return (t >= 10 && t < 40) || (t >= 100 && t < 130) ? 0.5f : 0.0f; });
    // 0.5 is 5 V, note 69, and 1/120 is a twelfth of a volt, one semitone. The integer division
    // makes steps: at sample 100, 100 / 32 = 3, so the second note is 72.
    bench.streamAudio(L"Pitch", [](int64_t t) { return static_cast<float>(0.5 + (t / 32) / 120.0); });
    bench.run(200, 33);
    const std::vector<ValueSent> sent = bench.values(L"MIDI Out");
    ASSERT_EQ(sent.size(), 4u);
    const int64_t times[] = {10, 40, 100, 130};
    // By the falling edges the pitch input has moved on, to 70 at sample 40 and to 73 at sample
    // 130. Each note-off must still carry the note that was started, or that note would hang.
    const uint8_t notes[] = {69, 69, 72, 72};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].time, times[i]);
        EXPECT_EQ(sent[i].bytes[1] & 0xF0, i % 2 == 0 ? 0x90 : 0x80);
        EXPECT_EQ(sent[i].bytes[2], notes[i]);
    }
}
