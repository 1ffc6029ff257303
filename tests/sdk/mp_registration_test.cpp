#include "sdk/mp_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

kxmp::IMpUnknown* factoryA() { return nullptr; }
kxmp::IMpUnknown* factoryB() { return nullptr; }

std::vector<kxmp::MpRegistration>& seen() {
    static std::vector<kxmp::MpRegistration> v;
    return v;
}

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
    EXPECT_EQ(seen().size(), 5u);

    // Detached: records wait again, for the pull form.
    kxmp::attachRegistrationSink(nullptr);
    RegisterPlugin(0, L"late", &factoryB);
    const auto taken = kxmp::takeRegistrations();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].id, L"late");
    EXPECT_EQ(seen().size(), 5u);
}

TEST_F(Registration, IncompleteCallsAreRefused) {
    struct Row {
        const char* name;
        int32_t result;
    };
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

} // namespace
