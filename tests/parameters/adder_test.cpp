// Adders and poly-to-mono on the engine's fake master: outputs checked against sums computed
// here, cables into adders, and the voice that poly-to-mono follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "engine/ModuleLookup.h"
#include "engine/support/EngineFixture.h"
#include "parameters/ug_adder2.h"
#include "parameters/ug_poly_to_mono.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

constexpr int kBlock = 16;

// A source whose audio output the test writes directly.
fixture::ProbeModule* addSource(fixture::FakeContainer& container)
{
    auto* source = container.add(new fixture::ProbeModule);
    source->addPlug(DR_OUT, DT_FSAMPLE)->CreateBuffer();
    source->recordSpans = false;
    return source;
}

float* bufferOf(ug_base* module, int plug) { return module->plugAt(plug)->GetSamplePtr(); }

// The adder's output is the sum of its sources' outputs, sample by sample.
void expectSumOf(std::span<fixture::ProbeModule* const> sources, ug_base* adder, double tolerance)
{
    const float* out = bufferOf(adder, 0);
    for (int s = 0; s < kBlock; ++s) {
        double expected = 0;
        for (auto* src : sources)
            expected += bufferOf(src, 0)[s];
        ASSERT_NEAR(out[s], expected, tolerance) << s;
    }
}

void numberInOrder(const std::vector<ug_base*>& modules)
{
    int order = 0;
    for (ug_base* m : modules)
        m->sortOrder = order++;
}

// Two sources into an adder whose output feeds a sink, opened in that order.
struct TwoInputAdder {
    TwoInputAdder()
    {
        sources[0] = addSource(container);
        sources[1] = addSource(container);
        adder = container.addEngineModule(L"Float Adder2");
        sink = container.add(new fixture::ProbeModule);
        sink->addPlug(DR_IN, DT_FSAMPLE)->CreateBuffer();
        for (auto* s : sources)
            adder->connect(s->plugAt(0), adder->plugs.back());
        adder->connect(adder->plugAt(0), sink->plugAt(0));
        numberInOrder({sources[0], sources[1], adder, sink});
        master.open({sources[0], sources[1], adder, sink});
    }
    fixture::FakeAudioMaster master{kBlock};
    fixture::FakeContainer container{&master};
    fixture::ProbeModule* sources[2] = {};
    ug_base* adder = nullptr;
    fixture::ProbeModule* sink = nullptr;
};

} // namespace

TEST(Adder, EveryCableGetsAnInputOfItsOwn)
{
    fixture::FakeAudioMaster master(kBlock);
    fixture::FakeContainer container(&master);
    ug_base* adder = container.addEngineModule(L"Float Adder2");
    ASSERT_NE(dynamic_cast<ug_adder2*>(adder), nullptr);
    ASSERT_EQ(adder->plugs.size(), 2u);
    fixture::ProbeModule* sources[3] = {addSource(container), addSource(container), addSource(container)};
    // The first cable takes the existing "In"; each further one a new plug.
    for (int i = 0; i < 3; ++i) {
        adder->connect(sources[i]->plugAt(0), adder->plugAt(1));
        ASSERT_EQ(adder->plugs.size(), static_cast<size_t>(2 + i));
        EXPECT_EQ(adder->plugs.back()->connections, std::vector<UPlug*>{sources[i]->plugAt(0)});
        EXPECT_TRUE(adder->plugs.back()->IsAdder());
    }
}

TEST(Adder, SumsStreamingAndStaticInputs)
{
    struct Row {
        const char* name;
        bool streaming[3];
        float constants[3];  // for static inputs
    } rows[] = {
        {"two streams and a static zero: plain sum", {true, true, false}, {0, 0, 0}},
        {"a stream and a static 0.1: mixed sum", {true, false, false}, {0, 0.1f, 0}},
        {"three streams", {true, true, true}, {0, 0, 0}},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fixture::FakeAudioMaster master(kBlock);
        fixture::FakeContainer container(&master);
        fixture::ProbeModule* sources[3] = {addSource(container), addSource(container), addSource(container)};
        ug_base* adder = container.addEngineModule(L"Float Adder2");
        for (auto* s : sources)
            adder->connect(s->plugAt(0), adder->plugs.back());
        numberInOrder({sources[0], sources[1], sources[2], adder});
        master.open({sources[0], sources[1], sources[2], adder});

        for (int i = 0; i < 3; ++i) {
            float* b = bufferOf(sources[i], 0);
            for (int s = 0; s < kBlock; ++s)
                b[s] = row.streaming[i] ? sample(random) : row.constants[i];
            sources[i]->plugAt(0)->TransmitState(0, row.streaming[i] ? STATE_STREAMING : STATE_ONE_CHANGE);
        }
        master.run(kBlock);
        expectSumOf(sources, adder, 1e-6);
        EXPECT_EQ(adder->plugAt(0)->state, STATE_STREAMING);
    }
}

