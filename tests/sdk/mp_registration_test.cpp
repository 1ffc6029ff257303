/*
 * Checks how plug-in registrations wait, are delivered and turn into objects. Without a sink, the
 * Register calls add records to a waiting list shared by the whole process; attaching a sink hands
 * it the waiting records in order, and later calls go to it directly. takeRegistrations is the
 * other way out and empties the list. Because this state outlives a test, the fixture detaches and
 * drains before and after each one. The last test files classes through the Register template and
 * calls the stored factories to check side, reference count and lifetime.
 */
#include "sdk/mp_registration.h"

#include "sdk/MpPluginBase.h"
#include "sdk/mp_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The two factories serve as distinguishable addresses; the tests compare the stored pointers and
// do not call them.
kxmp::IMpUnknown* factoryA() { return nullptr; }
kxmp::IMpUnknown* factoryB() { return nullptr; }

// A sink is a plain function pointer and cannot carry a test object, so the records go into a
// static list. It survives from test to test, which is why SetUp clears it.
std::vector<kxmp::MpRegistration>& seen() {
    static std::vector<kxmp::MpRegistration> v;
    return v;
}

// Stores the record before answering, so a refused one is counted too. The id "taken" gives tests
// a way to make the sink say no.
int32_t recordingSink(const kxmp::MpRegistration& r) {
    seen().push_back(r);
    return r.id == L"taken" ? kxmp::MP_FAIL : kxmp::MP_OK;
}

// Starts and ends with an empty waiting list and no sink, whatever else the binary registered.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        kxmp::attachRegistrationSink(nullptr);
        (void)kxmp::takeRegistrations();
        seen().clear();
    }
    void TearDown() override {
        kxmp::attachRegistrationSink(nullptr);
        (void)kxmp::takeRegistrations();
    }
};

TEST_F(Registration, WaitingRecordsReachTheSinkInOrderThenCallsGoStraightThrough) {
    // While no sink is attached a complete call reports success, since its record has been
    // accepted for later.
    EXPECT_EQ(RegisterPluginXml("<PluginList/>"), 0);
    EXPECT_EQ(RegisterPlugin(0, L"A", &factoryA), 0);
    EXPECT_EQ(RegisterPluginWithXml(2, "<PluginList><Plugin id=\"B\"/></PluginList>", &factoryB), 0);
    EXPECT_TRUE(seen().empty());

    kxmp::attachRegistrationSink(&recordingSink);
    ASSERT_EQ(seen().size(), 3u);
    EXPECT_EQ(seen()[0].kind, kxmp::MpRegistrationKind::Xml);
    EXPECT_EQ(seen()[0].xml, "<PluginList/>");
    EXPECT_EQ(seen()[1].kind, kxmp::MpRegistrationKind::Factory);
    EXPECT_EQ(seen()[1].id, L"A");
    EXPECT_EQ(seen()[1].side, 0);
    EXPECT_EQ(seen()[1].factory, &factoryA);
    EXPECT_EQ(seen()[2].kind, kxmp::MpRegistrationKind::FactoryWithXml);
    EXPECT_EQ(seen()[2].side, 2);
    EXPECT_EQ(seen()[2].factory, &factoryB);
    EXPECT_TRUE(kxmp::takeRegistrations().empty());

    // Attached: the sink's answer is the call's result.
    EXPECT_EQ(RegisterPlugin(4, L"taken", &factoryA), kxmp::MP_FAIL);
    EXPECT_EQ(RegisterPlugin(4, L"free", &factoryA), kxmp::MP_OK);
    // Three delivered on attaching plus two direct calls, including the refused "taken".
    EXPECT_EQ(seen().size(), 5u);

    // Detached: records wait again, for the pull form.
    kxmp::attachRegistrationSink(nullptr);
    RegisterPlugin(0, L"late", &factoryB);
    const auto taken = kxmp::takeRegistrations();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].id, L"late");
    // Still five: the "late" record went to the waiting list and not to the detached sink.
    EXPECT_EQ(seen().size(), 5u);
}

