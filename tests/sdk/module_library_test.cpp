// A module built against MpBase2 as its own shared library, loaded with dlopen and driven only
// through the SDK interfaces by a recording host.

#include "support/EventList.h"
#include "support/RecordingHost.h"

#include "sdk/mp_api.h"
#include "sdk/mp_ptr.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <string>
#include <vector>

namespace {

using kx_test::EventList;
using kx_test::RecordingHost;
using Lines = std::vector<std::string>;

// Pin ids as the module numbers them; the host's log prints the same numbers, so "pin3" is kOut.
// Pin 5 also shows up in the logs but has no constant here.
constexpr int32_t kGain = 0, kMode = 1, kIn = 2, kOut = 3, kMidi = 4;

// Holds the loaded library, its factory and the module made from it. Every pointer into the
// library has to be gone before the library is closed.
class ModuleLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the symbols at load time, so a missing one fails here and not in the
        // middle of a test. RTLD_LOCAL keeps the module's symbols from serving libraries loaded
        // later.
        library_ = dlopen(KX_SDK_TRACE_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto getFactory = reinterpret_cast<int32_t (*)(void**)>(dlsym(library_, "MP_GetFactory"));
        ASSERT_NE(getFactory, nullptr);
        kxmp::MpPtr<kxmp::IMpUnknown> unknown;
        ASSERT_EQ(getFactory(unknown.putVoid()), 0);
        // The query takes a reference of its own, so the factory stays alive when the local
        // pointer is released at the end of SetUp.
        factory = kxmp::MpPtr<kxmp::IMpModuleFactory2>::query(unknown, kxmp::MP_IID_FACTORY2);
        ASSERT_TRUE(factory);
    }
    void TearDown() override {
        // The code that release runs is inside the library, so both pointers are dropped before
        // dlclose unmaps it.
        plugin = nullptr;
        factory = nullptr;
        // TearDown also runs after a failed SetUp, when the handle may still be null.
        if (library_)
            dlclose(library_);
    }

    // Creates the module, hosts it, opens it and gives it its audio buffers.
    void createModule() {
        kxmp::MpPtr<kxmp::IMpUnknown> object;
        ASSERT_EQ(factory->createInstance2(L"KX Test Trace", 0, object.putVoid()), 0);
        plugin = kxmp::MpPtr<kxmp::IMpPlugin2>::query(object, kxmp::MP_IID_PLUGIN2);
        ASSERT_TRUE(plugin);
        ASSERT_EQ(plugin->setHost(static_cast<kxmp::IMpHost*>(&host)), 0);
        ASSERT_EQ(plugin->open(), 0);
        ASSERT_EQ(plugin->setBuffer(kIn, in.data()), 0);
        ASSERT_EQ(plugin->setBuffer(kOut, out.data()), 0);
    }

    // Clears the log first, so the result covers just this block. The 8 frames match the length of
    // both buffers.
    Lines run(EventList& events) {
        host.clear();
        plugin->process(8, events.head());
        return host.log;
    }

    RecordingHost host;
    kxmp::MpPtr<kxmp::IMpModuleFactory2> factory;
    kxmp::MpPtr<kxmp::IMpPlugin2> plugin;
    std::array<float, 8> in{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<float, 8> out{};

private:
    void* library_ = nullptr;
};

TEST_F(ModuleLibrary, FactoryBuildsOnlyTheRegisteredIdAndSide) {
    struct Row {
        const char* name;
        const wchar_t* id;
        int32_t side;
        bool builds;
    };
    const Row rows[] = {
        {"registered DSP class", L"KX Test Trace", 0, true},
        {"GUI side not registered", L"KX Test Trace", 2, false},
        {"unknown id", L"KX Test Nothing", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kxmp::MpPtr<kxmp::IMpUnknown> object;
        // Id and side must both match; on a mismatch the call returns non-zero and leaves the
        // pointer empty.
        const int32_t r = factory->createInstance2(row.id, row.side, object.putVoid());
        EXPECT_EQ(r == 0, row.builds);
        EXPECT_EQ(static_cast<bool>(object), row.builds);
    }
}

// The blocks build on each other: the gain, the streaming state and the sleep countdown carry over
// from one run to the next, so their order matters.
TEST_F(ModuleLibrary, ReceivesPinsAndEventsInPhaseOrderSleepsAndWakes) {
    createModule();
    EXPECT_EQ(host.log, (Lines{"open"}));

    EventList first;
    first.graphStart(0).pinFloat(0, kGain, 0.5f);
    // Both events are at time 0, so no span comes before them. Pin 5 is written twice, once for
    // the graph start and once for the new gain.
    EXPECT_EQ(run(first), (Lines{"pre gain @0", "streaming @0 pin3 on", "setPin @0 pin5 size4", "handler gain=0.5",
                                 "setPins gain", "setPin @0 pin5 size4", "post gain", "span @0 n8"}));
    EXPECT_EQ(out, (std::array<float, 8>{0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4}));

    EventList values;
    values.streaming(0, kIn, true).pinInt(4, kMode, 3);
    EXPECT_EQ(run(values), (Lines{"pre in @0", "setPins in+", "streaming @0 pin3 on", "post in", "span @0 n4",
                                  "pre mode @4", "setPins mode=3", "post mode", "span @4 n4"}));

    EventList stop;
    stop.streaming(2, kIn, false);
    // The output goes constant at frame 2, and the remaining 6 frames use up part of an 8-frame
    // countdown, leaving 2.
    EXPECT_EQ(run(stop),
              (Lines{"span @0 n2", "pre in @2", "setPins in-", "streaming @2 pin3 off", "post in", "span @2 n6"}));

    EventList none;
    // Those 2 frames are rendered, then the module asks to sleep and leaves the other 6 alone.
    EXPECT_EQ(run(none), (Lines{"span @0 n2", "sleep"}));
    EXPECT_EQ(host.sleepCalls, 1);

    EventList wake;
    wake.streaming(5, kIn, true);
    // The frames before the wake-up event are still rendered, from 0 to 5.
    EXPECT_EQ(run(wake),
              (Lines{"span @0 n5", "pre in @5", "setPins in+", "streaming @5 pin3 on", "post in", "span @5 n3"}));
    EXPECT_EQ(run(none), (Lines{"span @0 n8"}));
    EXPECT_EQ(host.sleepCalls, 0);

    EventList midi;
    midi.midi(1, kMidi, {0x90, 0x3c, 0x64});
    EXPECT_EQ(run(midi), (Lines{"span @0 n1", "midi pin4 90 3c 64", "span @1 n7"}));

    char message[2] = {};
    EXPECT_EQ(plugin->receiveMessageFromGui(1, 2, message), 0);
}

TEST_F(ModuleLibrary, TheFirstPluginInterfaceDrivesTheSameModule) {
    createModule();
    // Asks the same object for its other interface, so the buffers set through IMpPlugin2 stay in
    // use.
    auto first = kxmp::MpPtr<kxmp::IMpPlugin>::query(plugin, kxmp::MP_IID_PLUGIN);
    ASSERT_TRUE(first);
    EventList events;
    events.graphStart(0).pinFloat(3, kGain, 2.0f);
    host.clear();
    first->process(8, events.head());
    EXPECT_EQ(host.linesStartingWith("span"), (Lines{"span @0 n3", "span @3 n5"}));
    // Frame 3 is the first one after the event: input 4 times gain 2.
    EXPECT_EQ(out[3], 8.0f);
}

} // namespace
