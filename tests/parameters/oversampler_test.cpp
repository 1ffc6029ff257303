// The oversampler on the engine suite's fake outer master: a container run at L times the
// rate, with audio and control crossing both ways, its reported latency measured on an
// impulse, its span cutting, its clock mapping (nested too) and its streaming hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/support/EngineFixture.h"
#include "engine/ug_container.h"
#include "parameters/DspPatchManagerProxy.h"
#include "parameters/ug_oversampler.h"
#include "parameters/ug_oversampler_io.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

using fixture::FakeAudioMaster;
using fixture::FakeContainer;

// An outer master that lets delay compensation see long latencies.
class Master : public FakeAudioMaster {
public:
    Master(int blockSize, float sampleRate) : FakeAudioMaster(blockSize, sampleRate) {}
    int latencyCompensationMax() override { return 100000; }
};

// A module made of the plugs the test adds. Audio output 0 plays `signal` (indexed by its
// clock) when it has one; audio input `recordPin` is recorded per clock tick; control inputs
// are recorded and, when `forward` is set, sent on at once on the plug `forward` further on.
class Node : public ug_base {
public:
    Node() { SetSubProcess(&Node::process); }
    ug_base* Create() override { return new Node; }
    UPlug* add(EDirection direction, EPlugDataType datatype)
    {
        auto* p = new UPlug(this, direction, datatype);
        if (datatype == DT_FLOAT && plugs.size() < std::size(floats))
            p->ioVariable = &floats[plugs.size()];
        AddPlug(p);
        p->CreateBuffer();
        return p;
    }
    void onSetPin(int64_t time, UPlug* plug, state_type state) noexcept override
    {
        if (plug->datatype == DT_FSAMPLE)
            states.push_back({time, plug->pinIndex, state});
        else
            values.push_back({time, plug->pinIndex, floats[plug->pinIndex]});
        if (forward > 0)
            if (UPlug* out = plugAt(plug->pinIndex + forward)) {
                if (plug->datatype == DT_FSAMPLE)
                    out->TransmitState(time, state == STATE_STREAMING ? STATE_STREAMING : STATE_STATIC);
                else
                    out->Transmit(time, 4, &floats[plug->pinIndex]);
            }
    }
    void process(int offset, int frames) noexcept
    {
        spans.push_back({offset, frames});
        for (UPlug* p : plugs) {
            float* b = p->GetSamplePtr();
            if (p->datatype != DT_FSAMPLE || !b)
                continue;
            if (p->isOut() && !signal.empty())
                for (int i = 0; i < frames; ++i) {
                    const int64_t t = sampleClock + i;
                    b[offset + i] = t < static_cast<int64_t>(signal.size()) ? signal[static_cast<size_t>(t)] : 0.0f;
                }
            if (p->isIn() && p->pinIndex == recordPin)
                for (int i = 0; i < frames; ++i) recorded.push_back(b[offset + i]);
        }
        if (passAudio)  // input 0 to output 1
            if (const float* in = plugs[0]->GetSamplePtr(); in && plugs[1]->GetSamplePtr())
                std::copy_n(in + offset, frames, plugs[1]->GetSamplePtr() + offset);
    }
    struct State {
        int64_t time;
        int pin;
        state_type state;
    };
    struct Value {
        int64_t time;
        int pin;
        float value;
    };
    std::vector<State> states;
    std::vector<Value> values;
    std::vector<std::pair<int, int>> spans;
    std::vector<float> signal, recorded;
    float floats[8] = {};
    int recordPin = -1;
    int forward = 0;
    bool passAudio = false;
};

