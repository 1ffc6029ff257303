// MIDI 1.0 messages to MIDI 2.0 packets.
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
using kxmp::midi_2_0::MidiConverter2;

// Feeds MIDI 1.0 messages to MidiConverter2 and checks the packets its callback records in a
// MidiCapture: scaling, parameter selection, SysEx splitting and refused input. run() joins the
// output of a whole sequence and clears only the capture, so a parameter selected in one call
// stays selected for the next call on the same fixture. Tests that depend on a clean selection
// build a converter for each row. Scaling is checked twice, against literal packets and against
// the exact fraction for every input value.
struct Converter2Fixture : ::testing::Test
{
    MidiCapture out;
    MidiConverter2 converter{[this](kxmp::midi::message_view m, std::int32_t t) { out(m, t); }};

    // Feeds each message and returns every packet produced by the whole sequence.
    std::vector<Bytes> run(const std::vector<Bytes>& messages)
    {
        // Clearing once per sequence, not per message, lets a test see which messages in a row of
        // several produced no packet.
        out.clear();
        for (const Bytes& m : messages)
            feed(converter, m);
        return out.messages();
    }
};

// Joins bytes 4 to 7, most significant first: 81 02 04 00 becomes 0x81020400. at() throws on a
// packet shorter than eight bytes, so a short result fails the test instead of reading past the
// end.
std::uint32_t dataWord(const Bytes& p)
{
    return std::uint32_t(p.at(4)) << 24 | std::uint32_t(p.at(5)) << 16 | std::uint32_t(p.at(6)) << 8 |
           std::uint32_t(p.at(7));
}

TEST_F(Converter2Fixture, ChannelMessagesBecomeChannelVoicePackets)
{
    struct Row
    {
        const char* name;
        Bytes in;
        Bytes expected;
    };
    // 32-bit values are scaled in single precision, which keeps 24 significant bits: 64 / 127 of
    // full scale is 0x81020408, but the expected word is 0x81020400. The smaller 1 / 127 still
    // fits as 0x02040810. Literal words here therefore depend on the arithmetic used, and a change
    // to double precision would alter them. In the last row 0x80 | 60 and 0xFF lose their top bit
    // and count as 60 and 127.
    const Row rows[] = {
        {"note on velocity 127", {0x90, 60, 127}, packet(0x40, 0x90, 60, 0, 0xFFFF0000)},
        {"note on velocity 1 is 516", {0x95, 60, 1}, packet(0x40, 0x95, 60, 0, 0x02040000)},
        {"note on velocity 64 is 33025", {0x90, 60, 64}, packet(0x40, 0x90, 60, 0, 0x81010000)},
        {"note on velocity 0 is a note off", {0x93, 61, 0}, packet(0x40, 0x83, 61, 0, 0)},
        {"note off keeps its velocity", {0x8F, 62, 64}, packet(0x40, 0x8F, 62, 0, 0x81010000)},
        {"poly pressure", {0xA2, 60, 127}, packet(0x40, 0xA2, 60, 0, 0xFFFFFFFF)},
        {"controller 7 at 64", {0xB0, 7, 64}, packet(0x40, 0xB0, 7, 0, 0x81020400)},
        {"controller 7 at 1", {0xB0, 7, 1}, packet(0x40, 0xB0, 7, 0, 0x02040810)},
        {"controller 7 at 127", {0xB0, 7, 127}, packet(0x40, 0xB0, 7, 0, 0xFFFFFFFF)},
        {"controller 74 at 0, channel 16", {0xBF, 74, 0}, packet(0x40, 0xBF, 74, 0, 0)},
        {"program change", {0xC3, 5}, packet(0x40, 0xC3, 0, 0, 0x05000000)},
        {"program change ignores extra bytes", {0xC0, 9, 0x7F}, packet(0x40, 0xC0, 0, 0, 0x09000000)},
        {"channel pressure", {0xD1, 64}, packet(0x40, 0xD1, 0, 0, 0x81020400)},
        {"pitch bend centre", {0xE0, 0x00, 0x40}, packet(0x40, 0xE0, 0, 0, 0x80000000)},
        {"pitch bend minimum", {0xE4, 0x00, 0x00}, packet(0x40, 0xE4, 0, 0, 0)},
        {"pitch bend maximum", {0xE0, 0x7F, 0x7F}, packet(0x40, 0xE0, 0, 0, 0xFFFFFFFF)},
        {"one step above centre", {0xE0, 0x01, 0x40}, packet(0x40, 0xE0, 0, 0, 0x80040000)},
        {"data bytes are taken as 7 bits", {0x90, 0x80 | 60, 0xFF}, packet(0x40, 0x90, 60, 0, 0xFFFF0000)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto packets = run({r.in});
        // Stops the test on a wrong count, since the next line indexes the first packet.
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0], r.expected);
    }
}

