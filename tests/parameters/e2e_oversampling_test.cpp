// Oversampled containers on the real runtime: a x4 pass-through delays an impulse by the
// latency the engine reports to the host, for the elliptic IIR and the windowed-sinc FIR
// decimators; an oversampled polyphonic voice plays its note at the right pitch; steady
// rendering allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "common/AllocationCounter.h"
#include "engine/IUgOversampler.h"
#include "engine/KxAudioMaster.h"
#include "engine/ug_base.h"
#include "support/e2e3_rig.h"
#include "support/e2e_engine.h"

using namespace kx::engine;

namespace {

constexpr int kRate = 44100;

std::string buildError(const std::shared_ptr<KxAudioMaster>& master)
{
    return master ? std::string(master->buildError().begin(), master->buildError().end()) : "no master";
}

bool runsOversampled(KxAudioMaster& master)
{
    for (ug_base* m : master.allModules())
        if (dynamic_cast<IUgOversampler*>(m))
            return true;
    return false;
}

// The pass-through patch at factor 4 with decimation filter `setting`.
std::string passthroughPatch(int setting)
{
    return e2e3::replaced(e2e::readData("os_passthrough.kx.xml"), "HostControl=\"24\" Module=\"60\" RangeMaximum=\"100\">\n                <patch-list><s>7</s>",
                          "HostControl=\"24\" Module=\"60\" RangeMaximum=\"100\">\n                <patch-list><s>" +
                              std::to_string(setting) + "</s>");
}

TEST(E2eOversampling, PassThroughDelaysAnImpulseByTheReportedLatency)
{
    struct Row {
        const char* name;
        int setting;
        bool isFir;
        int hostBlock;
    } rows[] = {
        {"IIR order 3", 3, false, 64},  {"IIR order 5", 5, false, 100}, {"IIR order 7", 7, false, 64},
        {"IIR order 9", 9, false, 17},  {"FIR 64 taps", 11, true, 64},  {"FIR 512 taps", 14, true, 1},
        {"FIR 40 taps", 20, true, 333}, {"FIR 64 taps k1", 32, true, 64},
    };
    constexpr int kImpulseAt = 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        e2e3::LatencyProcessor p(passthroughPatch(row.setting), kLatencyShort);
        p.initialize(kRate, 512);
        auto master = p.runtime.audioMaster();
        ASSERT_TRUE(master && master->hasGraph()) << buildError(master);
        ASSERT_TRUE(runsOversampled(*master));
        const int latency = p.runtime.getLatencySamples();
        // At least the input stage's interpolator (13 outer samples) and one more.
        EXPECT_GT(latency, 13);

        std::vector<float> in(4096, 0.0f);
        in[kImpulseAt] = 1.0f;
        const std::vector<float> out = p.run(in, row.hostBlock)[0];
        const int at = e2e3::peakIndex(out);
        if (row.isFir) {
            // A linear-phase kernel: the response is symmetric about its centre.
            EXPECT_EQ(at, kImpulseAt + latency);
            for (int k = 1; k < 12; ++k)
                EXPECT_NEAR(out[at - k], out[at + k], 2e-3f) << k;
        } else {
            // A causal IIR adds a fraction of a sample of group delay.
            EXPECT_LE(std::abs(at - (kImpulseAt + latency)), 1) << "peak at " << at << ", latency " << latency;
        }
        EXPECT_GT(out[static_cast<size_t>(at)], 0.5f);
        // The sum of the impulse response is the gain at DC: 1 for both decimators.
        EXPECT_NEAR(std::accumulate(out.begin(), out.end(), 0.0), 1.0, 0.01);
        EXPECT_EQ(e2e::peak(out, 0, kImpulseAt), 0.0f) << "nothing before the impulse";
    }
}

e2e::Processor::MidiEvent noteOn(int at, int key) { return {at, {0x90, static_cast<unsigned char>(key), 100}}; }
e2e::Processor::MidiEvent noteOff(int at, int key) { return {at, {0x80, static_cast<unsigned char>(key), 0}}; }

TEST(E2eOversampling, OversampledVoicePlaysItsNoteAtThePitchThenFallsSilent)
{
    struct Row {
        int key;
        int block;
    } rows[] = {{69, 64}, {57, 37}, {81, 512}, {60, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "key " << row.key << " block " << row.block);
        e2e::Processor p(e2e::readData("os_poly_sine.kx.xml"));
        p.initialize(kRate, 512);
        auto master = p.runtime.audioMaster();
        ASSERT_TRUE(master && master->hasGraph()) << buildError(master);
        ASSERT_TRUE(runsOversampled(*master));
        const std::vector<float> held = p.render(kRate, row.block, {noteOn(100, row.key)});
        EXPECT_GT(e2e::peak(held, 0, held.size()), 0.4f);
        const double expected = 440.0 * std::pow(2.0, (row.key - 69) / 12.0);
        EXPECT_NEAR(e2e::zeroCrossingHz(held, 2000, held.size(), kRate), expected, 1.0);

        const std::vector<float> released = p.render(kRate / 2, row.block, {noteOff(0, row.key)});
        // The sine's 10 ms release, the decimator's latency and ringing, then silence.
        EXPECT_LT(e2e::peak(released, kRate / 20, released.size()), 1e-6f);
    }
}

TEST(E2eOversampling, HeldVoicesRenderWithoutAllocating)
{
    for (const char* patch : {"poly_sine.kx.xml", "os_poly_sine.kx.xml"}) {
        SCOPED_TRACE(patch);
        e2e::Processor p(e2e::readData(patch));
        p.initialize(kRate, 64);
        auto master = p.runtime.audioMaster();
        ASSERT_TRUE(master && master->hasGraph()) << buildError(master);
        p.render(kRate / 4, 64, {noteOn(0, 60), noteOn(10, 64), noteOn(20, 67), noteOn(30, 72)});

        std::vector<float> left(64), right(64);
        float* outs[] = {left.data(), right.data()};
        float level = 0.0f;
        const size_t before = alloc_counter::count();
        {
            alloc_counter::AudioThreadScope audio;
            for (int b = 0; b < kRate / 64; ++b) {
                p.process(64, nullptr, outs, 0, 2);
                level = std::max(level, std::fabs(left[0]));
            }
        }
        EXPECT_EQ(alloc_counter::count() - before, 0u);
        EXPECT_GT(level, 0.1f) << "the voices were playing";
    }
}

} // namespace
