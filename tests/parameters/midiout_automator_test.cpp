// MIDI automation out: the bytes sent for controllers, RPN/NRPN selection, bend, pressure,
// notes, aftertouch, SysEx templates with checksums and program changes; nothing sent for
// unchanged values, unknown kinds, out-of-range voices or the re-send of all values while
// the patch automator's switch is off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/AllocationCounter.h"
#include "parameters/ug_midi_automator.h"
#include "support/hostio_fixture.h"

using namespace kx::foundation;
using namespace kx::parameters;
using namespace kx::engine;

using Bytes = std::vector<unsigned char>;

namespace {

// Stands for "nothing sent yet" in the caller's last-value slot. Sent values have at most 14 bits
// (up to 16383), so none can equal it and the first send is not taken for a repeat.
constexpr int32_t kNone = INT32_MAX;

// Packs the kind into the top byte and the number into the rest: id(2, 7) is 0x02000007.
int32_t id(int kind, int number) { return kind << 24 | number; }

// The patch automator's switch, as the output finds it.
class SwitchAutomator : public ug_base, public IUgSendAllSwitch {
public:
    ug_base* Create() override { return new SwitchAutomator; }
    bool sendAllOnPatchChange() const noexcept override { return on; }
    bool on = false;
};

// Wires the output module to a recorder and a switch. The switch, the channel and the connection
// are all set before the rig opens, and send() then returns just the bytes caused by one call.
struct AutomatorRig {
    explicit AutomatorRig(int channel = -1) : rig(32, 44100.0f)
    {
        automator = rig.add(new SwitchAutomator);
        output = dynamic_cast<ug_patch_automator_out*>(rig.addEngineModule(L"MIDI Automator Output"));
        recorder = rig.add(new hostio::MidiRecorder);
        // The cast gives null when the module is absent or of another type. The rig then stays
        // unopened with output null, so a test has to assert output before it calls send().
        if (!output)
            return;
        output->setPatchAutomator(automator);
        output->setMidiChannel(channel);
        rig.connect(output->plugAt(ug_patch_automator_out::kMidiOutPin), recorder->in());
        rig.open();
    }
    // Sends one value and returns the bytes that reached the recorder.
    Bytes send(float value, int32_t automationId, int32_t& last, int voice = 0, const std::wstring& sysex = L"", bool initial = false)
    {
        // Dropping earlier messages makes the result belong to this call alone. The caller owns
        // last and passes the same slot for the same parameter, since that slot is what suppresses
        // repeats.
        recorder->messages.clear();
        output->SendAutomation2(value, voice, automationId, sysex, initial, last);
        // The bytes reach the recorder when the engine runs, so one block of 32 frames is
        // processed before reading them.
        rig.master.run(32);
        return recorder->allBytes();
    }
    hostio::Rig rig;
    SwitchAutomator* automator = nullptr;
    ug_patch_automator_out* output = nullptr;
    hostio::MidiRecorder* recorder = nullptr;
};

} // namespace

