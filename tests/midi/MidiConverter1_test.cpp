// MIDI 2.0 packets back to MIDI 1.0 messages, and round trips through both converters.
#include "sdk/midi/MidiConverter1.h"
#include "sdk/midi/MidiConverter2.h"

#include "support/MidiCapture.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

using kx_midi_test::Bytes;
using kx_midi_test::feed;
using kx_midi_test::MidiCapture;
using kx_midi_test::packet;
using kxmp::midi_2_0::MidiConverter1;
using kxmp::midi_2_0::MidiConverter2;
using Messages = std::vector<Bytes>;

// Feeds MIDI 2.0 packets to MidiConverter1, whose callback records what it emits in a MidiCapture,
// and compares the recorded messages and timestamps with expected values. run() empties the
// capture but not the converter, so note pitches and last controller values carry from one run()
// to the next within a test; googletest builds a new fixture for each test. Cases that must not
// inherit state build their own converter. The round-trip test chains two converters, the upward
// one calling the downward one from its callback.
struct Converter1Fixture : ::testing::Test
{
    // Declared before the converter because the callback writes to it: members are destroyed in
    // reverse order, so the capture outlives the converter that refers to it.
    MidiCapture out;
    MidiConverter1 converter{[this](kxmp::midi::message_view m, std::int32_t t) { out(m, t); }};

    Messages run(const std::vector<Bytes>& messages)
    {
        // Only the capture is reset here. A test that calls run() twice therefore sees what the
        // first call left in the converter.
        out.clear();
        for (const Bytes& m : messages)
            feed(converter, m);
        return out.messages();
    }
};

// A registered per-note controller 3 (pitch) for a note, in semitones x 2^24.
Bytes notePitch(std::uint8_t channel, std::uint8_t note, double semitones)
{
    // The whole semitone lands in the top byte: 61.0 gives 0x3D000000. The second argument is the
    // bare channel because the status nibble of a registered per-note controller is 0.
    return packet(0x40, channel, note, 3, std::uint32_t(std::lround(semitones * 16777216.0)));
}

