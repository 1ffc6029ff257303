// Voice allocation driven by scripts of note-ons, note-offs, suspensions and control
// changes; the log shows which voice played what and every Voice/Active value sent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/VoiceList.h"
#include "foundation/HostControls.h"

using namespace kx::foundation;
using namespace kx::engine;

namespace {

// A voice list with the engine replaced by a log. Pitch is (key - 60) / 12: one unit per
// octave, so glide intervals are easy to read.
class ScriptedVoices : public VoiceList {
public:
    // Both counts are set before the voices are added. The loop runs on the raw arguments, while
    // setVoiceCount clamps what it stores: ScriptedVoices(0, 0) adds no voice and is left with
    // voice 0 alone, which is how the scripts reach the case where a note finds no voice at all.
    // Voice 0 is there without addVoice, so (2, 1) gives playable voices 1 to 3.
    ScriptedVoices(int polyphony, int reserve)
    {
        setVoiceCount(polyphony);
        setVoiceReserveCount(reserve);
        for (int i = 0; i < polyphony + reserve; ++i)
            addVoice();
    }

    // Lines stand in the order of the calls, not of their times: a release stamped one sample
    // later can appear before the play line of the note that caused it.
    std::string log;
    std::vector<int32_t> ids;  // Voice/VirtualVoiceId values, in order
    // The key and the value as sent, so already scaled by 0.1. One entry is added for a started
    // note even when it does not glide.
    std::vector<std::pair<int, float>> glideStarts;
    // Returned by isContainerOpen. It stays false unless a test sets it, so lowering the polyphony
    // releases nothing by default.
    bool open = false;
    bool wakeRequested = false;
    float sampleRate = 48000.0f;
    // The time stamp that releases get when they come from a change of polyphony, which has no
    // event time of its own.
    int64_t nextBlock = 0;

protected:
    float allocatorSampleRate() const noexcept override { return sampleRate; }
    int64_t nextBlockStartTime() const noexcept override { return nextBlock; }
    bool isContainerOpen() const noexcept override { return open; }
    // The value arrives as an untyped pointer to four bytes whose type depends on the control: an
    // int32 for the voice id, a float otherwise. memcpy reads it without assuming alignment.
    // Whatever is not the voice id is logged as "active", so a further control sent through here
    // would show up in the script logs and break their comparison.
    void transmitVoiceValue(int hostControl, int64_t time, const Voice& voice, const void* value) noexcept override
    {
        if (hostControl == HC_VOICE_VIRTUAL_VOICE_ID) {
            int32_t id = 0;
            std::memcpy(&id, value, 4);
            ids.push_back(id);
            return;
        }
        float v = 0;
        std::memcpy(&v, value, 4);
        std::ostringstream line;
        line << time << " v" << voice.voiceNumber << " active " << v << "\n";
        log += line.str();
    }
    // The returned pitch is what the glide calculation works with: key 72 gives 1.0, key 48 gives
    // -1.0. The expected logs show this call coming before the Voice/Active value of the same
    // note.
    float initializeVoiceParameters(int64_t time, Voice& voice, bool retrigger) noexcept override
    {
        log += std::to_string(time) + " play v" + std::to_string(voice.voiceNumber) + " " +
               std::to_string(voice.voiceId) + (retrigger ? "" : " legato-only") + "\n";
        return (static_cast<float>(voice.voiceId) - 60.0f) / 12.0f;
    }
    void sendGlideStartPitch(int64_t, int key, float value) noexcept override { glideStarts.emplace_back(key, value); }
    // Only notes the request. The waiting notes are played by whoever drives the list, as run does
    // after a suspension, so a test can also see that nothing was asked for.
    void requestPlayWaitingNotes() noexcept override { wakeRequested = true; }
};

// Commands, separated by ';': "on T K", "off T K", "kill T K", "suspend T V" (the engine's
// suspension of voice V, then waiting notes are played at T), "release T" (every voice, as
// the switch to mono does), "peak V P", "mode W" (hex).
void run(ScriptedVoices& voices, const std::string& script)
{
    std::istringstream in(script);
    std::string command;
    while (std::getline(in, command, ';')) {
        std::istringstream words(command);
        std::string op;
        words >> op;
        if (op == "mode") {
            std::string hex;
            words >> hex;
            // stoul yields an unsigned value, so a word with its top bit set also parses and then
            // becomes a negative int32; ffffffff would give -1, the word in force before a mode is
            // sent.
            const int32_t word = static_cast<int32_t>(std::stoul(hex, nullptr, 16));
            voices.OnVoiceControlChanged(HC_VOICE_ALLOCATION_MODE, &word, 4);
            continue;
        }
        if (op == "peak") {
            int v = 0;
            float p = 0;
            words >> v >> p;
            voices.voice(v)->peak = p;
            continue;
        }
        // "release" carries a time only; arg then stays 0 and is not read by that branch.
        int64_t time = 0;
        int arg = 0;
        words >> time >> arg;
        if (op == "on") {
            voices.VoiceAllocationNoteOn(time, arg, -1);
        } else if (op == "off") {
            voices.VoiceAllocationNoteOff(time, arg);
        } else if (op == "kill") {
            voices.killVoice(time, arg);
        } else if (op == "release") {
            voices.NoteOff(time, -1);
        } else if (op == "suspend") {
            // Cleared first so that the flag tells about this suspension alone and not about an
            // earlier one. The waiting notes then start at the suspension's own time, which is why
            // the scripts show them at the time of the suspend step.
            voices.wakeRequested = false;
            voices.suspendVoice(time, arg);
            if (voices.wakeRequested)
                voices.PlayWaitingNotes(time);
        } else {
            // FAIL returns from run at once, so the rest of the script is not played. It needs a
            // function returning void.
            FAIL() << "unknown command " << op;
        }
    }
}

// Each voice above 0 as key/state, then the queued keys.
std::string voicesState(const ScriptedVoices& voices)
{
    // A voice that has not played reads -1/1. State 2 marks a voice being taken away: after the
    // first script v2 reads 62/2, while a voice released for an overlap keeps state 1, as in 60/1
    // 60/1.
    std::string s;
    for (int i = 1; i < voices.voiceCount(); ++i) {
        const Voice* v = voices.voice(i);
        s += (i > 1 ? " " : "") + std::to_string(v->voiceId) + "/" + std::to_string(v->state);
    }
    s += " queue:";
    // The queue is listed by ascending key, not by arrival, so the final states say which notes
    // wait but not in what order they will be played.
    for (int k = 0; k < 128; ++k)
        if (voices.noteQueue().isQueued(k))
            s += " " + std::to_string(k);
    return s;
}

// One scenario: the size of the voice list, the steps for run, and the exact log and final state
// they must give. A changed order of calls fails the comparison even if the same values are sent.
struct Script {
    const char* name;
    int polyphony;
    // Voices beyond the polyphony. They let a new note start while the stolen voice is still
    // fading; with 0 the note has to wait, or take over the victim directly under limited overlap.
    int reserve;
    const char* steps;
    const char* log;
    const char* finalState;
};

TEST(VoiceAllocation, Scripts)
{
    // The first row in steps: keys 60 and 62 fill the polyphony of 2. Key 64 at 20 fades v1 with 0
    // and starts on the reserve voice 3. Key 65 at 30 finds no free voice and waits for v1, which
    // is already fading. When v1 is suspended at 40, v2 is faded to keep the polyphony and 65
    // starts on v1. In the second row key 67 also has to wait, so v2 is taken at 31 with -1, the
    // value used when no voice is free.
    const Script scripts[] = {
        {"soft steal: the first of equal victims fades; the next note waits for it without taking another voice, "
         "which goes when the note gets its voice",
         2, 1, "mode 0; on 0 60; on 10 62; on 20 64; on 30 65; suspend 40 1",
         "0 play v1 60\n0 v1 active 1\n10 play v2 62\n10 v2 active 1\n"
         "20 v1 active 0\n20 play v3 64\n20 v3 active 1\n"
         "40 v2 active 0\n40 play v1 65\n40 v1 active 1\n",
         "65/1 62/2 64/1 queue:"},
        {"a second waiting note takes a voice of its own, with the quickest fade", 2, 1,
         "mode 0; on 0 60; on 10 62; on 20 64; on 30 65; on 31 67; suspend 40 1",
         "0 play v1 60\n0 v1 active 1\n10 play v2 62\n10 v2 active 1\n"
         "20 v1 active 0\n20 play v3 64\n20 v3 active 1\n"
         "31 v2 active -1\n40 play v1 65\n40 v1 active 1\n",
         "65/1 62/2 64/1 queue: 67"},
        {"soft steal: a sounding key plays again on its own voice, no new Voice/Active", 2, 1,
         "mode 0; on 0 60; on 10 60",
         "0 play v1 60\n0 v1 active 1\n10 play v1 60\n", "60/1 -1/1 -1/1 queue:"},
        {"hard steal: a free voice takes the key, the old voice fades; without one the note waits", 2, 1,
         "mode 1; on 0 60; on 10 60; on 20 62; on 30 62; suspend 40 1",
         "0 play v1 60\n0 v1 active 1\n"
         "10 v1 active 0\n10 play v2 60\n10 v2 active 1\n"
         "20 play v3 62\n20 v3 active 1\n"
         "30 v3 active -1\n"
         "40 play v1 62\n40 v1 active 1\n",
         "62/1 60/1 62/2 queue:"},
        {"overlap: the old voice of the key is released with 0.5, a new one plays", 2, 1,
         "mode 2; on 0 60; on 10 60",
         "0 play v1 60\n0 v1 active 1\n10 v1 active 0.5\n10 play v2 60\n10 v2 active 1\n",
         "60/1 60/1 -1/1 queue:"},
        {"limited overlap: a third copy of a key fades the quietest copy older than 0.2 s", 8, 0,
         "mode 3; on 0 60; on 10000 60; peak 1 0.8; peak 2 0.3; on 20000 60",
         "0 play v1 60\n0 v1 active 1\n10000 play v2 60\n10000 v2 active 1\n"
         "20000 v2 active 0.5\n20000 play v3 60\n20000 v3 active 1\n",
         "60/1 60/1 60/1 -1/1 -1/1 -1/1 -1/1 -1/1 queue:"},
        {"limited overlap without a free voice: the victim takes the note without a fade", 1, 0,
         "mode 3; on 0 60; on 100 62", "0 play v1 60\n0 v1 active 1\n100 play v1 62\n", "62/1 queue:"},
        {"held voices that started at the note's own time are not stolen: the note waits", 1, 1,
         "mode 0; on 0 60; on 0 62", "0 play v1 60\n0 v1 active 1\n", "60/1 -1/1 queue: 62"},
        {"a voice started at the sample of its stealing is released one sample later", 1, 1,
         "mode 0; on 0 60; off 0 60; on 0 62",
         "0 play v1 60\n0 v1 active 1\n1 v1 active 0\n0 play v2 62\n0 v2 active 1\n", "60/2 62/1 queue:"},
        {"note-off cancels a queued note", 1, 0, "mode 0; on 0 60; on 10 62; off 20 62; suspend 30 1; on 40 64",
         "0 play v1 60\n0 v1 active 1\n10 v1 active -1\n40 play v1 64\n40 v1 active 1\n", "64/1 queue:"},
        {"mono, priority last: releasing the newest key returns legato to the one held", 4, 0,
         "mode 1300; on 0 60; on 10 64; off 20 64",
         "0 play v1 60\n0 v1 active 1\n10 play v1 64 legato-only\n20 play v1 60 legato-only\n",
         "60/1 -1/1 -1/1 -1/1 queue:"},
        {"mono with retrigger restarts every note", 4, 0, "mode 3300; on 0 60; on 10 64; off 20 64",
         "0 play v1 60\n0 v1 active 1\n10 play v1 64\n20 play v1 60\n", "60/1 -1/1 -1/1 -1/1 queue:"},
        {"mono, priority low: a higher key waits behind a held lower one", 4, 0,
         "mode 1100; on 0 60; on 10 64; off 20 60",
         "0 play v1 60\n0 v1 active 1\n20 play v1 64 legato-only\n", "64/1 -1/1 -1/1 -1/1 queue:"},
        {"mono, priority high: a lower key waits behind a held higher one", 4, 0,
         "mode 1200; on 0 64; on 10 60; off 20 64",
         "0 play v1 64\n0 v1 active 1\n20 play v1 60 legato-only\n", "60/1 -1/1 -1/1 -1/1 queue:"},
        {"mono, priority off: releasing the sounding key never returns", 4, 0, "mode 1000; on 0 60; on 10 64; off 20 64",
         "0 play v1 60\n0 v1 active 1\n10 play v1 64 legato-only\n", "64/1 -1/1 -1/1 -1/1 queue:"},
        {"compact form 5: mono with retrigger, priority last", 2, 0, "mode 305; on 0 60; on 10 62; off 20 62",
         "0 play v1 60\n0 v1 active 1\n10 play v1 62\n20 play v1 60\n", "60/1 -1/1 queue:"},
        {"all sound off takes the key's voices away; they are free again once suspended", 2, 0,
         "mode 0; on 0 60; on 5 62; kill 10 60; on 20 60; suspend 30 1",
         "0 play v1 60\n0 v1 active 1\n5 play v2 62\n5 v2 active 1\n10 v1 active 0\n"
         "30 play v1 60\n30 v1 active 1\n",
         "60/1 62/1 queue:"},
        {"voices released by the allocator (the switch to mono) play a new note at Voice/Active 1", 2, 0,
         "mode 0; on 0 60; release 10; mode 1000; on 20 62",
         "0 play v1 60\n0 v1 active 1\n10 v1 active 0\n20 play v1 62 legato-only\n20 v1 active 1\n",
         "62/1 -1/1 queue:"},
        {"keys outside 0-127 are ignored", 2, 0, "mode 0; on 0 -1; on 0 128; off 0 300; kill 0 -5; on 1 127",
         "1 play v1 127\n1 v1 active 1\n", "127/1 -1/1 queue:"},
        {"without voices beyond voice 0 every note waits, mono too", 0, 0, "mode 0; on 0 60; mode 1300; on 1 62", "",
         " queue: 60 62"},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        // A new list for each script, since held keys, queue and mode would otherwise carry over
        // into the next one.
        ScriptedVoices voices(s.polyphony, s.reserve);
        run(voices, s.steps);
        EXPECT_EQ(voices.log, s.log);
        EXPECT_EQ(voicesState(voices), s.finalState);
    }
}

// Checks the decoding of the mode word by itself, without voices, and then which word is in force.
TEST(VoiceAllocation, ModeDecoding)
{
    struct Row {
        int32_t word;
        bool mono, retrigger;
        int steal, priority;
        bool glideEveryNote, constantTime;
    };
    // The last row in parts: 0x1000 gives mono without retrigger, 0x300 gives priority 3, and
    // 0x50000 sets both glide flags, 0x10000 for gliding on every note and 0x40000 for constant
    // time. In the compact form the low digit alone selects mono, so 4 and 5 differ only in
    // retrigger and steal, while 0x800 | 2 keeps retrigger off although bit 1 is set.
    const Row rows[] = {
        {-1, true, true, 7, 3, true, true},        // before any value: mono, retrigger, last, glide always
        {0, false, false, 0, 0, false, false},     // soft steal
        {1, false, true, 1, 0, false, false},      // hard steal (bits 01 read as retrigger)
        {4, true, false, 4, 0, false, false},      // compact mono
        {5 | 0x200, true, true, 5, 2, false, false},
        {0x800 | 2, false, false, 2, 0, false, false},  // explicit form, poly overlap
        {0x1000 | 0x300 | 0x50000, true, false, 0, 3, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        const VoiceAllocationMode m(r.word);
        EXPECT_EQ(m.mono, r.mono);
        EXPECT_EQ(m.retrigger, r.retrigger);
        EXPECT_EQ(m.steal, r.steal);
        EXPECT_EQ(m.priority, r.priority);
        EXPECT_EQ(m.glideEveryNote, r.glideEveryNote);
        EXPECT_EQ(m.glideConstantTime, r.constantTime);
    }
    // The override wins over the mode word while it is not -1.
    ScriptedVoices voices(2, 0);
    // No mode has been sent to this list, so the word behind the override is still -1. The check
    // after the override is removed therefore sees the starting word, not a leftover of 0x305.
    voices.modeOverride = 0x305;
    EXPECT_EQ(voices.modeInForce(), 0x305);
    voices.modeOverride = -1;
    EXPECT_EQ(voices.modeInForce(), -1);
}

TEST(VoiceAllocation, VoiceIdsAndLookup)
{
    // Overlap mode with three playable voices: key 60 starts on v1, then again on v2 at 10 while
    // v1 is released, and v2 is released at 20. Key 61 at 30 gets v3, because both earlier voices
    // are still sounding out. The id is sent once per started note, which gives 60, 60, 61.
    ScriptedVoices voices(2, 1);
    run(voices, "mode 2; on 0 60; on 10 60; off 20 60; on 30 61");
    EXPECT_EQ(voices.ids, (std::vector<int32_t>{60, 60, 61}));
    // Key 60 was released on voice 1 at 10 and on voice 2 at 20: the later release wins.
    EXPECT_EQ(voices.GetVoice(60), voices.voice(2));
    EXPECT_EQ(voices.GetVoice(61), voices.voice(3));
    EXPECT_EQ(voices.GetVoice(62), nullptr);

    // A suspended voice no longer plays its key.
    run(voices, "suspend 40 2");
    // With v2 gone the lookup falls back to v1, which was released earlier but still sounds key
    // 60. Only when that is suspended too does the key have no voice.
    EXPECT_EQ(voices.GetVoice(60), voices.voice(1));
    run(voices, "suspend 50 1");
    EXPECT_EQ(voices.GetVoice(60), nullptr);

    ScriptedVoices held(2, 1);
    run(held, "mode 2; on 0 60; on 10 60");
    EXPECT_EQ(held.GetVoice(60), held.voice(2));  // held beats released
}

// A requested voice index never reaches voice 0 (the shared modules) or past the last voice.
TEST(VoiceAllocation, RequestedVoiceIndices)
{
    // The requested index and the voice that must end up with the key. With 2 + 1 voices the last
    // one is 3, so 99 is brought down to 3 and 0 is raised to 1.
    struct Row {
        int index;
        int voice;
    };
    for (const Row& r : {Row{0, 1}, Row{2, 2}, Row{3, 3}, Row{99, 3}}) {
        ScriptedVoices voices(2, 1);
        voices.VoiceAllocationNoteOn(0, 60, r.index);
        EXPECT_EQ(voices.GetVoice(60), voices.voice(r.voice)) << r.index;
    }
    // Here there is no voice to clamp the index to, so the note must go to the queue instead of
    // landing on voice 0, and nothing may be logged.
    ScriptedVoices none(0, 0);
    none.VoiceAllocationNoteOn(0, 60, 5);
    EXPECT_TRUE(none.noteQueue().isQueued(60));
    EXPECT_EQ(none.log, "");
}

// The limits are 1 to 128 for the polyphony and 0 to 32 for the reserve, and a value outside them
// is brought to the nearer end instead of being refused.
TEST(VoiceAllocation, CountsAreClamped)
{
    ScriptedVoices voices(8, 0);
    struct Row {
        int asked;
        // The expected count. The second loop uses the same field for the expected reserve.
        int polyphony;
    };
    for (const Row& r : {Row{200, 128}, Row{0, 1}, Row{-4, 1}, Row{6, 6}}) {
        voices.setVoiceCount(r.asked);
        EXPECT_EQ(voices.polyphony(), r.polyphony) << r.asked;
    }
    for (const Row& r : {Row{50, 32}, Row{-3, 0}, Row{3, 3}}) {
        voices.setVoiceReserveCount(r.asked);
        EXPECT_EQ(voices.reserve(), r.polyphony) << r.asked;
    }
}

// The release happens only when the container is open and the new count is lower than the old one;
// the steps before open is set cover the two cases in which nothing may happen.
TEST(VoiceAllocation, LoweringPolyphonyWhileOpenReleasesEveryVoice)
{
    ScriptedVoices voices(8, 0);
    run(voices, "mode 0; on 0 60; on 0 62");
    // Drops the lines of the two note-ons so that the comparisons below see only what
    // setVoiceCount sends.
    voices.log.clear();
    voices.setVoiceCount(9);  // raising releases nothing
    voices.setVoiceCount(8);  // closed: nothing
    EXPECT_EQ(voices.log, "");
    voices.open = true;
    // Both release lines must carry this time, since the change comes from outside the event
    // stream.
    voices.nextBlock = 64;
    voices.setVoiceCount(4);
    EXPECT_EQ(voices.log, "64 v1 active 0\n64 v2 active 0\n");  // only values that change are sent
    // Voices 3 to 8 never played and log nothing, yet they get the release time as well. The loop
    // runs to 8 because the lower polyphony leaves the existing voices in the list.
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(voices.voice(i)->releaseTime, 64) << i;
    EXPECT_EQ(voices.polyphony(), 4);
}

// A voice is suspended by DoneCheck when it has been released and has been silent. The hold pedal
// prevents that only while Voice/Active is still 1: a voice the allocator released or took away
// (0.5, 0 or -1) goes even with the pedal down.
TEST(VoiceAllocation, DoneCheckAndSuspension)
{
    struct Row {
        const char* name;
        // Either kHeld or a sample time. 0 does not count as released, as the last row shows: such
        // a voice stays active although it has been silent since 0.
        int64_t releaseTime;
        float activeValue;
        bool pedal;
        // The time since which the voice has been silent, or kNever while it still sounds.
        int64_t silentSince;
        bool suspended;
    };
    const int64_t held = Voice::kHeld;
    const Row rows[] = {
        {"held, silent for long", held, 1.0f, false, 0, false},
        {"released, silent a while", 50, 1.0f, false, 0, true},
        {"released, still sounding", 50, 1.0f, false, Voice::kNever, false},
        {"released, pedal down, still playing", 50, 1.0f, true, 0, false},
        {"released, pedal down, released by the allocator", 50, 0.5f, true, 0, true},
        {"released, pedal down, taken away", 50, 0.0f, true, 0, true},
        {"released, pedal down, taken away without a free voice", 50, -1.0f, true, 0, true},
        {"release time 0 while playing", 0, 1.0f, false, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh list for each row, because a suspension rewrites the very fields the rows set.
        ScriptedVoices voices(1, 0);
        Voice& v = *voices.voice(1);
        v.voiceId = 60;
        v.releaseTime = r.releaseTime;
        v.activeValue = r.activeValue;
        v.silentSince = r.silentSince;
        voices.holdPedalDown = r.pedal;
        v.DoneCheck(1000);  // no audio master: a block of 0 samples
        EXPECT_EQ(v.state == Voice::kSuspended, r.suspended);
        if (r.suspended) {
            EXPECT_EQ(v.releaseTime, 0);
            // -5 equals none of the values 1, 0.5, 0 and -1 that the allocator sends here. As only
            // changes are sent, the next note on this voice is then sure to send its Voice/Active
            // 1, even if the voice last had 1.
            EXPECT_EQ(v.activeValue, -5.0f);
        }
    }
    // Voice 0 is never suspended; a suspension with nothing waiting asks for nothing.
    ScriptedVoices voices(1, 0);
    // A release time makes voice 0 look finished, so its staying active shows that it is exempt.
    // Index 7 lies past the last voice, which is 1 here, and must be ignored.
    voices.voice(0)->releaseTime = 5;
    voices.voice(0)->DoneCheck(100);
    voices.suspendVoice(100, 0);
    voices.suspendVoice(100, 7);
    EXPECT_EQ(voices.voice(0)->state, Voice::kActive);
    voices.voice(1)->releaseTime = 5;
    voices.suspendVoice(100, 1);
    EXPECT_EQ(voices.voice(1)->state, Voice::kSuspended);
    EXPECT_FALSE(voices.wakeRequested);
    // Refresh wakes it for one check, without a key.
    voices.voice(1)->refresh();
    EXPECT_EQ(voices.voice(1)->state, Voice::kActive);
    EXPECT_EQ(voices.voice(1)->voiceId, -1);
}

// Glide: the portamento time T = 10^(0.4 p - 3) s; without the constant-time bit a glide
// moves one pitch unit per T, with it every glide takes T.
TEST(VoiceAllocation, Glide)
{
    // One glide between two notes, the first always key 60 at pitch 0. A position of 0 means that
    // the second note starts from the first one's pitch; a position of 1 with rate 0 means that
    // key 72 starts at its own pitch.
    struct Row {
        const char* name;
        float portamento;
        const char* script;
        float rate;      // pitch units per sample after the last note
        float position;  // where the last note's glide starts
    };
    // p = 5 gives 10^(2 - 3) = 0.1 s, or 4800 samples at the default rate. One octave then moves
    // 1/4800 per sample. Two octaves keep that rate and take 9600 samples, unless the
    // constant-time bit doubles the rate to fit them into 4800.
    const float t5 = 0.1f * 48000.0f;  // portamento 5 = 0.1 s
    const Row rows[] = {
        {"fixed rate, one octave up", 5.0f, "mode 1300; on 0 60; on 100 72", 1.0f / t5, 0.0f},
        {"fixed rate, two octaves up: same rate, twice the time", 5.0f, "mode 1300; on 0 60; on 100 84", 1.0f / t5, 0.0f},
        {"constant time, two octaves", 5.0f, "mode 41300; on 0 60; on 100 84", 2.0f / t5, 0.0f},
        {"fixed rate downwards", 5.0f, "mode 1300; on 0 60; on 100 48", -1.0f / t5, 0.0f},
        {"poly, overlapping notes are legato", 5.0f, "mode 0; on 0 60; on 100 72", 1.0f / t5, 0.0f},
        {"poly, detached notes do not glide", 5.0f, "mode 0; on 0 60; off 50 60; on 100 72", 0.0f, 1.0f},
        {"poly gliding on every note", 5.0f, "mode 10000; on 0 60; off 50 60; on 100 72", 1.0f / t5, 0.0f},
        {"portamento 0: no glide", 0.0f, "mode 1300; on 0 60; on 100 72", 0.0f, 1.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptedVoices voices(4, 0);
        // Set before the script runs, since the rate is worked out when a note starts.
        voices.portamento = r.portamento;
        run(voices, r.script);
        EXPECT_NEAR(voices.glideRate(), r.rate, 1e-9);
        // An ASSERT because the first element is read next. It also shows that a start pitch is
        // sent for both notes, including those that do not glide.
        ASSERT_EQ(voices.glideStarts.size(), 2u);
        EXPECT_FLOAT_EQ(voices.glideStarts[0].second, 0.0f);  // the first note starts at its own pitch
        EXPECT_FLOAT_EQ(voices.glidePosition(), r.position);
    }

    // A third note mid-glide starts from where the glide has got to, clamped at its target.
    ScriptedVoices voices(4, 0);
    voices.portamento = 5.0f;
    // The glide to key 72 starts at 100, so at 2500 it has run for 2400 of its 4800 samples and
    // stands at 0.5; the glide to key 84 has to begin there and not at 0 or 1.
    run(voices, "mode 1300; on 0 60; on 100 72; on 2500 84");
    EXPECT_NEAR(voices.glidePosition(), 2400.0f / t5, 1e-5);
    ScriptedVoices past(4, 0);
    past.portamento = 5.0f;
    // 89900 samples at 1/4800 each would carry the position to about 18.7, far beyond key 72. It
    // has to stop at that key's pitch, 1.0.
    run(past, "mode 1300; on 0 60; on 100 72; on 90000 84");
    EXPECT_FLOAT_EQ(past.glidePosition(), 1.0f);
    // The glide start pitch is sent scaled by 0.1, for the key being started.
    EXPECT_EQ(past.glideStarts.back().first, 84);
    EXPECT_FLOAT_EQ(past.glideStarts.back().second, 0.1f);

    // Portamento 0 and 10 span 1 ms to 10 s: a glide is possible at 10 even at 1 Hz rates.
    EXPECT_NEAR(std::pow(10.0, 0 * 0.4 - 3), 0.001, 1e-12);
    EXPECT_NEAR(std::pow(10.0, 10 * 0.4 - 3), 10.0, 1e-9);
}

// Random play under every mode: the allocator's bookkeeping stays consistent and it never
// touches voice 0 or anything outside its tables (AddressSanitizer watches the latter).
TEST(VoiceAllocation, RandomPlayKeepsInvariants)
{
    // The fixed seed makes a failure repeatable from the run and step in its message. The values
    // are reduced with % because mt19937 yields the same numbers on every standard library, while
    // the results of the standard distributions may differ.
    std::mt19937 random(1234);
    // Covers the poly steal forms, compact and explicit mono with the different priorities, the
    // starting word -1, and both glide flags. Modes change in the middle of a run, so the
    // bookkeeping must also survive a switch with keys held or queued.
    const int32_t modes[] = {0, 1, 2, 3, 7, 4, 5, 0x1100, 0x1200, 0x1300, 0x3300, 0x1000, -1, 0x10002, 0x50001};
    for (int run = 0; run < 40; ++run) {
        const int polyphony = 1 + static_cast<int>(random() % 6);
        const int reserve = static_cast<int>(random() % 3);
        ScriptedVoices voices(polyphony, reserve);
        voices.portamento = static_cast<float>(random() % 10);
        int64_t time = 0;
        for (int step = 0; step < 400; ++step) {
            // The step can be 0, so several events share a sample; that reaches the rules for
            // voices started at the very time of a steal.
            time += random() % 50;
            // Only the 24 keys 40 to 63, so that repeated notes on a sounding or queued key are
            // frequent.
            const int key = 40 + static_cast<int>(random() % 24);
            switch (random() % 10) {
            case 0:
                voices.OnVoiceControlChanged(HC_VOICE_ALLOCATION_MODE, &modes[random() % std::size(modes)], 4);
                break;
            case 1:
                voices.wakeRequested = false;
                // The index runs from -1 to the last voice. -1 and 0 must both leave the list
                // unchanged.
                voices.suspendVoice(time, static_cast<int>(random() % (polyphony + reserve + 2)) - 1);
                if (voices.wakeRequested)
                    voices.PlayWaitingNotes(time);
                break;
            case 2:
                voices.killVoice(time, key);
                break;
            case 3:
                // Starts at 1, so voice 0 is not disturbed by the test itself. Peaks steer which
                // voice limited overlap chooses.
                voices.voice(1 + static_cast<int>(random() % (polyphony + reserve)))->peak =
                    static_cast<float>(random() % 100) / 50.0f;
                break;
            case 4:
            case 5:
            case 6:
                voices.VoiceAllocationNoteOn(time, key, -1);
                break;
            default:
                // Reached for 7, 8 and 9, as often as a note-on. The key is drawn afresh, so many
                // note-offs concern keys that are neither held nor queued.
                voices.VoiceAllocationNoteOff(time, key);
                break;
            }

            int held = 0;
            for (int k = 0; k < 128; ++k)
                held += voices.isKeyHeld(k) ? 1 : 0;
            ASSERT_EQ(held, voices.heldKeyCount()) << "run " << run << " step " << step;
            ASSERT_LE(voices.noteQueue().size(), 128u);
            size_t queued = 0;
            for (int k = 0; k < 128; ++k)
                queued += voices.noteQueue().isQueued(k) ? 1 : 0;
            ASSERT_EQ(queued, voices.noteQueue().size());
            const Voice* shared = voices.voice(0);
            ASSERT_EQ(shared->voiceId, -1);
            // The value voice 0 starts with. Note-offs, kills and steals must not write to it.
            ASSERT_EQ(shared->releaseTime, -1);
            for (int i = 1; i < voices.voiceCount(); ++i) {
                const Voice* v = voices.voice(i);
                ASSERT_TRUE(v->state >= 0 && v->state <= 2);
                ASSERT_TRUE(v->voiceId >= -1 && v->voiceId < 128);
            }
            // The key lookup agrees with a walk over every voice: the first held voice of the
            // key, else some unsuspended voice of it, else none.
            for (int k = 40; k < 64; ++k) {
                // Held voices win in index order. If none is held the walk does not settle which
                // released voice is right, so below only the key and the state of the result are
                // checked.
                const Voice* firstHeld = nullptr;
                bool any = false;
                for (int i = 1; i < voices.voiceCount(); ++i) {
                    const Voice* v = voices.voice(i);
                    if (v->voiceId != k || v->state == Voice::kSuspended)
                        continue;
                    any = true;
                    if (!firstHeld && v->isHeld())
                        firstHeld = v;
                }
                const Voice* found = voices.GetVoice(k);
                ASSERT_EQ(found != nullptr, any) << "key " << k << " run " << run << " step " << step;
                if (found) {
                    ASSERT_EQ(found->voiceId, k);
                    ASSERT_NE(found->state, Voice::kSuspended);
                }
                if (firstHeld) {
                    ASSERT_EQ(found, firstHeld) << "key " << k << " run " << run << " step " << step;
                }
            }
            // Portamento 0 is among the settings drawn and notes may start at the same sample, so
            // a division by zero in the glide would show up here as infinity or NaN.
            ASSERT_TRUE(std::isfinite(voices.glidePosition()));
        }
    }
}

} // namespace