// Channel -1 is sent as channel nibble 0. At 0.5 a controller gives round(63.5) = 64 = 0x40, while
// bend gives round(8191.5) = 8192, sent low half first as 00 40. Controllers 6 and 99 are followed
// by their partners 38 and 98 with value 0.
TEST(MidiAutomator, ControllerBendPressureAndAftertouchBytes)
{
    // Expected bytes worked out by hand: v = round(x * 127), u = round(x * 16383).
    struct Row {
        const char* name;
        int channel;
        float value;
        int32_t automationId;
        // Aftertouch takes its key from here, so voice 64 becomes 0x40. The controller rows simply
        // repeat the controller number.
        int voice;
        Bytes expected;
    } rows[] = {
        {"CC 7 at 0.5", -1, 0.5f, id(2, 7), 7, {0xB0, 0x07, 0x40}},
        {"CC 7 at 1.0 on channel 16", 15, 1.0f, id(2, 7), 7, {0xBF, 0x07, 0x7F}},
        {"CC 6 sends its 38 partner", 0, 0.5f, id(2, 6), 6, {0xB0, 0x06, 0x40, 0xB0, 0x26, 0x00}},
        {"CC 99 sends its 98 partner", 2, 0.25f, id(2, 99), 99, {0xB2, 0x63, 0x20, 0xB2, 0x62, 0x00}},
        {"Bender at 0.5", -1, 0.5f, id(6, 0), 0, {0xE0, 0x00, 0x40}},
        {"Bender at 1.0 on channel 4", 3, 1.0f, id(6, 0), 0, {0xE3, 0x7F, 0x7F}},
        {"Channel pressure is two bytes", 9, 0.5f, id(7, 0), 0, {0xD9, 0x40}},
        {"Aftertouch of voice 64", 1, 1.0f, id(23, 0), 64, {0xA1, 0x40, 0x7F}},
        {"Values above 1 are clamped", -1, 7.0f, id(2, 1), 1, {0xB0, 0x01, 0x7F}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AutomatorRig r(row.channel);
        ASSERT_NE(r.output, nullptr);
        int32_t last = kNone;
        EXPECT_EQ(r.send(row.value, row.automationId, last, row.voice), row.expected);
        EXPECT_EQ(r.send(row.value, row.automationId, last, row.voice), Bytes{});  // unchanged: nothing
    }
}

// Two memories are at work: each parameter's last value is in the caller's slot, while the
// currently selected parameter number is held by the output and shared by all three slots. Kind 3
// selects with controllers 101 and 100, kind 4 with 99 and 98.
TEST(MidiAutomator, RpnAndNrpnSelectTheParameterNumberOnce)
{
    AutomatorRig r;
    ASSERT_NE(r.output, nullptr);
    int32_t lastA = kNone, lastB = kNone, lastC = kNone;
    // u(0.75) = round(12287.25) = 12287 = 0x2FFF: 0x5F high, 0x7F low.
    EXPECT_EQ(r.send(0.75f, id(3, 0x0002), lastA), (Bytes{0xB0, 0x65, 0x00, 0xB0, 0x64, 0x02, 0xB0, 0x06, 0x5F, 0xB0, 0x26, 0x7F}));
    // Same RPN: only the data-entry pair. u(0.5) = 8192 = 0x40 high, 0 low.
    EXPECT_EQ(r.send(0.5f, id(3, 0x0002), lastA), (Bytes{0xB0, 0x06, 0x40, 0xB0, 0x26, 0x00}));
    // Unchanged value: nothing at all.
    EXPECT_EQ(r.send(0.5f, id(3, 0x0002), lastA), Bytes{});
    // Another parameter number (an NRPN, 0x0123 = 2 high, 0x23 low), then back to the RPN,
    // whose value did not change: the selection is sent all the same.
    EXPECT_EQ(r.send(0.0f, id(4, 0x0123), lastB), (Bytes{0xB0, 0x63, 0x02, 0xB0, 0x62, 0x23, 0xB0, 0x06, 0x00, 0xB0, 0x26, 0x00}));
    // The selection goes out without the data-entry pair, because lastA still holds 8192 and the
    // value is the same.
    EXPECT_EQ(r.send(0.5f, id(3, 0x0002), lastA), (Bytes{0xB0, 0x65, 0x00, 0xB0, 0x64, 0x02}));
    // A controller between them does not disturb the selection.
    EXPECT_EQ(r.send(1.0f, id(2, 10), lastC), (Bytes{0xB0, 0x0A, 0x7F}));
    // RPN 2 is still selected after the controller, so just the data follows: 16383 splits into 7F
    // and 7F.
    EXPECT_EQ(r.send(1.0f, id(3, 0x0002), lastA), (Bytes{0xB0, 0x06, 0x7F, 0xB0, 0x26, 0x7F}));
}

TEST(MidiAutomator, NotesFromVoiceGatePitchAndVelocity)
{
    AutomatorRig r;
    ASSERT_NE(r.output, nullptr);
    int32_t gate60 = kNone, gate3 = kNone, scratch = kNone;
    // Default tables: voice k plays key k at velocity round(0.5 * 127) = 64.
    EXPECT_EQ(r.send(1.0f, id(20, 0), gate60, 60), (Bytes{0x90, 0x3C, 0x40}));
    // The gate is still open, so repeating it must not start the note again.
    EXPECT_EQ(r.send(1.0f, id(20, 0), gate60, 60), Bytes{});
    EXPECT_EQ(r.send(0.0f, id(20, 0), gate60, 60), (Bytes{0x80, 0x3C, 0x40}));

    // Pitch and velocities set per voice send nothing themselves. Velocities are looked up
    // by key (the key is 69 here).
    EXPECT_EQ(r.send(69.0f / 127.0f, id(19, 0), scratch, 3), Bytes{});
    EXPECT_EQ(r.send(1.0f, id(21, 0), scratch, 69), Bytes{});
    EXPECT_EQ(r.send(0.0f, id(22, 0), scratch, 69), Bytes{});
    // A gate of 0.7 counts as on. Key 69 is 0x45, and its on velocity of 1.0 gives 0x7F; the
    // note-off below uses the separate off velocity, 0.
    EXPECT_EQ(r.send(0.7f, id(20, 0), gate3, 3), (Bytes{0x90, 0x45, 0x7F}));
    EXPECT_EQ(r.send(0.0f, id(20, 0), gate3, 3), (Bytes{0x80, 0x45, 0x00}));

    // Pitch values outside 0..1 give keys bounded to 0..127.
    int32_t gate4 = kNone, gate5 = kNone;
    // 3.0 is bounded to key 127 and -2.0 to key 0. Their velocities were not touched, so both
    // notes use the default 0x40.
    r.send(3.0f, id(19, 0), scratch, 4);
    r.send(-2.0f, id(19, 0), scratch, 5);
    EXPECT_EQ(r.send(1.0f, id(20, 0), gate4, 4), (Bytes{0x90, 0x7F, 0x40}));
    EXPECT_EQ(r.send(1.0f, id(20, 0), gate5, 5), (Bytes{0x90, 0x00, 0x40}));
}

TEST(MidiAutomator, NothingForUnknownKindsOrVoicesOutOfRange)
{
    AutomatorRig r;
    ASSERT_NE(r.output, nullptr);
    for (int kind : {0, 1, 8, 12, 18, 24, 25, 31, -1}) {
        SCOPED_TRACE(kind);
        int32_t last = kNone;
        EXPECT_EQ(r.send(0.5f, id(kind, 5), last), Bytes{});
        // A rejected send must leave the slot alone; otherwise a value that never went out would
        // later be treated as already sent.
        EXPECT_EQ(last, kNone);
    }
    // Voices run from 0 to 127, so -1 and 128 are the first values outside on either side. Kinds
    // 19 to 23 are the ones here that depend on the voice.
    for (int voice : {-1, 128, 100000}) {
        SCOPED_TRACE(voice);
        for (int kind : {19, 20, 21, 22, 23}) {
            int32_t last = kNone;
            EXPECT_EQ(r.send(1.0f, id(kind, 0), last, voice), Bytes{});
            EXPECT_EQ(last, kNone);
        }
    }
}

// In the first row the sum is 0x40 + 0x00 + 0x04 + 0x7F = 195, whose low seven bits are 67, and
// 128 - 67 = 61 = 0x3D. Here vv takes the 7-bit value, LL and MM the low and high halves of the
// 14-bit value, and m the channel nibble.
TEST(MidiAutomator, SysexTemplates)
{
    // Checksums worked out by hand: 128 - (sum of bytes from index 5) & 0x7F.
    struct Row {
        const char* name;
        int channel;
        float value;
        const wchar_t* sysex;
        Bytes expected;
        // What the slot holds after the send: 0 to 127 for vv, the whole 14-bit number for LL and
        // MM, or kNone when the template has no value in it.
        int32_t remembered;
    } rows[] = {
        {"Roland-style checksum", -1, 1.0f, L"F0 41 10 42 12 40 00 04 vv SS F7",
         {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x3D, 0xF7}, 127},
        {"value 0", -1, 0.0f, L"F07E7F0901vvF7", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7}, 0},
        {"14-bit halves and channel", 5, 0.75f, L"F0 7D 0m LL MM F7", {0xF0, 0x7D, 0x05, 0x7F, 0x5F, 0xF7}, 12287},
        {"lower-case f is skipped", -1, 0.0f, L"F0 7D f01 F7", {0xF0, 0x7D, 0x01, 0xF7}, kNone},
        {"checksum before the sixth byte is 0", -1, 0.0f, L"F0 SS 01 F7", {0xF0, 0x00, 0x01, 0xF7}, kNone},
        {"sum of 128 gives checksum 0", -1, 0.0f, L"F0 00 00 00 00 40 40 SS F7", {0xF0, 0, 0, 0, 0, 0x40, 0x40, 0x00, 0xF7}, kNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AutomatorRig r(row.channel);
        ASSERT_NE(r.output, nullptr);
        // Neither kNone nor a value a send could store, so the check below proves that the slot
        // was written, even in rows that expect kNone.
        int32_t last = -5;
        EXPECT_EQ(r.send(row.value, id(5, 0), last, 0, row.sysex), row.expected);
        EXPECT_EQ(last, row.remembered);
        // With a value in the template an unchanged value sends nothing; without, it always sends.
        const Bytes again = r.send(row.value, id(5, 0), last, 0, row.sysex);
        EXPECT_EQ(again, row.remembered == kNone ? row.expected : Bytes{});
    }
}

TEST(MidiAutomator, MalformedOrEmptyTemplatesSendNothing)
{
    const wchar_t* templates[] = {
        L"",             // empty
        L"F0 7D 01",     // no end
        L"F0 7D 81 F7",  // a status byte inside
        L"7D 01 F7",     // no status byte
        L"90 3C",        // a note without velocity
        L"zz",           // nothing readable
    };
    for (const wchar_t* t : templates) {
        // The length identifies the template in a failure message, so no wide text has to be
        // printed.
        SCOPED_TRACE(testing::Message() << "template of " << std::wstring(t).size() << " characters");
        AutomatorRig r;
        ASSERT_NE(r.output, nullptr);
        int32_t last = 3;
        EXPECT_EQ(r.send(0.5f, id(5, 0), last, 0, t), Bytes{});
        if (std::wstring(t).empty()) {
            // An empty template also clears the slot: the 3 stored above is replaced, so a value
            // sent later is not held back by it.
            EXPECT_EQ(last, kNone);
        }
    }

    // At most 64 bytes: a longer SysEx loses its end and is not sent.
    std::wstring longer = L"F0";
    // F0, seventy data bytes and F7 make 72 bytes. The cut at 64 removes F7, which leaves a SysEx
    // without an end.
    for (int i = 0; i < 70; ++i)
        longer += L"01";
    longer += L"F7";
    AutomatorRig r;
    ASSERT_NE(r.output, nullptr);
    int32_t last = kNone;
    EXPECT_EQ(r.send(0.5f, id(5, 0), last, 0, longer), Bytes{});

    // A short template of plain channel messages is fine; a lone trailing high nibble is dropped.
    EXPECT_EQ(r.send(0.5f, id(5, 0), last, 0, L"B0 07 vv"), (Bytes{0xB0, 0x07, 0x40}));
    // This template has no value, so the same 0.5 is sent again despite what the slot holds. The
    // last 7 has no second digit to form a byte.
    EXPECT_EQ(r.send(0.5f, id(5, 0), last, 0, L"F0 7D 01 F7 7"), (Bytes{0xF0, 0x7D, 0x01, 0xF7}));
}

TEST(MidiAutomator, ProgramChangeIsTwoBytesOnTheChannel)
{
    for (int channel : {-1, 0, 9, 15}) {
        SCOPED_TRACE(channel);
        AutomatorRig r(channel);
        ASSERT_NE(r.output, nullptr);
        r.output->sendProgramChange(5);
        r.rig.master.run(32);
        // Mirrors the output's rule that -1 goes out on channel nibble 0; channel 9 gives status
        // 0xC9.
        const auto ch = static_cast<unsigned char>(channel < 0 ? 0 : channel);
        EXPECT_EQ(r.recorder->allBytes(), (Bytes{static_cast<unsigned char>(0xC0 | ch), 0x05}));
    }
    AutomatorRig r;
    // Channels are bounded to -1..15: 99 becomes 15, and anything lower than -1 becomes -1 rather
    // than wrapping into a channel number.
    r.output->setMidiChannel(99);
    EXPECT_EQ(r.output->midiChannel(), 15);
    r.output->setMidiChannel(-7);
    EXPECT_EQ(r.output->midiChannel(), -1);
}

TEST(MidiAutomator, InitialUpdatesFollowThePatchAutomatorsSwitch)
{
    AutomatorRig r;
    ASSERT_NE(r.output, nullptr);
    int32_t cc = kNone, bend = kNone, sysex = kNone;
    EXPECT_EQ(r.send(0.5f, id(2, 7), cc, 7, L"", true), Bytes{});
    EXPECT_EQ(r.send(0.5f, id(6, 0), bend, 0, L"", true), Bytes{});
    // A held-back initial update must not be remembered. If it were, the same 0.5 sent below with
    // the switch on would look unchanged and be lost.
    EXPECT_EQ(cc, kNone);
    // The rig is already open here, so the output has to ask the switch at the time of each
    // initial send instead of keeping its state from opening.
    r.automator->on = true;
    EXPECT_EQ(r.send(0.5f, id(2, 7), cc, 7, L"", true), (Bytes{0xB0, 0x07, 0x40}));
    EXPECT_EQ(r.send(0.5f, id(6, 0), bend, 0, L"", true), (Bytes{0xE0, 0x00, 0x40}));
    EXPECT_EQ(r.send(0.0f, id(5, 0), sysex, 0, L"F07E7F0901vvF7", true), (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7}));
}