// Velocity and 32-bit values against exact fractions of full scale, for every 7-bit value.
TEST_F(Converter2Fixture, ScalingFollowsExactFractionsOfFullScale)
{
    std::uint32_t previous = 0;
    for (int v = 0; v < 128; ++v) {
        SCOPED_TRACE("value " + std::to_string(v));
        const auto notes = run({{0x90, 60, std::uint8_t(v)}});
        ASSERT_EQ(notes.size(), 1u);
        // Velocity 0 is left out because it becomes a note-off, which has its own row in the table
        // above.
        if (v > 0) {
            const auto velocity = std::uint32_t(notes[0][4]) << 8 | notes[0][5];
            EXPECT_EQ(velocity, std::uint32_t(v * 65535 / 127)); // floor of the exact fraction
        }

        const auto cc = run({{0xB0, 1, std::uint8_t(v)}});
        ASSERT_EQ(cc.size(), 1u);
        // The full data word is compared, so errors in the low bytes count too. The tolerance of
        // 256 is 2^-24 of the 32-bit range.
        const std::uint32_t value = dataWord(cc[0]);
        // Single-precision steps stay within 2^-24 of full scale.
        EXPECT_NEAR(double(value), v / 127.0 * 4294967295.0, 256.0);
        // Value 0 has no predecessor. From 1 on, each step must be strictly larger, so no two
        // controller values may merge.
        if (v > 0) {
            EXPECT_GT(value, previous);
        }
        previous = value;
    }
}

TEST_F(Converter2Fixture, PitchBendIsMonotonicAndSymmetricAboutTheCentre)
{
    // Filled in bend order, so the index is the 14-bit bend value and 8192 is the centre.
    std::vector<std::uint32_t> values;
    for (int bend = 0; bend < 16384; ++bend) {
        const auto packets = run({{0xE0, std::uint8_t(bend & 0x7F), std::uint8_t(bend >> 7)}});
        ASSERT_EQ(packets.size(), 1u);
        values.push_back(dataWord(packets[0]));
        if (bend > 0) {
            // Equality is allowed because bends 0 and 1 may both give 0: 8191 steps below the
            // centre already reach the bottom of the range.
            ASSERT_GE(values[bend], values[bend - 1]) << "bend " << bend;
        }
    }
    // Bending up k steps moves as far as bending down k steps, so the full scale
    // 0 .. 0xFFFFFFFF spans -8191 .. +8191 and -8192 rests at 0.
    const double step = 4294967296.0 / 16382.0;
    // k stops at 8191 because bend 0 lies 8192 steps down and has no partner above the centre. It
    // is checked on its own after the loop.
    for (int k = 1; k < 8192; ++k) {
        const double up = double(values[8192 + k]) - 2147483648.0;
        const double down = 2147483648.0 - double(values[8192 - k]);
        ASSERT_NEAR(up, k * step, 1024.0) << "up " << k;
        ASSERT_NEAR(down, k * step, 1024.0) << "down " << k;
    }
    // The tolerance above would accept a near miss, so the two ends and the centre are compared
    // exactly.
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[8192], 0x80000000u);
    EXPECT_EQ(values[16383], 0xFFFFFFFFu);
}

