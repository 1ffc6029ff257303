// The MPE converter against hand-written packet bytes: zones from configuration messages,
// per-note expression ahead of each converted note, slots, pass-through of everything that
// is not a member channel's channel-voice packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/FatMpeConverter.h"

using namespace kx::engine;

namespace {

using kx::engine::FatMpeConverter;
using Bytes = std::vector<std::uint8_t>;

struct Out {
    Bytes bytes;
    std::int32_t timestamp;
};

// Channel-voice packet of group 0: status nibble, channel, bytes 2 and 3, data word.
Bytes cv(int status, int channel, int b2, int b3, std::uint32_t data)
{
    return {0x40, static_cast<std::uint8_t>(status << 4 | channel), static_cast<std::uint8_t>(b2),
            static_cast<std::uint8_t>(b3), static_cast<std::uint8_t>(data >> 24), static_cast<std::uint8_t>(data >> 16),
            static_cast<std::uint8_t>(data >> 8), static_cast<std::uint8_t>(data)};
}
Bytes noteOn(int channel, int note, std::uint16_t velocity) { return cv(0x9, channel, note, 0, std::uint32_t(velocity) << 16); }
Bytes noteOff(int channel, int note, std::uint16_t velocity = 0) { return cv(0x8, channel, note, 0, std::uint32_t(velocity) << 16); }
// MPE configuration message: registered parameter 0/6 with the member count as data-entry
// MSB, as the MIDI 1.0 to 2.0 conversion scales a 14-bit value (MSB << 7) to 32 bits.
Bytes mpeConfig(int channel, int members)
{
    const std::uint32_t value14 = std::uint32_t(members) << 7;
    return cv(0x2, channel, 0, 6, value14 << 18);
}

class MpeConverterTest : public ::testing::Test {
protected:
    FatMpeConverter mpe{[this](kxmp::midi::message_view p, std::int32_t t) { out.push_back({Bytes(p.begin(), p.end()), t}); }};
    std::vector<Out> out;

