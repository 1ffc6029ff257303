// Child controllers: a module's controller-side part built from the registry, seeing its
// module's parameter changes and reading and setting parameters through its host.
#include <gtest/gtest.h>

#include "foundation/Vocabulary.h"
#include "sdk/MpRefCounted.h"
#include "sdk/mp_registration.h"
#include "support/controller_fixture.h"

using namespace kx::foundation;
using namespace kx::engine;

using namespace ctltest;

namespace {

// What the children were told, in call order. It is global because the creator functions given to
// the registry take no arguments, so a child has no other way to reach its test; the child number
// in an entry tells who was called.
struct ChildLog {
    struct Change {
        int32_t child;
        int32_t handle;
        int32_t field;
        int32_t voice;
        std::string bytes;
    };
    std::vector<Change> changes;
    std::vector<std::tuple<int32_t, int32_t, int32_t, std::string>> pins; // child, type, index, text
    std::vector<int32_t> initialised;
    // Plain pointers with no reference taken, in the order the children got them. The tests use
    // them only while the rig's controller lives.
    std::vector<kxmp::IMpControllerHost*> hosts;
    int alive = 0;
};
ChildLog gLog;
// Children are numbered from 0 in the order they are created, which the tests compare with the
// order of the file.
int32_t gNextChild = 0;

class TestChild final : public kxmp::MpRefCounted<kxmp::IMpController> {
public:
    TestChild() : id_(gNextChild++) { ++gLog.alive; }
    ~TestChild() override { --gLog.alive; }
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        return answerQuery(iid, out, kxmp::MP_IID_CONTROLLER, kxmp::MP_IID_UNKNOWN);
    }
    int32_t setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size) override
    {
        // The bytes are copied, so an entry stays readable after the caller's buffer is gone.
        gLog.changes.push_back({id_, handle, field, voice, std::string(static_cast<const char*>(data), static_cast<size_t>(size))});
        return 0;
    }
    int32_t setHost(kxmp::IMpControllerHost* host) override
    {
        gLog.hosts.push_back(host);
        return 0;
    }
    int32_t reservedControllerSlot() override { return 0; }
    int32_t initialize() override
    {
        gLog.initialised.push_back(id_);
        return 0;
    }
    int32_t setPinDefault(int32_t type, int32_t index, const char* text) override
    {
        // The text must not be null, since a std::string is made from it. A pin without a default
        // arrives as an empty string.
        gLog.pins.emplace_back(id_, type, index, text);
        return 0;
    }

private:
    int32_t id_;
};

// A module object without the controller interface.
class NotAController final : public kxmp::MpRefCounted<kxmp::IMpUnknown> {
public:
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override { return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN); }
};

// The new object is handed over as a bare pointer and whoever asked for it must release it; the
// count of living children shows whether that happened.
kxmp::IMpUnknown* makeChild() { return static_cast<kxmp::IMpController*>(new TestChild()); }
kxmp::IMpUnknown* makeOther() { return new NotAController(); }

// Parameters 1 and 3 belong to module 7 and parameter 2 to module 8. Of the six child entries only
// the three of type "Test Child" can be built: the first becomes child 0, the fifth child 1 and
// the last child 2.
const std::string kParameters = parameterFile(
    R"(<Parameter Name="A" Private="1" Handle="1" Module="7" ModuleParamId="0" val="0.5"/>
       <Parameter Name="B" Private="1" Handle="2" Module="8" ModuleParamId="0" val="0.5"/>
       <Parameter Name="Poly" Private="1" Handle="3" Module="7" ModuleParamId="1"><patch-list>0.1 0.2</patch-list></Parameter>)",
    R"(<ChildController Type="Test Child" Handle="7"><Pins><Pin type="6" default="0.5"/><Pin idx="5"/><Pin/></Pins></ChildController>
       <ChildController Type="Unknown Module" Handle="7"/>
       <ChildController Type="Not A Controller" Handle="7"/>
       <ChildController Handle="7"/>
       <ChildController Type="Test Child" Handle="7"/>
       <ChildController Type="Test Child"/>)");