TEST_F(Converter2Fixture, DataEntryFollowsTheSelectedParameter)
{
    struct Row
    {
        const char* name;
        std::vector<Bytes> in;
        std::vector<Bytes> expected;
    };
    // Controllers 101 and 100 select a registered parameter, 99 and 98 an assignable one, and 6
    // and 38 carry the high and low seven bits of its value. Selecting sends nothing; each data
    // entry sends a packet with the current 14-bit value shifted left by 18, so 127 in the high
    // part gives 16256 << 18 = 0xFE000000. In the last row the second channel's 3 joins its own
    // high part of 0, giving 0x000C0000, not the 5 entered on the first channel.
    const Row rows[] = {
        {"RPN 0 then data entry MSB 2",
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 2}},
         {packet(0x40, 0x20, 0, 0, 0x04000000)}},
        {"data entry LSB adds to the MSB; low bits copied down from 16 on",
         // 2 << 7 | 6 = 262: 262 << 18 = 0x04180000, (6 & 0x0E) << 5 = 0xC0
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 2}, {0xB0, 38, 6}},
         {packet(0x40, 0x20, 0, 0, 0x04000000), packet(0x40, 0x20, 0, 0, 0x041800C0)}},
        {"small values are not padded",
         {{0xB3, 101, 0}, {0xB3, 100, 1}, {0xB3, 38, 3}},
         {packet(0x40, 0x23, 0, 1, 0x000C0000)}},
        {"NRPN bank and index",
         {{0xB0, 99, 1}, {0xB0, 98, 5}, {0xB0, 6, 127}},
         {packet(0x40, 0x30, 1, 5, 0xFE000000)}},
        {"selecting an NRPN deselects the RPN",
         {{0xB0, 101, 0}, {0xB0, 100, 2}, {0xB0, 99, 3}, {0xB0, 98, 4}, {0xB0, 6, 1}},
         {packet(0x40, 0x30, 3, 4, 0x02000000)}},
        {"selecting an RPN deselects the NRPN",
         {{0xB0, 99, 3}, {0xB0, 98, 4}, {0xB0, 101, 0}, {0xB0, 100, 2}, {0xB0, 6, 1}},
         {packet(0x40, 0x20, 0, 2, 0x02000000)}},
        // Without a selection there is no parameter to address: dropped.
        {"data entry with nothing selected", {{0xB0, 6, 2}, {0xB0, 38, 1}}, {}},
        {"the null RPN 127/127 deselects",
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 101, 127}, {0xB0, 100, 127}, {0xB0, 6, 2}},
         {}},
        {"the null NRPN 127/127 deselects", {{0xB0, 99, 127}, {0xB0, 98, 127}, {0xB0, 6, 2}}, {}},
        {"a selection on another channel does not count",
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB1, 6, 2}},
         {}},
        {"data entry values are kept per channel",
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB1, 101, 0}, {0xB1, 100, 1}, {0xB0, 6, 5}, {0xB1, 38, 3}},
         {packet(0x40, 0x20, 0, 0, 0x0A000000), packet(0x40, 0x21, 0, 1, 0x000C0000)}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MidiCapture fresh;
        // Selection and data-entry value persist inside a converter, so the rows that expect no
        // packet would be wrong if an earlier row's selection were still active.
        MidiConverter2 c{[&fresh](kxmp::midi::message_view m, std::int32_t t) { fresh(m, t); }};
        for (const Bytes& m : r.in)
            feed(c, m);
        EXPECT_EQ(fresh.messages(), r.expected);
    }
}