TEST(MidiAutomator, ControllersNeedAConnectionAndAnOpenModule)
{
    // Built by hand because AutomatorRig connects and opens in its constructor, and this test
    // needs the steps apart. No patch automator is set: these updates are not initial ones, so its
    // switch plays no part.
    hostio::Rig rig(32, 44100.0f);
    auto* output = dynamic_cast<ug_patch_automator_out*>(rig.addEngineModule(L"MIDI Automator Output"));
    auto* recorder = rig.add(new hostio::MidiRecorder);
    ASSERT_NE(output, nullptr);
    int32_t last = kNone;
    output->SendAutomation2(0.5f, 7, id(2, 7), L"", false, last);  // not open, not connected
    EXPECT_EQ(last, kNone);
    rig.open();
    output->SendAutomation2(0.5f, 7, id(2, 7), L"", false, last);  // open, not connected
    // A value that had nowhere to go is not remembered, which lets the identical call after
    // connecting get through.
    EXPECT_EQ(last, kNone);
    rig.connect(output->plugAt(ug_patch_automator_out::kMidiOutPin), recorder->in());
    output->SendAutomation2(0.5f, 7, id(2, 7), L"", false, last);
    rig.master.run(32);
    // A controller's slot keeps the 7-bit value in the upper half of the 14-bit scale: 0x40
    // becomes 8192.
    EXPECT_EQ(last, 0x40 << 7);
    EXPECT_EQ(recorder->allBytes(), (Bytes{0xB0, 0x07, 0x40}));
}

