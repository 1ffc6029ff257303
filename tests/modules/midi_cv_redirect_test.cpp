// "KX MIDICVRedirect": MIDI on its input reaches the container's patch manager in MIDI-CV
// mode at the message's time, through the channel filter of the MIDI device base; between
// messages the module sleeps.
#include <gtest/gtest.h>

#include "support/ModuleBench.h"
#include "support/RecordingPatchManager.h"

using namespace kx::engine;

using namespace kxtest;

TEST(MidiCvRedirect, ChannelFilterPassesOnlyTheChosenChannelOfMidi1)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        // Only MIDI 1.0 channel messages meet the filter: 0x92 has channel nibble 2 and is
        // dropped, while the clock carries no channel and the MIDI 2.0 packet passes whatever its
        // nibble.
        bool passes;
    } const rows[] = {
        {"note on, channel 2", {0x91, 60, 100}, true},
        {"note on, channel 3", {0x92, 60, 100}, false},
        {"program change, channel 1", {0xC0, 5}, false},
        {"clock", {0xF8}, true},
        {"MIDI 2.0 note on, channel 3", {0x40, 0x92, 60, 0, 0x80, 0, 0, 0}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the bench so that it is destroyed after it; the bench is given a bare
        // pointer to it.
        RecordingPatchManager manager;
        ModuleBench bench(L"KX MIDICVRedirect");
        bench.setPatchManager(&manager);
        bench.setValue(L"Channel", 1);  // the label "2"
        bench.sendMidi(L"MIDI In", row.bytes, 70);
        bench.run(128);
        if (row.passes) {
            ASSERT_EQ(manager.midi.size(), 1u);
            EXPECT_EQ(manager.midi[0].time, 70);
            EXPECT_EQ(manager.midi[0].bytes, row.bytes);
            EXPECT_TRUE(manager.midi[0].midiCvMode);
        } else {
            EXPECT_TRUE(manager.midi.empty());
        }
    }
}

TEST(MidiCvRedirect, AllChannelsByDefaultAndAnOutOfRangeChannelIsClamped)
{
    RecordingPatchManager manager;
    ModuleBench bench(L"KX MIDICVRedirect");
    bench.setPatchManager(&manager);
    bench.sendMidi(L"MIDI In", {0x9F, 60, 100}, 10);
    bench.setValue(L"Channel", 40, 20);  // read as 15, the label "16"
    bench.sendMidi(L"MIDI In", {0x9F, 61, 100}, 30);
    // Channel nibble 0 is dropped here, which shows that 40 was clamped to 15 and not read as "all
    // channels"; the note at 10 passed under the default.
    bench.sendMidi(L"MIDI In", {0x90, 62, 100}, 40);
    bench.run(64);
    ASSERT_EQ(manager.midi.size(), 2u);
    EXPECT_EQ(manager.midi[0].bytes[1], 60);
    EXPECT_EQ(manager.midi[1].bytes[1], 61);
}

TEST(MidiCvRedirect, SleepsBetweenMessages)
{
    RecordingPatchManager manager;
    ModuleBench bench(L"KX MIDICVRedirect");
    bench.setPatchManager(&manager);
    bench.run(64);
    EXPECT_TRUE(bench.isAsleep());
    bench.sendMidi(L"MIDI In", {0x90, 60, 100}, 100);
    bench.run(128);
    EXPECT_EQ(manager.midi.size(), 1u);
    EXPECT_TRUE(bench.isAsleep());
    // The message is queued after the first 64 samples, so the module wakes at 64 although the
    // message is due at 100, and it sleeps again at 100, the message's own time.
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{0, true}, {64, false}, {100, true}}));
}
