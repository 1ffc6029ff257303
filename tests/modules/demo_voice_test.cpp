// The demo instrument's voice through the real runtime and engine: host notes at pitch
// (measured from the audio), the envelope's attack on the output, silence with the voice
// suspended once the release is over, and instances that leave no shared tables behind.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/SharedLookupTables.h"
#include "engine/Voice.h"
#include "engine/ug_container.h"
#include "common/Measure.h"
#include "support/e2e_engine.h"

using namespace kx::engine;

namespace {

std::string demoPatch() { return e2e::readFile(std::string(KX_DEMO_DIR) + "/dsp.kx.xml"); }

using e2e::noteOff;
using e2e::noteOn;

struct Demo {
    explicit Demo(int rate) : p(demoPatch()) { p.initialize(rate, 64); }
    e2e::Processor p;
};

} // namespace

TEST(DemoVoice, KeysPlayAtPitch)
{
    for (auto [key, hz] : {std::pair{69, 440.0}, std::pair{60, 261.6255653}}) {
        SCOPED_TRACE(key);
        Demo demo(48000);
        const std::vector<float> out = demo.p.render(48000, 64, {noteOn(64, key)});
        EXPECT_GT(e2e::peak(out, 0, out.size()), 0.01f);
        EXPECT_LT(std::fabs(kxtest::cents(kxtest::zeroCrossingHz(out, 4800, out.size(), 48000.0), hz)), 0.1);
    }
}

TEST(DemoVoice, AttackAtZeroVoltsOnTheOutput)
{
    // Key 0 (8.2 Hz): over the attack the saw hardly moves, so the output's largest
    // magnitude marks the envelope's top, the attack's last sample.
    for (auto [rate, samples] : {std::pair{48000, 472}, std::pair{44100, 434}}) {
        SCOPED_TRACE(rate);
        Demo demo(rate);
        constexpr int kNote = 640;
        const std::vector<float> out = demo.p.render(kNote + 2048, 64, {noteOn(kNote, 0)});
        EXPECT_EQ(out[kNote - 1], 0.0f);
        size_t top = kNote;
        for (size_t i = kNote; i < out.size(); ++i)
            if (std::fabs(out[i]) > std::fabs(out[top]))
                top = i;
        EXPECT_EQ(static_cast<int>(top) - kNote + 1, samples);
    }
}

TEST(DemoVoice, SilentAndSuspendedAfterTheRelease)
{
    Demo demo(48000);
    auto master = demo.p.runtime.audioMaster();
    ASSERT_TRUE(master && master->hasGraph());
    ug_container* poly = e2e::polyphonicContainer(*master);
    ASSERT_NE(poly, nullptr);
    demo.p.render(24000, 64, {noteOn(0, 69)});
    EXPECT_EQ(e2e::awakeVoices(*poly), 1);

    // Release at 4 V from the sustain level 0.7: 0.7 x 0.1575 s.
    const int releaseEnd = static_cast<int>(0.7 * 0.1574901 * 48000) + 1;
    const std::vector<float> out = demo.p.render(releaseEnd, 64, {noteOff(0, 69)});
    EXPECT_GT(e2e::peak(out, out.size() - 64, out.size()), 0.0f);
    // Exactly 0 from the release's end, and the voice suspended within two blocks.
    const std::vector<float> tail = demo.p.render(128, 64);
    for (size_t i = 0; i < tail.size(); ++i)
        ASSERT_EQ(tail[i], 0.0f) << i;
    EXPECT_EQ(e2e::awakeVoices(*poly), 0);
}

TEST(DemoVoice, InstancesAtManyRatesLeaveTheSharedTablesAsTheyWere)
{
    // A host's session: instances made and ended, at rates never seen before (each has tables
    // of its own: wave sets, pitch and filter tables), as a host changing rates for hours.
    { Demo first(48000); } // what stays for the process is made
    SharedLookupTables& tables = SharedLookupTables::instance();
    const size_t before = tables.entryCount();
    for (int rate : {22051, 30011, 47999, 77777, 191999}) {
        SCOPED_TRACE(rate);
        {
            Demo demo(rate);
            EXPECT_GT(e2e::peak(demo.p.render(2048, 64, {noteOn(0, 60)}), 0, 2048), 0.01f);
            EXPECT_GT(tables.entryCount(), before) << "the rate's tables while the instance lives";
        }
        EXPECT_EQ(tables.entryCount(), before);
    }
}