    std::vector<Bytes> feed(const Bytes& packet, std::int32_t timestamp = 0)
    {
        out.clear();
        mpe.processMidi(kxmp::midi::message_view(packet.data(), packet.size()), timestamp);
        std::vector<Bytes> r;
        for (const Out& o : out)
            r.push_back(o.bytes);
        return r;
    }
};

TEST_F(MpeConverterTest, WithoutZonesEveryPacketPassesUnchanged)
{
    const Bytes packets[] = {noteOn(1, 60, 0x8000), noteOn(15, 1, 1), noteOff(3, 60), cv(0xB, 5, 74, 0, 0x12345678),
                             cv(0xE, 9, 0, 0, 0), cv(0xD, 2, 0, 0, 0xFFFFFFFF), cv(0xA, 1, 60, 0, 7)};
    for (const Bytes& p : packets) {
        EXPECT_EQ(feed(p, 17), std::vector<Bytes>{p});
        EXPECT_EQ(out[0].timestamp, 17);
    }
}

TEST_F(MpeConverterTest, ANoteOnAMemberChannelBecomesPerNoteExpressionOnChannelZero)
{
    const Bytes config = mpeConfig(0, 3);
    EXPECT_EQ(feed(config), std::vector<Bytes>{config});  // the master channel's packets pass
    EXPECT_EQ(mpe.lowerMaster(), 0);
    EXPECT_EQ(mpe.lowerMemberCount(), 3);

    // Slot 60 is free, so note 60 keeps its number; the channel's start values go first:
    // pitch bend centre (0x80000000), brightness 0, pressure 0, then the pitch 60 << 24.
    const std::vector<Bytes> golden = {
        {0x40, 0x60, 60, 0, 0x80, 0x00, 0x00, 0x00},
        {0x40, 0x00, 60, 74, 0x00, 0x00, 0x00, 0x00},
        {0x40, 0xA0, 60, 0, 0x00, 0x00, 0x00, 0x00},
        {0x40, 0x00, 60, 3, 60, 0x00, 0x00, 0x00},
        {0x40, 0x90, 60, 0, 0x80, 0x00, 0x00, 0x00},
    };
    EXPECT_EQ(feed(noteOn(1, 60, 0x8000), 5), golden);
    for (const Out& o : out)
        EXPECT_EQ(o.timestamp, 5);

    // The same note number on channel 2 finds slot 60 taken and moves on to 61.
    const std::vector<Bytes> second = {
        {0x40, 0x60, 61, 0, 0x80, 0x00, 0x00, 0x00},
        {0x40, 0x00, 61, 74, 0x00, 0x00, 0x00, 0x00},
        {0x40, 0xA0, 61, 0, 0x00, 0x00, 0x00, 0x00},
        {0x40, 0x00, 61, 3, 60, 0x00, 0x00, 0x00},
        {0x40, 0x90, 61, 0, 0x12, 0x34, 0x00, 0x00},
    };
    EXPECT_EQ(feed(noteOn(2, 60, 0x1234)), second);
    EXPECT_EQ(feed(noteOn(3, 64, 0x100)).size(), 5u);

    // Channel 4 lies outside the zone: its notes pass, unless a converted note holds the
    // number (then it is moved, with its pitch, to a number of its own).
    EXPECT_EQ(feed(noteOn(4, 70, 0x8000)), std::vector<Bytes>{noteOn(4, 70, 0x8000)});
    const std::vector<Bytes> moved = feed(noteOn(4, 60, 0x8000));
    ASSERT_EQ(moved.size(), 5u);
    EXPECT_NE(moved.back()[2], 60);

    EXPECT_EQ(feed(noteOff(2, 60, 0x4321)), (std::vector<Bytes>{{0x40, 0x80, 61, 0, 0x43, 0x21, 0, 0}}));
    EXPECT_EQ(mpe.slotOf(2, 60), -1);
    EXPECT_EQ(mpe.slotOf(1, 60), 60);
}

TEST_F(MpeConverterTest, ChannelExpressionReachesEverySoundingSlotOfItsChannel)
{
    feed(mpeConfig(0, 3));
    feed(noteOn(1, 60, 0x8000));
    feed(noteOn(1, 64, 0x8000));
    feed(noteOn(2, 67, 0x8000));

    // The top 24 bits are kept; the low byte comes out as the 32-bit scaling rule makes it
    // for a value with 24 significant bits: zero.
    EXPECT_EQ(feed(cv(0xE, 1, 0, 0, 0x12345678)),
              (std::vector<Bytes>{{0x40, 0x60, 60, 0, 0x12, 0x34, 0x56, 0x00}, {0x40, 0x60, 64, 0, 0x12, 0x34, 0x56, 0x00}}));
    EXPECT_EQ(feed(cv(0xD, 2, 0, 0, 0xFFFFFFFF)), (std::vector<Bytes>{{0x40, 0xA0, 67, 0, 0xFF, 0xFF, 0xFF, 0x00}}));
    EXPECT_EQ(feed(cv(0xB, 2, 74, 0, 0x40000000)), (std::vector<Bytes>{{0x40, 0x00, 67, 74, 0x40, 0x00, 0x00, 0x00}}));

    // A later note on channel 1 starts from the channel's stored bend.
    const auto next = feed(noteOn(1, 72, 0x8000));
    ASSERT_EQ(next.size(), 5u);
    EXPECT_EQ(next[0], (Bytes{0x40, 0x60, 72, 0, 0x12, 0x34, 0x56, 0x00}));
}

TEST_F(MpeConverterTest, MemberChannelPacketsWithoutPerNoteMeaningAreDropped)
{
    feed(mpeConfig(0, 3));
    const struct {
        const char* name;
        Bytes packet;
        bool passes;
    } rows[] = {
        {"controller 1 on a member", cv(0xB, 1, 1, 0, 0x10000000), false},
        {"controller 74 on the master", cv(0xB, 0, 74, 0, 0x10000000), true},
        {"poly pressure on a member", cv(0xA, 2, 60, 0, 5), false},
        {"program change on a member", cv(0xC, 3, 0, 0, 0x05000000), false},
        {"registered controller on a member", cv(0x2, 1, 0, 0, 5), false},
        {"note off never converted", noteOff(1, 50), false},
        {"pitch bend on channel 4", cv(0xE, 4, 0, 0, 0), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(feed(row.packet), row.passes ? std::vector<Bytes>{row.packet} : std::vector<Bytes>{});
    }
}

TEST_F(MpeConverterTest, ARepeatedNoteReusesItsSlotWithoutANewPitch)
{
    feed(mpeConfig(0, 3));
    feed(noteOn(1, 60, 0x8000));
    const auto again = feed(noteOn(1, 60, 0x9000));
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[0][1], 0x60);
    EXPECT_EQ(again[1][3], 74);
    EXPECT_EQ(again[2][1], 0xA0);
    EXPECT_EQ(again[3], (Bytes{0x40, 0x90, 60, 0, 0x90, 0x00, 0, 0}));
}

TEST_F(MpeConverterTest, VelocitiesPassBitForBit)
{
    feed(mpeConfig(0, 1));
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        for (const Bytes& packet : {noteOn(1, 60, static_cast<std::uint16_t>(v)), noteOff(1, 60, static_cast<std::uint16_t>(v))}) {
            out.clear();
            mpe.processMidi(kxmp::midi::message_view(packet.data(), packet.size()), 0);
            ASSERT_FALSE(out.empty());
            const Bytes& last = out.back().bytes;
            ASSERT_EQ(last[1] >> 4, packet[1] >> 4);
            ASSERT_EQ((last[4] << 8 | last[5]), static_cast<int>(v)) << "status " << (packet[1] >> 4);
        }
    }
}

