// "KX MIDI2 Converter" and "KX MPE to MIDI2" against byte tables: protocol conversion both
// ways, MPE member-channel notes as four per-note packets on one channel, per-channel
// expression reaching only that channel's notes, the pitch-bend sensitivity sent on a mode
// change, and the take-over of a note slot when all 128 sound.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/ModuleBench.h"

using namespace kxtest;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds an eight-byte MIDI 2.0 channel voice packet in group 0, with the value's high byte first.
// For example, packet(0x90, 60, 0, 0xC9920000) gives 40 90 3C 00 C9 92 00 00. The low four bits of
// status are the channel.
Bytes packet(uint8_t status, uint8_t index, uint8_t attribute, uint32_t value)
{
    return {0x40, status, index, attribute, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

std::vector<Bytes> sent(const ModuleBench& bench)
{
    std::vector<Bytes> out;
    for (const ValueSent& v : bench.values(L"MIDI Out"))
        out.push_back(v.bytes);
    return out;
}

// The messages sent from `time` on.
std::vector<Bytes> sentFrom(const ModuleBench& bench, int64_t time)
{
    std::vector<Bytes> out;
    // The time bound is inclusive, so a test passes the time of the first message whose answer it
    // wants and leaves out what was sent at the start or while setting up.
    for (const ValueSent& v : bench.values(L"MIDI Out"))
        if (v.time >= time)
            out.push_back(v.bytes);
    return out;
}

} // namespace

TEST(Midi2Converter, MakesTheStreamOneProtocol)
{
    const Bytes noteOn1 = {0x90, 60, 100};
    // The scaling is 100 x 65535 / 127 = 51602.4, cut to 51602 = 0xC992, and it sits in the upper
    // 16 bits of the value.
    const Bytes noteOn2 = packet(0x90, 60, 0, 0xC9920000);  // velocity 100 of 127 in 16 bits
    struct Row {
        const char* name;
        int mode;
        Bytes in;
        std::vector<Bytes> out;
    } const rows[] = {
        {"to MIDI 2.0: a packet passes", 1, noteOn2, {noteOn2}},
        {"to MIDI 2.0: MIDI 1.0 is converted", 1, noteOn1, {noteOn2}},
        {"to MIDI 2.0: a utility packet passes too", 1, {0x00, 0x20, 0x12, 0x34}, {{0x00, 0x20, 0x12, 0x34}}},
        {"to MIDI 1.0: a packet is converted", 0, noteOn2, {noteOn1}},
        {"to MIDI 1.0: MIDI 1.0 passes", 0, noteOn1, {noteOn1}},
        {"to MIDI 1.0: a cut packet gives nothing", 0, {0x40, 0x90, 60, 0, 0xC9}, {}},
        {"to MIDI 2.0: running status gives nothing", 1, {60, 100}, {}},
        {"a mode outside the list gives MIDI 1.0", 7, noteOn2, {noteOn1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"KX MIDI2 Converter");
        bench.setValue(L"Output Mode", row.mode);
        bench.sendMidi(L"MIDI In", row.in, 10);
        bench.run(64);
        EXPECT_EQ(sent(bench), row.out);
        // A converted message keeps the time of the one it came from. For the rows that expect
        // nothing the loop does not run.
        for (const ValueSent& v : bench.values(L"MIDI Out"))
            EXPECT_EQ(v.time, 10);
    }
}

TEST(MpeToMidi2, ModeChangesSendEveryChannelItsBendSensitivity)
{
    ModuleBench bench(L"KX MPE to MIDI2");
    bench.setValue(L"MPE Mode", 0);
    bench.setValue(L"MPE Mode", 1, 10);
    bench.setValue(L"MPE Mode", 0, 20);
    bench.run(64);
    std::vector<Bytes> off;
    std::vector<Bytes> on;
    // Each mode change sends one packet per channel, in channel order. With the mode on, channel 0
    // keeps the value it has with the mode off, and the 15 others get a larger one.
    for (uint8_t c = 0; c < 16; ++c) {
        off.push_back(packet(static_cast<uint8_t>(0x20 | c), 0, 0, 0x00080000));
        on.push_back(packet(static_cast<uint8_t>(0x20 | c), 0, 0, c == 0 ? 0x00080000 : 0x00C00000));
    }
    // Setting mode 0 at the start counts as a change too, so there are three batches of 16
    // packets: off, on, off.
    std::vector<Bytes> expected = off;
    expected.insert(expected.end(), on.begin(), on.end());
    expected.insert(expected.end(), off.begin(), off.end());
    EXPECT_EQ(sent(bench), expected);
}

TEST(MpeToMidi2, MessagesByTheTable)
{
    struct Row {
        const char* name;
        int mode;
        std::vector<Bytes> in;
        std::vector<Bytes> out;
    };
    // A converted note goes out on channel 0 whatever member channel it came from, with its bend,
    // controller 74 and pressure ahead of the note-on so that it starts with the right expression.
    // Attribute 3 carries the pitch in the low 16 bits as note x 512: 60 x 512 = 0x7800.
    // Velocities are cut, not rounded: 64 gives 33025.5 and so 33025. Expression that arrives
    // before a note is kept and sent with it, as in the row for note 48.
    const std::vector<Row> rows = {
        {"MPE off: a member-channel note passes", 0, {{0x92, 60, 100}}, {{0x92, 60, 100}}},
        {"a manager-channel note passes", 1, {{0x90, 60, 100}}, {{0x90, 60, 100}}},
        {"a MIDI 2.0 packet passes", 1, {packet(0x92, 60, 0, 0x80000000)}, {packet(0x92, 60, 0, 0x80000000)}},
        {"a member-channel note becomes four per-note packets",
         1,
         {{0x92, 60, 127}},
         {packet(0x60, 60, 0, 0x80000000), packet(0x00, 60, 74, 0), packet(0xA0, 60, 0, 0),
          packet(0x90, 60, 3, 0xFFFF0000 | 60 * 512)}},
        {"the same note again on its entry carries no pitch attribute",
         1,
         {{0x92, 60, 127}, {0x82, 60, 64}, {0x92, 60, 1}},
         {packet(0x60, 60, 0, 0x80000000), packet(0x00, 60, 74, 0), packet(0xA0, 60, 0, 0),
          packet(0x90, 60, 3, 0xFFFF0000 | 60 * 512), packet(0x80, 60, 0, 33025u << 16), packet(0x60, 60, 0, 0x80000000),
          packet(0x00, 60, 74, 0), packet(0xA0, 60, 0, 0), packet(0x90, 60, 0, 516u << 16)}},
        {"velocity 0 is a note-off",
         1,
         {{0x92, 61, 90}, {0x92, 61, 0}},
         {packet(0x60, 61, 0, 0x80000000), packet(0x00, 61, 74, 0), packet(0xA0, 61, 0, 0),
          packet(0x90, 61, 3, 0xB56A0000 | 61 * 512), packet(0x80, 61, 0, 0)}},
        {"a note-off for a key that never sounded sends nothing", 1, {{0x83, 60, 0}}, {}},
        {"the channel's expression reaches its notes",
         1,
         {{0xB2, 74, 127}, {0xD2, 127}, {0xE2, 0x7F, 0x7F}, {0x92, 48, 100}, {0xE2, 0x00, 0x40}, {0xB2, 7, 100}},
         {packet(0x60, 48, 0, 0xFFFFFFFF), packet(0x00, 48, 74, 0xFFFFFFFF), packet(0xA0, 48, 0, 0xFFFFFFFF),
          packet(0x90, 48, 3, 0xC9920000 | 48 * 512), packet(0x60, 48, 0, 0x80000000)}},
        {"a clock on a member channel is dropped, SysEx on the manager channel passes",
         1,
         {{0xF8}, {0xF0, 0x7E, 0xF7}},
         {{0xF0, 0x7E, 0xF7}}},
        {"short messages are dropped", 1, {{0x92, 60}, {0xE2, 0x10}, {0xD2}}, {}},
        {"a data byte above 127 is read as its low seven bits",
         1,
         {{0x92, 0xBC, 0xFF}},
         {packet(0x60, 60, 0, 0x80000000), packet(0x00, 60, 74, 0), packet(0xA0, 60, 0, 0),
          packet(0x90, 60, 3, 0xFFFF0000 | 60 * 512)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"KX MPE to MIDI2");
        bench.setValue(L"MPE Mode", row.mode);
        int64_t t = 10;
        // The messages go in one sample apart from time 10, which keeps their order and sets their
        // answers apart from the packets sent at time 0.
        for (const Bytes& m : row.in)
            bench.sendMidi(L"MIDI In", m, t++);
        bench.run(64);
        // The 16 sensitivity packets of the mode at start come first.
        EXPECT_EQ(sentFrom(bench, 10), row.out);
    }
}

TEST(MpeToMidi2, TwoChannelsOnOneNoteGetTwoEntriesAndTheirOwnBend)
{
    ModuleBench bench(L"KX MPE to MIDI2");
    bench.setValue(L"MPE Mode", 1);
    bench.sendMidi(L"MIDI In", {0x92, 60, 100}, 10);
    bench.sendMidi(L"MIDI In", {0x93, 60, 100}, 11);
    // The data bytes are low seven bits first: 0x60 x 128 + 0 = 12288 = 0x3000, above the centre
    // of 8192.
    bench.sendMidi(L"MIDI In", {0xE3, 0x00, 0x60}, 12);  // channel 4 bends up
    bench.run(64);
    // Starting at 11 leaves out the first note's four packets. What remains is four for the second
    // note and one for the bend, which must not reach the first note's entry although both play
    // key 60.
    const std::vector<Bytes> out = sentFrom(bench, 11);
    ASSERT_EQ(out.size(), 5u);
    // Entry 60 is taken: the next free one after the last allocated, entry 1.
    EXPECT_EQ(out[3], packet(0x90, 1, 3, 0xC9920000 | 60 * 512));
    // (0x3000 - 8192) x 8193 / 2^27 + 0.5 = 0.75 + 2^-15, as a 32-bit value.
    EXPECT_EQ(out[4], packet(0x60, 1, 0, 0xC0020000));
}

TEST(MpeToMidi2, WhenEverySlotSoundsTheTakenOverNoteEndsFirst)
{
    ModuleBench bench(L"KX MPE to MIDI2");
    bench.setValue(L"MPE Mode", 1);
    // All 128 notes are on one channel and none is released, so every entry is taken when the next
    // note arrives.
    for (int note = 0; note < 128; ++note)
        bench.sendMidi(L"MIDI In", {0x91, static_cast<uint8_t>(note), 100}, 10);
    bench.sendMidi(L"MIDI In", {0x92, 5, 100}, 20);
    // Must send nothing: entry 1 now belongs to the note from the other channel, and a note-off
    // here would cut that one short.
    bench.sendMidi(L"MIDI In", {0x81, 1, 0}, 30);  // already ended by the take-over
    // This release must find entry 1, where its note sounds. Entry 5 still holds key 5 of the
    // first channel, so looking up the key alone would end the wrong note.
    bench.sendMidi(L"MIDI In", {0x82, 5, 0}, 40);
    bench.run(64);
    EXPECT_EQ(sentFrom(bench, 20),
              (std::vector<Bytes>{packet(0x80, 1, 0, 0), packet(0x60, 1, 0, 0x80000000), packet(0x00, 1, 74, 0),
                                  packet(0xA0, 1, 0, 0), packet(0x90, 1, 3, 0xC9920000 | 5 * 512),
                                  packet(0x80, 1, 0, 0)}));
}