// source (outside) -> [ oversampled container: io -> pass -> io ] -> sink (outside)
// Container plugs 3 audio in, 4 audio out, 5 float in, 6 float out.
struct OversampledGraph {
    OversampledGraph(int factor, int filter, int blockSize = 64, float rate = 48000.0f, int64_t openClock = 0)
        : master(blockSize, rate), outer(&master)
    {
        auto inner = std::make_unique<ug_container>();
        container = inner.get();
        for (int i = 0; i < 3; ++i) container->AddPlug(new UPlug(container, DR_IN, DT_FLOAT));
        UPlug* cAudioIn = addContainerPlug(DR_IN, DT_FSAMPLE);
        UPlug* cAudioOut = addContainerPlug(DR_OUT, DT_FSAMPLE);
        UPlug* cFloatIn = addContainerPlug(DR_IN, DT_FLOAT);
        UPlug* cFloatOut = addContainerPlug(DR_OUT, DT_FLOAT);

        oversampler = outer.add(new ug_oversampler);
        oversampler->setMasters(&master, std::move(inner));
        oversampler->Setup1(factor, filter, false);

        // Inside: the container's I/O module (plugs tied to the container's) and a module
        // that passes audio and control straight through.
        io = new Node;
        container->AddUG(io);
        io->audioMaster = oversampler;
        tie(cAudioIn, io->add(DR_OUT, DT_FSAMPLE));
        tie(cAudioOut, io->add(DR_IN, DT_FSAMPLE));
        tie(cFloatIn, io->add(DR_OUT, DT_FLOAT));
        tie(cFloatOut, io->add(DR_IN, DT_FLOAT));
        pass = new Node;
        container->AddUG(pass);
        pass->audioMaster = oversampler;
        pass->add(DR_IN, DT_FSAMPLE);
        pass->add(DR_OUT, DT_FSAMPLE);
        pass->add(DR_IN, DT_FLOAT);
        pass->add(DR_OUT, DT_FLOAT);
        pass->passAudio = true;
        pass->forward = 1;
        pass->recordPin = 0;
        pass->connect(io->plugAt(0), pass->plugAt(0));
        pass->connect(pass->plugAt(1), io->plugAt(1));
        pass->connect(io->plugAt(2), pass->plugAt(2));
        pass->connect(pass->plugAt(3), io->plugAt(3));

        source = outer.add(new Node);
        source->add(DR_OUT, DT_FSAMPLE);
        source->add(DR_OUT, DT_FLOAT);
        sink = outer.add(new Node);
        sink->add(DR_IN, DT_FSAMPLE);
        sink->add(DR_IN, DT_FLOAT);
        sink->recordPin = 0;
        // Outer cables land on the container plugs and follow them to the mirrors.
        source->connect(source->plugAt(0), cAudioIn);
        source->connect(source->plugAt(1), cFloatIn);
        source->connect(cAudioOut, sink->plugAt(0));
        source->connect(cFloatOut, sink->plugAt(1));

        EXPECT_EQ(oversampler->Setup2(false), nullptr);
        int counter = 0;
        EXPECT_EQ(container->SortOrderSetup3(counter), nullptr);
        source->sortOrder = 0;
        oversampler->sortOrder = 1;
        sink->sortOrder = 2;
        latency = oversampler->calcDelayCompensation();
        if (openClock)
            master.setClockForTest(openClock, openClock);
        master.open({source, oversampler, sink});
    }
    ~OversampledGraph() { oversampler->Close(); }

    UPlug* addContainerPlug(EDirection direction, EPlugDataType datatype)
    {
        auto* p = new UPlug(container, direction, datatype);
        container->AddPlug(p);
        return p;
    }
    static void tie(UPlug* containerPlug, UPlug* inside)
    {
        containerPlug->tiedTo = inside;
        inside->tiedTo = containerPlug;
    }

    Master master;
    FakeContainer outer;
    ug_container* container;
    ug_oversampler* oversampler;
    Node* io;
    Node* pass;
    Node* source;
    Node* sink;
    int latency = 0;
};

TEST(Oversampler, PassThroughDelaysAnImpulseByTheLatencyItReports)
{
    // FIR: linear phase, so the impulse peaks exactly the reported latency later.
    // IIR: the reported latency is the aligned part; the elliptic filter's own phase delay
    // near DC moves it by less than one outer sample either way (measured on a low sine).
    const struct {
        int filter, factor, latency;
    } cases[] = {{11, 4, 22}, {20, 4, 19}, {11, 2, 22}, {7, 4, 14}, {5, 2, 14}, {9, 8, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "filter " << c.filter << " x" << c.factor);
        const bool fir = c.filter >= 11;
        OversampledGraph g(c.factor, c.filter);
        EXPECT_EQ(g.latency, c.latency);
        const int at = 40, length = 640;
        g.source->signal.assign(length, 0.0f);
        if (fir) {
            g.source->signal[at] = 1.0f;
        } else {
            const double w = 2.0 * std::numbers::pi * 0.01;
            for (int k = 0; k < length; ++k) g.source->signal[static_cast<size_t>(k)] = static_cast<float>(std::sin(w * k));
        }
        g.sink->recorded.reserve(length);
        g.master.run(length);
        const auto& out = g.sink->recorded;
        ASSERT_EQ(out.size(), static_cast<size_t>(length));
        if (fir) {
            const int peak = static_cast<int>(std::max_element(out.begin(), out.end()) - out.begin());
            EXPECT_EQ(peak, at + g.latency);
            for (int d = 1; d <= g.latency; ++d) EXPECT_NEAR(out[static_cast<size_t>(peak + d)], out[static_cast<size_t>(peak - d)], 1e-5) << d;
            EXPECT_GT(out[static_cast<size_t>(peak)], 0.8f);
        } else {
            // Fit a sin + b cos over the settled part: the phase gives the delay.
            const double w = 2.0 * std::numbers::pi * 0.01;
            double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
            for (int k = 200; k < length; ++k) {
                const double s = std::sin(w * k), co = std::cos(w * k);
                ss += s * s, sc += s * co, cc += co * co, ys += out[static_cast<size_t>(k)] * s, yc += out[static_cast<size_t>(k)] * co;
            }
            const double det = ss * cc - sc * sc;
            const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
            const double delay = -std::atan2(b, a) / w;
            EXPECT_NEAR(delay, g.latency, 1.0);
            EXPECT_NEAR(std::hypot(a, b), 1.0, 0.012);
        }
    }
}