TEST_F(MpeConverterTest, ZoneConfigurationsShareTheFifteenChannels)
{
    feed(mpeConfig(0, 10));
    EXPECT_EQ(mpe.lowerMemberCount(), 10);
    feed(mpeConfig(15, 12));
    EXPECT_EQ(mpe.upperMaster(), 15);
    EXPECT_EQ(mpe.upperMemberCount(), 12);
    EXPECT_EQ(mpe.lowerMemberCount(), 3);
    // Channel 3 is a lower member, 4 to 14 upper members, 15 the upper master.
    EXPECT_EQ(feed(noteOn(3, 40, 1)).size(), 5u);
    EXPECT_EQ(feed(noteOn(4, 40, 1)).size(), 5u);
    EXPECT_EQ(feed(noteOn(14, 41, 1)).size(), 5u);
    EXPECT_EQ(feed(noteOn(15, 50, 1)), std::vector<Bytes>{noteOn(15, 50, 1)});

    // A member count beyond fifteen is taken as fifteen: nothing is left for the other zone.
    feed(mpeConfig(0, 127));
    EXPECT_EQ(mpe.lowerMemberCount(), 15);
    EXPECT_EQ(mpe.upperMemberCount(), 0);

    // Zero members switches the zone off.
    feed(mpeConfig(0, 0));
    EXPECT_EQ(mpe.lowerMaster(), FatMpeConverter::kNoZone);
    EXPECT_EQ(feed(noteOn(1, 60, 1)), std::vector<Bytes>{noteOn(1, 60, 1)});
}

TEST_F(MpeConverterTest, NotesLeftOutsideAShrunkZoneAreEnded)
{
    feed(mpeConfig(0, 3));
    feed(noteOn(1, 60, 0x8000));
    feed(noteOn(3, 62, 0x8000));
    const Bytes shrink = mpeConfig(0, 1);
    // The note of channel 3 ends before the configuration passes on; channel 1 keeps its note.
    EXPECT_EQ(feed(shrink, 9), (std::vector<Bytes>{{0x40, 0x80, 62, 0, 0, 0, 0, 0}, shrink}));
    EXPECT_EQ(mpe.slotOf(1, 60), 60);
    EXPECT_EQ(mpe.slotOf(3, 62), -1);

    mpe.setMpeMode(1);
    EXPECT_EQ(mpe.lowerMaster(), FatMpeConverter::kNoZone);
    EXPECT_EQ(mpe.slotOf(1, 60), -1);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().bytes, (Bytes{0x40, 0x80, 60, 0, 0, 0, 0, 0}));
}

