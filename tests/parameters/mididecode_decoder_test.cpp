// MIDI bytes in, automation events (id, value, flags) out: the patch manager's decoder.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parameters/VoiceControlState.h"
#include "support/patchmgr_fixture.h"

using namespace kx::parameters;

using namespace patchmgr;

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds MIDI 1.0 messages, SysEx and MIDI 2.0 packets to the patch manager's OnMidi and compares
// the automation events it delivers, in order, with expected ids, values and flags. An id carries
// its kind in the top byte and a controller number or key below it. A VoiceControlState goes along
// with each call and keeps the tuning of every key, so the outcome can depend on earlier messages.
// Tests therefore build a new rig for each case, or clear the delivered list between steps.
// Further tests cover voice calls, the mode parameter, random input and the readsMidi filter.
struct Expect {
    int32_t id;
    double value;
    bool flag = true;
    bool flag2 = true;
};

// state is built from the container id and the manager inside rig, so rig must stay declared
// before it. With polyphonic false the container has no voices, and the tests expect notes,
// pressure and tuning to be ignored.
struct Rig2 {
    explicit Rig2(bool polyphonic = true) : rig("", {}, 7, polyphonic), state(rig.container.id(), rig.manager.get()) {}
    void send(const Bytes& bytes, bool midiCvMode = false)
    {
        rig.manager->OnMidi(&state, 100, bytes.data(), static_cast<int32_t>(bytes.size()), midiCvMode);
    }
    // The list grows over all messages sent to this rig; a test that wants the events of one
    // message clears it first.
    const std::vector<Delivered>& out() const { return rig.manager->delivered; }
    Rig rig;
    VoiceControlState state;
};

void expectDelivered(const std::vector<Delivered>& got, const std::vector<Expect>& want)
{
    // Stops this helper before the loop could index past the shorter list. It returns only from
    // here, so the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, want[i].id) << std::hex << got[i].id;
        EXPECT_NEAR(got[i].value, want[i].value, 1e-6);
        EXPECT_EQ(got[i].flag, want[i].flag);
        EXPECT_EQ(got[i].flag2, want[i].flag2);
    }
}

// A packet of the internal wrapper: 20 bytes, status at 8, index at 10, value word at 12.
Bytes wrapped(uint8_t status, uint8_t index, uint32_t hi, uint32_t lo)
{
    Bytes b(20, 0);
    b[0] = 0xF0;
    b[1] = 0x7F;
    b[3] = 0x70;
    b[8] = status;
    b[10] = index;
    // The upper 12 bits hold the velocity of a note or the number of a controller, the lower 20
    // the controller's value. Number 1 with 2048 and key 60 is expected as id 0x1F01003C and value
    // 2048 / 4095. Number 0x100, moved to the same place in an id, would reach the kind byte, and
    // its row expects no event.
    const uint32_t word = hi << 20 | lo;
    // Least significant byte first: a velocity of 4095 gives the word 0xFFF00000, stored as 00 00
    // F0 FF.
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(12 + i)] = static_cast<uint8_t>(word >> (8 * i));
    b[19] = 0xF7;
    return b;
}