TEST(Oversampler, RunsTheInnerModulesInSpansCutAtTheInnerBlockGrid)
{
    OversampledGraph g(4, 7, 64);
    g.pass->spans.clear();
    g.oversampler->DoProcess(0, 64);
    using Spans = std::vector<std::pair<int, int>>;
    EXPECT_EQ(g.pass->spans, (Spans{{0, 64}, {0, 64}, {0, 64}, {0, 64}}));
    g.oversampler->DoProcess(0, 60);  // inner clock now 496: 48 into an inner block
    g.pass->spans.clear();
    g.oversampler->DoProcess(60, 10);
    EXPECT_EQ(g.pass->spans, (Spans{{48, 16}, {0, 24}}));
    EXPECT_EQ(g.oversampler->SampleClock(), 256 + 240 + 40);
    EXPECT_EQ(g.oversampler->BlockStartClock(), 512);
    EXPECT_EQ(g.oversampler->NextGlobalStartClock(), 576);
    EXPECT_EQ(g.oversampler->getBlockPosition(), 24);
}

TEST(Oversampler, AnswersForTheInnerRateAndPassesBlockSizeThrough)
{
    OversampledGraph g(2, 7, 32, 44100.0f);
    EXPECT_FLOAT_EQ(g.oversampler->SampleRate(), 88200.0f);
    EXPECT_EQ(g.oversampler->BlockSize(), 32);
    EXPECT_FLOAT_EQ(g.pass->getSampleRate(), 88200.0f);
    EXPECT_EQ(g.oversampler->latencyCompensationMax(), 200000);
}

TEST(Oversampler, MapsControlEventsInAndOutThroughItsClock)
{
    // Opened at outer clock 64: offset = -64 L.
    const int L = 4;
    OversampledGraph g(L, 7, 64, 48000.0f, 64);
    EXPECT_EQ(g.oversampler->oversamplingOffset(), -64 * L);
    const float value = 0.25f;
    g.source->plugAt(1)->Transmit(70, 4, &value);
    g.master.run(64);
    // In: t L + offset + 13 L.
    const int64_t inner = 70 * L - 64 * L + 13 * L;
    const auto arrived = std::find_if(g.pass->values.begin(), g.pass->values.end(), [](auto& v) { return v.value == 0.25f; });
    ASSERT_NE(arrived, g.pass->values.end());
    EXPECT_EQ(arrived->time, inner);
    // Out: (u + output latency - offset) / L, the output latency being L for the IIR.
    const auto left = std::find_if(g.sink->values.begin(), g.sink->values.end(), [](auto& v) { return v.value == 0.25f; });
    ASSERT_NE(left, g.sink->values.end());
    EXPECT_EQ(left->time, (inner + L + 64 * L) / L);
    EXPECT_EQ(left->time, 70 + g.latency);
    // The graph start's zero value went both ways first.
    ASSERT_FALSE(g.sink->values.empty());
    EXPECT_EQ(g.sink->values.front().value, 0.0f);
}

