// Through the real bundle: host events and parameter changes take effect at their own
// sample offsets, for any block size and split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/AllocationCounter.h"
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

TEST(Timing, EventsListedOutOfOrderTakeEffectInTimeOrder)
{
    // Hosts may list a block's events in any order: each takes effect at its own offset, so
    // the block sounds as it does from the list in time order (a release listed before its
    // note included).
    auto render = [](bool reversed) {
        auto p = fixture::running(fixture::instrument(), 48000.0, 512);
        std::vector<float> out;
        if (!p)
            return out;
        std::vector<Event> list = {fixture::noteOn(100, 69), fixture::noteOn(200, 72), fixture::noteOff(300, 69)};
        if (reversed)
            std::reverse(list.begin(), list.end());
        kx::host::EventList events;
        for (Event& e : list)
            events.addEvent(e);
        p->process(512, &events);
        out.assign(p->output(0), p->output(0) + 512);
        for (int i = 0; i < 8; ++i) {
            p->process(512);
            out.insert(out.end(), p->output(0), p->output(0) + 512);
        }
        return out;
    };
    const std::vector<float> ordered = render(false);
    const std::vector<float> reversed = render(true);
    ASSERT_EQ(ordered.size(), 9u * 512);
    EXPECT_EQ(reversed, ordered);
    EXPECT_EQ(fixture::firstAbove(reversed, 1e-6f), fixture::firstAbove(ordered, 1e-6f));
}

TEST(Timing, EventsOfOneOffsetKeepTheHostsOrderWhenTheListIsOutOfOrder)
{
    // A release and a new start of one key at one offset: the list out of order sounds as
    // the same list sorted by offset alone, the host's order kept within the offset.
    auto render = [](std::vector<Event> list) {
        auto p = fixture::running(fixture::instrument(), 48000.0, 512);
        std::vector<float> out;
        if (!p)
            return out;
        kx::host::EventList events;
        for (Event& e : list)
            events.addEvent(e);
        p->process(512, &events);
        out.assign(p->output(0), p->output(0) + 512);
        for (int i = 0; i < 4; ++i) {
            p->process(512);
            out.insert(out.end(), p->output(0), p->output(0) + 512);
        }
        return out;
    };
    using fixture::noteOff;
    using fixture::noteOn;
    const std::vector<float> restarted = render({noteOff(300, 69), noteOn(100, 69), noteOn(300, 69)});
    const std::vector<float> released = render({noteOn(300, 69), noteOn(100, 69), noteOff(300, 69)});
    ASSERT_EQ(restarted.size(), 5u * 512);
    EXPECT_EQ(restarted, render({noteOn(100, 69), noteOff(300, 69), noteOn(300, 69)}));
    EXPECT_EQ(released, render({noteOn(100, 69), noteOn(300, 69), noteOff(300, 69)}));
    EXPECT_NE(restarted, released);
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

TEST(Timing, HostControllersAutomateTheMainParametersWithoutWiring)
{
    // Parameter Index 1 is automated by CC 7 in the patch file only: no module of the patch
    // takes host MIDI to it. The emulated controller reaches it through the I/O container's
    // automator, at its own offset.
    auto p = fixture::running(fixture::instrument(), 48000.0, 512);
    ASSERT_TRUE(p);
    kx::host::Scheduled cc;
    cc.frame = 64 + 40;
    cc.isParameter = true;
    cc.id = 10007;  // CC 7, channel 1
    cc.value = 1.0;
    const std::vector<float> out = fixture::renderChannel(*p, 256, 64, {cc}, 2);
    EXPECT_EQ(fixture::firstAbove(out, 0.5f), 64 + 40);
    EXPECT_FLOAT_EQ(out.back(), 1.0f);
}

} // namespace

namespace {

// A module of each library in one chain: the engine's containers, the structural modules
// (host output, automator, parameter setter) and a built-in module ("VCA"), with a test
// module as the source. A module missing from the bundle is skipped by the patch reader and
// leaves the output silent.
TEST(Bundle, HoldsTheModulesOfEveryLibrary)
{
    const std::string patch = R"(<?xml version="1.0"?>
<Document><DSP><Container Id="1"><PatchManager/><Modules>
<Module Type="Container" Id="2" ExpandInline="0">
  <PatchManager><Parameters>
    <Parameter DataType="22" Handle="20" Module="60" ModuleParamId="0" Index="0" RangeMaximum="1"/>
  </Parameters></PatchManager>
  <Plugs><Plug Direction="1" Datatype="5"/></Plugs>
  <Modules>
    <Module Type="IO Mod" Id="10"><Plugs><Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="3"/></Plugs></Module>
    <Module Type="KX Test Level" Id="60"/>
    <Module Type="VCA" Id="61"/>
  </Modules>
  <Lines>
    <Line From="60" FromPin="1" To="61" ToPin="0"/>
    <Line From="61" FromPin="2" To="10" ToPin="0"/>
  </Lines>
</Module></Modules></Container></DSP></Document>)";
    auto p = fixture::running(fixture::bundle(fixture::factoryXml(false), patch), 48000.0, 64);
    ASSERT_TRUE(p);
    kx::host::ParameterChanges changes;
    changes.add(0, 0, 0.5);
    p->process(64, nullptr, &changes);
    for (int i = 0; i < 20; ++i)
        p->process(64);
    EXPECT_GT(std::fabs(p->output(0)[63]), 0.01f);
}

} // namespace

namespace {

TEST(Bundle, HeldNotesAndTheirMidiRenderWithoutAllocating)
{
    auto p = fixture::running(fixture::instrument(), 48000.0, 256);
    ASSERT_TRUE(p);
    kx::host::EventList events, out;
    kx::host::ParameterChanges changes;
    events.events.reserve(64);
    out.events.reserve(64);
    for (int key : {60, 64, 67}) {
        Steinberg::Vst::Event on = fixture::noteOn(key, key);
        events.addEvent(on);
    }
    p->process(256, &events, nullptr, &out);
    for (int i = 0; i < 20; ++i)
        p->process(256);
    changes.add(0, 17, 0.5);
    changes.add(10007, 30, 0.25);
    const size_t before = alloc_counter::count();
    {
        alloc_counter::AudioThreadScope audio;
        for (int i = 0; i < 50; ++i) {
            events.clear();
            out.clear();
            // Listed out of time order: the block's events are put in order without allocating.
            for (const int offset : {200, 20}) {
                Steinberg::Vst::Event pressure{};
                pressure.type = Steinberg::Vst::Event::kPolyPressureEvent;
                pressure.sampleOffset = offset;
                pressure.polyPressure = {0, 64, 0.5f, -1};
                events.addEvent(pressure);
            }
            p->process(256, &events, &changes, &out);
        }
    }
    EXPECT_EQ(alloc_counter::count(), before);
}

} // namespace