// Builds an 8-byte MIDI 2.0 channel voice packet for group 0. The data word goes out most
// significant byte first, the reverse of the order in wrapped(). For notes its upper 16 bits are
// the velocity and its lower 16 the attribute data.
Bytes ump(uint8_t opcodeChannel, uint8_t index, uint8_t attribute, uint32_t word)
{
    return {0x40, opcodeChannel, index, attribute, static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
            static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

// Kinds of the per-key ids; the key is OR-ed into the low bits, so the gate of key 60 is
// 0x1400003C.
constexpr int32_t kGate = 0x14000000, kVelOn = 0x15000000, kVelOff = 0x16000000, kTouch = 0x17000000;

// The messages go to one rig in order, and expected lists the events of all of them together. An
// empty list means that nothing may be delivered.
struct Row {
    const char* name;
    std::vector<Bytes> messages;
    std::vector<Expect> expected;
    bool polyphonic = true;
    bool midiCvMode = false;
};

} // namespace

TEST(MidiDecoder, MessagesBecomeAutomationEvents)
{
    // The 32-bit packet values are expected as their upper 24 bits over 16777215: 0x80000000
    // becomes 8388608, 0xFFFFFFFF becomes exactly 1.
    const double v24full = 16777215.0 / 16777215.0;
    // Seven-bit data is widened to 14 bits. Velocity 127 alone is 127 x 128 = 16256 of 16383; CC
    // 88 with 127 adds the low bits and gives 1.0. Plain controllers divide by 16256 instead, so
    // 127 reaches 1.0 and 64 gives 8192 / 16256. Data entry 2 then 64 gives 256, then 256 + 64 =
    // 320. NRPN 1 and 2 select 1 x 128 + 2 = 130, the 0x82 in the id. RPN 0 and the hold pedal are
    // expected twice.
    const std::vector<Row> rows = {
        {"note on 60 vel 127 without CC 88", {{0x90, 60, 127}}, {{kVelOn | 60, 16256.0 / 16383}, {kTouch | 60, 0}, {kGate | 60, 1}}},
        {"CC 88 fills the low velocity bits", {{0xB0, 88, 127}, {0x90, 60, 127}},
         {{0x02000058, 1.0}, {kVelOn | 60, 1.0}, {kTouch | 60, 0}, {kGate | 60, 1}}},
        {"note on velocity 0 is a note off", {{0x91, 60, 0}}, {{kGate | 60, 0}, {kVelOff | 60, 0}}},
        {"note off", {{0x80, 61, 64}}, {{kGate | 61, 0}, {kVelOff | 61, 64.0 / 127}}},
        {"poly pressure", {{0xA0, 60, 100}}, {{kTouch | 60, 100.0 / 127}}},
        {"channel pressure", {{0xD3, 64}}, {{0x07000000, 64.0 / 127}}},
        {"bend 0x0000", {{0xE0, 0x00, 0x00}}, {{0x06000000, 0.0}}},
        {"bend 0x2000", {{0xE0, 0x00, 0x40}}, {{0x06000000, 0.5}}},
        {"bend 0x3FFF", {{0xE0, 0x7F, 0x7F}}, {{0x06000000, 1.0}}},
        {"bend in a container without voices", {{0xE0, 0x00, 0x40}}, {{0x06000000, 0.5, false, true}}, false},
        {"bend in MIDI-CV mode", {{0xE0, 0x00, 0x40}}, {{0x06000000, 0.5, true, false}}, false, true},
        {"CC 7 full", {{0xB0, 7, 127}}, {{0x02000007, 1.0}}},
        {"CC 7 half, as 14 bits over 16256", {{0xB0, 7, 64}}, {{0x02000007, 8192.0 / 16256}}},
        {"hold pedal", {{0xB0, 64, 127}}, {{0x02000040, 1.0}, {0x02000040, 1.0}}},
        {"hold pedal without voices", {{0xB0, 64, 0}}, {{0x02000040, 0.0}, {0x02000040, 0.0, false, true}}, false},
        {"hold pedal in MIDI-CV mode", {{0xB0, 69, 127}}, {{0x02000045, 1.0, true, false}}, false, true},
        {"CC in MIDI-CV mode is not automation", {{0xB0, 7, 127}}, {}, false, true},
        {"RPN 0 data entry MSB then LSB", {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 2}, {0xB0, 38, 64}},
         {{0x03000000, 256.0 / 16383}, {0x03000000, 256.0 / 16383}, {0x03000000, 320.0 / 16383}, {0x03000000, 320.0 / 16383}}},
        {"RPN 2 is delivered once", {{0xB0, 101, 0}, {0xB0, 100, 2}, {0xB0, 6, 1}}, {{0x03000002, 128.0 / 16383}}},
        {"NRPN replaces the RPN selection", {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 99, 1}, {0xB0, 98, 2}, {0xB0, 6, 10}},
         {{0x04000082, 1280.0 / 16383}}},
        {"NRPN and RPN data entry keep separate values",
         {{0xB0, 99, 0}, {0xB0, 98, 0}, {0xB0, 6, 3}, {0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 38, 1}},
         {{0x04000000, 384.0 / 16383}, {0x03000000, 1.0 / 16383}, {0x03000000, 1.0 / 16383}}},
        {"data entry with nothing selected", {{0xB0, 6, 5}}, {{0x02000006, 640.0 / 16383}}},
        {"program change and clock are ignored", {{0xC0, 5}, {0xF8}, {0xFE}}, {}},
        {"short channel messages are ignored", {{0x90, 60}, {0xB0}, {0xE0, 1}, {0xD0}}, {}},
        {"a data byte where the status belongs", {{0x3C, 0x40, 0x40}}, {}},
        {"notes need voices", {{0x90, 60, 100}, {0x80, 60, 0}, {0xA0, 60, 5}, {0xD0, 5}}, {}, false},
        {"wrapped note on", {wrapped(0x90, 60, 4095, 0)}, {{kVelOn | 60, 1.0}, {kTouch | 60, 0}, {kGate | 60, 1}}},
        {"wrapped note off", {wrapped(0x80, 60, 2048, 0)}, {{kGate | 60, 0}, {kVelOff | 60, 2048.0 / 4095}}},
        {"wrapped controller without a key", {wrapped(0xB0, 0xFF, 7, 4095)}, {{0x02000007, 1.0}}, false},
        {"wrapped per-key controller", {wrapped(0xB0, 60, 1, 2048)}, {{0x1F01003C, 2048.0 / 4095}}},
        {"wrapped key above 127 is refused", {wrapped(0x90, 200, 4095, 0), wrapped(0xB0, 128, 1, 5)}, {}},
        {"wrapped controller that would change the kind", {wrapped(0xB0, 60, 0x100, 5)}, {}},
        {"wrapper of the wrong length is an ordinary SysEx", {Bytes{0xF0, 0x7F, 0x00, 0x70, 0x00, 0xF7}}, {}},
        {"maker 0x41", {Bytes{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x64, 0x0D, 0xF7}}, {{0x05000000, 100.0 / 127}}, false},
        {"key-based brightness", {Bytes{0xF0, 0x7F, 0x7F, 0x0A, 0x01, 0x00, 60, 74, 127, 0xF7}}, {{0x1F05003C, 1.0}}},
        {"key-based portamento", {Bytes{0xF0, 0x7F, 0x7F, 0x0A, 0x01, 0x00, 61, 65, 0, 0xF7}}, {{0x1A14003D, 0.0}}},
        {"key-based with key above 127", {Bytes{0xF0, 0x7F, 0x7F, 0x0A, 0x01, 0x00, 0x80, 74, 127, 0xF7}}, {}},
        {"key-based cut short", {Bytes{0xF0, 0x7F, 0x7F, 0x0A, 0x01, 0x00, 60, 74}}, {}},
        {"UMP note on", {ump(0x90, 60, 0, 0xFFFF0000)}, {{kVelOn | 60, 1.0}, {kTouch | 60, 0}, {kGate | 60, 1}}},
        {"UMP note on velocity 0 still starts a note", {ump(0x90, 60, 0, 0)}, {{kVelOn | 60, 0}, {kTouch | 60, 0}, {kGate | 60, 1}}},
        {"UMP note off", {ump(0x80, 60, 0, 0x80000000)}, {{kGate | 60, 0}, {kVelOff | 60, 32768.0 / 65535}}},
        {"UMP control change", {ump(0xB0, 7, 0, 0xFFFFFFFF)}, {{0x02000007, v24full}}},
        {"UMP pitch bend", {ump(0xE0, 0, 0, 0x80000000)}, {{0x06000000, 8388608.0 / 16777215}}},
        {"UMP registered controller 0/0", {ump(0x20, 0, 0, 0x04000000)}, {{0x03000000, 256.0 / 16383}}},
        {"UMP registered controller 0/1 is not bend range", {ump(0x20, 0, 1, 0x04000000)}, {}},
        {"UMP channel pressure", {ump(0xD0, 0, 0, 0xFFFFFFFF)}, {{0x07000000, 1.0}}},
        {"UMP channel pressure in MIDI-CV mode", {ump(0xD0, 0, 0, 0xFFFFFFFF)}, {{0x07000000, 1.0, true, false}}, false, true},
        {"UMP poly pressure", {ump(0xA0, 60, 0, 0x80000000)}, {{kTouch | 60, 8388608.0 / 16777215}}},
        {"UMP per-note pitch bend", {ump(0x60, 60, 0, 0xFFFFFFFF)}, {{0x1F02003C, 1.0}}},
        {"UMP per-note controllers", {ump(0x00, 60, 74, 0xFFFFFFFF), ump(0x00, 60, 10, 0), ump(0x00, 60, 1, 0)},
         {{0x1F05003C, 1.0}, {0x1F01003C, 0.0}, {0x1F00003C, 0.0}}},
        {"UMP note above 127 is refused", {ump(0x90, 200, 0, 0xFFFF0000), ump(0x00, 128, 74, 0)}, {}},
        {"UMP cut short or of another type", {Bytes{0x40, 0x90, 60, 0, 0xFF, 0xFF}, Bytes{0x20, 0x90, 60, 100, 0, 0, 0, 0}}, {}},
        {"UMP notes need voices", {ump(0x90, 60, 0, 0xFFFF0000)}, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // CC 88 and the RPN or NRPN selection affect later messages, so a shared rig would let one
        // row change the next.
        Rig2 r(row.polyphonic);
        for (const Bytes& m : row.messages) r.send(m, row.midiCvMode);
        expectDelivered(r.out(), row.expected);
    }
}