TEST(Oversampler, RelaysOnlyEventsForPlugsWithAProxy)
{
    OversampledGraph g(2, 7);
    const float seven = 7.0f;
    // Past the proxies (as the route to the patch automator adds): dropped, not misdelivered.
    g.oversampler->SetPinValue(5, 99, DT_FLOAT, &seven, 4);
    // The audio output mirror has its proxy on the output stage: not relayed inwards.
    g.oversampler->SetPinValue(5, 1, DT_FLOAT, &seven, 4);
    g.master.run(64);
    for (const auto& v : g.pass->values) EXPECT_NE(v.value, 7.0f) << v.time;
    for (const auto& v : g.sink->values) EXPECT_NE(v.value, 7.0f) << v.time;
    EXPECT_TRUE(g.oversampler->isEventListEmpty());
}

EventProcessor* g_called = nullptr;
int64_t g_innerClockAtCall = -1;

TEST(Oversampler, RunsDelayedCallsAtTheirOwnTimeWithinTheBlock)
{
    const int L = 4;
    OversampledGraph g(L, 7);
    g.master.run(64);
    g_called = nullptr;
    g_innerClockAtCall = -1;
    // Scheduled 10 samples into the next block: the inner modules must have run up to it.
    ASSERT_TRUE(g.oversampler->RunDelayed(64 + 10, [](EventProcessor* self, KestrixEvent*) {
        g_called = self;
        g_innerClockAtCall = static_cast<ug_oversampler*>(self)->SampleClock();
    }));
    g.master.run(64);
    EXPECT_EQ(g_called, g.oversampler);
    EXPECT_EQ(g_innerClockAtCall, g.oversampler->toInnerTime(64 + 10));
    EXPECT_EQ(g.oversampler->SampleClock(), 128 * L);
}

TEST(Oversampler, InputThatStopsStreamingSettlesInsideThenOutside)
{
    const int L = 2;
    OversampledGraph g(L, 7);
    g.source->signal.assign(64, 0.5f);  // a constant, then 0 from 64 on
    g.source->plugAt(0)->TransmitState(0, STATE_STREAMING);
    g.master.run(64);
    g.source->plugAt(0)->TransmitState(64, STATE_ONE_CHANGE);
    for (int i = 0; i < 20; ++i) g.master.run(64);
    // Inside: still streaming for 26 L inner samples after the stop, then static.
    const auto inside = std::find_if(g.pass->states.begin(), g.pass->states.end(), [](auto& s) { return s.state != STATE_STREAMING; });
    ASSERT_NE(inside, g.pass->states.end());
    EXPECT_EQ(inside->time, g.oversampler->toInnerTime(64) + 26 * L);
    // Outside: static only after the output filter has settled on the new value.
    const auto outside = std::find_if(g.sink->states.begin(), g.sink->states.end(), [](auto& s) { return s.state != STATE_STREAMING; });
    ASSERT_NE(outside, g.sink->states.end());
    EXPECT_GT(outside->time, 64 + g.latency);
    EXPECT_EQ(g.oversampler->outputStage()->plugState(0), ug_oversampler_io::kStatic);
    const auto& out = g.sink->recorded;
    EXPECT_NEAR(out.back(), 0.0f, 1e-6);
    EXPECT_NEAR(out[60], 0.5f, 0.01f);  // 0.5 after the filters' latency
}

TEST(Oversampler, InstallsAPatchManagerProxyOnlyWhenTheContainerHasNoManager)
{
    OversampledGraph g(4, 7, 64, 48000.0f, 64);
    g.oversampler->CreatePatchManagerProxy();
    IDspPatchManager* manager = g.container->get_patch_manager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->isProxy());
    // inner = outer x 4 - 256: inner 1000 is outer 314.
    EXPECT_EQ(static_cast<DspPatchManagerProxy*>(manager)->toOuterTime(1000), 314);
    g.oversampler->CreatePatchManagerProxy();
    EXPECT_EQ(g.container->get_patch_manager(), manager);
}

