// Host MIDI through the real audio master: packets given to MidiIn reach a module cabled to
// "VST Input"'s MIDI output, converted by the MPE converter, at the host block's start plus
// their offset. The bytes are the converter's golden sequences (mpe_converter_test.cpp),
// here seen at the far end of the engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/runtime3_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Channel-voice packet of group 0: status nibble, channel, bytes 2 and 3, data word.
Bytes cv(int status, int channel, int b2, int b3, uint32_t data)
{
    return {0x40, static_cast<uint8_t>(status << 4 | channel), static_cast<uint8_t>(b2), static_cast<uint8_t>(b3),
            static_cast<uint8_t>(data >> 24), static_cast<uint8_t>(data >> 16), static_cast<uint8_t>(data >> 8),
            static_cast<uint8_t>(data)};
}
Bytes noteOn(int channel, int note, uint16_t velocity) { return cv(0x9, channel, note, 0, uint32_t(velocity) << 16); }
Bytes noteOff(int channel, int note, uint16_t velocity = 0) { return cv(0x8, channel, note, 0, uint32_t(velocity) << 16); }
// Registered parameter 0/6 (MPE configuration), member count as data-entry MSB scaled to 32 bits.
Bytes mpeConfig(int channel, int members) { return cv(0x2, channel, 0, 6, (uint32_t(members) << 7) << 18); }
// What a note on a member channel becomes: bend centre, brightness 0, pressure 0, the
// pitch of the note, then the note on in its slot.
std::vector<Bytes> converted(int slot, int pitch, uint16_t velocity)
{
    return {{0x40, 0x60, static_cast<uint8_t>(slot), 0, 0x80, 0, 0, 0},
            {0x40, 0x00, static_cast<uint8_t>(slot), 74, 0, 0, 0, 0},
            {0x40, 0xA0, static_cast<uint8_t>(slot), 0, 0, 0, 0, 0},
            {0x40, 0x00, static_cast<uint8_t>(slot), 3, static_cast<uint8_t>(pitch), 0, 0, 0},
            {0x40, 0x90, static_cast<uint8_t>(slot), 0, static_cast<uint8_t>(velocity >> 8), static_cast<uint8_t>(velocity), 0, 0}};
}

struct Step {
    const char* what;
    int block;   // host block index
    int offset;  // within it
    Bytes in;
    std::vector<Bytes> out;  // what the recorder receives, all at the packet's time
};

struct Recorded {
    int64_t time;
    Bytes bytes;
    bool operator==(const Recorded&) const = default;
};

void PrintTo(const Recorded& r, std::ostream* os)
{
    *os << "@" << r.time << " {";
    for (uint8_t b : r.bytes)
        *os << " " << std::hex << int(b) << std::dec;
    *os << " }";
}

// Runs the patch for as many host blocks as the steps need, the steps' MIDI in their
// blocks, and compares what the recorder got with the steps' expectations.
void runSteps(const char* patch, int hostFrames, const std::vector<Step>& steps)
{
    runtime3::registerStandIns();
    runtime_fixture::StatePatchManagerScope managers;
    runtime_fixture::TestProcessor p(runtime_fixture::readData(patch));
    p.initialize(44100, hostFrames);
    ASSERT_TRUE(p.runtime.audioMaster()->hasGraph());
    runtime3::midiRecords().clear();

    std::vector<Recorded> expected;
    int blocks = 0;
    for (const Step& s : steps) {
        blocks = std::max(blocks, s.block + 1);
        for (const Bytes& b : s.out)
            expected.push_back({static_cast<int64_t>(s.block) * hostFrames + s.offset, b});
    }
    std::vector<float> silence(static_cast<size_t>(hostFrames)), outL(silence.size()), outR(silence.size());
    const float* ins[] = {silence.data(), silence.data()};
    float* outs[] = {outL.data(), outR.data()};
    for (int b = 0; b < blocks; ++b) {
        std::vector<runtime3::TimedMidi> midi;
        for (const Step& s : steps)
            if (s.block == b)
                midi.push_back({s.offset, s.in});
        ASSERT_TRUE(runtime3::processBlock(p, hostFrames, ins, outs, 2, midi));
    }
    std::vector<Recorded> got;
    for (const runtime3::MidiRecord& r : runtime3::midiRecords())
        got.push_back({r.time, r.bytes});
    EXPECT_EQ(got, expected);
}

// Without MPE mode the zones come from configuration messages on the master channel.
TEST(MasterMpe, ZonesFromConfigurationMessagesGiveTheGoldenPacketsAtTheirTimes)
{
    std::vector<Bytes> second = converted(61, 60, 0x1234);
    const std::vector<Step> steps = {
        {"no zone yet: passes unchanged", 0, 0, noteOn(1, 60, 0x8000), {noteOn(1, 60, 0x8000)}},
        {"and its note off", 0, 3, noteOff(1, 60), {noteOff(1, 60)}},
        {"lower zone of three members", 0, 40, mpeConfig(0, 3), {mpeConfig(0, 3)}},
        {"member note: per-note packets in slot 60", 1, 0, noteOn(1, 60, 0x8000), converted(60, 60, 0x8000)},
        {"same note on channel 2 takes slot 61", 1, 99, noteOn(2, 60, 0x1234), second},
        {"outside the zone, its number taken by a converted note: moved to slot 62", 2, 17, noteOn(4, 60, 0x8000),
         converted(62, 60, 0x8000)},
        {"note off in its slot, velocity kept", 2, 64, noteOff(2, 60, 0x4321), {{0x40, 0x80, 61, 0, 0x43, 0x21, 0, 0}}},
        {"member controller without per-note meaning", 3, 5, cv(0xB, 1, 1, 0, 0x10000000), {}},
        {"channel bend reaches the sounding slot", 3, 6, cv(0xE, 1, 0, 0, 0x12345678),
         {{0x40, 0x60, 60, 0, 0x12, 0x34, 0x56, 0x00}}},
        {"not a channel-voice packet", 3, 7, {0x30, 0x91, 60, 0, 0x80, 0, 0, 0}, {{0x30, 0x91, 60, 0, 0x80, 0, 0, 0}}},
        {"MIDI 1.0 packet", 3, 7, {0x20, 0x91, 60, 100}, {{0x20, 0x91, 60, 100}}},
        {"a shrunk zone ends the notes left outside", 3, 120, mpeConfig(0, 0),
         {{0x40, 0x80, 60, 0, 0, 0, 0, 0}, mpeConfig(0, 0)}},
    };
    runSteps("mpe_recorder.kx.xml", 128, steps);
}

// The patch switches MPE mode 2 on at build: a lower zone of fifteen members from the start.
TEST(MasterMpe, MpeModeFromThePatchMakesEveryOtherChannelAMember)
{
    const std::vector<Step> steps = {
        {"channel 15 is a member", 0, 9, noteOn(15, 60, 1), converted(60, 60, 1)},
        {"channel 1 too; slot 60 is taken", 1, 0, noteOn(1, 60, 0xFFFF), converted(61, 60, 0xFFFF)},
        {"the master channel's note 60 finds its number taken: slot 62", 1, 50, noteOn(0, 60, 7), converted(62, 60, 7)},
        {"its note 70 passes", 1, 51, noteOn(0, 70, 7), {noteOn(0, 70, 7)}},
        {"note off of channel 15", 2, 99, noteOff(15, 60, 0x0102), {{0x40, 0x80, 60, 0, 0x01, 0x02, 0, 0}}},
    };
    runSteps("mpe_recorder_mode2.kx.xml", 100, steps);
}

} // namespace