TEST(MidiDecoder, ChannelModeMessagesReachEveryKeyOrController)
{
    {
        SCOPED_TRACE("all sound off: gate 0 and a kill for every key");
        Rig2 r;
        r.send({0xB0, 120, 0});
        // The controller's own event comes first, so the gate of key k is at index 1 + k.
        ASSERT_EQ(r.out().size(), 1u + 128u);
        EXPECT_EQ(r.out()[0].id, 0x02000078);
        EXPECT_EQ(r.out()[128].id, kGate | 127);
        ASSERT_EQ(r.rig.engine->voiceCalls.size(), 128u);
        EXPECT_EQ(r.rig.engine->voiceCalls[127].what, "kill");
        EXPECT_EQ(r.rig.engine->voiceCalls[127].key, 127);
    }
    {
        SCOPED_TRACE("reset controllers, MIDI 1.0: 0-119 including CC 7");
        Rig2 r;
        r.send({0xB0, 88, 100});
        r.send({0xB0, 121, 0});
        r.send({0x90, 60, 127});
        // One event for CC 88, one for CC 121, 120 resets and three for the note. Controller n is
        // therefore at 2 + n, and the note's velocity at 122. Had CC 88 survived the reset, that
        // velocity would be 16256 + 100 = 16356 over 16383.
        ASSERT_EQ(r.out().size(), 1u + 1u + 120u + 3u);
        EXPECT_EQ(r.out()[2].id, 0x02000000);
        EXPECT_EQ(r.out()[2 + 7].id, 0x02000007);
        EXPECT_FLOAT_EQ(r.out()[2 + 119].value, 0.0f);
        // The pending low velocity bits were cleared.
        EXPECT_NEAR(r.out()[122].value, 16256.0 / 16383, 1e-6);
    }
    {
        SCOPED_TRACE("reset controllers, MIDI 2.0: keeps 0, 7, 10, 32, 70-79, 91-95; resets pressure and bend");
        Rig2 r;
        r.send(ump(0xB0, 121, 0, 0));
        std::vector<int32_t> ids;
        for (const Delivered& d : r.out()) ids.push_back(d.id);
        // Of the controllers 0 to 119, 4 single ones, 10 from 70 to 79 and 5 from 91 to 95 are
        // kept, which leaves 101 resets. CC 121 itself comes before them, pressure and bend after
        // them, with bend going to its centre of 0.5.
        ASSERT_EQ(ids.size(), 1u + 101u + 2u);
        for (int kept : {0, 7, 10, 32, 70, 79, 91, 95})
            EXPECT_EQ(std::count(ids.begin() + 1, ids.end(), 0x02000000 | kept), 0) << kept;
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x02000001), 1);
        EXPECT_EQ(ids[ids.size() - 2], 0x07000000);
        EXPECT_EQ(ids.back(), 0x06000000);
        EXPECT_FLOAT_EQ(r.out().back().value, 0.5f);
    }
    {
        SCOPED_TRACE("all notes off: velocity-off 64/127 then gate 0 for every key");
        Rig2 r;
        r.send({0xB0, 123, 0});
        // Two events for each key follow the controller: velocity-off at 1 + 2k, gate at 2 + 2k. A
        // single note off delivers the same pair the other way round, gate first.
        ASSERT_EQ(r.out().size(), 1u + 256u);
        EXPECT_EQ(r.out()[1].id, kVelOff | 0);
        EXPECT_NEAR(r.out()[1].value, 0.503937, 1e-6);
        EXPECT_EQ(r.out()[2].id, kGate | 0);
    }
}