TEST_F(MpeConverterTest, MpeModeTwoMakesALowerZoneOfFifteenMembers)
{
    mpe.setMpeMode(2);
    EXPECT_EQ(mpe.lowerMaster(), 0);
    EXPECT_EQ(mpe.lowerMemberCount(), 15);
    EXPECT_EQ(mpe.upperMaster(), FatMpeConverter::kNoZone);
    EXPECT_EQ(feed(noteOn(15, 60, 1)).size(), 5u);
    mpe.setMpeMode(7);  // other values change nothing
    EXPECT_EQ(mpe.lowerMemberCount(), 15);
}

TEST_F(MpeConverterTest, WhenEverySlotSoundsTheTakenSlotIsEndedFirst)
{
    mpe.setMpeMode(2);
    // 15 channels x 9 notes = 135 notes for 128 slots.
    int converted = 0;
    std::vector<Bytes> last;
    for (int channel = 1; channel <= 15 && converted < 129; ++channel)
        for (int note = 0; note < 9 && converted < 129; ++note, ++converted)
            last = feed(noteOn(channel, 30 + note, 0x8000));
    // The 129th note finds no free slot: the slot at the rotating position sounds a note-off
    // before it carries the new note.
    ASSERT_GE(last.size(), 5u);
    EXPECT_EQ(last.front()[1], 0x80);
    EXPECT_EQ(last.back()[1], 0x90);
    EXPECT_EQ(last.front()[2], last.back()[2]);
}

TEST_F(MpeConverterTest, OnlyWholeGroupZeroChannelVoicePacketsAreConverted)
{
    feed(mpeConfig(0, 15));
    const struct {
        const char* name;
        Bytes packet;
    } rows[] = {
        {"SysEx7 data packet shaped like a note on", {0x30, 0x91, 60, 0, 0x80, 0, 0, 0}},
        {"MIDI 1.0 channel voice packet", {0x20, 0x91, 60, 100}},
        {"group 1 channel voice packet", {0x41, 0x91, 60, 0, 0x80, 0, 0, 0}},
        {"channel voice packet cut short", {0x40, 0x91, 60, 0}},
        {"one byte", {0x40}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(feed(row.packet), std::vector<Bytes>{row.packet});
    }
    out.clear();
    mpe.processMidi({}, 3);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].bytes.empty());
}

} // namespace

// With zones set, a note that passes unchanged and a converted note never share a number:
// a converted note avoids the numbers passing notes sound on, and a passing note whose
// number a converted note holds is converted too (its pitch announced), note-off included.
TEST_F(MpeConverterTest, PassingAndConvertedNotesNeverShareANumber)
{
    mpe.setMpeMode(2);
    // The master channel's note 60 passes; a member's note 60 then takes another number.
    EXPECT_EQ(feed(noteOn(0, 60, 0x8000)), std::vector<Bytes>{noteOn(0, 60, 0x8000)});
    const std::vector<Bytes> member = feed(noteOn(1, 60, 0x8000));
    ASSERT_EQ(member.size(), 5u);
    EXPECT_NE(member.back()[2], 60);
    EXPECT_EQ(member[3], cv(0x0, 0, member.back()[2], 3, 60u << 24));  // its pitch is 60

    // A member's note 64 holds number 64; the master's note 64 is moved off it.
    feed(noteOn(2, 64, 0x8000));
    EXPECT_EQ(mpe.slotOf(2, 64), 64);
    const std::vector<Bytes> moved = feed(noteOn(0, 64, 0x8000));
    ASSERT_EQ(moved.size(), 5u);
    const int number = moved.back()[2];
    EXPECT_NE(number, 64);
    EXPECT_EQ(moved[3], cv(0x0, 0, number, 3, 64u << 24));
    // Its note-off follows it; the passing note 60's note-off passes as it came.
    EXPECT_EQ(feed(noteOff(0, 64)), std::vector<Bytes>{noteOff(0, number)});
    EXPECT_EQ(feed(noteOff(0, 60)), std::vector<Bytes>{noteOff(0, 60)});
    // A zone change does not end a moved note that is still held.
    feed(noteOn(0, 64, 0x8000));
    const int again = mpe.slotOf(0, 64);
    ASSERT_GE(again, 0);
    feed(mpeConfig(0, 5));
    EXPECT_EQ(mpe.slotOf(0, 64), again);
}
