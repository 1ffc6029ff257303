// Ordering, superseding, rescheduling and discarding of pending events.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <tuple>
#include <vector>

#include "support/EngineFixture.h"
#include "engine/EventProcessor.h"
#include "engine/KestrixEventPool.h"

using namespace kx::foundation;

using fixture::FakeAudioMaster;

namespace {

// (time, type, pin, tag): the tag is parm3, so equal events can be told apart.
using Row = std::tuple<int64_t, int, int, int>;

// Input for one event; the tag takes no part in ordering and only shows which of several equal
// events survived.
struct Add {
    int64_t time;
    int type;
    int pin;
    int tag;
};

class Events : public ::testing::Test {
protected:
    Events() { processor.audioMaster = &master; }
    // Pending events go back to the master's pool here, in the destructor body, while both members
    // are still alive.
    ~Events() override { processor.DeleteEvents(); }

    void add(const Add& a)
    {
        KestrixEvent* e = processor.newEvent(a.time, a.type, a.pin, 4);
        ASSERT_NE(e, nullptr);
        // The tag is written before the event is handed over, since AddEvent decides where it goes
        // in the list and which earlier event it replaces. Events that are not for a pin pass -1
        // as their datatype.
        e->mp.parm3 = a.tag;
        processor.AddEvent(e, isPinEvent(a.type) ? DT_FLOAT : -1);
    }
    std::vector<Row> rows()
    {
        // Walks the list without consuming it, so a test can look at the order repeatedly.
        std::vector<Row> out;
        for (KestrixEvent* e = processor.firstEvent(); e; e = processor.nextEvent(e))
            out.emplace_back(e->timeStamp, e->type(), e->pinIndex(), e->mp.parm3);
        return out;
    }

