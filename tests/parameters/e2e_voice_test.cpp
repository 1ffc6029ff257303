// A polyphonic patch end to end through the real runtime and the real engine modules: host
// MIDI into the voices' patch manager, voice allocation, "Voice/Pitch" and "Voice/Gate" into
// a test sine, a stolen voice's mute fade, suspension, and the voices' sum out through the
// host output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "support/e2e_engine.h"

using namespace kx::engine;

namespace {

constexpr int kRate = 44100;

using e2e::noteOff;
using e2e::noteOn;

// The patch with its Polyphony parameter's attributes ` HostControl="21" Module="50"`
// replaced (an empty `replacement` drops that host control) and its value 4 set to `voices`.
std::string polySinePatch(const std::string& replacement, int voices = 4)
{
    std::string text = e2e::readData("poly_sine.kx.xml");
    const std::string own = " HostControl=\"21\" Module=\"50\"";
    if (const size_t at = text.find(own); at != std::string::npos)
        text.replace(at, own.size(), replacement);
    if (const size_t at = text.find("<s>4</s>"); at != std::string::npos)
        text.replace(at, 8, "<s>" + std::to_string(voices) + "</s>");
    return text;
}

struct PolySine {
    explicit PolySine(std::string patch = e2e::readData("poly_sine.kx.xml")) : p(std::move(patch)) { p.initialize(kRate, 64); }
    e2e::Processor p;
};

TEST(E2eVoice, HostNote69PlaysAt440HzThenFallsSilentAndItsVoiceSuspends)
{
    PolySine s;
    auto master = s.p.runtime.audioMaster();
    ASSERT_TRUE(master && master->hasGraph()) << std::string(master->buildError().begin(), master->buildError().end());
    ug_container* poly = e2e::polyphonicContainer(*master);
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->voiceCount(), 1 + 4) << "the container's own Polyphony 4 and ReserveVoices 0";

    const std::vector<float> silent = s.p.render(2048, 64);
    EXPECT_EQ(e2e::peak(silent, 0, silent.size()), 0.0f);

    const std::vector<float> held = s.p.render(kRate, 64, {noteOn(0, 69)});
    EXPECT_GT(e2e::peak(held, 0, held.size()), 0.4f);
    EXPECT_NEAR(e2e::zeroCrossingHz(held, 1000, held.size(), kRate), 440.0, 1.0);
    EXPECT_EQ(e2e::awakeVoices(*poly), 1);

    const std::vector<float> released = s.p.render(kRate / 2, 64, {noteOff(0, 69)});
    // The sine's 10 ms release (the gate closes at once), then silence.
    const size_t fadeEnd = kRate / 100 + 64;
    EXPECT_GT(e2e::peak(released, 0, 64), 0.1f);
    EXPECT_EQ(e2e::peak(released, fadeEnd, released.size()), 0.0f);
    EXPECT_EQ(e2e::awakeVoices(*poly), 0);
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

// A container takes the polyphony of its own parameter, else the patch-wide one, else 6
// voices with 3 in reserve.
TEST(E2eVoice, PolyphonyComesFromTheContainersOwnParameterThenTheGlobalOne)
{
    struct Row {
        const char* attributes;
        int voices;
    } rows[] = {{" HostControl=\"21\" Module=\"50\"", 1 + 4}, {" HostControl=\"21\"", 1 + 4}, {" HostControl=\"21\" Module=\"7\"", 1 + 6},
                {"", 1 + 6}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attributes);
        // Reserve 0 is the container's own in every row; the defaults apply to polyphony alone.
        PolySine s(polySinePatch(row.attributes));
        auto master = s.p.runtime.audioMaster();
        ASSERT_TRUE(master && master->hasGraph());
        ug_container* poly = e2e::polyphonicContainer(*master);
        ASSERT_NE(poly, nullptr);
        EXPECT_EQ(poly->voiceCount(), row.voices);
    }
}

// One voice: a second key steals it. The held voice gets Voice/Active -1 and its mute fades
// it out in 5 ms (trunc(44100 / 200) = 220 samples); once it is silent and suspended the
// waiting note plays on it. The fade is measured as the ratio of the output to the same
// render without the second key.
TEST(E2eVoice, StolenVoiceFadesOutIn5MsThenTheWaitingNotePlays)
{
    constexpr int kSteal = 11025;
    PolySine stolen(polySinePatch(" HostControl=\"21\" Module=\"50\"", 1));
    PolySine alone(polySinePatch(" HostControl=\"21\" Module=\"50\"", 1));
    const std::vector<float> out = stolen.p.render(kRate, 64, {noteOn(0, 69), noteOn(kSteal, 81)});
    const std::vector<float> ref = alone.p.render(kRate, 64, {noteOn(0, 69)});

    // The fade starts where the output first departs from the undisturbed tone.
    size_t fadeStart = 0;
    for (size_t i = 64; i < out.size() && !fadeStart; ++i)
        if (std::fabs(out[i] - ref[i]) > 1e-6f)
            fadeStart = i;
    ASSERT_GE(fadeStart, static_cast<size_t>(kSteal));
    EXPECT_LT(fadeStart, static_cast<size_t>(kSteal + 64)) << "the steal acts within the block of the note";
    // The gain never rises while fading, and is 0 from 220 samples on.
    float lastGain = 1.0f;
    for (size_t i = fadeStart; i < fadeStart + 220; ++i)
        if (std::fabs(ref[i]) > 0.05f) {
            const float gain = out[i] / ref[i];
            EXPECT_LE(gain, lastGain + 1e-6f) << "at " << i - fadeStart;
            lastGain = gain;
        }
    EXPECT_LT(lastGain, 0.01f);
    EXPECT_GT(e2e::peak(out, fadeStart, fadeStart + 110), 0.1f) << "a fast fade, not a cut";
    size_t resumed = fadeStart + 220;
    EXPECT_EQ(e2e::peak(out, fadeStart + 221, fadeStart + 221 + 64), 0.0f);
    while (resumed < out.size() && out[resumed] == 0.0f)
        ++resumed;
    ASSERT_LT(resumed + 4000, out.size()) << "the waiting note never played";
    EXPECT_NEAR(e2e::zeroCrossingHz(out, resumed + 500, out.size(), kRate), 880.0, 1.0);
}

} // namespace