TEST(Adder, AllStaticInputsGiveAStaticSumAndSleep)
{
    TwoInputAdder rig;
    auto& [master, container, sources, adder, sink] = rig;
    const float values[2] = {0.25f, 0.5f};
    for (int i = 0; i < 2; ++i) {
        std::fill_n(bufferOf(sources[i], 0), kBlock, values[i]);
        sources[i]->plugAt(0)->TransmitState(0, STATE_ONE_CHANGE);
    }
    master.run(kBlock);
    EXPECT_EQ(static_cast<ug_adder2*>(adder)->staticSum(), 0.75f);
    for (int s = 0; s < kBlock; ++s)
        ASSERT_EQ(bufferOf(adder, 0)[s], 0.75f);
    ASSERT_FALSE(sink->calls.empty());
    EXPECT_EQ(sink->calls.back().state, STATE_ONE_CHANGE);
    EXPECT_FALSE(adder->sleeping);
    master.run(2 * kBlock);
    EXPECT_TRUE(adder->sleeping);
}

TEST(Adder, InputChangesTakeEffectAtTheirTimes)
{
    // Input A: static 0.25 from 0. Input B: static 0 at 0, streaming from 5, static 1 from 9;
    // two more changes at 9 (A to 0.5) are looked at together with B's. The output follows
    // sample for sample, and the sink hears each change of the output's state at its time.
    TwoInputAdder rig;
    auto& [master, container, sources, adder, sink] = rig;
    float* a = bufferOf(sources[0], 0);
    float* b = bufferOf(sources[1], 0);
    for (int i = 0; i < kBlock; ++i) {
        a[i] = i < 9 ? 0.25f : 0.5f;
        b[i] = i < 5 ? 0.0f : (i < 9 ? 0.01f * static_cast<float>(i) : 1.0f);
    }
    sources[0]->plugAt(0)->TransmitState(0, STATE_ONE_CHANGE);
    sources[1]->plugAt(0)->TransmitState(0, STATE_ONE_CHANGE);
    sources[1]->plugAt(0)->TransmitState(5, STATE_STREAMING);
    sources[1]->plugAt(0)->TransmitState(9, STATE_ONE_CHANGE);
    sources[0]->plugAt(0)->TransmitState(9, STATE_ONE_CHANGE);
    master.run(kBlock);
    const float* out = bufferOf(adder, 0);
    for (int i = 0; i < kBlock; ++i)
        EXPECT_EQ(out[i], i < 5 ? 0.25f : (i < 9 ? 0.25f + b[i] : 1.5f)) << i;
    std::vector<std::pair<int64_t, state_type>> heard;
    for (const auto& call : sink->calls)
        heard.emplace_back(call.time, call.state);
    EXPECT_EQ(heard, (std::vector<std::pair<int64_t, state_type>>{{0, STATE_ONE_CHANGE}, {5, STATE_STREAMING}, {9, STATE_ONE_CHANGE}}));
}

TEST(Adder, ManyInputsChangingAtOneTimeAreAllCounted)
{
    // Of 12 inputs (static 0.125 at first), `changed` start streaming at frame 3 and the
    // odd-numbered of them go static 0.25 at frame 11, listed in a shuffled order: a few
    // changes are looked at one by one, more than eight all at once.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (const int changed : {1, 3, 8, 9, 12}) {
        SCOPED_TRACE(changed);
        constexpr int kInputs = 12;
        fixture::FakeAudioMaster master(kBlock);
        fixture::FakeContainer container(&master);
        std::vector<ug_base*> order;
        std::vector<fixture::ProbeModule*> sources;
        for (int i = 0; i < kInputs; ++i)
            sources.push_back(addSource(container));
        ug_base* adder = container.addEngineModule(L"Float Adder2");
        for (auto* s : sources) {
            adder->connect(s->plugAt(0), adder->plugs.back());
            order.push_back(s);
        }
        order.push_back(adder);
        numberInOrder(order);
        master.open(order);

        std::vector<int> which(kInputs);
        for (int i = 0; i < kInputs; ++i)
            which[static_cast<size_t>(i)] = i;
        std::shuffle(which.begin(), which.end(), random);
        which.resize(static_cast<size_t>(changed));
        for (auto* s : sources) {
            std::fill_n(bufferOf(s, 0), kBlock, 0.125f);
            s->plugAt(0)->TransmitState(0, STATE_ONE_CHANGE);
        }
        for (const int i : which) {
            float* b = bufferOf(sources[static_cast<size_t>(i)], 0);
            for (int s = 3; s < kBlock; ++s)
                b[s] = s < 11 || i % 2 == 0 ? sample(random) : 0.25f;
            sources[static_cast<size_t>(i)]->plugAt(0)->TransmitState(3, STATE_STREAMING);
        }
        for (const int i : which)
            if (i % 2)
                sources[static_cast<size_t>(i)]->plugAt(0)->TransmitState(11, STATE_ONE_CHANGE);
        master.run(kBlock);
        expectSumOf(sources, adder, 1e-5);
        int streaming = 0;
        for (const int i : which)
            streaming += i % 2 == 0;
        EXPECT_EQ(static_cast<ug_adder2*>(adder)->runningInputCount(), streaming);
    }
}