// The second byte of each packet holds the position mark in its high nibble and the number of data
// bytes in its low nibble. Twelve bytes therefore give 0x16, a start with six, and 0x36, an end
// with six. F0 and F7 themselves are not sent.
TEST_F(Converter2Fixture, SysExIsSentInSixBytePackets)
{
    // The example message: F0, 12 data bytes, F7.
    Bytes example{0xF0};
    for (std::uint8_t i = 1; i <= 12; ++i)
        example.push_back(i);
    example.push_back(0xF7);
    EXPECT_EQ(run({example}),
              (std::vector<Bytes>{{0x30, 0x16, 1, 2, 3, 4, 5, 6}, {0x30, 0x36, 7, 8, 9, 10, 11, 12}}));

    // Every length around the packet boundaries, with and without the closing F7: the
    // data must come back whole, in order, with start/continue/end marks and zero padding.
    for (const bool isTerminated : {true, false}) {
        // The lengths sit on and beside multiples of six, where an extra empty packet or a wrong
        // end mark would appear. 40 gives seven packets and so several continuations in a row.
        for (std::size_t length : {1u, 2u, 5u, 6u, 7u, 11u, 12u, 13u, 18u, 19u, 40u}) {
            SCOPED_TRACE((isTerminated ? "with F7, " : "without F7, ") + std::to_string(length) + " bytes");
            Bytes data;
            // The mask keeps the bytes below 0x80, as a status byte would end the message early.
            // The odd factor 37 gives no repeats within 40 bytes, so lost or reordered data shows.
            for (std::size_t i = 0; i < length; ++i)
                data.push_back(std::uint8_t((i * 37 + 11) & 0x7F));
            Bytes message{0xF0};
            message.insert(message.end(), data.begin(), data.end());
            if (isTerminated)
                message.push_back(0xF7);
            // Cleared by hand because run() is bypassed here in order to pass a timestamp.
            out.clear();
            feed(converter, message, 77);

            const auto packets = out.messages();
            // Division rounded up: 6 bytes give 11 / 6 = 1 packet, 7 give 12 / 6 = 2.
            ASSERT_EQ(packets.size(), (length + 5) / 6);
            Bytes joined;
            for (std::size_t i = 0; i < packets.size(); ++i) {
                const Bytes& p = packets[i];
                ASSERT_EQ(p.size(), 8u);
                EXPECT_EQ(p[0], 0x30);
                const int mark = p[1] >> 4;
                // The marks are 0 for a message that fits one packet, 1 for the first, 2 for a
                // middle one and 3 for the last. The same marks are expected without F7, so the
                // end of the buffer also closes the message.
                const int expectedMark =
                    packets.size() == 1 ? 0 : i == 0 ? 1 : i + 1 == packets.size() ? 3 : 2;
                EXPECT_EQ(mark, expectedMark) << "packet " << i;
                const std::size_t count = p[1] & 0x0F;
                // Must hold before the copy below, which would run past the eight bytes with a
                // larger count.
                ASSERT_LE(count, 6u);
                joined.insert(joined.end(), p.begin() + 2, p.begin() + 2 + std::ptrdiff_t(count));
                for (std::size_t k = 2 + count; k < 8; ++k)
                    EXPECT_EQ(p[k], 0) << "padding in packet " << i;
            }
            EXPECT_EQ(joined, data);
            for (std::int32_t t : out.timestamps())
                EXPECT_EQ(t, 77);
        }
    }
}