TEST(MidiDecoder, HoldPedalFollowsControllersWhenVoicesAreDriven)
{
    Rig2 r;
    r.send({0xB0, 64, 100});
    r.send({0xB0, 64, 63});
    r.send(ump(0xB0, 64, 0, 0x80000000));
    r.send(ump(0xB0, 69, 0, 0x7FFFFFFF));
    // The pedal is down from the middle of the range: 63 of 127 and 0x7FFFFFFF count as up,
    // 0x80000000 as down. CC 69 acts on the same pedal as CC 64. The container without voices
    // below must not call the engine at all.
    EXPECT_EQ(r.rig.engine->holdPedal, (std::vector<bool>{true, false, true, false}));
    Rig2 mono(false);
    mono.send({0xB0, 64, 127});
    EXPECT_TRUE(mono.rig.engine->holdPedal.empty());
}

// Controllers 126 and 127 rewrite the mode word held by a parameter. Poly on keeps the low bits: 4
// becomes 0x804, and 0x1803 becomes 0x803. Mono on turns 0 into 0x1800 but leaves 4 alone. Only
// messages on the first channel count, in both MIDI forms.
TEST(MidiDecoder, MonoModeMessagesSwitchTheVoiceAllocationMode)
{
    struct Case {
        const char* name;
        int32_t mode;
        Bytes message;
        int32_t expected;
    };
    const Case cases[] = {
        {"mono on, legacy poly word", 0, {0xB0, 126, 0}, 0x1800},
        {"mono on, legacy mono word stays", 4, {0xB0, 126, 0}, 4},
        {"poly on, legacy mono word", 4, {0xB0, 127, 0}, 0x804},
        {"poly on, explicit mono word", 0x1800 | 3, {0xB0, 127, 0}, 0x800 | 3},
        {"mono on channel 2 changes nothing", 0, {0xB1, 126, 0}, 0},
        {"UMP mono on channel 0", 0, ump(0xB0, 126, 0, 0), 0x1800},
        {"UMP mono on channel 3 changes nothing", 0, ump(0xB3, 126, 0, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is written both as the current value and as the patch value, so the parameter
        // starts from it whichever of the two is read.
        Rig r("<Parameter DataType=\"24\" Handle=\"1\" HostControl=\"14\" RangeMaximum=\"100000\" val=\"" + std::to_string(c.mode) +
              "\"><patch-list><s>" + std::to_string(c.mode) + "</s></patch-list></Parameter>");
        VoiceControlState state(r.container.id(), r.manager.get());
        r.manager->OnMidi(&state, 0, c.message.data(), static_cast<int32_t>(c.message.size()), false);
        EXPECT_EQ(intOf(r.param(1), 0), c.expected);
    }
}

TEST(MidiDecoder, MidiCvVoiceControlLeavesNotesToTheRedirect)
{
    Rig2 r;
    // From here on, calls with midiCvMode false must drop notes in both MIDI forms but still
    // deliver controllers. Calls with midiCvMode true must still play notes; otherwise a note
    // would be started by both routes or by neither.
    r.rig.manager->setMidiCvVoiceControl();
    r.send({0x90, 60, 100});
    r.send(ump(0x90, 60, 0, 0xFFFF0000));
    EXPECT_TRUE(r.out().empty());
    r.send({0xB0, 7, 127});
    expectDelivered(r.out(), {{0x02000007, 1.0}});
    // The redirect itself still drives notes.
    r.rig.manager->delivered.clear();
    r.send({0x90, 60, 127}, true);
    EXPECT_EQ(r.out().size(), 3u);
}

TEST(MidiTuning, TuningMessagesBecomePerKeyPitch)
{
    // Key 60 retuned to 62 semitones: pitch 0.1 x (62 / 12 - 0.75).
    const double pitch62 = 0.1 * (62.0 / 12.0 - 0.75);
    {
        SCOPED_TRACE("single-note change");
        Rig2 r;
        // After the count of 1 comes one entry of four bytes: key 60, semitone 62 and two 7-bit
        // halves of the fraction. The expected pitch is 0.1 x (5.1667 - 0.75), about 0.4417.
        r.send({0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 60, 62, 0x00, 0x00, 0xF7});
        expectDelivered(r.out(), {{0x1300003C, pitch62}});
        // Tuning is stored in steps of 1/16384 semitone, which is exactly the 14 bits of fraction
        // the message carries.
        EXPECT_EQ(r.state.keyTuning(60), 62 * 16384);
        r.rig.manager->delivered.clear();
        r.send({0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 60, 62, 0x00, 0x00, 0xF7});
        EXPECT_TRUE(r.out().empty()) << "an unchanged value is not sent again";
    }
    {
        SCOPED_TRACE("a count beyond the message reads only the entries present");
        Rig2 r;
        // The count claims 100 entries but only one stands before the closing F7, so reading must
        // be bounded by the message's length and not by the count.
        r.send({0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 100, 60, 62, 0x00, 0x00, 0xF7});
        expectDelivered(r.out(), {{0x1300003C, pitch62}});
    }
    {
        SCOPED_TRACE("bank form stores without sending; 7F 7F 7F and keys above 127 change nothing");
        Rig2 r;
        // Three entries: key 61 gets semitone 10, key 62 gets 7F 7F 7F and keeps its 62, and 0x90
        // is no valid key. The change to key 61 shows only in the stored tuning, not as an event.
        r.send({0xF0, 0x7F, 0x7F, 0x08, 0x07, 0x00, 0x00, 0x03, 61, 10, 0, 0, 62, 0x7F, 0x7F, 0x7F, 0x90, 1, 2, 3, 0xF7});
        EXPECT_TRUE(r.out().empty());
        EXPECT_EQ(r.state.keyTuning(61), 10 * 16384);
        EXPECT_EQ(r.state.keyTuning(62), 62 * 16384);
    }
    {
        SCOPED_TRACE("bulk dump: only key 69 differs; a cut-short dump is ignored");
        // A 22-byte header, three bytes for each of the 128 keys and two closing bytes, 408 in
        // all. The 0x7F fill makes every entry mean "no change" until key 69 is written at 22 +
        // 207 = 229.
        Bytes dump(22 + 128 * 3 + 2, 0x7F);
        dump[0] = 0xF0;
        dump[1] = 0x7E;
        dump[3] = 0x08;
        dump[4] = 0x01;
        dump[22 + 69 * 3] = 70; // key 69 sounds as 70
        dump[22 + 69 * 3 + 1] = 0;
        dump[22 + 69 * 3 + 2] = 0;
        Rig2 r;
        // The first 300 bytes already contain the entry of key 69 at 229 to 231. No event may come
        // out, so the length has to be checked before any entry is applied.
        Bytes cut(dump.begin(), dump.begin() + 300);
        r.send(cut);
        EXPECT_TRUE(r.out().empty());
        r.send(dump);
        expectDelivered(r.out(), {{0x13000045, 0.1 * (70.0 / 12.0 - 0.75)}});
    }
    {
        SCOPED_TRACE("tuning needs voices");
        Rig2 r(false);
        r.send({0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 60, 62, 0x00, 0x00, 0xF7});
        EXPECT_TRUE(r.out().empty());
        // Untuned keys hold their own number, so 60 x 16384 shows that the ignored message did not
        // reach the stored tuning either.
        EXPECT_EQ(r.state.keyTuning(60), 60 * 16384);
    }
    {
        SCOPED_TRACE("UMP per-note pitch: semitones x 2^24");
        Rig2 r;
        // The packet has 24 bits of fraction, the stored tuning 14: 60.25 is sent as 60.25 x 2^24
        // and kept as 60.25 x 16384 = 987136.
        r.send(ump(0x00, 60, 3, static_cast<uint32_t>(60.25 * 16777216.0)));
        expectDelivered(r.out(), {{0x1300003C, 0.1 * (60.25 / 12.0 - 0.75)}});
        EXPECT_EQ(r.state.keyTuning(60), static_cast<int32_t>(60.25 * 16384));
    }
    {
        SCOPED_TRACE("UMP note on with a pitch 7.9 attribute retunes, then plays");
        Rig2 r;
        // The attribute has 7 bits of semitone and 9 of fraction: 61 x 512 + 256 is 61.5. The
        // pitch event must come before the gate, so that the note starts at its new pitch.
        r.send(ump(0x90, 60, 3, 0xFFFF0000u | (61u * 512u + 256u)));
        expectDelivered(r.out(), {{0x1300003C, 0.1 * (61.5 / 12.0 - 0.75)}, {kVelOn | 60, 1.0}, {kTouch | 60, 0}, {kGate | 60, 1}});
    }
}

TEST(MidiTuning, KeySixtyNineUntunedIsHalfScale)
{
    // For key 69 the formula gives 0.1 x (69 / 12 - 0.75) = 0.1 x 5 = 0.5. Key 0 gives -0.075, so
    // this value, unlike the others, can be negative.
    EXPECT_FLOAT_EQ(VoiceControlState::normalisedPitch(69 * 16384), 0.5f);
    EXPECT_NEAR(VoiceControlState::normalisedPitch(0), -0.075, 1e-7);
}

// Random and half-formed messages of every family: nothing is read past the message (the
// sanitizers watch), keys stay below 128 and values within their ranges.
TEST(MidiDecoderFuzz, RandomMessagesStayInBounds)
{
    // The fixed seed repeats the same messages on every run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    Rig2 r;
    // Mapped parameters make the decoder store values as well as deliver events. 33554439 is
    // 0x02000007, controller 7, and 335544320 is 0x14000000, the gate kind.
    addParameters(*r.rig.manager,
                  "<Parameter DataType=\"22\" Handle=\"50\" MIDI=\"33554439\"/>"
                  "<Parameter DataType=\"22\" Handle=\"51\" Module=\"7\" isPolyphonic=\"1\" isPolyphonicGate=\"1\" VoiceCount=\"128\" MIDI=\"335544320\"/>"
                  "<Parameter DataType=\"22\" Handle=\"52\" Module=\"7\" isPolyphonic=\"1\" VoiceCount=\"128\" MIDI=\"533331968\"/>");
    r.rig.manager->setupContainerHandles(r.rig.container.id());
    r.rig.manager->InitializeAllParameters();
    const uint8_t firsts[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xF7, 0x40, 0x20, 0x00, 0x7F, 0xFF};
    Bytes message;
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 47, so empty messages occur, and a tuning dump of 408 bytes can
        // appear only in cut-short form.
        const size_t length = random() % 48;
        message.resize(length);
        for (uint8_t& b : message) b = static_cast<uint8_t>(random());
        // Half of the time a random low nibble, such as a channel, is OR-ed into the chosen first
        // byte; otherwise it stays as listed.
        if (length > 0) message[0] = firsts[random() % std::size(firsts)] | static_cast<uint8_t>(random() % 16 * (random() % 2));
        // Random bytes would rarely form these layouts, so about a third of the messages that are
        // long enough get the bytes that select them. The first byte is left alone, so some of
        // them are still not SysEx.
        if (length >= 4 && random() % 3 == 0) {
            message[1] = random() % 2 ? 0x7E : 0x7F; // tuning and key-based layouts
            message[3] = random() % 2 ? 0x08 : 0x0A;
        }
        // Sets parameter 50 to learn every 1000 messages, so that random input also meets a
        // learning parameter.
        if (i % 1000 == 0) r.rig.manager->vst_setAutomationId(&r.rig.param(50), -2);
        // Clears only the recorded output. The voice control state and the parameters carry over,
        // so leftovers of earlier messages are exercised too.
        r.rig.manager->delivered.clear();
        r.rig.engine->voiceCalls.clear();
        // An empty message is passed as a null pointer with size 0, which OnMidi must accept.
        r.rig.manager->OnMidi(&r.state, i, length ? message.data() : nullptr, static_cast<int32_t>(length), random() % 4 == 0);
        for (const Delivered& d : r.out()) {
            ASSERT_GE(d.id, 0);
            ASSERT_TRUE(std::isfinite(d.value));
            // Kind 0x13 is the per-key pitch. It goes down to -0.075 at semitone 0 and stays below
            // 0.1 x (128 / 12 - 0.75), about 0.992, for any 7-bit semitone.
            if ((d.id >> 24) == 0x13) {
                ASSERT_GE(d.value, -0.08f);
                ASSERT_LE(d.value, 1.0f);
            } else {
                ASSERT_GE(d.value, 0.0f) << std::hex << d.id;
                ASSERT_LE(d.value, 1.0f) << std::hex << d.id;
            }
        }
        for (const auto& call : r.rig.engine->voiceCalls) {
            ASSERT_GE(call.key, 0);
            ASSERT_LT(call.key, 128);
        }
    }
    // Looks at the stored value for every key, since the checks above see only delivered events.
    for (int key = 0; key < 128; ++key) ASSERT_TRUE(std::isfinite(floatOf(r.rig.param(52), key)));
}

// A reader may leave a packet unqueued when readsMidi says so: it must say so only where
// OnMidi would change nothing, and still read everything a parameter is mapped to.
TEST(MidiDecoder, PacketsLeftUnreadAreOnlyThoseThatChangeNothing)
{
    // The numbers are 0x1F010000, which names no key and serves every voice, and 0x1F05003C, which
    // names key 60. That is why brightness for key 61, id 0x1F05003D, may stay unread.
    const std::string mapped = "<Parameter DataType=\"22\" Handle=\"1\" Module=\"7\" isPolyphonic=\"1\" VoiceCount=\"128\" MIDI=\"520159232\"/>"
                               "<Parameter DataType=\"22\" Handle=\"2\" MIDI=\"520421436\"/>"; // per-note pan; brightness of key 60
    const Bytes volume = ump(0x00, 60, 7, 0x80000000u), pan = ump(0x00, 60, 10, 0x80000000u);
    const Bytes brightness60 = ump(0x00, 60, 74, 0x80000000u), brightness61 = ump(0x00, 61, 74, 0x80000000u);
    const Bytes bend = ump(0x60, 60, 0, 0x40000000u), pressure = ump(0xA0, 60, 0, 0x80000000u);
    const Bytes pitch = ump(0x00, 60, 3, 61u << 24), noteOn = ump(0x90, 60, 0, 0xFFFF0000u), noteOff = ump(0x80, 60, 0, 0);
    const Bytes controller = ump(0xB0, 7, 0, 0x80000000u), pitchBend = ump(0xE0, 0, 0, 0x40000000u);
    // kNoVoices builds the container without voices, kMidiCvVoiceControl hands notes to the other
    // route, and kLearning makes a parameter wait for a message to be mapped to.
    enum Setting { kPlain, kNoVoices, kMidiCvVoiceControl, kLearning };
    struct Case {
        const char* name;
        Bytes packet;
        bool midiCvMode;
        Setting setting;
        bool reads;
    };
    // Per-note packets may be skipped in MIDI-CV mode when nothing is mapped to them. Notes,
    // per-note pitch, controllers and bend must be read there even without a mapping, because they
    // do more than set a mapped parameter. With midiCvMode false, per-note pan and note-on depend
    // on voices, while a controller is read without them.
    const std::vector<Case> cases = {
        {"unmapped per-note volume", volume, true, kPlain, false},
        {"per-note pan, mapped per voice", pan, true, kPlain, true},
        {"brightness of the mapped key", brightness60, true, kPlain, true},
        {"brightness of another key", brightness61, true, kPlain, false},
        {"unmapped per-note bend", bend, true, kPlain, false},
        {"unmapped poly pressure", pressure, true, kPlain, false},
        {"per-note pitch retunes", pitch, true, kPlain, true},
        {"note-on", noteOn, true, kPlain, true},
        {"note-off", noteOff, true, kPlain, true},
        {"controller", controller, true, kPlain, true},
        {"pitch bend", pitchBend, true, kPlain, true},
        {"automator: per-note pan", pan, false, kPlain, true},
        {"automator: note-on", noteOn, false, kPlain, true},
        {"automator without voices: note-on", noteOn, false, kNoVoices, false},
        {"automator without voices: per-note pan", pan, false, kNoVoices, false},
        {"automator without voices: controller", controller, false, kNoVoices, true},
        {"automator beside a MIDI-CV module: note-on", noteOn, false, kMidiCvVoiceControl, false},
        {"unmapped per-note volume while a parameter learns", volume, true, kLearning, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(mapped, {}, 7, c.setting != kNoVoices);
        VoiceControlState state(r.container.id(), r.manager.get());
        if (c.setting == kMidiCvVoiceControl) r.manager->setMidiCvVoiceControl();
        // While a parameter learns, a packet with no mapping can still matter, so the volume
        // packet skipped in the first row must now be read.
        if (c.setting == kLearning) r.manager->vst_setAutomationId(&r.param(2), -2);
        const auto size = static_cast<int32_t>(c.packet.size());
        // Asked before OnMidi runs, as a reader deciding whether to queue the packet would do.
        EXPECT_EQ(r.manager->readsMidi(&state, c.packet.data(), size, c.midiCvMode), c.reads);
        // Only a "no" needs the proof below, since leaving out a packet that matters would lose
        // it. A "yes" is checked against the table alone.
        if (c.reads) continue;
        // Independently: reading it anyway changes no value and starts no voice.
        const float panBefore = floatOf(r.param(1), 60), brightnessBefore = floatOf(r.param(2), 0);
        // The check covers the two mapped parameters and the voice calls; events in the delivered
        // list are not compared.
        r.manager->OnMidi(&state, 100, c.packet.data(), size, c.midiCvMode);
        EXPECT_EQ(floatOf(r.param(1), 60), panBefore);
        EXPECT_EQ(floatOf(r.param(2), 0), brightnessBefore);
        EXPECT_TRUE(r.engine->voiceCalls.empty());
    }
}