TEST_F(Converter1Fixture, ChannelVoicePacketsBecomeMidi1Messages)
{
    struct Row
    {
        const char* name;
        Bytes in;
        Messages expected;
    };
    // Velocity sits in the upper 16 bits of the data word: 0x8000 is 32768 * 127 / 65535 = 63.501,
    // which rounds to 64. For a program change, byte 3 set to 1 marks the bank as valid;
    // 0x85000304 then gives program 5 (top bit dropped), bank 3 and 4, and the two bank
    // controllers must precede the program change that uses them. Pitch bend sends its low seven
    // bits first.
    const Row rows[] = {
        {"note on full velocity", packet(0x40, 0x90, 60, 0, 0xFFFF0000), {{0x90, 60, 127}}},
        {"note on velocity 0 is sent as 1", packet(0x40, 0x92, 60, 0, 0), {{0x92, 60, 1}}},
        {"note on half velocity", packet(0x40, 0x90, 61, 0, 0x80000000), {{0x90, 61, 64}}},
        {"note off velocity 0 stays 0", packet(0x40, 0x8E, 60, 0, 0), {{0x8E, 60, 0}}},
        {"poly pressure 0", packet(0x40, 0xA0, 60, 0, 0), {{0xA0, 60, 0}}},
        {"poly pressure full", packet(0x40, 0xA5, 60, 0, 0xFFFFFFFF), {{0xA5, 60, 127}}},
        {"controller", packet(0x40, 0xB0, 7, 0, 0x81020400), {{0xB0, 7, 64}}},
        {"program change", packet(0x40, 0xC2, 0, 0, 0x05000000), {{0xC2, 5}}},
        {"program change with bank",
         packet(0x40, 0xC2, 0, 0x01, 0x85000304),
         {{0xB2, 0, 3}, {0xB2, 32, 4}, {0xC2, 5}}},
        {"channel pressure", packet(0x40, 0xD3, 0, 0, 0x80000000), {{0xD3, 64}}},
        {"pitch bend centre", packet(0x40, 0xE0, 0, 0, 0x80000000), {{0xE0, 0x00, 0x40}}},
        {"pitch bend minimum", packet(0x40, 0xE1, 0, 0, 0), {{0xE1, 0x00, 0x00}}},
        {"pitch bend maximum", packet(0x40, 0xE0, 0, 0, 0xFFFFFFFF), {{0xE0, 0x7F, 0x7F}}},
        {"the group is ignored", packet(0x4B, 0x90, 60, 0, 0xFFFF0000), {{0x90, 60, 127}}},
        {"bytes past the packet are ignored", [] {
             Bytes b = packet(0x40, 0x90, 60, 0, 0xFFFF0000);
             b.push_back(0x99);
             return b;
         }(), {{0x90, 60, 127}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MidiCapture fresh;
        // A converter per row keeps a controller value or pitch from an earlier row from affecting
        // this one.
        MidiConverter1 c{[&fresh](kxmp::midi::message_view m, std::int32_t t) { fresh(m, t); }};
        feed(c, r.in, 31);
        EXPECT_EQ(fresh.messages(), r.expected);
        // The program change with bank turns one packet into three messages, and all three must
        // carry the packet's timestamp.
        for (std::int32_t t : fresh.timestamps())
            EXPECT_EQ(t, 31);
    }
}

TEST_F(Converter1Fixture, MidiOneAndShortMessagesPassUnchanged)
{
    // Neither length nor first byte alone makes a packet: 0xFF with eight bytes and 0x60 with four
    // both go through as they are, and so does 0x40 with only three.
    const Bytes rows[] = {
        {0x90, 60, 64}, {0xC0, 5}, {0xF8}, {0xF0, 1, 2, 3, 4, 0xF7}, {0x60, 1, 2, 3}, {0xFF, 0, 0, 0, 0, 0, 0, 0},
        {0x40, 0x90, 60}, // three bytes are never a packet
    };
    for (const Bytes& r : rows) {
        SCOPED_TRACE(std::to_string(r.size()) + " bytes from " + std::to_string(r[0]));
        EXPECT_EQ(run({r}), Messages{r});
    }
}

TEST_F(Converter1Fixture, OtherPacketsProduceNothing)
{
    struct Row
    {
        const char* name;
        Bytes in;
    };
    // The assignable per-note controller carries index 3 and the data for pitch 61, so it differs
    // from a real pitch packet only in its status nibble. The last row uses index 0x87, which must
    // be dropped rather than masked to controller 7.
    const Row rows[] = {
        {"MIDI 1.0 in a 32-bit packet", {0x20, 0x90, 60, 100}},
        {"SysEx7 packet", {0x30, 0x03, 1, 2, 3, 0, 0, 0}},
        {"128-bit data packet", Bytes(16, 0x50)},
        {"utility packet", {0x00, 0x00, 0x00, 0x00}},
        {"per-note controller other than pitch", packet(0x40, 0x00, 60, 7, 0x80000000)},
        {"assignable per-note controller", packet(0x40, 0x10, 60, 3, 0x3D000000)},
        {"registered controller", packet(0x40, 0x20, 0, 0, 0x04000000)},
        {"assignable controller", packet(0x40, 0x30, 1, 5, 0x04000000)},
        {"relative registered controller", packet(0x40, 0x40, 0, 0, 1)},
        {"relative assignable controller", packet(0x40, 0x50, 0, 0, 1)},
        {"per-note pitch bend", packet(0x40, 0x60, 60, 0, 0x80000000)},
        {"per-note management", packet(0x40, 0xF0, 60, 0, 0)},
        {"controller index above 127", packet(0x40, 0xB0, 0x80 | 7, 0, 0x80000000)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(run({r.in}).empty());
    }
}

// A channel-voice packet is 8 bytes; anything shorter is refused, never read past.
TEST_F(Converter1Fixture, TruncatedPacketsAreRefused)
{
    const Bytes whole[] = {
        packet(0x40, 0x90, 60, 0, 0xFFFF0000), packet(0x40, 0xB0, 7, 0, 0x80000000),
        packet(0x40, 0xC0, 0, 1, 0x05000304), packet(0x40, 0xE0, 0, 0, 0x80000000),
        packet(0x40, 0x00, 60, 3, 0x3D000000),
    };
    for (const Bytes& p : whole) {
        // Starts at 4 because shorter input is not treated as a packet and would be passed on
        // unchanged.
        for (std::size_t length = 4; length < 8; ++length) {
            SCOPED_TRACE("status " + std::to_string(p[1]) + ", " + std::to_string(length) + " bytes");
            EXPECT_TRUE(run({Bytes(p.begin(), p.begin() + std::ptrdiff_t(length))}).empty());
        }
    }
    // The truncated per-note pitch above must not have changed note 60.
    EXPECT_EQ(run({packet(0x40, 0x90, 60, 0, 0xFFFF0000)}), (Messages{{0x90, 60, 127}}));

    out.clear();
    // The direct calls below share this complete packet, so the final call with length 8 shows
    // that the earlier silence came from the pointer or length, not from the bytes.
    const std::uint8_t noteOn[8] = {0x40, 0x90, 60, 0, 0xFF, 0xFF, 0, 0};
    converter.processMidi(nullptr, 8, 0);
    converter.processMidi(noteOn, 0, 0);
    converter.processMidi(noteOn, -1, 0);
    converter.processMidi(kxmp::midi::message_view(), 0);
    EXPECT_EQ(out.size(), 0u);
    converter.processMidi(noteOn, 8, 0);
    EXPECT_EQ(out.size(), 1u);
}

// The MIDI 1.0 note is chosen at note-on and held until note-off, so pressure and release reach
// the note that is sounding. The stored pitch outlives the note: in the second run pressure before
// the note-on goes to 60, while the new note-on goes to 61 again.
TEST_F(Converter1Fixture, PerNotePitchChoosesTheMidi1Note)
{
    // Pitch 61 for note 60: note on, poly pressure and note off all address note 61.
    EXPECT_EQ(run({notePitch(0, 60, 61.0), packet(0x40, 0x90, 60, 0, 0xFFFF0000),
                   packet(0x40, 0xA0, 60, 0, 0xFFFFFFFF), packet(0x40, 0x80, 60, 0, 0)}),
              (Messages{{0x90, 61, 127}, {0xA0, 61, 127}, {0x80, 61, 0}}));
    // The note-off restored the plain mapping for pressure; the pitch itself stays.
    EXPECT_EQ(run({packet(0x40, 0xA0, 60, 0, 0), packet(0x40, 0x90, 60, 0, 0xFFFF0000)}),
              (Messages{{0xA0, 60, 0}, {0x90, 61, 127}}));

    struct Row
    {
        const char* name;
        double semitones;
        std::uint8_t note;
    };
    // Pitch 0 is a real pitch that plays note 0, so it must stay distinguishable from a note that
    // was never given one.
    const Row rows[] = {
        {"just below half rounds down", 61.49, 61},
        {"half rounds up", 61.5, 62},
        {"zero", 0.0, 0},
        {"the top note", 127.0, 127},
        // Beyond the MIDI range the top note plays instead of wrapping to the bottom.
        {"above the range", 130.0, 127},
        {"the largest value", 255.99, 127},
    };
    // All rows use note 64 on one channel of the same converter, so each pitch must also replace
    // the one stored by the row before.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(run({notePitch(2, 64, r.semitones), packet(0x40, 0x92, 64, 0, 0xFFFF0000),
                       packet(0x40, 0x82, 64, 0, 0)}),
                  (Messages{{0x92, r.note, 127}, {0x82, r.note, 0}}));
    }
}