// An oversampler O1 (x2) whose container holds an oversampler O2 (x4).
struct NestedOversamplers {
    NestedOversamplers() : master(64, 48000.0f), outer(&master)
    {
        auto c1 = std::make_unique<ug_container>();
        middle = c1.get();
        o1 = outer.add(new ug_oversampler);
        o1->setMasters(&master, std::move(c1));
        o1->Setup1(2, 7, false);

        auto c2 = std::make_unique<ug_container>();
        inner = c2.get();
        o2 = new ug_oversampler;
        middle->AddUG(o2);
        o1->AssignTemporaryHandle(o2);
        o2->setMasters(o1, std::move(c2));
        o2->Setup1(4, 11, false);

        deep = new Node;
        inner->AddUG(deep);
        deep->audioMaster = o2;
        deep->add(DR_OUT, DT_FSAMPLE);
        deep->add(DR_OUT, DT_FLOAT);
        deep->add(DR_IN, DT_FLOAT);
        sink = outer.add(new Node);
        sink->add(DR_IN, DT_FSAMPLE);
        sink->add(DR_IN, DT_FLOAT);
        sink->add(DR_OUT, DT_FLOAT);
    }
    ~NestedOversamplers()
    {
        if (o1->hasFlags(ugflag::kOpen))
            o1->Close();
    }
    Master master;
    FakeContainer outer;
    ug_container* middle;
    ug_container* inner;
    ug_oversampler* o1;
    ug_oversampler* o2;
    Node* deep;
    Node* sink;
};

TEST(Oversampler, NestedOversamplersMapTimeOutermostFirst)
{
    NestedOversamplers n;
    EXPECT_EQ(n.o1->Setup2(false), nullptr);
    EXPECT_EQ(n.o2->Setup2(false), nullptr);
    int counter = 0;
    n.inner->SortOrderSetup3(counter);
    n.middle->SortOrderSetup3(counter);
    n.o1->sortOrder = 1;
    n.sink->sortOrder = 2;
    n.master.setClockForTest(64, 64);
    n.master.open({n.o1, n.sink});
    // O1 opened at outer 64 (offset -128); O2 at O1's inner clock 0 (offset 0).
    ASSERT_EQ(n.o1->oversamplingOffset(), -128);
    ASSERT_EQ(n.o2->oversamplingOffset(), 0);
    for (int64_t t : {64, 100, 1000}) {
        SCOPED_TRACE(t);
        const int64_t expected = 4 * (2 * t - 128) + 0;
        EXPECT_EQ(n.inner->CalculateOversampledTimestamp(&n.outer, t), expected);
        // And back out through both clocks.
        EXPECT_EQ(n.o1->toOuterTime(n.o2->toOuterTime(expected)), t);
    }
    EXPECT_EQ(n.inner->CalculateOversampledTimestamp(n.inner, 77), 77);
}

TEST(Oversampler, PatchCablesLeaveNestedOversamplersInnermostFirst)
{
    NestedOversamplers n;
    // Audio and control out of the deepest container, control into it.
    n.deep->connect_oversampler_safe(n.deep->plugAt(0), n.sink->plugAt(0));
    n.deep->connect_oversampler_safe(n.deep->plugAt(1), n.sink->plugAt(1));
    n.deep->connect_oversampler_safe(n.sink->plugAt(2), n.deep->plugAt(2));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        UPlug* from = i < 2 ? n.deep->plugAt(i) : n.sink->plugAt(2);
        UPlug* to = i < 2 ? n.sink->plugAt(i) : n.deep->plugAt(2);
        // Each cable now runs through one proxy per level, in order, every hop within one master.
        ASSERT_EQ(to->connections.size(), 1u);
        UPlug* mirror1 = to->connections[0];
        ASSERT_EQ(i < 2 ? mirror1->owner : from->owner, i < 2 ? static_cast<ug_base*>(n.o1) : static_cast<ug_base*>(n.sink));
        if (i == 2) {
            ASSERT_EQ(from->connections.size(), 1u);
            mirror1 = from->connections[0];
            EXPECT_EQ(mirror1->owner, n.o1);
        }
        UPlug* proxy1 = n.o1->proxyOf(mirror1->pinIndex);
        ASSERT_NE(proxy1, nullptr);
        EXPECT_EQ(proxy1->owner->audioMaster, n.o1);
        ASSERT_EQ(proxy1->connections.size(), 1u);
        UPlug* mirror2 = proxy1->connections[0];
        EXPECT_EQ(mirror2->owner, n.o2);
        UPlug* proxy2 = n.o2->proxyOf(mirror2->pinIndex);
        ASSERT_NE(proxy2, nullptr);
        EXPECT_EQ(proxy2->owner->audioMaster, n.o2);
        ASSERT_EQ(proxy2->connections.size(), 1u);
        EXPECT_EQ(proxy2->connections[0], i < 2 ? from : to);
    }
}

