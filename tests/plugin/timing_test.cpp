// Through the real bundle: host events and parameter changes take effect at their own
// sample offsets, for any block size and split.
#include <gtest/gtest.h>

#include "support/FixtureBundle.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

TEST(Timing, NoteStartsAtItsSampleOffsetPlusLatency)
{
    struct Row {
        int block;
        int at;  // absolute frame of the note-on
    };
    for (const Row row : {Row{64, 0}, Row{64, 37}, Row{64, 64 * 3 + 63}, Row{512, 300}, Row{1, 5}, Row{333, 700}}) {
        SCOPED_TRACE("block " + std::to_string(row.block) + " note at " + std::to_string(row.at));
        auto p = fixture::running(fixture::instrument(), 48000.0, 512);
        ASSERT_TRUE(p);
        const int latency = static_cast<int>(p->processor()->getLatencySamples());
        kx::host::Scheduled on;
        on.frame = row.at;
        on.event = fixture::noteOn(0, 69);
        const std::vector<float> out = fixture::renderChannel(*p, row.at + 2048, row.block, {on});
        // The sine starts at phase 0: silent up to and including the note's own sample.
        EXPECT_EQ(fixture::firstAbove(out, 1e-6f), row.at + latency + 1);
    }
}

TEST(Timing, ParameterChangeReachesTheEngineAtItsOffset)
{
    for (const int block : {64, 100, 512}) {
        for (const int offset : {0, 1, 63, block - 1}) {
            SCOPED_TRACE("block " + std::to_string(block) + " offset " + std::to_string(offset));
            auto p = fixture::running(fixture::instrument(), 48000.0, 512);
            ASSERT_TRUE(p);
            kx::host::Scheduled change;
            change.frame = 2 * block + offset;
            change.isParameter = true;
            change.id = 0;  // "Index" 0: the level on output 1
            change.value = 0.75;
            const std::vector<float> out = fixture::renderChannel(*p, 4 * block, block, {change}, 1);
            EXPECT_EQ(fixture::firstAbove(out, 0.5f), 2 * block + offset);
            EXPECT_FLOAT_EQ(out.back(), 0.75f);
        }
    }
}

} // namespace
