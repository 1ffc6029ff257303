// The voice benchmark's instrument through the real runtime: every scheduled note is a
// voice of its own (notes of one key on different channels too), at its pitch, with the
// envelope's peak level 0.1. The first blocks, which open every voice at once, allocate
// nothing on the audio thread.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "common/AllocationCounter.h"
#include "common/Measure.h"
#include "support/e2e_engine.h"

using namespace kx::engine;

namespace {

std::string benchPatch() { return e2e::readFile(std::string(KX_BENCH_INSTRUMENT_DIR) + "/dsp.kx.xml"); }

// A host note-on at full velocity.
e2e::Processor::MidiEvent noteOn(int at, int channel, int key) { return e2e::noteOn(at, key, 127, channel); }

// Voices that play a note (a voice woken for its periodic check has none); -1 when one was
// stolen.
int soundingVoices(KxAudioMaster& master)
{
    ug_container* c = e2e::polyphonicContainer(master);
    if (!c)
        return -1;
    int n = 0;
    for (int v = 1; v < c->voiceCount(); ++v) {
        const Voice& voice = *c->voice(v);
        if (voice.state == Voice::kStolen)
            return -1;
        if (voice.state == Voice::kActive && voice.voiceId >= 0)
            ++n;
    }
    return n;
}

} // namespace

TEST(BenchInstrument, EveryNoteOfTheScheduleIsAVoiceOfItsOwn)
{
    constexpr int kVoices = 128;
    e2e::Processor p(benchPatch());
    p.initialize(48000, 64);
    auto master = p.runtime.audioMaster();
    ASSERT_TRUE(master && master->hasGraph());
    std::vector<e2e::Processor::MidiEvent> notes;
    // Eight notes a block, as the benchmark's schedule staggers them.
    for (int i = 0; i < kVoices; ++i)
        notes.push_back(noteOn(64 * (i / 8), i % 16, 36 + 61 * i / kVoices));
    p.render(64 * (kVoices / 8 + 2), 64, notes);
    EXPECT_EQ(soundingVoices(*master), kVoices);
}

TEST(BenchInstrument, OneVoiceAtPitchWithItsLevel)
{
    // Key 69 on a member channel: its note number changes, its pitch does not.
    for (int channel : {0, 5}) {
        SCOPED_TRACE(channel);
        e2e::Processor p(benchPatch());
        p.initialize(48000, 64);
        const std::vector<float> out = p.render(48000, 64, {noteOn(0, channel, 69)});
        EXPECT_LT(std::fabs(kxtest::cents(kxtest::zeroCrossingHz(out, 24000, out.size(), 48000.0), 440.0)), 0.1);
        // The saw (0.5 peak, more after the resonant filter) times the envelope's 0.1 at
        // its top, half that at the sustain.
        EXPECT_GT(e2e::peak(out, 0, 2400), 0.05f);
        EXPECT_LT(e2e::peak(out, 0, 2400), 0.1f);
        EXPECT_NEAR(e2e::peak(out, 24000, 48000), 0.5f * e2e::peak(out, 0, 2400), 0.01f);
    }
}

TEST(BenchInstrument, TheScheduleNeverWantsMoreVoicesThanItHasNotes)
{
    // The benchmark's schedule for 16 voices: voice i on key 36 + 61 i / 16 and channel i,
    // first gate-on at 64 floor(1500 i / 16), then every 96,000 frames, each held for 81,600.
    // The instrument has 128 voices: a voice beyond 16 would mean that at 128 one is stolen.
    constexpr int kVoices = 16, kFrames = 196800;
    std::vector<e2e::Processor::MidiEvent> notes;
    for (int i = 0; i < kVoices; ++i)
        for (int on = 64 * (1500 * i / kVoices); on < kFrames; on += 96000) {
            const auto key = static_cast<unsigned char>(36 + 61 * i / kVoices);
            notes.push_back(noteOn(on, i, key));
            notes.push_back(e2e::noteOff(on + 81600, key, i));
        }
    e2e::Processor p(benchPatch());
    p.initialize(48000, 64);
    auto master = p.runtime.audioMaster();
    ASSERT_TRUE(master && master->hasGraph());
    int most = 0, allPlaying = 0;
    for (int at = 0; at < kFrames; at += 64 * 5) {
        std::vector<e2e::Processor::MidiEvent> now;
        for (const auto& n : notes)
            if (n.offset >= at && n.offset < at + 64 * 5)
                now.push_back({n.offset - at, n.bytes});
        p.render(64 * 5, 64, now);
        const int sounding = soundingVoices(*master);
        ASSERT_GE(sounding, 0) << "a voice was stolen at frame " << at;
        most = std::max(most, sounding);
        if (at >= 94000 && at < 190000)
            allPlaying += sounding == kVoices ? 1 : 0;
    }
    EXPECT_EQ(most, kVoices);
    EXPECT_GT(allPlaying, 0);
}

TEST(BenchInstrument, TheFirstBlocksOpeningEveryVoiceAllocateNothing)
{
    // Every voice's modules send their opening states in the first blocks: more events than
    // a pool of fixed start takes. At 32 frames 128 note-ons also land in the first block.
    for (int block : {32, 1024}) {
        SCOPED_TRACE(block);
        e2e::Processor p(benchPatch());
        p.initialize(48000, block);
        std::vector<e2e::Processor::MidiEvent> notes;
        for (int i = 0; i < 128; ++i)
            notes.push_back(noteOn(i % block, i % 16, 36 + 61 * i / 128));
        std::vector<float> left(static_cast<size_t>(block)), right(left.size());
        float* outs[] = {left.data(), right.data()};
        const size_t before = alloc_counter::count();
        {
            alloc_counter::AudioThreadScope audio;
            p.process(block, nullptr, outs, 0, 2, notes);
            for (int i = 0; i < 4; ++i)
                p.process(block, nullptr, outs, 0, 2, {});
        }
        EXPECT_EQ(alloc_counter::count() - before, 0u);
    }
}
