// Latency adjusters: audio delayed by exactly the latency (impulses found in the rendered
// output), events moved later by it and handed to every destination.
#include <gtest/gtest.h>

#include <vector>

#include "engine/Voice.h"
#include "engine/support/EngineFixture.h"
#include "parameters/ug_latency_adjust.h"
#include "support/structural_sdk_host.h"

using namespace kx::foundation;
using namespace kx::parameters;
using namespace kx::engine;

using namespace structural_test;

namespace {

// Checks that the latency adjusters delay what passes through them by the set number of samples.
// The audio tests render one LatencyAdjust on a test host from an input buffer into an output
// buffer, then look at samples, streaming reports and sleep times. The latency is set before
// open(), and each run begins with a graph start event. The event test wires a source through the
// adjuster to two sinks and compares arrival times.
constexpr int kIn = 0, kOut = 1;

struct DelayRig {
    // out takes its size from in, so in must stay declared first. The -9 fill matches no expected
    // sample, so a sample the module never wrote fails the comparison.
    explicit DelayRig(int latency, int64_t frames) : in(static_cast<size_t>(frames), 0.0f), out(in.size(), -9.0f)
    {
        host.blockSize = 16;
        host.attach(delay);
        delay.setLatencySamples(latency);
        delay.open();
    }
    void run(std::vector<TimedEvent> events, int64_t frames)
    {
        render(delay, host, {{kIn, in.data()}, {kOut, out.data()}}, std::move(events), 0, frames);
    }
    SdkHost host;
    LatencyAdjust delay;
    std::vector<float> in, out;
};

} // namespace

TEST(LatencyAdjust, ImpulseComesOutLatencySamplesLater)
{
    // With blocks of 16, an impulse at 15 and a latency of 1 comes out at 16, the first sample of
    // the next block. The largest sum, 230 + 17 = 247, stays inside the 400 frames.
    struct Row {
        int latency;
        int64_t impulseAt;
    } rows[] = {{64, 37}, {1, 15}, {100, 1}, {0, 21}, {17, 230}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "latency " << row.latency << ", impulse at " << row.impulseAt);
        constexpr int64_t kFrames = 400;
        DelayRig rig(row.latency, kFrames);
        rig.in[static_cast<size_t>(row.impulseAt)] = 1.0f;
        // The streaming event keeps the module rendering; with a constant input it sleeps after
        // one block and a later impulse would be missed.
        rig.run({graphStartEvent(), streamingEvent(0, kIn, true)}, kFrames);
        for (int64_t i = 0; i < kFrames; ++i)
            ASSERT_EQ(rig.out[static_cast<size_t>(i)], i == row.impulseAt + row.latency ? 1.0f : 0.0f) << i;
    }
}

TEST(LatencyAdjust, StreamingStopReachesTheOutputWithTheDelayedSignal)
{
    DelayRig rig(64, 300);
    rig.run({graphStartEvent(), streamingEvent(0, kIn, true), streamingEvent(150, kIn, false)}, 300);
    const auto calls = rig.host.streamingOf(kOut);
    // Read from the end, so earlier reports do not matter: the start at 0 is passed on at 64, the
    // stop at 150 at 214.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_TRUE(calls[calls.size() - 2].streaming);
    EXPECT_EQ(calls[calls.size() - 2].time, 64);
    EXPECT_FALSE(calls.back().streaming);
    EXPECT_EQ(calls.back().time, 150 + 64);
    // The module may not sleep before the delay line has played out.
    ASSERT_FALSE(rig.host.sleepTimes.empty());
    EXPECT_GE(rig.host.sleepTimes.front(), 150 + 64);
}

TEST(LatencyAdjust, ConstantInputPassesWithoutAStep)
{
    DelayRig rig(64, 128);
    // The samples checked lie inside the 64-sample latency, so the delay line must already hold
    // 0.3; a history of zeros would come out first.
    std::fill(rig.in.begin(), rig.in.end(), 0.3f);
    rig.run({graphStartEvent()}, 128);
    // One block is rendered; then the module sleeps and its buffer keeps the value.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(rig.out[static_cast<size_t>(i)], 0.3f) << i;
}

TEST(LatencyAdjust, VoiceCloneTakesTheFirstInstancesLatency)
{
    SdkHost host;
    LatencyAdjust first, clone;
    host.clones = {&first, &clone};
    host.attach(first);
    host.attach(clone);
    // The clone is given no latency of its own, and first opens before it.
    first.setLatencySamples(48);
    first.open();
    clone.open();
    EXPECT_EQ(clone.latencySamples(), 48);
}

// Events: a float value sent into the adjuster reaches both destinations `latency` later.
TEST(LatencyAdjustEventBased2, DelaysValuesToEveryDestination)
{
    fixture::FakeAudioMaster master(64, 44100.0f);
    fixture::FakeContainer container(&master);
    auto* source = container.add(new fixture::ProbeModule);
    UPlug* sourceOut = source->addPlug(DR_OUT, DT_FLOAT);
    sourceOut->CreateBuffer();
    auto* adjuster = container.add(new LatencyAdjustEventBased2);
    adjuster->setLatencySamples(100);
    adjuster->setDatatype(DT_FLOAT);
    adjuster->AddPlug(new UPlug(adjuster, DR_IN, DT_FLOAT));
    adjuster->AddPlug(new UPlug(adjuster, DR_OUT, DT_FLOAT));
    // Called once the datatype and both plugs are in place: plug 0 is the input, plug 1 the output
    // that feeds both sinks.
    adjuster->SetupDynamicPlugs2();
    fixture::ProbeModule* sinks[2];
    for (auto*& sink : sinks) {
        sink = container.add(new fixture::ProbeModule);
        sink->addPlug(DR_IN, DT_FLOAT);
        adjuster->connect(adjuster->plugAt(1), sink->plugAt(0));
    }
    source->connect(sourceOut, adjuster->plugAt(0));
    int order = 0;
    for (ug_base* m : std::vector<ug_base*>{source, adjuster, sinks[0], sinks[1]})
        m->sortOrder = order++;
    master.open({source, adjuster, sinks[0], sinks[1]});

    const float first = 0.25f, second = 0.75f;
    sourceOut->Transmit(0, 4, &first);
    master.run(1000);
    sourceOut->Transmit(1000, 4, &second);
    master.run(200);

    for (auto* sink : sinks) {
        std::vector<std::pair<int64_t, float>> values;
        for (const auto& call : sink->calls)
            values.emplace_back(call.time, call.floatValues[0]);
        // The value sent at 0 is expected at 0, not at 100; the one sent at 1000 arrives at 1100,
        // inside the 1200 frames run.
        const std::vector<std::pair<int64_t, float>> expected = {{0, first}, {1100, second}};
        EXPECT_EQ(values, expected);
    }
    // A clone keeps the delay and the datatype.
    CUGLookupList lookup;
    std::unique_ptr<ug_base> clone(adjuster->Clone(lookup));
    auto* copy = dynamic_cast<LatencyAdjustEventBased2*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getLatency(), 100);
    EXPECT_EQ(copy->datatype(), DT_FLOAT);
}