// The release of the first channel's note comes last, after the other channel's note 60 has
// started and ended, and must still address 67.
TEST_F(Converter1Fixture, NoteStateIsKeptPerChannel)
{
    // A pitch for note 60 on channel 1 leaves note 60 of channel 2 alone, and so does a
    // note held there.
    EXPECT_EQ(run({notePitch(0, 60, 67.0), packet(0x40, 0x90, 60, 0, 0xFFFF0000),
                   packet(0x40, 0x91, 60, 0, 0xFFFF0000), packet(0x40, 0xA1, 60, 0, 0),
                   packet(0x40, 0x81, 60, 0, 0), packet(0x40, 0x80, 60, 0, 0)}),
              (Messages{{0x90, 67, 127}, {0x91, 60, 127}, {0xA1, 60, 0}, {0x81, 60, 0}, {0x80, 67, 0}}));
}

TEST_F(Converter1Fixture, NoteNumbersAbove127AreRefused)
{
    for (std::uint8_t status : {0x00, 0x80, 0x90, 0xA0}) {
        // 0xC8 is 200, whose low seven bits are 72. If the converter masked the number, status
        // 0x00 would store pitch 60.0 for note 72, and the note-on after the loops would play 60
        // instead of 72.
        for (std::uint8_t note : {0x80, 0xC8, 0xFF}) {
            SCOPED_TRACE("status " + std::to_string(status) + " note " + std::to_string(note));
            EXPECT_TRUE(run({packet(0x40, status, note, 3, 0x3C000000)}).empty());
        }
    }
    // Nor did a pitch for note 200 land on any real note.
    EXPECT_EQ(run({packet(0x40, 0x90, 200 - 128, 0, 0xFFFF0000)}), (Messages{{0x90, 72, 127}}));
}

