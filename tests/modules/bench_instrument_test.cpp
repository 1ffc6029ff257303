// The voice benchmark's instrument through the real runtime: every scheduled note is a
// voice of its own (notes of one key on different channels too), at its pitch, with the
// envelope's peak level 0.1.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "support/Measure.h"
#include "support/e2e_engine.h"

namespace {

std::string benchPatch()
{
    std::ifstream in(std::string(KX_BENCH_INSTRUMENT_DIR) + "/dsp.kx.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A host note-on at full velocity.
e2e::Processor::MidiEvent noteOn(int at, int channel, int key)
{
    return {at, {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(key), 127}};
}

int soundingVoices(KxAudioMaster& master)
{
    for (ug_base* m : master.allModules())
        if (auto* c = dynamic_cast<ug_container*>(m); c && c->isPolyphonic()) {
            int n = 0;
            for (int v = 1; v < c->voiceCount(); ++v)
                if (c->voice(v)->state != Voice::kSuspended)
                    ++n;
            return n;
        }
    return -1;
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