// Member order matters: the controller is declared last, so it is destroyed before the registry
// and the bundle it was built with.
struct ChildRig {
    ChildRig() : bundle(kParameters)
    {
        // The log must be cleared before the controller builds its children, and no child of an
        // earlier rig may still live then: its destructor would later take the count below the
        // true number.
        gLog = {};
        gNextChild = 0;
        registry.RegisterPlugin(kxmp::kSideController, L"Test Child", &makeChild);
        registry.RegisterPlugin(kxmp::kSideController, L"Not A Controller", &makeOther);
        controller = std::make_unique<TestController>(*bundle.info, registry);
        controller->Initialize();
    }
    FixtureBundle bundle;
    CModuleFactory registry;
    std::unique_ptr<TestController> controller;
};

} // namespace

TEST(ChildControllers, BuiltFromTheFileInOrder)
{
    ChildRig rig;
    auto& c = *rig.controller;
    // Three children were built: two for module 7, one for module 0 (no "Handle").
    EXPECT_EQ(gLog.alive, 3);
    EXPECT_EQ(c.controllerManager().size(), 3u);
    ASSERT_EQ(gLog.hosts.size(), 3u);
    // Starts at -1 so that a 0 proves the host wrote the handle.
    int32_t handle = -1;
    gLog.hosts[2]->getHandle(handle);
    EXPECT_EQ(handle, 0);
    // Pins numbered on from the previous one.
    ASSERT_EQ(gLog.pins.size(), 3u);
    // The first pin has no "idx" and starts at 0, the second sets 5, and the third goes on at 6. A
    // missing "type" is passed as 0.
    EXPECT_EQ(gLog.pins[0], std::make_tuple(0, 6, 0, std::string("0.5")));
    EXPECT_EQ(gLog.pins[1], std::make_tuple(0, 0, 5, std::string("")));
    EXPECT_EQ(gLog.pins[2], std::make_tuple(0, 0, 6, std::string("")));
    // The entry whose object is no controller and the entry without a type add no message.
    EXPECT_EQ(c.loadMessages().size(), 1u); // the unknown module is named

    // Initialised once, however often asked.
    c.initKxmControllers();
    c.initKxmControllers();
    EXPECT_EQ(gLog.initialised, (std::vector<int32_t>{0, 1, 2}));

    kxmp::IMpController* first = nullptr;
    c.getController(7, &first);
    EXPECT_NE(first, nullptr);
    // A marker that is never dereferenced. It tells a pointer left alone from one set to null.
    kxmp::IMpController* none = reinterpret_cast<kxmp::IMpController*>(0x1);
    c.getController(99, &none);
    EXPECT_EQ(none, reinterpret_cast<kxmp::IMpController*>(0x1)); // left alone

    rig.controller.reset();
    EXPECT_EQ(gLog.alive, 0);
}

TEST(ChildControllers, SeeTheirModulesChangesOnly)
{
    ChildRig rig;
    auto& c = *rig.controller;
    const float v = 0.25f;
    c.setParameterValue(RawView(&v, sizeof v), 1);
    c.setParameterValue(RawView(&v, sizeof v), 2); // module 8: no child
    std::vector<std::pair<int32_t, int32_t>> seen; // child, field
    // The log is not cleared after the rig was built, so the exact match below also shows that
    // building sent no change of parameter 1.
    for (const auto& change : gLog.changes) {
        if (change.handle == 1)
            seen.emplace_back(change.child, change.field);
        EXPECT_NE(change.handle, 2);
    }
    // Field 0, then field 15, each to both children of module 7 in file order.
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, FT_VALUE}, {1, FT_VALUE}, {0, FT_NORMALIZED}, {1, FT_NORMALIZED}}));
    // A change of a handle no parameter has goes to the children of module -1: none here.
    gLog.changes.clear();
    c.controllerManager().setParameter(99, FT_VALUE, 0, &v, sizeof v);
    EXPECT_TRUE(gLog.changes.empty());
}