TEST_F(Registration, IncompleteCallsAreRefused) {
    struct Row {
        const char* name;
        int32_t result;
    };
    // The calls run while this table is built, with no sink attached. A record accepted by mistake
    // would therefore sit in the waiting list, where the check after the loop finds it.
    const Row rows[] = {
        {"null id", RegisterPlugin(0, nullptr, &factoryA)},
        {"empty id", RegisterPlugin(0, L"", &factoryA)},
        {"null factory", RegisterPlugin(0, L"X", nullptr)},
        {"null list", RegisterPluginXml(nullptr)},
        {"null xml", RegisterPluginWithXml(0, nullptr, &factoryA)},
        {"xml without factory", RegisterPluginWithXml(0, "<PluginList/>", nullptr)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, kxmp::MP_FAIL);
    }
    EXPECT_TRUE(kxmp::takeRegistrations().empty());
}

// Counts its references; answers IMpUnknown through its first base.
class TwoFaces final : public kxmp::IMpParameterObserver, public kxmp::IString {
public:
    static inline int32_t alive = 0;
    TwoFaces() { ++alive; }
    // Both bases derive from IMpUnknown, so a direct conversion would be ambiguous; the cast picks
    // the first base. Callers receive a new reference that they must release, and other ids leave
    // null in out.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override {
        *out = nullptr;
        if (!(iid == kxmp::MP_IID_UNKNOWN))
            return kxmp::MP_NOSUPPORT;
        *out = static_cast<kxmp::IMpParameterObserver*>(this);
        addRef();
        return kxmp::MP_OK;
    }
    int32_t addRef() override { return ++count; }
    int32_t release() override {
        // The count is copied first because the object, and count with it, no longer exists after
        // delete.
        const int32_t n = --count;
        if (n == 0)
            delete this;
        return n;
    }
    int32_t setParameter(int32_t, int32_t, int32_t, const void*, int32_t) override { return 0; }
    int32_t setData(const char*, int32_t) override { return 0; }
    int32_t getSize() override { return 0; }
    const char* getData() override { return ""; }
    // A new object starts with one reference, owned by whoever created it.
    int32_t count = 1;

private:
    // Private, so release is the one way to destroy an object and the alive count cannot be upset
    // by a local variable.
    ~TwoFaces() { --alive; }
};

struct DspClass : MpBase2 {
    static inline int32_t alive = 0;
    DspClass() { ++alive; }
    ~DspClass() override { --alive; }
};

// The side follows from the class: one built on MpBase2 is filed as DSP, TwoFaces as kSideGui2. An
// explicit second argument takes precedence, as for the controller.
TEST_F(Registration, RegisterTemplateFilesTheClassFactoryForItsSide) {
    EXPECT_TRUE(kxmp::Register<DspClass>::withId(L"dsp"));
    EXPECT_TRUE(kxmp::Register<DspClass>::withXml("<PluginList><Plugin id=\"dsp2\"/></PluginList>"));
    EXPECT_TRUE(kxmp::Register<TwoFaces>::withId(L"gui"));
    EXPECT_TRUE(kxmp::Register<TwoFaces>::withId(L"controller", kxmp::kSideController));

    const auto taken = kxmp::takeRegistrations();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[0].side, kxmp::kSideDsp);
    EXPECT_EQ(taken[1].side, kxmp::kSideDsp);
    EXPECT_EQ(taken[1].kind, kxmp::MpRegistrationKind::FactoryWithXml);
    EXPECT_EQ(taken[2].side, kxmp::kSideGui2);
    EXPECT_EQ(taken[3].side, kxmp::kSideController);

    // The DSP factory makes a module with one reference that answers the plug-in interfaces.
    kxmp::IMpUnknown* dsp = taken[0].factory();
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(DspClass::alive, 1);
    void* plugin2 = nullptr;
    EXPECT_EQ(dsp->queryInterface(kxmp::MP_IID_PLUGIN2, &plugin2), 0);
    EXPECT_NE(plugin2, nullptr);
    // Gives back the reference that queryInterface added. Without this the next release would
    // return 1 and the module would stay alive.
    static_cast<kxmp::IMpPlugin2*>(plugin2)->release();
    EXPECT_EQ(dsp->release(), 0);
    EXPECT_EQ(DspClass::alive, 0);

    // A class with IMpUnknown on two bases comes back through its own queryInterface.
    kxmp::IMpUnknown* gui = taken[2].factory();
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(TwoFaces::alive, 1);
    // Reaches 0 only if the factory gave up its own reference: the count starts at 1,
    // queryInterface raises it to 2, and the caller must end up with exactly one.
    EXPECT_EQ(gui->release(), 0);
    EXPECT_EQ(TwoFaces::alive, 0);
}

} // namespace