// An adder that follows a few changes one by one must add in the same order as one that
// looks at all its inputs at once: plug order, whichever words of inputs the changes fall in.
// Both get 130 sources (some static at 0.125) of magnitudes far apart, so that another order
// rounds differently; one sees six inputs start or stop at frame 5, the other starts with
// the set that results.
TEST(Adder, InputsChangedOneByOneKeepPlugOrderAcrossWords)
{
    constexpr int kInputs = 130;
    const std::vector<int> toggled = {1, 63, 64, 65, 100, 129};
    std::vector<bool> streamsFirst(kInputs);
    for (int i = 0; i < kInputs; ++i)
        streamsFirst[static_cast<size_t>(i)] = i % 3 != 0 || i == 63;
    std::vector<bool> streamsAfter = streamsFirst;
    for (const int i : toggled)
        streamsAfter[static_cast<size_t>(i)] = !streamsAfter[static_cast<size_t>(i)];

    std::mt19937 random(5);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<std::vector<float>> signal(kInputs, std::vector<float>(kBlock));
    for (int i = 0; i < kInputs; ++i)
        for (float& x : signal[static_cast<size_t>(i)])
            x = sample(random) * static_cast<float>(1 << (i % 7 * 3));

    struct Rig {
        fixture::FakeAudioMaster master{kBlock};
        fixture::FakeContainer container{&master};
        std::vector<fixture::ProbeModule*> sources;
        ug_base* adder = nullptr;
    };
    // Streaming as `before` from frame 0, as `after` from frame 5: the inputs that differ
    // change state at 5.
    auto play = [&](Rig& rig, const std::vector<bool>& before, const std::vector<bool>& after) {
        std::vector<ug_base*> order;
        for (int i = 0; i < kInputs; ++i)
            rig.sources.push_back(addSource(rig.container));
        rig.adder = rig.container.addEngineModule(L"Float Adder2");
        for (auto* s : rig.sources) {
            rig.adder->connect(s->plugAt(0), rig.adder->plugs.back());
            order.push_back(s);
        }
        order.push_back(rig.adder);
        numberInOrder(order);
        rig.master.open(order);
        for (size_t i = 0; i < kInputs; ++i) {
            float* b = bufferOf(rig.sources[i], 0);
            for (size_t s = 0; s < kBlock; ++s)
                b[s] = (s < 5 ? before[i] : after[i]) ? signal[i][s] : 0.125f;
            UPlug* out = rig.sources[i]->plugAt(0);
            out->TransmitState(0, before[i] ? STATE_STREAMING : STATE_ONE_CHANGE);
            if (after[i] != before[i])
                out->TransmitState(5, after[i] ? STATE_STREAMING : STATE_ONE_CHANGE);
        }
        rig.master.run(kBlock);
    };
    Rig oneByOne;
    Rig allAtOnce;
    play(oneByOne, streamsFirst, streamsAfter);
    play(allAtOnce, streamsAfter, streamsAfter);
    const float* a = bufferOf(oneByOne.adder, 0);
    const float* b = bufferOf(allAtOnce.adder, 0);
    for (int s = 5; s < kBlock; ++s)
        EXPECT_EQ(a[s], b[s]) << s;
    expectSumOf(oneByOne.sources, oneByOne.adder, 8.0);
    const auto streaming = std::count(streamsAfter.begin(), streamsAfter.end(), true);
    EXPECT_EQ(static_cast<ug_adder2*>(oneByOne.adder)->runningInputCount(), streaming);
}

