// A polyphonic patch end to end through the real runtime and the real engine modules: host
// MIDI into the voices' patch manager, voice allocation, "Voice/Pitch" and "Voice/Gate" into
// a test sine, a stolen voice's mute fade, suspension, and the voices' sum out through the
// host output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "support/e2e_engine.h"

namespace {

constexpr int kRate = 44100;

// The patch's polyphonic container (the one whose voices are clones).
ug_container* polyContainer(KxAudioMaster& master)
{
    for (ug_base* m : master.allModules())
        if (auto* c = dynamic_cast<ug_container*>(m); c && c->isPolyphonic())
            return c;
    return nullptr;
}

int activeVoices(ug_container& c)
{
    int n = 0;
    for (int v = 1; v < c.voiceCount(); ++v)
        if (c.voice(v)->state != Voice::kSuspended)
            ++n;
    return n;
}

e2e::Processor::MidiEvent noteOn(int at, int key) { return {at, {0x90, static_cast<unsigned char>(key), 100}}; }
e2e::Processor::MidiEvent noteOff(int at, int key) { return {at, {0x80, static_cast<unsigned char>(key), 0}}; }

struct PolySine {
    PolySine() : p(e2e::readData("poly_sine.kx.xml")) { p.initialize(kRate, 64); }
    e2e::Processor p;
};

TEST(E2eVoice, HostNote69PlaysAt440HzThenFallsSilentAndItsVoiceSuspends)
{
    PolySine s;
    auto master = s.p.runtime.audioMaster();
    ASSERT_TRUE(master && master->hasGraph()) << std::string(master->buildError().begin(), master->buildError().end());
    ug_container* poly = polyContainer(*master);
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->voiceCount(), 1 + 4) << "the container's own Polyphony 4 and ReserveVoices 0";

    const std::vector<float> silent = s.p.render(2048, 64);
    EXPECT_EQ(e2e::peak(silent, 0, silent.size()), 0.0f);

    const std::vector<float> held = s.p.render(kRate, 64, {noteOn(0, 69)});
    EXPECT_GT(e2e::peak(held, 0, held.size()), 0.4f);
    EXPECT_NEAR(e2e::zeroCrossingHz(held, 1000, held.size(), kRate), 440.0, 1.0);
    EXPECT_EQ(activeVoices(*poly), 1);

    const std::vector<float> released = s.p.render(kRate / 2, 64, {noteOff(0, 69)});
    // The sine's 10 ms release (the gate closes at once), then silence.
    const size_t fadeEnd = kRate / 100 + 64;
    EXPECT_GT(e2e::peak(released, 0, 64), 0.1f);
    EXPECT_EQ(e2e::peak(released, fadeEnd, released.size()), 0.0f);
    EXPECT_EQ(activeVoices(*poly), 0);
}

// Each host block size reaches the same pitch (the note lands inside the block).
TEST(E2eVoice, PitchHoldsForOtherKeysAndHostBlocks)
{
    struct Row {
        int key;
        int block;
    } rows[] = {{69, 1}, {57, 37}, {81, 512}, {60, 4096}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "key " << row.key << " block " << row.block);
        PolySine s;
        const std::vector<float> out = s.p.render(kRate, row.block, {noteOn(100, row.key)});
        const double expected = 440.0 * std::pow(2.0, (row.key - 69) / 12.0);
        EXPECT_NEAR(e2e::zeroCrossingHz(out, 2000, out.size(), kRate), expected, 1.0);
    }
}

} // namespace
