// How a module cuts its block at event times and delivers pin values and states.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/EngineFixture.h"

using namespace kx::foundation;

using fixture::FakeAudioMaster;
using fixture::ProbeModule;

namespace {

// One module with three float inputs and no container. The tests call its DoProcess directly, so
// no scheduling by the master is involved and event times are measured against the module's own
// sampleClock.
class Processing : public ::testing::Test {
protected:
    Processing()
    {
        module.audioMaster = &master;
        for (int i = 0; i < 3; ++i)
            module.addPlug(DR_IN, DT_FLOAT);
    }
    void setFloat(int64_t time, int pin, float value) { module.SetPinValue(time, pin, DT_FLOAT, &value, sizeof value); }
    void state(int64_t time, int pin, int type)
    {
        module.AddEvent(module.newEvent(time, type, pin, 0), DT_FLOAT);
    }

    // Declared before module so that it is destroyed after it; the module keeps a pointer to it.
    FakeAudioMaster master{16};
    ProbeModule module;
};

TEST_F(Processing, SpansAreCutAtEventTimes)
{
    struct Event {
        int64_t time;
        int pin;
    };
    struct Case {
        const char* name;
        int64_t clock;
        std::vector<Event> events;
        std::vector<std::pair<int, int>> spans;
        size_t handledInBlock;
        bool leftPending;
    };
    // A span is an offset and a length: events at 4 and 10 cut 16 frames into {0, 4}, {4, 6} and
    // {10, 6}, and two events at 4 make a single cut. The block end is exclusive, so time 16
    // belongs to the next block. The fifth case queues 40 before 3 to show that time, not queuing
    // order, decides.
    const Case cases[] = {
        {"no events: one span", 0, {}, {{0, 16}}, 0, false},
        {"an event at the block start gives no empty span", 0, {{0, 0}}, {{0, 16}}, 1, false},
        {"events inside the block split it", 0, {{4, 0}, {4, 1}, {10, 2}}, {{0, 4}, {4, 6}, {10, 6}}, 3, false},
        {"an event at the block end stays pending", 0, {{16, 0}}, {{0, 16}}, 0, true},
        {"an event after the block end stays pending", 0, {{40, 0}, {3, 1}}, {{0, 3}, {3, 13}}, 1, true},
        {"an event earlier than the clock is due now", 8, {{3, 0}}, {{0, 16}}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one module, and two of them leave an event behind. Without this, the
        // event at 16 from the fourth case would cut the last one, which runs from clock 8 to 24,
        // at offset 8.
        module.DeleteEvents();
        module.spans.clear();
        module.calls.clear();
        module.sampleClock = c.clock;
        for (const auto& e : c.events)
            setFloat(e.time, e.pin, 1.0f);
        module.DoProcess(0, 16);
        EXPECT_EQ(module.spans, c.spans);
        EXPECT_EQ(module.calls.size(), c.handledInBlock);
        EXPECT_EQ(module.sampleClock, c.clock + 16);
        EXPECT_EQ(!module.isEventListEmpty(), c.leftPending);
    }
}

TEST_F(Processing, AllValuesOfOneTimeAreInPlaceBeforeTheFirstHandler)
{
    // Queued as pins 2, 0, 1, so the pin order checked below cannot simply be the order of
    // queuing.
    setFloat(5, 2, 3.0f);
    setFloat(5, 0, 1.0f);
    setFloat(5, 1, 2.0f);
    setFloat(9, 0, 7.0f);
    module.DoProcess(0, 16);
    ASSERT_EQ(module.calls.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(module.calls[static_cast<size_t>(i)].time, 5);
        EXPECT_EQ(module.calls[static_cast<size_t>(i)].pin, i);  // pin order at one time
        // Even the first call, for pin 0, must see the new values of pins 1 and 2. Pin 0 still
        // reads 1 here, because the 7 queued for time 9 must not show early.
        EXPECT_EQ(module.calls[static_cast<size_t>(i)].floatValues[0], 1.0f);
        EXPECT_EQ(module.calls[static_cast<size_t>(i)].floatValues[1], 2.0f);
        EXPECT_EQ(module.calls[static_cast<size_t>(i)].floatValues[2], 3.0f);
    }
    EXPECT_EQ(module.calls[3].floatValues[0], 7.0f);
}

TEST_F(Processing, PlugStateDuringAndAfterTheHandler)
{
    struct Case {
        const char* name;
        int type;
        state_type during;
        state_type after;
    };
    // A value or a stream stop shows as one change while the handler runs and then settles to
    // static; a stream start lasts until something ends it. Plug states are not reset between
    // cases, so the stop case begins with pin 1 still streaming.
    const Case cases[] = {
        {"value", EV_PIN_VALUE, STATE_ONE_CHANGE, STATE_STATIC},
        {"stream start", EV_STREAM_START, STATE_STREAMING, STATE_STREAMING},
        {"stream stop", EV_STREAM_STOP, STATE_ONE_CHANGE, STATE_STATIC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        module.calls.clear();
        module.sampleClock = 0;
        state(2, 1, c.type);
        module.DoProcess(0, 16);
        ASSERT_EQ(module.calls.size(), 1u);
        EXPECT_EQ(module.calls[0].state, c.during);
        EXPECT_EQ(module.plugs[1]->state, c.after);
    }
}

TEST_F(Processing, TextValuesTravelInlineOrOutOfLine)
{
    module.addPlug(DR_IN, DT_TEXT);  // plug 3
    struct Case {
        const wchar_t* text;
        bool outOfLine;
    };
    // With a four-byte wchar_t, two characters take 8 bytes and fit in the event itself, while
    // three take 12 and go to extraData. Empty text needs no extra data either.
    const Case cases[] = {{L"ab", false}, {L"abc", true}, {L"", false}, {L"a longer text with \u00e9 and \U0001F3B5", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        const std::wstring value(c.text);
        module.sampleClock = 0;
        module.SetPinValue(1, 3, DT_TEXT, value.data(), static_cast<int>(value.size() * sizeof(wchar_t)));
        // The event has to be inspected before DoProcess, which consumes it.
        ASSERT_NE(module.firstEvent(), nullptr);
        EXPECT_EQ(module.firstEvent()->mp.extraData != nullptr, c.outOfLine);
        module.DoProcess(0, 16);
        EXPECT_EQ(module.text, value);
    }
    // Every event, with or without extra data, must be back in the pool once handled.
    EXPECT_EQ(master.eventPool().eventsInUse(), 0);
}

TEST_F(Processing, VoiceEventsReachTheContainersVoices)
{
    fixture::FakeContainer container(&master);
    auto* probe = container.add(new ProbeModule);
    // The voice number travels in parm3; the other two arguments carry the state and a value whose
    // meaning depends on the event type.
    auto voiceEvent = [&](int64_t time, int type, int state, int32_t second, int voice) {
        KestrixEvent* e = probe->newEvent(time, type, state, second);
        e->mp.parm3 = voice;
        probe->AddEvent(e, -1);
    };
    float peak = 0.25f;
    int32_t peakBits = 0;
    // The peak travels as the bit pattern of the float in an integer field. An ordinary conversion
    // would turn 0.25 into 0.
    std::memcpy(&peakBits, &peak, sizeof peak);

    voiceEvent(1, EV_VOICE_OUTPUT_STATE, STATE_STREAMING, 0, 1);
    voiceEvent(2, EV_VOICE_PEAK, STATE_STATIC, peakBits, 1);   // silent from now
    voiceEvent(3, EV_VOICE_OUTPUT_STATE, STATE_STATIC, 0, 2);
    voiceEvent(4, EV_VOICE_DONE_CHECK, 0, 0, 2);
    voiceEvent(5, EV_VOICE_SUSPEND, 0, 0, 2);
    voiceEvent(6, EV_VOICE_DONE_CHECK, 0, 0, 99);  // no such voice: ignored
    // Like 99 above, -1 matches no voice and must be dropped, not applied to voice 0.
    voiceEvent(7, EV_VOICE_PEAK, STATE_STATIC, peakBits, -1);
    probe->DoProcess(0, 16);

    EXPECT_EQ(container.voices[1].peak, 0.25f);
    EXPECT_EQ(container.voices[1].silence, 2);
    // Voice 1 was never sent a done check: the peak event with a static state causes one itself,
    // at time 2. The static output state sent to voice 2 at time 3 does not, so that voice has
    // only the explicit check at 4.
    EXPECT_EQ(container.voices[1].doneChecks, std::vector<int64_t>{2});
    EXPECT_EQ(container.voices[2].silence, 3);
    EXPECT_EQ(container.voices[2].doneChecks, std::vector<int64_t>{4});
    EXPECT_EQ(container.suspended, (std::vector<std::pair<int64_t, int>>{{5, 2}}));
    EXPECT_TRUE(container.voices[0].doneChecks.empty());
}

TEST(Transmission, StateChangesAreSentOnce)
{
    FakeAudioMaster master;
    fixture::FakeContainer container(&master);
    auto* source = container.add(new ProbeModule);
    auto* sink = container.add(new ProbeModule);
    UPlug* out = source->addPlug(DR_OUT, DT_FSAMPLE);
    sink->addPlug(DR_IN, DT_FSAMPLE);
    source->connect(out, sink->plugs[0]);

    struct Step {
        int64_t time;
        state_type state;
        bool sends;
    };
    // Streaming is sent only on entry, while a one-change is sent again if its time differs: the
    // second one at 5 is dropped, the one at 6 goes out. Static after a one-change sends nothing,
    // as the receiver settles by itself, but static after streaming at 11 must be sent.
    const Step steps[] = {
        {5, STATE_ONE_CHANGE, true},  {5, STATE_ONE_CHANGE, false}, {6, STATE_ONE_CHANGE, true},
        {7, STATE_STREAMING, true},   {8, STATE_STREAMING, false},  {9, STATE_ONE_CHANGE, true},
        {9, STATE_STATIC, false},     {10, STATE_STREAMING, true},  {11, STATE_STATIC, true},
    };
    int expected = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.time);
        out->TransmitState(s.time, s.state);
        expected += s.sends ? 1 : 0;
        int pending = 0;
        // The sink is never processed, so its list keeps everything sent so far and can be
        // compared with a running total.
        for (KestrixEvent* e = sink->firstEvent(); e; e = sink->nextEvent(e))
            ++pending;
        EXPECT_EQ(pending, expected);
    }
    std::vector<int> types;
    for (KestrixEvent* e = sink->firstEvent(); e; e = sink->nextEvent(e))
        types.push_back(e->type());
    // One-change and static both arrive as a stream stop; only streaming arrives as a start.
    EXPECT_EQ(types, (std::vector<int>{EV_STREAM_STOP, EV_STREAM_STOP, EV_STREAM_START, EV_STREAM_STOP, EV_STREAM_START, EV_STREAM_STOP}));
}

TEST(Transmission, ValuesReachEveryConnectedInput)
{
    FakeAudioMaster master;
    fixture::FakeContainer container(&master);
    auto* source = container.add(new ProbeModule);
    auto* a = container.add(new ProbeModule);
    auto* b = container.add(new ProbeModule);
    UPlug* out = source->addPlug(DR_OUT, DT_FLOAT);
    a->addPlug(DR_IN, DT_FLOAT);
    b->addPlug(DR_IN, DT_FLOAT);
    b->addPlug(DR_IN, DT_FLOAT);
    source->connect(out, a->plugs[0]);
    // Goes to the second input of b, so the checks below show that the event carries the pin
    // number of the receiver and that the unconnected pin 0 stays at 0.
    source->connect(out, b->plugs[1]);

    source->floats[0] = 4.5f;
    source->SendPinsCurrentValue(3, out);
    a->DoProcess(0, 16);
    b->DoProcess(0, 16);
    EXPECT_EQ(a->floats[0], 4.5f);
    EXPECT_EQ(b->floats[1], 4.5f);
    EXPECT_EQ(b->floats[0], 0.0f);
    ASSERT_EQ(b->calls.size(), 1u);
    EXPECT_EQ(b->calls[0].time, 3);
    EXPECT_EQ(b->calls[0].pin, 1);
}

TEST(Lifecycle, OpenQueuesTheGraphStartAndSleepLeavesTheActiveList)
{
    FakeAudioMaster master{16};
    fixture::FakeContainer container(&master);
    auto* probe = container.add(new ProbeModule);
    probe->addPlug(DR_IN, DT_FLOAT);
    master.open({probe});
    EXPECT_TRUE(probe->hasFlags(ugflag::kOpen));
    // Opening sets the countdown to one full block, here 16 frames.
    EXPECT_EQ(probe->staticOutputCountdown, 16);

    master.run(16);
    ASSERT_EQ(probe->handled.size(), 1u);
    EXPECT_EQ(probe->handled[0], (std::pair<int64_t, int>{0, EV_GRAPH_START}));

    // A sleeping module is skipped; a value for it wakes it within the same run.
    probe->SetSubProcess(&ug_base::process_sleep);
    master.run(16);
    EXPECT_TRUE(probe->sleeping);
    probe->spans.clear();
    // With a real process function back in place, the empty span list proves that the module is
    // skipped while asleep, and not merely running a function that records nothing.
    probe->SetSubProcess(&ProbeModule::subProcess);
    master.run(16);
    EXPECT_TRUE(probe->spans.empty());

    float v = 2.0f;
    // The module wakes as soon as the value is queued, not when it falls due. It therefore runs
    // the whole next block, cut 4 frames in, where the value arrives.
    probe->SetPinValue(master.SampleClock() + 4, 0, DT_FLOAT, &v, sizeof v);
    EXPECT_FALSE(probe->sleeping);
    master.run(16);
    EXPECT_EQ(probe->spans, (std::vector<std::pair<int, int>>{{0, 4}, {4, 12}}));
    EXPECT_EQ(probe->floats[0], 2.0f);

    probe->Close();
    EXPECT_FALSE(probe->hasFlags(ugflag::kOpen));
}

TEST(Lifecycle, ResumeBringsAVoiceSuspendedModuleBack)
{
    FakeAudioMaster master{16};
    fixture::FakeContainer container(&master);
    auto* asleepWithEvents = container.add(new ProbeModule);
    auto* asleepIdle = container.add(new ProbeModule);
    auto* awake = container.add(new ProbeModule);
    master.open({asleepWithEvents, asleepIdle, awake});
    master.run(16);
    for (ProbeModule* m : {asleepWithEvents, asleepIdle, awake}) {
        m->SleepMode();
        m->setFlags(ugflag::kVoiceSuspended);
        // Any number other than the block size of 16 would do; it shows which modules Resume gives
        // a fresh countdown.
        m->staticOutputCountdown = 3;
    }
    awake->sleeping = false;  // left in the list, suspended by its voice only
    // Voice-suspended: an event does not wake it.
    asleepWithEvents->RunDelayed(master.SampleClock() + 2, [](EventProcessor*, KestrixEvent*) {});
    EXPECT_TRUE(asleepWithEvents->sleeping);

    for (ProbeModule* m : {asleepWithEvents, asleepIdle, awake})
        m->Resume();
    // Resume wakes a sleeping module only if it has events waiting, and restarts its countdown.
    // The idle one loses the suspended flag but stays asleep with its countdown at 3, while the
    // one still in the list gets a new countdown.
    EXPECT_FALSE(asleepWithEvents->sleeping);
    EXPECT_EQ(asleepWithEvents->staticOutputCountdown, 16);
    EXPECT_TRUE(asleepIdle->sleeping);
    EXPECT_EQ(asleepIdle->staticOutputCountdown, 3);
    EXPECT_EQ(awake->staticOutputCountdown, 16);
    for (ProbeModule* m : {asleepWithEvents, asleepIdle, awake})
        EXPECT_FALSE(m->hasFlags(ugflag::kVoiceSuspended));

    for (ProbeModule* m : {asleepWithEvents, asleepIdle, awake})
        m->spans.clear();
    master.run(16);
    // The callback queued 2 frames ahead survived the suspension and cuts the block into 2 and 14
    // frames.
    EXPECT_EQ(asleepWithEvents->spans, (std::vector<std::pair<int, int>>{{0, 2}, {2, 14}}));
    EXPECT_TRUE(asleepIdle->spans.empty());
    EXPECT_EQ(awake->spans, (std::vector<std::pair<int, int>>{{0, 16}}));
}

} // namespace