TEST_F(Converter2Fixture, SysExEndsAtTheFirstStatusByte)
{
    struct Row
    {
        const char* name;
        Bytes in;
        std::vector<Bytes> expected;
    };
    // Whatever follows the ending status byte is dropped, not converted: the 0x90 inside the data
    // starts no note, and the second message in the shared buffer gives no packet. A message
    // without data gives none at all, not an empty one.
    const Row rows[] = {
        {"empty", {0xF0, 0xF7}, {}},
        {"F0 alone", {0xF0}, {}},
        {"a last data byte without F7 is kept", {0xF0, 0x01}, {{0x30, 0x01, 0x01, 0, 0, 0, 0, 0}}},
        {"a status byte inside ends the data",
         {0xF0, 0x01, 0x02, 0x90, 0x03, 0xF7},
         {{0x30, 0x02, 0x01, 0x02, 0, 0, 0, 0}}},
        {"two messages in one buffer give the first", {0xF0, 0x05, 0xF7, 0xF0, 0x06, 0xF7}, {{0x30, 0x01, 0x05, 0, 0, 0, 0, 0}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(run({r.in}), r.expected);
    }
}

TEST_F(Converter2Fixture, PacketsPassUnchangedAndOtherBytesProduceNothing)
{
    struct Row
    {
        const char* name;
        Bytes in;
        bool passes;
    };
    // Packet and MIDI 1.0 data are told apart by length and first byte: the rows that pass have at
    // least four bytes and start below 0x60. The content is not checked, so a type 4 packet of
    // only four bytes is forwarded as it is.
    const Row rows[] = {
        {"a 4-byte packet of type 4", {0x40, 0x90, 0x3C, 0x00}, true},
        {"a 64-bit channel voice packet", packet(0x40, 0x93, 60, 0, 0x12345678), true},
        {"a SysEx7 packet", {0x30, 0x03, 1, 2, 3, 0, 0, 0}, true},
        {"a 128-bit packet", Bytes(16, 0x50), true},
        {"utility packet", {0x00, 0x10, 0x00, 0x00}, true},
        {"running-status data", {0x3C, 0x40}, false},
        {"3 bytes below 0x80 are data, not a packet", {0x40, 0x10, 0x20}, false},
        {"4 bytes of 0x60 and above are not a packet", {0x60, 0x01, 0x02, 0x03}, false},
        {"MIDI time code quarter frame", {0xF1, 0x10}, false},
        {"song position", {0xF2, 0x00, 0x10}, false},
        {"end of exclusive alone", {0xF7}, false},
        {"timing clock", {0xF8}, false},
        {"active sensing", {0xFE}, false},
        {"reset", {0xFF}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto packets = run({r.in});
        if (r.passes) {
            ASSERT_EQ(packets.size(), 1u);
            // Compares with the input itself, so a packet must come through with the same bytes
            // and the same length.
            EXPECT_EQ(packets[0], r.in);
        } else {
            EXPECT_TRUE(packets.empty());
        }
    }
}

// Each status needs its data bytes; a message cut short is skipped, never read past.
TEST_F(Converter2Fixture, TruncatedMessagesProduceNothing)
{
    const Bytes rows[] = {
        {0x90}, {0x90, 60}, {0x80, 60}, {0xA0, 60}, {0xB0}, {0xB0, 7}, {0xC0}, {0xD0}, {0xE0}, {0xE0, 0x00},
    };
    // The rows share one converter, so none may leave anything behind. The check after the loop
    // expects 1 << 18 = 0x00040000, which holds only if the cut-off {0xB0, 6} left the high part
    // at 0.
    for (const Bytes& r : rows) {
        SCOPED_TRACE("status " + std::to_string(r[0]) + ", " + std::to_string(r.size()) + " bytes");
        EXPECT_TRUE(run({r}).empty());
    }
    // A truncated data entry must not change the channel's data-entry value either.
    EXPECT_EQ(run({{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6}, {0xB0, 38, 1}}),
              (std::vector<Bytes>{packet(0x40, 0x20, 0, 0, 0x00040000)}));

    out.clear();
    // A null pointer with a positive length, a zero length, a negative length and an empty view
    // must each be ignored; the length is signed, so a negative one can arrive.
    converter.processMidi(nullptr, 3, 0);
    const std::uint8_t noteOn[3] = {0x90, 60, 100};
    converter.processMidi(noteOn, 0, 0);
    converter.processMidi(noteOn, -5, 0);
    converter.processMidi(kxmp::midi::message_view(), 0);
    EXPECT_EQ(out.size(), 0u);
}

TEST_F(Converter2Fixture, RawPointerFormAndTimestamps)
{
    const std::uint8_t noteOn[3] = {0x90, 60, 127};
    converter.processMidi(noteOn, 3, -12);
    // The view takes its length from the array, so both forms describe the same three bytes and
    // must give equal packets.
    converter.processMidi(kxmp::midi::message_view(noteOn), 4096);
    EXPECT_EQ(out.messages(), (std::vector<Bytes>(2, packet(0x40, 0x90, 60, 0, 0xFFFF0000))));
    // Timestamps pass through unaltered, negative ones included, and in call order.
    EXPECT_EQ(out.timestamps(), (std::vector<std::int32_t>{-12, 4096}));
}

// There is nothing to compare: the test passes if both calls return without a crash or an
// exception.
TEST(MidiConverter2, WorksWithoutACallback)
{
    MidiConverter2 silent{nullptr};
    // Seven data bytes need two packets, so the missing callback is met more than once in a single
    // call. The note-on then covers the channel-message path.
    const std::uint8_t sysEx[9] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7};
    silent.processMidi(sysEx, 9, 0);
    const std::uint8_t noteOn[3] = {0x90, 60, 127};
    silent.processMidi(noteOn, 3, 0);
}

} // namespace