    FakeAudioMaster master;
    EventProcessor processor;
};

TEST_F(Events, InsertionOrder)
{
    struct Case {
        const char* name;
        std::vector<Add> adds;
        std::vector<Row> expected;
    };
    // Two orderings meet here. Non-pin events keep the order they were added in at equal times,
    // while pin events are sorted by pin and allow one event per pin and time. For example, with
    // pin 1, a call and pin 3 queued at time 5, pin 3 already sits before the call, and adding pin
    // 2 slots it between the two pins. A graph start is the exception that pin events stay behind.
    const Case cases[] = {
        {"non-pin events by time, equal times in the order added",
         {{5, EV_CALL, 0, 1}, {3, EV_CALL, 0, 2}, {5, EV_MIDI, 0, 3}},
         {{3, EV_CALL, 0, 2}, {5, EV_CALL, 0, 1}, {5, EV_MIDI, 0, 3}}},
        {"a later value for a pin at one time supersedes; pins ordered around it",
         {{7, EV_PIN_VALUE, 2, 1}, {7, EV_PIN_VALUE, 2, 2}, {7, EV_PIN_VALUE, 1, 3}, {7, EV_PIN_VALUE, 3, 4}},
         {{7, EV_PIN_VALUE, 1, 3}, {7, EV_PIN_VALUE, 2, 2}, {7, EV_PIN_VALUE, 3, 4}}},
        {"a pin event goes after the graph start of its time",
         {{0, EV_GRAPH_START, 0, 1}, {0, EV_PIN_VALUE, 0, 2}},
         {{0, EV_GRAPH_START, 0, 1}, {0, EV_PIN_VALUE, 0, 2}}},
        {"pin events step over other events of their time",
         {{5, EV_PIN_VALUE, 1, 1}, {5, EV_CALL, 0, 2}, {5, EV_PIN_VALUE, 3, 3}, {5, EV_PIN_VALUE, 2, 4}},
         {{5, EV_PIN_VALUE, 1, 1}, {5, EV_PIN_VALUE, 2, 4}, {5, EV_PIN_VALUE, 3, 3}, {5, EV_CALL, 0, 2}}},
        {"a lower pin with nothing lower before it goes after the earlier time",
         {{2, EV_MIDI, 0, 1}, {5, EV_PIN_VALUE, 4, 2}, {5, EV_PIN_VALUE, 0, 3}},
         {{2, EV_MIDI, 0, 1}, {5, EV_PIN_VALUE, 0, 3}, {5, EV_PIN_VALUE, 4, 2}}},
        {"a lower pin goes first in an empty prefix",
         {{5, EV_PIN_VALUE, 4, 1}, {5, EV_PIN_VALUE, 0, 2}},
         {{5, EV_PIN_VALUE, 0, 2}, {5, EV_PIN_VALUE, 4, 1}}},
        {"stream start and stop supersede a value for the same pin",
         {{9, EV_PIN_VALUE, 1, 1}, {9, EV_STREAM_START, 1, 2}},
         {{9, EV_STREAM_START, 1, 2}}},
        {"an earlier event goes in front",
         {{9, EV_PIN_VALUE, 1, 1}, {4, EV_PIN_VALUE, 1, 2}},
         {{4, EV_PIN_VALUE, 1, 2}, {9, EV_PIN_VALUE, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One processor serves all the cases, so each has to start with an empty list.
        processor.DeleteEvents();
        for (const auto& a : c.adds)
            add(a);
        EXPECT_EQ(rows(), c.expected);
    }
    processor.DeleteEvents();
    // Superseded events have left the list, so DeleteEvents cannot reach them; a count of 0 shows
    // they were returned to the pool when they were replaced.
    EXPECT_EQ(master.eventPool().eventsInUse(), 0);
}

TEST_F(Events, RescheduleMovesEarlyEventsToTheClock)
{
    add({40, EV_PIN_VALUE, 0, 1});
    add({90, EV_MIDI, 0, 2});
    add({150, EV_PIN_VALUE, 0, 3});
    // Events before the new clock are moved to it rather than dropped: 40 and 90 both become 100
    // and keep their relative order, while 150 is still ahead and stays.
    processor.SetClockRescheduleEvents(100);
    EXPECT_EQ(rows(), (std::vector<Row>{{100, EV_PIN_VALUE, 0, 1}, {100, EV_MIDI, 0, 2}, {150, EV_PIN_VALUE, 0, 3}}));
    EXPECT_EQ(processor.sampleClock, 100);
}

TEST_F(Events, DiscardKeepsTheLastDueValueAndLaterOnes)
{
    master.setClockForTest(50, 50);
    add({10, EV_PIN_VALUE, 1, 1});
    add({20, EV_PIN_VALUE, 2, 2});
    add({30, EV_STREAM_STOP, 1, 3});
    add({40, EV_MIDI, 1, 4});
    add({50, EV_PIN_VALUE, 1, 5});
    add({70, EV_PIN_VALUE, 1, 6});
    // At clock 50, pin 1 has three due events, at 10, 30 and 50. The one at exactly 50 counts as
    // due and is the last, so 10 and the stream stop at 30 go. The MIDI event at 40 stays although
    // its pin index is also 1, because it is not a pin event.
    processor.DiscardOldPinEvents(1, DT_FLOAT);
    EXPECT_EQ(rows(), (std::vector<Row>{{20, EV_PIN_VALUE, 2, 2}, {40, EV_MIDI, 1, 4}, {50, EV_PIN_VALUE, 1, 5}, {70, EV_PIN_VALUE, 1, 6}}));
    // Nothing due yet for a pin: everything stays.
    processor.DiscardOldPinEvents(3, DT_FLOAT);
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(Events, AddingWakesASleepingProcessorUnlessVoiceSuspended)
{
    processor.sleeping = true;
    processor.flags = ugflag::kVoiceSuspended;
    add({5, EV_CALL, 0, 0});
    // The event is queued, but the processor stays asleep and outside the active list, which a
    // listIndex of -1 indicates.
    EXPECT_TRUE(processor.sleeping);
    EXPECT_EQ(processor.listIndex, -1);

    processor.flags = 0;
    add({6, EV_CALL, 0, 0});
    EXPECT_FALSE(processor.sleeping);
    EXPECT_EQ(processor.listIndex, 0);  // back in the master's active list
}

// Counts its references; the tests check that every event hands back what it took.
struct CountedObject : kxmp::IMpUnknown {
    int32_t queryInterface(const kxmp::MpGuid&, void** out) override
    {
        *out = nullptr;
        return -2;
    }
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    // Starts at 1 for the test's own reference. The objects live on the stack, so release only
    // counts and never deletes.
    int refs = 1;
};

TEST(EventReferences, Blob2ValuesAreReleasedWhenSupersededHandledOrDeleted)
{
    FakeAudioMaster master;
    fixture::ProbeModule module;
    module.audioMaster = &master;
    module.addPlug(DR_IN, DT_BLOB2);

    CountedObject a, b, c;
    // The queued value is the interface pointer itself, so SetPinValue gets the address of a
    // pointer variable and the size of a pointer. While an event is pending it holds one
    // reference, taking the count from 1 to 2.
    kxmp::IMpUnknown* pa = &a;
    kxmp::IMpUnknown* pb = &b;
    kxmp::IMpUnknown* pc = &c;
    module.SetPinValue(3, 0, DT_BLOB2, &pa, sizeof pa);
    EXPECT_EQ(a.refs, 2);
    module.SetPinValue(3, 0, DT_BLOB2, &pb, sizeof pb);  // supersedes a
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 2);
    module.SetPinValue(40, 0, DT_BLOB2, &pc, sizeof pc);

    // The block covers times 0 to 15, so the value at 3 is handled and its reference returned,
    // while the one at 40 keeps its own.
    module.DoProcess(0, 16);  // handles b
    EXPECT_EQ(b.refs, 1);
    EXPECT_EQ(c.refs, 2);
    module.DeleteEvents();  // c never came due
    EXPECT_EQ(c.refs, 1);
    EXPECT_EQ(master.eventPool().eventsInUse(), 0);
}

TEST(EventPool, PayloadsInlineUpToEightBytesAndPooledBeyond)
{
    KestrixEventPool pool(4);
    const int sizes[] = {0, 4, 8, 9, 16, 17, 4096, 5000};
    std::vector<KestrixEvent*> events;
    for (int size : sizes) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> bytes(static_cast<size_t>(size));
        // The pattern depends on both index and size, so contents left from another payload would
        // not match.
        for (int i = 0; i < size; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7 + size);
        KestrixEvent* e = pool.allocate(1, EV_PIN_VALUE);
        ASSERT_TRUE(pool.setPayload(e, bytes.data(), size));
        EXPECT_EQ(e->size(), size);
        EXPECT_EQ(e->mp.extraData != nullptr, size > 8);
        // An empty vector may return a null data pointer, which memcmp must not be given even for
        // a length of 0.
        if (size > 0) {
            EXPECT_EQ(std::memcmp(e->data(), bytes.data(), bytes.size()), 0);
        }
        events.push_back(e);
    }
    EXPECT_EQ(pool.eventsInUse(), 8);
    EXPECT_GT(pool.growthCount(), 0);  // eight events from a pool of four
    for (KestrixEvent* e : events)
        KestrixEventPool::release(e);
    EXPECT_EQ(pool.eventsInUse(), 0);

    // Released blocks are reused: the same traffic again needs no new chunk.
    const int grown = pool.growthCount();
    // Each round holds the same eight events at once as the first pass did, so peak demand is
    // equal and the freed blocks are enough.
    for (int round = 0; round < 3; ++round) {
        events.clear();
        for (int size : sizes) {
            std::vector<unsigned char> bytes(static_cast<size_t>(size), 1);
            KestrixEvent* e = pool.allocate(1, EV_PIN_VALUE);
            pool.setPayload(e, bytes.data(), size);
            events.push_back(e);
        }
        for (KestrixEvent* e : events)
            KestrixEventPool::release(e);
    }
    EXPECT_EQ(pool.growthCount(), grown);
}

struct Ticker : ug_base {
    ug_base* Create() override { return new Ticker; }
    void tick(KestrixEvent* e) { ticks.push_back(e->timeStamp); }
    std::vector<int64_t> ticks;
};

TEST(DelayedCalls, CallTheMemberAtItsTime)
{
    FakeAudioMaster master;
    Ticker target;
    target.audioMaster = &master;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_TRUE((target.RunDelayed<Ticker, &Ticker::tick>(12)));
    EXPECT_TRUE((target.RunDelayed<Ticker, &Ticker::tick>(7)));
    EXPECT_TRUE((target.RunDelayed<Ticker, &Ticker::tick>(30)));
    // Calls run in time order, 7 before 12, although 12 was queued first; 30 lies beyond this
    // block and stays pending.
    target.DoProcess(0, 16);
    EXPECT_EQ(target.ticks, (std::vector<int64_t>{7, 12}));
    EXPECT_FALSE(target.isEventListEmpty());

    EventProcessor noMaster;
    // Without a master the call is refused and reported as false.
    EXPECT_FALSE(noMaster.RunDelayed(5, [](EventProcessor*, KestrixEvent*) {}));
}

} // namespace