TEST(MidiAutomator, PatchModuleHasThePinsAndNeverSends)
{
    hostio::Rig rig(32, 44100.0f);
    ug_base* m = rig.addEngineModule(L"MIDI Automator");
    ASSERT_NE(m, nullptr);
    // Stops the test here on a wrong count, because the loop and the connection below index the
    // pins directly.
    ASSERT_EQ(m->plugs.size(), 5u);
    const struct {
        const wchar_t* name;
        EPlugDataType type;
        bool out;
    } pins[] = {{L"Channel", DT_ENUM, false},
                {L"MIDI In", DT_MIDI2, false},
                {L"MIDI Out", DT_MIDI2, true},
                {L"Hidden Output", DT_MIDI2, true},
                {L"Send All On Patch Change", DT_BOOL, false}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // The name and the position must lead to the same pin object, so this checks both the
        // order and the names.
        EXPECT_EQ(m->GetPlug(pins[i].name), m->plugs[i]);
        EXPECT_EQ(m->plugs[i]->datatype, pins[i].type);
        EXPECT_EQ(m->plugs[i]->isOut(), pins[i].out);
    }
    // The patch module does not offer the automation output interface, so it cannot be used in
    // place of the output module.
    EXPECT_EQ(dynamic_cast<IUgMidiAutomationOutput*>(m), nullptr);
    auto* recorder = rig.add(new hostio::MidiRecorder);
    rig.connect(m->plugs[2], recorder->in());
    rig.open();
    // A valid controller message goes to the input while the recorder listens on MIDI Out, so
    // passing it through would show up.
    const unsigned char cc[3] = {0xB0, 1, 2};
    m->SetPinValue(0, 1, DT_MIDI2, cc, 3);
    rig.master.run(64);
    EXPECT_TRUE(recorder->messages.empty());
}