// A value is dropped when it differs from the last one sent but gives the same seven bits. In the
// first sequence 0x80100000 is dropped and does not become the stored value; if it did, the
// following 0x80000000 would count as a fine change and be dropped too. An exact repeat is sent
// again.
TEST_F(Converter1Fixture, ControllerChangesFinerThanSevenBitsAreNotRepeated)
{
    // 0x80000000 and 0x80100000 both give 64; 0x90000000 gives 71.
    EXPECT_EQ(run({packet(0x40, 0xB0, 7, 0, 0x80000000), packet(0x40, 0xB0, 7, 0, 0x80100000),
                   packet(0x40, 0xB0, 7, 0, 0x80000000), packet(0x40, 0xB0, 7, 0, 0x90000000)}),
              (Messages{{0xB0, 7, 64}, {0xB0, 7, 64}, {0xB0, 7, 71}}))
        << "the second differs only below 7 bits; the third repeats the first exactly";

    // Each channel and controller keeps its own last value.
    EXPECT_EQ(run({packet(0x40, 0xB0, 10, 0, 0x80000000), packet(0x40, 0xB1, 10, 0, 0x80100000),
                   packet(0x40, 0xB0, 11, 0, 0x80100000), packet(0x40, 0xB0, 10, 0, 0x80100000)}),
              (Messages{{0xB0, 10, 64}, {0xB1, 10, 64}, {0xB0, 11, 64}}));

    // A first value of 0 is sent: nothing has been sent for the controller yet.
    EXPECT_EQ(run({packet(0x40, 0xB5, 1, 0, 0)}), (Messages{{0xB5, 1, 0}}));
}

// Sixteen-bit velocities against the exact rounded fraction, for every value.
TEST_F(Converter1Fixture, VelocitiesRoundToTheNearestSevenBitStep)
{
    for (std::uint32_t v16 = 0; v16 < 65536; ++v16) {
        const auto m = run({packet(0x40, 0x90, 60, 0, v16 << 16)});
        ASSERT_EQ(m.size(), 1u);
        // The lower limit of 1 matters because a MIDI 1.0 note-on with velocity 0 means note-off.
        // Velocity 100 scales to 0.19, rounds to 0 and must come out as 1.
        const int exact = std::max(1, int(std::floor(v16 * 127.0 / 65535.0 + 0.5)));
        ASSERT_EQ(m[0][2], exact) << "velocity " << v16;
    }
}

