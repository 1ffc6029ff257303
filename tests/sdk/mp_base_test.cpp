// The DSP module base: interfaces, pins by id, the block loop split at events, and sleep.

#include "support/EventList.h"
#include "support/RecordingHost.h"
#include "support/TraceModule.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using kx_test::EventList;
using kx_test::RecordingHost;
using kx_test::TraceModule;
using Lines = std::vector<std::string>;

constexpr int32_t kGain = 0, kMode = 1, kIn = 2, kOut = 3, kMidi = 4, kText = 6;  // 5 is the echo output, read through the host

// A TraceModule hosted, opened, given buffers and started with a graph-start block.
class TraceModuleTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    // Gives back the one reference held since the module was created, which deletes it.
    void TearDown() override { module->release(); }

    // A fresh module, started.
    void restart() {
        module->release();
        module = new TraceModule;
        start();
    }

    // The host is set before open, and the buffers before the first block. The graph-start block
    // sends the initial output values, and clearing the log afterwards leaves later logs with just
    // what a test causes.
    void start() {
        module->setHost(static_cast<kxmp::IMpHost*>(&host));
        module->open();
        EXPECT_EQ(module->setBuffer(kIn, in.data()), 0);
        EXPECT_EQ(module->setBuffer(kOut, out.data()), 0);
        EventList start;
        start.graphStart();
        module->process(8, start.head());
        host.clear();
    }

    // Returns the log of this block alone, as the host is cleared first. The default of 8 frames
    // is the length of both buffers; a larger count would run past them.
    Lines run(EventList& events, int32_t frames = 8) {
        host.clear();
        static_cast<kxmp::IMpPlugin2*>(module)->process(frames, events.head());
        return host.log;
    }

    RecordingHost host;
    // A new module for each test, starting with one reference that the fixture owns.
    TraceModule* module = new TraceModule;
    std::array<float, 8> in{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<float, 8> out{};
};

TEST_F(TraceModuleTest, GraphStartSendsEveryOutputOnceInPinOrder) {
    // The fixture's own module has already had its graph start, so this needs a second one. It
    // lives on the stack and must therefore not be released to zero.
    TraceModule fresh;
    fresh.setHost(static_cast<kxmp::IMpHost*>(&host));
    fresh.open();
    // Both modules write to the same host, so whatever was logged before this point is dropped.
    host.clear();
    EventList start;
    start.graphStart();
    fresh.process(8, start.head());
    // Pins 3 and 5 are the outputs; the inputs cause no line. Both are sent before the first span
    // is rendered.
    EXPECT_EQ(host.log, (Lines{"streaming @0 pin3 on", "setPin @0 pin5 size4", "span @0 n8"}));
}