TEST(MidiAutomator, SendingAllocatesNothing)
{
    AutomatorRig r;
    ASSERT_NE(r.output, nullptr);
    r.automator->on = true;
    // Storing messages would allocate inside the measured stretch, so the recorder just counts
    // them.
    r.recorder->countOnly = true;
    // The template and the slots are made before the first count is read, which keeps the wide
    // string's own allocation out of the result.
    const std::wstring sysex = L"F0 41 10 42 12 40 00 04 vv SS F7";
    int32_t last[8];
    std::fill(std::begin(last), std::end(last), kNone);
    const std::size_t before = alloc_counter::count();
    {
        alloc_counter::AudioThreadScope audio;
        for (int step = 0; step < 50; ++step) {
            // Steps through 0.0 to 1.0 in tenths. Neighbouring steps always differ, so repeat
            // suppression does not turn the loop into a run that sends nothing.
            const float value = static_cast<float>(step % 11) / 10.0f;
            r.output->SendAutomation2(value, 7, id(2, 7), sysex, false, last[0]);
            // The number cycles through 2, 3 and 4, forcing a new selection each time. The update
            // is marked initial, which is why the switch had to be on.
            r.output->SendAutomation2(value, 0, id(3, 2 + step % 3), sysex, true, last[1]);
            r.output->SendAutomation2(value, 0, id(6, 0), sysex, false, last[2]);
            r.output->SendAutomation2(value, 0, id(5, 0), sysex, false, last[3]);
            r.output->SendAutomation2(value, step % 128, id(20, 0), sysex, false, last[4]);
            r.output->sendProgramChange(step);
            r.rig.master.run(32);
        }
    }
    EXPECT_EQ(alloc_counter::count(), before);
    // Guards against a pass by silence: over 50 steps the recorder must count more than four per
    // step on average.
    EXPECT_GT(r.recorder->counted, 200);
}