TEST(Oversampler, FactorIsClampedToWhatTheFiltersSupport)
{
    for (const auto& [asked, got] : std::vector<std::pair<int, int>>{{1, 2}, {0, 2}, {-5, 2}, {4, 4}, {100000, 256}}) {
        SCOPED_TRACE(asked);
        Master master(16, 48000.0f);
        ug_oversampler o;
        o.setMasters(&master, std::make_unique<ug_container>());
        o.Setup1(asked, 7, false);
        EXPECT_EQ(o.oversamplingFactor(), got);
        EXPECT_EQ(o.inputStage()->getLatency(), 13 * got);
    }
}

} // namespace

namespace {

TEST(Oversampler, TheEngineMakesItByIdAndDrivesItThroughItsInterface)
{
    linkOversampler();
    Master master(16, 48000.0f);
    FakeContainer outer(&master);
    ug_base* module = outer.addEngineModule(kOversamplerModuleId);
    ASSERT_NE(module, nullptr);
    auto* wrapper = dynamic_cast<IUgOversampler*>(module);
    ASSERT_NE(wrapper, nullptr);
    auto inner = std::make_unique<ug_container>();
    ug_container* container = inner.get();
    for (int i = 0; i < 4; ++i) container->AddPlug(new UPlug(container, DR_IN, DT_FLOAT));
    wrapper->setMasters(&master, std::move(inner));
    wrapper->Setup1(3, 7, false);
    EXPECT_EQ(container->audioMaster, wrapper->innerMaster());
    EXPECT_EQ(wrapper->innerMaster()->OuterMaster(), &master);
    // One mirror, for the fourth container plug, which now leads to it.
    ASSERT_EQ(module->plugs.size(), 1u);
    EXPECT_EQ(container->plugs[3]->reroutedTo, module->plugs[0]);
    EXPECT_EQ(wrapper->Setup2(false), nullptr);
}

} // namespace

#include "common/AllocationCounter.h"

namespace {

TEST(Oversampler, SteadyRunningAllocatesNothing)
{
    for (int filter : {7, 11}) {
        SCOPED_TRACE(filter);
        OversampledGraph g(4, filter);
        g.source->signal.assign(64 * 40, 0.25f);
        g.source->plugAt(0)->TransmitState(0, STATE_STREAMING);
        g.master.run(64 * 4);
        for (Node* n : {g.source, g.io, g.pass, g.sink}) {
            n->spans.reserve(4096);
            n->recorded.reserve(64 * 4096);
            n->values.reserve(64);
            n->states.reserve(64);
        }
        const size_t before = alloc_counter::count();
        {
            alloc_counter::AudioThreadScope audio;
            g.master.run(64 * 32 + 7);
        }
        EXPECT_EQ(alloc_counter::count(), before);
    }
}

} // namespace

#include "engine/Voice.h"

namespace {

TEST(Oversampler, AVoiceCloneGetsItsOwnContainerStagesAndProxies)
{
    OversampledGraph g(4, 11);
    CUGLookupList lookup;
    std::unique_ptr<ug_oversampler> clone(static_cast<ug_oversampler*>(g.oversampler->Clone(lookup)));
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone->innerContainer(), nullptr);
    ASSERT_NE(clone->innerContainer(), g.container);
    ASSERT_NE(clone->inputStage(), nullptr);
    ASSERT_NE(clone->outputStage(), nullptr);
    EXPECT_NE(clone->inputStage(), g.oversampler->inputStage());
    EXPECT_EQ(clone->inputStage()->oversampler(), clone.get());
    EXPECT_EQ(clone->outputStage()->design().fir.taps, g.oversampler->outputStage()->design().fir.taps);
    EXPECT_EQ(clone->innerContainer()->audioMaster, clone.get());
    ASSERT_EQ(clone->plugs.size(), g.oversampler->plugs.size());
    for (size_t i = 0; i < clone->plugs.size(); ++i) {
        SCOPED_TRACE(i);
        UPlug* proxy = clone->proxyOf(static_cast<int>(i));
        UPlug* original = g.oversampler->proxyOf(static_cast<int>(i));
        ASSERT_NE(proxy, nullptr);
        // Same place on the clone's own stage, standing for the clone's own plug.
        EXPECT_EQ(proxy->pinIndex, original->pinIndex);
        EXPECT_EQ(proxy->owner == clone->outputStage(), original->owner == g.oversampler->outputStage());
        auto* stage = static_cast<ug_oversampler_io*>(proxy->owner);
        EXPECT_EQ(stage->mirrorOf(proxy->pinIndex), clone->plugs[i]);
        EXPECT_EQ(clone->innerContainer()->plugs[3 + i]->reroutedTo, clone->plugs[i]);
    }
}

} // namespace