TEST_F(TraceModuleTest, BlocksSplitAtEventsInPhaseOrder) {
    struct Row {
        const char* name;
        // Fills the list for the row, so that each row starts from an empty one.
        std::function<void(EventList&)> events;
        Lines expected;
    };
    // In the expected lines "span @2 n4" means 4 frames from frame 2, and the spans of a block add
    // up to its 8 frames, as in 2 + 4 + 2 for events at 2 and 6. An event that is refused doesn't
    // split the block, but one for an unknown pin or of an unknown type does. For a late event the
    // pre line shows its own time, 2, while the output is written at the current time, 5.
    const std::vector<Row> rows = {
        {"no events", [](EventList&) {}, {"span @0 n8"}},
        {"two events at one time",
         [](EventList& e) { e.pinFloat(3, kGain, 1.5f).pinInt(3, kMode, 2); },
         {"span @0 n3", "pre gain @3", "pre mode @3", "handler gain=1.5", "setPins gain mode=2", "setPin @3 pin5 size4",
          "post gain", "post mode", "span @3 n5"}},
        {"events at two times",
         [](EventList& e) { e.pinFloat(2, kGain, 1.5f).pinInt(6, kMode, 4); },
         {"span @0 n2", "pre gain @2", "handler gain=1.5", "setPins gain", "setPin @2 pin5 size4", "post gain",
          "span @2 n4", "pre mode @6", "setPins mode=4", "post mode", "span @6 n2"}},
        {"event at time 0",
         [](EventList& e) { e.pinFloat(0, kGain, 1.5f); },
         {"pre gain @0", "handler gain=1.5", "setPins gain", "setPin @0 pin5 size4", "post gain", "span @0 n8"}},
        {"event at the block's end is delivered",
         [](EventList& e) { e.pinFloat(8, kGain, 1.5f); },
         {"span @0 n8", "pre gain @8", "handler gain=1.5", "setPins gain", "setPin @8 pin5 size4", "post gain"}},
        {"time past the block's end is refused", [](EventList& e) { e.pinFloat(9, kGain, 1.5f); }, {"span @0 n8"}},
        {"negative time is refused", [](EventList& e) { e.pinFloat(-1, kGain, 1.5f); }, {"span @0 n8"}},
        {"more than eight inline bytes is refused",
         [](EventList& e) {
             // Built by hand: it claims 12 bytes but leaves extraData null, so there is no data to
             // read and the event is dropped without splitting the block at 2.
             kxmp::MpEvent bad{};
             bad.timeDelta = 2;
             bad.eventType = kxmp::EVENT_PIN_SET;
             bad.parm1 = kText;
             bad.parm2 = 12;
             e.add(bad);
         },
         {"span @0 n8"}},
        {"unknown pin still splits the block", [](EventList& e) { e.pinFloat(2, 42, 1.0f); }, {"span @0 n2", "span @2 n6"}},
        {"unknown event type is ignored",
         [](EventList& e) { e.bytes(2, 99, kGain, nullptr, 0); },
         {"span @0 n2", "span @2 n6"}},
        {"MIDI reaches onMidiMessage without onSetPins",
         [](EventList& e) { e.midi(4, kMidi, {0x90, 0x3c, 0x64}); },
         {"span @0 n4", "midi pin4 90 3c 64", "span @4 n4"}},
        {"an event earlier than the rendered span joins the current time",
         [](EventList& e) { e.pinFloat(5, kGain, 1.5f).pinInt(2, kMode, 3); },
         {"span @0 n5", "pre gain @5", "pre mode @2", "handler gain=1.5", "setPins gain mode=3", "setPin @5 pin5 size4",
          "post gain", "post mode", "span @5 n3"}},
        {"text longer than eight bytes comes out of line",
         [](EventList& e) { e.pinText(1, kText, L"h\u00e9llo"); },
         {"span @0 n1", "pre text @1", "setPins text=h\xc3\xa9llo", "post text", "span @1 n7"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Gain, mode and streaming state would otherwise carry over from the previous row.
        restart();
        EventList events;
        row.events(events);
        EXPECT_EQ(run(events), row.expected);
    }
}

// However many events share a time, each phase (pre, handlers, onSetPins once, post) visits
// them all in list order; a refused event among them is skipped.
TEST_F(TraceModuleTest, ManyEventsAtOneTimeKeepThePhaseOrder) {
    // With 3 events the gains are 1 and 3 and the mode is 1, so two handler lines with gain=3 are
    // expected. With 40 events there are twenty, each with gain=39.
    for (const int count : {3, 40}) {
        SCOPED_TRACE(count);
        restart();
        EventList events;
        Lines pre, post;
        int gains = 0, lastGain = 0, lastMode = 0;
        for (int i = 0; i < count; ++i) {
            // Time 9 is past the 8-frame block. The event sits in the middle of the list, so the
            // ones after it prove that the walk goes on, and its value of 99 must not turn up in
            // any line.
            if (i == count / 2)
                events.pinFloat(9, kGain, 99.0f);
            if (i % 2 == 0) {
                // i + 1 makes every gain different and non-zero, so a handler that saw an earlier
                // value would be noticed.
                events.pinFloat(3, kGain, static_cast<float>(i + 1));
                pre.push_back("pre gain @3");
                post.push_back("post gain");
                ++gains;
                lastGain = i + 1;
            } else {
                events.pinInt(3, kMode, i);
                pre.push_back("pre mode @3");
                post.push_back("post mode");
                lastMode = i;
            }
        }
        Lines expected{"span @0 n3"};
        expected.insert(expected.end(), pre.begin(), pre.end());
        // Every value is taken before the handlers run: each sees the last one.
        expected.insert(expected.end(), static_cast<size_t>(gains), "handler gain=" + std::to_string(lastGain));
        // One call covers all the events and names each changed pin once, with the last mode.
        expected.push_back("setPins gain mode=" + std::to_string(lastMode));
        // Pin 5 is written once, however many times the gain handler ran.
        expected.push_back("setPin @3 pin5 size4");
        expected.insert(expected.end(), post.begin(), post.end());
        expected.push_back("span @3 n5");
        EXPECT_EQ(run(events), expected);
    }
}

TEST_F(TraceModuleTest, RendersThroughTheCurrentGain) {
    EventList events;
    events.pinFloat(4, kGain, 0.5f);
    run(events);
    // Gain starts at 0; the span after the event uses 0.5.
    EXPECT_EQ(out, (std::array<float, 8>{0, 0, 0, 0, 2.5f, 3, 3.5f, 4}));
    float echo = 0;
    // Reading the last write is undefined on an empty list, so the test has to stop here if
    // nothing was written.
    ASSERT_FALSE(host.pinWrites.empty());
    // The host keeps pin values as raw bytes, so the float is copied out. For a gain of 0.5 the
    // module sends 1.0 on this pin.
    std::memcpy(&echo, host.pinWrites.back().bytes.data(), 4);
    EXPECT_EQ(echo, 1.0f);
}

TEST_F(TraceModuleTest, SleepsOneBlockAfterItsOutputWentConstantAndWakesOnStreamingInput) {
    EventList stop;
    stop.streaming(3, kIn, false);
    EXPECT_EQ(run(stop), (Lines{"span @0 n3", "pre in @3", "setPins in-", "streaming @3 pin3 off", "post in", "span @3 n5"}));
    EXPECT_EQ(module->getSleepCountdown(), 3);  // one block (8) after the output went constant, 5 done

    // The countdown runs out inside the block's last span: processing stops there.
    EventList none;
    // The block stops after the 3 frames that were left; the other 5 are not rendered.
    EXPECT_EQ(run(none), (Lines{"span @0 n3", "sleep"}));
    EXPECT_EQ(host.sleepCalls, 1);

    // Woken by an input that streams again.
    EventList wake;
    wake.streaming(2, kIn, true);
    EXPECT_EQ(run(wake), (Lines{"span @0 n2", "pre in @2", "setPins in+", "streaming @2 pin3 on", "post in", "span @2 n6"}));
    // The input and the output both count as streaming now.
    EXPECT_EQ(module->getStreamingPinCount(), 2);
    // While pins stream there is no countdown, so the block is rendered whole.
    EXPECT_EQ(run(none), (Lines{"span @0 n8"}));
}

TEST_F(TraceModuleTest, CountdownRunningOutBeforeAnEventFinishesThatSpanThenSleepsAtTheLast) {
    EventList stop;
    stop.streaming(3, kIn, false);
    run(stop);
    ASSERT_EQ(module->getSleepCountdown(), 3);

    EventList events;
    // The event lies beyond the 3 frames that are left. The countdown ends at frame 3, but the
    // frames up to 5 are still rendered so that the event is delivered at its time, and then the
    // module sleeps with frames 5 to 7 untouched.
    events.pinFloat(5, kGain, 1.5f);
    EXPECT_EQ(run(events), (Lines{"span @0 n3", "span @3 n2", "pre gain @5", "handler gain=1.5", "setPins gain",
                                  "setPin @5 pin5 size4", "post gain", "sleep"}));
}

TEST_F(TraceModuleTest, SetSleepOverridesTheAutomaticRule) {
    ASSERT_EQ(module->getStreamingPinCount(), 1);  // the output streams
    // Forces sleep although the output still streams: no frame is rendered at all.
    module->setSleep(true);
    EventList none;
    EXPECT_EQ(run(none), (Lines{"sleep"}));  // countdown never started

    // Now sleep is ruled out, even when nothing streams any more.
    module->setSleep(false);
    EventList stop;
    stop.streaming(0, kIn, false);
    run(stop);
    EXPECT_EQ(module->getStreamingPinCount(), 0);
    // Three blocks make 24 frames, well past the 8 after which the automatic rule would have put
    // the module to sleep.
    for (int block = 0; block < 3; ++block)
        EXPECT_EQ(run(none), (Lines{"span @0 n8"})) << block;
}

TEST(MpBase2, SetSubProcessDuringPreSleepOnlyChangesTheSavedFunction) {
    struct Module : MpBase2 {
        void a(int32_t) {}
        void b(int32_t) {}
    } m;
    // Kept in a variable of the base's type because member function pointers compare only when
    // their types agree; the casts further down serve the same end.
    const MpBase2::SubProcess preSleep = &MpBase2::subProcessPreSleep;
    EXPECT_EQ(m.getSubProcess(), preSleep);
    // With no pin streaming, the module is in its pre-sleep step. The choice is stored for later,
    // since replacing the current function would cut the countdown out.
    m.setSubProcess(&Module::a);
    EXPECT_EQ(m.getSubProcess(), preSleep);
    EXPECT_EQ(m.getSavedSubProcess(), static_cast<MpBase2::SubProcess>(&Module::a));

    m.OnPinStreamingChange(true);  // awake: the saved one becomes current
    EXPECT_EQ(m.getSubProcess(), static_cast<MpBase2::SubProcess>(&Module::a));
    // Awake, the change takes effect at once.
    m.setSubProcess(&Module::b);
    EXPECT_EQ(m.getSubProcess(), static_cast<MpBase2::SubProcess>(&Module::b));
    // The last streaming pin has stopped, so the pre-sleep step takes over again.
    m.OnPinStreamingChange(false);
    EXPECT_EQ(m.getSubProcess(), preSleep);
}

// The offset form: the sub-process gets (offset, frames); the block position is the last event
// time while a span renders.
TEST(MpBase, SubProcessGetsOffsetsAndTheBlockPositionIsTheEventTime) {
    struct Module : MpBase {
        // The pins get ids 0 and 1 in this order; the events below use 0 for the value pin.
        Module() {
            initializePin(value);
            initializePin(out);
        }
        int32_t open() override {
            // The render function is chosen in open, so open has to be called before the first
            // block.
            setSubProcess(&Module::render);
            return 0;
        }
        void render(int32_t offset, int32_t frames) {
            spans.push_back(std::to_string(offset) + "+" + std::to_string(frames) + " @" +
                            std::to_string(getBlockPosition()));
        }
        FloatInPin value;
        AudioOutPin out;
        std::vector<std::string> spans;
    };
    RecordingHost host;
    auto* m = new Module;
    m->setHost(static_cast<kxmp::IMpHost*>(&host));
    m->open();
    EventList events;
    // Two events inside the block give three spans: 3 + 3 + 2 = 8 frames.
    events.graphStart(0).pinFloat(3, 0, 1.0f).pinFloat(6, 0, 2.0f);
    m->process(8, events.head());
    EXPECT_EQ(m->spans, (Lines{"0+3 @0", "3+3 @3", "6+2 @6"}));
    EXPECT_EQ(m->value.getValue(), 2.0f);
    // This was the last reference, so the module is deleted here and its members must be read
    // before.
    EXPECT_EQ(m->release(), 0);
}

// ---- Interfaces ----

struct CountedModule : MpBase2 {
    // The flag belongs to the test and must outlive the module, as the destructor writes to it.
    explicit CountedModule(bool& deleted) : deleted_(deleted) {}
    ~CountedModule() override { deleted_ = true; }
    bool& deleted_;
};

TEST(MpPluginBase, AnswersItsInterfaceIdsWithTheMatchingPart) {
    bool deleted = false;
    auto* m = new CountedModule(deleted);
    struct Row {
        const char* name;
        const kxmp::MpGuid& iid;
        void* expected;
    };
    // The interfaces are separate bases of one object, so each cast can give another address, and
    // the query has to return the one that belongs to the id. Asked for the unknown id, it answers
    // with the IMpPlugin part.
    const Row rows[] = {
        {"unknown", kxmp::MP_IID_UNKNOWN, static_cast<kxmp::IMpPlugin*>(m)},
        {"plugin", kxmp::MP_IID_PLUGIN, static_cast<kxmp::IMpPlugin*>(m)},
        {"plugin2", kxmp::MP_IID_PLUGIN2, static_cast<kxmp::IMpPlugin2*>(m)},
        {"legacy", kxmp::MP_IID_LEGACY_INITIALIZATION, static_cast<kxmp::IMpLegacyInitialization*>(m)},
        {"host (not ours)", kxmp::MP_IID_HOST, nullptr},
        {"gui plugin (not ours)", kxmp::MP_IID_GUI_PLUGIN2, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A non-null start value shows whether a refused query really sets the result to null.
        void* out = reinterpret_cast<void*>(1);
        const int32_t r = m->queryInterface(row.iid, &out);
        EXPECT_EQ(out, row.expected);
        EXPECT_EQ(r, row.expected ? 0 : kxmp::MP_NOSUPPORT);
        if (row.expected) {
            EXPECT_EQ(m->release(), 1);  // the query added one
        }
    }
    // All the parts share one count: the reference added on the module is given back through
    // IMpPlugin2, and the last one goes through the legacy part and deletes the object.
    EXPECT_EQ(m->addRef(), 2);
    EXPECT_EQ(static_cast<kxmp::IMpPlugin2*>(m)->release(), 1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(static_cast<kxmp::IMpLegacyInitialization*>(m)->release(), 0);
    EXPECT_TRUE(deleted);
}

TEST(MpPluginBase, SetHostKeepsBothHostParts) {
    bool deleted = false;
    RecordingHost host;
    auto* m = new CountedModule(deleted);
    EXPECT_EQ(static_cast<kxmp::IMpPlugin2*>(m)->setHost(static_cast<kxmp::IMpHost*>(&host)), 0);
    EXPECT_EQ(m->getHost(), static_cast<kxmp::IMpHost*>(&host));
    EXPECT_EQ(m->getProcessorHost(), static_cast<kxmp::IKxmpHost*>(&host));

    // From now on the host refuses the processor interface. The pointer kept from the first call
    // must be cleared and not left as it was.
    host.offerProcessorHost = false;
    EXPECT_EQ(static_cast<IoldSchoolInitialisation*>(m)->setHost(static_cast<kxmp::IMpHost*>(&host)), 0);
    EXPECT_EQ(m->getHost(), static_cast<kxmp::IMpHost*>(&host));
    EXPECT_EQ(m->getProcessorHost(), nullptr);

    // A null host is reported as a failure, yet the earlier host is forgotten as well.
    EXPECT_EQ(static_cast<kxmp::IMpLegacyInitialization*>(m)->setHost(nullptr), kxmp::MP_FAIL);
    EXPECT_EQ(m->getHost(), nullptr);
    m->release();
}

TEST(MpPluginBase, PinsAreNumberedInOrderAndTheFirstOfAnIdStays) {
    // A pin without an id gets the one after the last id used, so d follows the explicit 5 with 6,
    // and 2 to 4 stay free.
    struct Module : MpBase2 {
        Module() {
            initializePin(a);      // 0
            initializePin(b);      // 1
            initializePin(5, c);   // 5
            initializePin(d);      // 6
            initializePin(1, dup); // id taken: b stays
        }
        FloatInPin a, b, c, d, dup;
    } m;
    EXPECT_EQ(m.a.getId(), 0);
    EXPECT_EQ(m.b.getId(), 1);
    EXPECT_EQ(m.c.getId(), 5);
    EXPECT_EQ(m.d.getId(), 6);
    // The later pin with id 1 doesn't replace b in the lookup.
    EXPECT_EQ(m.findPin(1), &m.b);
    EXPECT_EQ(m.findPin(2), nullptr);
    float buffer[4] = {};
    EXPECT_EQ(m.setBuffer(5, buffer), 0);
    // No pin has id 2, so there is nothing to give the buffer to.
    EXPECT_EQ(m.setBuffer(2, buffer), kxmp::MP_FAIL);
}

TEST(MpPluginBase, GuiMessagesReachWhicheverFormIsOverriddenAndNeverRecurse) {
    struct Neither : MpBase2 {};
    // An override hides the other overload of the same name, so the using line brings it back into
    // scope.
    struct ConstForm : MpBase2 {
        using MpPluginBase::receiveMessageFromGui;
        int32_t receiveMessageFromGui(int32_t id, int32_t size, const void*) override { return id + size; }
    };
    // This form multiplies where the const one adds, so the result tells which was reached: 3 + 4
    // = 7 or 3 * 4 = 12.
    struct MutableForm : MpBase2 {
        using MpPluginBase::receiveMessageFromGui;
        int32_t receiveMessageFromGui(int32_t id, int32_t size, void*) override { return id * size; }
    };
    char data[4] = {};
    Neither n;
    // With neither form overridden the call must end with 0 through both interfaces; two defaults
    // that called each other without end would overflow the stack.
    EXPECT_EQ(static_cast<kxmp::IMpPlugin*>(&n)->receiveMessageFromGui(3, 4, data), 0);
    EXPECT_EQ(static_cast<kxmp::IMpPlugin2*>(&n)->receiveMessageFromGui(3, 4, data), 0);
    ConstForm c;
    EXPECT_EQ(static_cast<kxmp::IMpPlugin*>(&c)->receiveMessageFromGui(3, 4, data), 7);
    MutableForm m;
    EXPECT_EQ(static_cast<kxmp::IMpPlugin2*>(&m)->receiveMessageFromGui(3, 4, data), 12);
}

} // namespace