TEST(ChildControllers, ReadAndSetParametersThroughTheirHost)
{
    ChildRig rig;
    auto& c = *rig.controller;
    // The host of child 0, whose module is 7.
    kxmp::IMpControllerHost& host = *gLog.hosts[0];
    // Module 7's parameter 1 is "Poly" with handle 3; the call after it looks up the same pair the
    // other way round.
    EXPECT_EQ(host.getParameterHandle(7, 1), 3);
    int32_t module = 0, id = 0;
    EXPECT_EQ(host.getParameterModuleAndParamId(3, &module, &id), 0);
    EXPECT_EQ(module, 7);
    EXPECT_EQ(id, 1);

    const float v = 0.75f;
    // Parameter 2 belongs to module 8, so a child may set parameters outside its own module.
    host.setParameter(2, FT_VALUE, 0, &v, sizeof v);
    EXPECT_EQ(c.findParameter(2)->getValueRaw(FT_VALUE, 0).toString(), bytesOf(v));
    EXPECT_EQ(c.takeToDsp().size(), 1u); // an edit like the editor's: on to the DSP

    gLog.changes.clear();
    // "Poly" holds 0.1 and 0.2 for two voices. Asking for voice 0 still sends both, in voice
    // order.
    host.updateParameter(3, FT_VALUE, 0);
    ASSERT_EQ(gLog.changes.size(), 2u); // every voice, to this child only
    EXPECT_EQ(gLog.changes[0].child, 0);
    EXPECT_EQ(gLog.changes[0].bytes, bytesOf(0.1f));
    EXPECT_EQ(gLog.changes[1].voice, 1);
    EXPECT_EQ(gLog.changes[1].bytes, bytesOf(0.2f));

    kxmp::IMpControllerIterator* iterator = nullptr;
    EXPECT_EQ(host.createControllerIterator(&iterator), 0);
    ASSERT_NE(iterator, nullptr);
    int32_t count = -1;
    EXPECT_EQ(iterator->getCount(count), 0);
    // A release that returns 0 dropped the last reference, so the iterator came with exactly one,
    // and that one was the caller's to give back.
    EXPECT_EQ(iterator->release(), 0);
    EXPECT_EQ(host.pinTransmit(0, 0, 0, nullptr), -1);
}

// Each answer sets the parameter again from inside the notification of the last change, so without
// a limit on nesting the calls would go deeper until the stack ran out.
TEST(ChildControllers, ASelfFeedingChildIsCutOff)
{
    ChildRig rig;
    auto& c = *rig.controller;
    // The first child answers every change of parameter 1 with a new value of it.
    static int depth = 0;
    // Both are static because a class local to a function cannot use its automatic variables. They
    // are set anew on each run, as statics keep their values when the test is repeated in one
    // process.
    static kxmp::IMpControllerHost* host = nullptr;
    host = gLog.hosts[0];
    depth = 0;
    class Echo : public kxmp::IMpParameterObserver {
    public:
        int32_t queryInterface(const kxmp::MpGuid&, void**) override { return -2; }
        // The object lives on the stack, so counting references must never lead to its deletion;
        // the count stays at 1.
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        int32_t setParameter(int32_t handle, int32_t field, int32_t, const void*, int32_t) override
        {
            if (handle == 1 && field == FT_VALUE) {
                // Each answer is a new value (0.001, 0.002 and so on), so the loop cannot end
                // merely because the value stopped changing.
                const float next = static_cast<float>(++depth) / 1000.0f;
                host->setParameter(1, FT_VALUE, 0, &next, sizeof next);
            }
            return 0;
        }
    } echo;
    // Reached through the manager, as a child controller's own calls are.
    c.RegisterGui2(&echo);
    const float v = 0.9f;
    c.setParameterValue(RawView(&v, sizeof v), 1);
    EXPECT_GT(depth, 0);
    EXPECT_LE(depth, MpController::kMaxNotifyNesting);
    // The observer is declared after the rig and destroyed before it, so it has to be taken off
    // while both still exist.
    c.UnRegisterGui2(&echo);
}