// Poly-to-mono follows the voice that started last and is still active. Voice updates come
// as the helpers send them: MIDI bytes F0, clone index, active.
TEST(PolyToMono, FollowsTheMostRecentActiveVoice)
{
    fixture::FakeAudioMaster master(kBlock);
    fixture::FakeContainer container(&master);
    ug_base* module = container.addEngineModule(L"KX Poly to Mono");
    auto* ptm = dynamic_cast<ug_poly_to_monoB*>(module);
    ASSERT_NE(ptm, nullptr);
    ASSERT_EQ(ptm->plugs.size(), 3u);
    std::vector<ug_base*> order;
    std::vector<fixture::ProbeModule*> voices;
    for (int v = 0; v < 3; ++v) {
        auto* voice = addSource(container);
        voice->addPlug(DR_OUT, DT_MIDI2);
        ptm->connect(voice->plugAt(0), ptm->plugs.back());
        ptm->connect(voice->plugAt(1), ptm->plugAt(ug_poly_to_monoB::kLastVoicePlug));
        voices.push_back(voice);
        order.push_back(voice);
    }
    order.push_back(ptm);
    numberInOrder(order);
    master.open(order);
    for (int v = 0; v < 3; ++v) {
        std::fill_n(bufferOf(voices[static_cast<size_t>(v)], 0), kBlock, 0.1f * static_cast<float>(v + 1));
        voices[static_cast<size_t>(v)]->plugAt(0)->TransmitState(0, STATE_STREAMING);
    }

    struct Step {
        int64_t time;
        int voice;
        bool active;
        int expectedSelected;
    } steps[] = {
        {100, 0, true, 0}, {200, 1, true, 1}, {300, 2, true, 2},
        {400, 2, false, 1},  // the selected voice ends: the latest other start wins
        {500, 0, false, 1},  // a voice that is not selected ends: nothing changes
        {600, 1, false, -1},
    };
    for (const Step& step : steps) {
        const unsigned char bytes[3] = {0xF0, static_cast<unsigned char>(step.voice), static_cast<unsigned char>(step.active)};
        ptm->SetPinValue(step.time, ug_poly_to_monoB::kLastVoicePlug, DT_MIDI2, bytes, 3);
    }
    int64_t clock = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        master.run(static_cast<int>(step.time + 1 - clock));
        clock = step.time + 1;
        EXPECT_EQ(ptm->selectedVoice(), step.expectedSelected);
        const float expected = step.expectedSelected < 0 ? 0.0f : 0.1f * static_cast<float>(step.expectedSelected + 1);
        EXPECT_EQ(bufferOf(ptm, 0)[step.time % kBlock], expected);
    }
    // A stray clone index (more helpers than cables) is ignored.
    const unsigned char stray[3] = {0xF0, 9, 1};
    ptm->SetPinValue(clock, ug_poly_to_monoB::kLastVoicePlug, DT_MIDI2, stray, 3);
    master.run(kBlock);
    EXPECT_EQ(ptm->selectedVoice(), -1);
}

TEST(PolyToMono, SingleVoiceStaysSelectedAndStaticInputIsCopied)
{
    fixture::FakeAudioMaster master(kBlock);
    fixture::FakeContainer container(&master);
    auto* ptm = dynamic_cast<ug_poly_to_monoB*>(container.addEngineModule(L"KX Poly to Mono"));
    ASSERT_NE(ptm, nullptr);
    auto* voice = addSource(container);
    voice->addPlug(DR_OUT, DT_MIDI2);
    ptm->connect(voice->plugAt(0), ptm->plugs.back());
    ptm->connect(voice->plugAt(1), ptm->plugAt(ug_poly_to_monoB::kLastVoicePlug));
    numberInOrder({voice, ptm});
    master.open({voice, ptm});
    std::fill_n(bufferOf(voice, 0), kBlock, 0.3f);
    voice->plugAt(0)->TransmitState(0, STATE_STREAMING);
    const unsigned char on[3] = {0xF0, 0, 1}, off[3] = {0xF0, 0, 0};
    ptm->SetPinValue(20, ug_poly_to_monoB::kLastVoicePlug, DT_MIDI2, on, 3);
    ptm->SetPinValue(40, ug_poly_to_monoB::kLastVoicePlug, DT_MIDI2, off, 3);
    master.run(48);
    EXPECT_EQ(ptm->selectedVoice(), 0);
    EXPECT_EQ(ptm->plugAt(0)->state, STATE_STREAMING);
    // The selected voice's input turns static: the output turns static with its value.
    std::fill_n(bufferOf(voice, 0), kBlock, 0.7f);
    voice->plugAt(0)->TransmitState(48, STATE_ONE_CHANGE);
    master.run(kBlock);
    EXPECT_NE(ptm->plugAt(0)->state, STATE_STREAMING);
    EXPECT_EQ(bufferOf(ptm, 0)[kBlock - 1], 0.7f);
    master.run(2 * kBlock);
    EXPECT_TRUE(ptm->sleeping);
}