// 24-bit values against the exact rounded fraction. Single precision may round a value
// within a hair of the midpoint either way; everywhere else the result is exact.
TEST_F(Converter1Fixture, ContinuousValuesRoundToTheNearestStep)
{
    // A stride of 997 gives 16828 samples over the 24-bit range, and being odd it varies the low
    // bits too. The data word's lowest eight bits stay 0.
    for (std::uint32_t d24 = 0; d24 < (1u << 24); d24 += 997) {
        const auto m = run({packet(0x40, 0xD0, 0, 0, d24 << 8), packet(0x40, 0xE0, 0, 0, d24 << 8)});
        ASSERT_EQ(m.size(), 2u);
        const double pressure = d24 / 16777216.0 * 127.0 + 0.5;
        // Adding 0.5 puts the rounding border on a whole number, so a fraction near 0 or 1 means
        // the value is too close to call. 0x800000 gives exactly 64.0 and would be skipped; 0
        // gives 0.5 and is checked.
        if (std::fabs(pressure - std::floor(pressure) - 0.5) < 0.4999) {
            ASSERT_EQ(m[0][1], int(pressure)) << "pressure " << d24;
        }
        const double bend = d24 / 16777216.0 * 16383.0 + 0.5;
        // The margin is wider than for pressure because single-precision steps grow with the
        // value: about 0.001 between 8192 and 16384, against less than 0.00001 just below 127.
        if (std::fabs(bend - std::floor(bend) - 0.5) < 0.497) {
            ASSERT_EQ(m[1][1] | m[1][2] << 7, int(bend)) << "bend " << d24;
        }
    }
}

// MIDI 1.0 -> 2.0 -> 1.0 gives the original message back.
TEST(MidiRoundTrip, MessagesSurviveBothConverters)
{
    MidiCapture back;
    MidiConverter1 down{[&back](kxmp::midi::message_view m, std::int32_t t) { back(m, t); }};
    // The upward converter's callback uses the downward one, so that one is declared first and
    // destroyed last.
    MidiConverter2 up{[&down](kxmp::midi::message_view m, std::int32_t t) { down.processMidi(m, t); }};

    for (int channel = 0; channel < 16; channel += 5) {
        for (int v = 0; v < 128; ++v) {
            const auto ch = std::uint8_t(channel);
            const auto value = std::uint8_t(v);
            // v and 127 - v can never be equal, since their sum is odd, so swapped data bytes
            // would show. Controller 7 gets a new value on each pass, which keeps the downward
            // converter from dropping it as a fine change.
            std::vector<Bytes> originals = {
                {std::uint8_t(0xB0 | ch), 7, value},
                {std::uint8_t(0xA0 | ch), std::uint8_t(127 - v), value},
                {std::uint8_t(0xD0 | ch), value},
                {std::uint8_t(0xC0 | ch), value},
                {std::uint8_t(0x80 | ch), value, std::uint8_t(127 - v)},
            };
            // A note-on with velocity 0 goes up as a note-off and would come back with status
            // 0x80, so it has no exact round trip.
            if (v > 0)
                originals.push_back({std::uint8_t(0x90 | ch), std::uint8_t(127 - v), value});
            for (const Bytes& m : originals) {
                back.clear();
                feed(up, m);
                ASSERT_EQ(back.messages(), Messages{m}) << "from status " << int(m[0]) << " value " << v;
            }
        }
    }

    // Bend: exact in the upper half and at both ends; the lower half maps 14-bit steps
    // through 1/16382 up and 1/16383 down, which may land one step low.
    for (int bend = 0; bend < 16384; ++bend) {
        back.clear();
        feed(up, {0xE0, std::uint8_t(bend & 0x7F), std::uint8_t(bend >> 7)});
        const auto m = back.messages();
        ASSERT_EQ(m.size(), 1u);
        // The first data byte holds the low seven bits; the shift binds tighter than the OR.
        const int result = m[0][1] | m[0][2] << 7;
        if (bend == 0 || bend >= 8192) {
            ASSERT_EQ(result, bend);
        } else {
            // Bend 1 shows the loss: it lies 8191 steps below the centre, 8191 / 16382 is half of
            // full scale, so it goes up as about 0 and comes back as 0.
            ASSERT_NEAR(result, bend, 1);
        }
    }
}

} // namespace
