// External module bundles described by the bundle database: loading, the
// factory roads for each side, refusals, and that every object is released.
#include "engine/CModuleFactory.h"
#include "engine/Module_Info3.h"
#include "foundation/BundleInfo.h"
#include "support/DescribeModule.h"
#include "support/PluginFolder.h"
#include "support/TestModules.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace kx::foundation;
using namespace kx::engine;

namespace {

using kx::test::FakeAdapter;

// One entry per case. Four ids share Good.kxm, so what that bundle gives depends on the id asked
// for, not on the file. Absent.kxm is named here but SetUp never creates it, and junk.so is a
// plain text file. The latency of 3 comes back through the adapter in the first test.
const char* const kDatabase = R"(<Document><PluginList>
  <Plugin id="Fixture Gain" imbeddedFilename="Good.kxm" polyphonic="true">
    <Audio latency="3"><Pin name="In" datatype="float" rate="audio"/></Audio><GUI><Pin name="Knob"/></GUI></Plugin>
  <Plugin id="Fixture Old" imbeddedFilename="Good.kxm"><Audio><Pin name="In"/></Audio></Plugin>
  <Plugin id="Fixture Unknown" imbeddedFilename="Good.kxm"><Audio><Pin name="In"/></Audio></Plugin>
  <Plugin id="Fixture Old Broken" imbeddedFilename="Good.kxm"><Audio><Pin name="In"/></Audio></Plugin>
  <Plugin id="Fixture No Audio" imbeddedFilename="Absent.kxm"><GUI><Pin name="Knob"/></GUI></Plugin>
  <Plugin id="Fixture No Entry" imbeddedFilename="NoEntry.kxm"><Audio><Pin name="In"/></Audio></Plugin>
  <Plugin id="Fixture Failing" imbeddedFilename="Failing.kxm"><Audio><Pin name="In"/></Audio></Plugin>
  <Plugin id="Fixture Newer" imbeddedFilename="Newer.kxm" cloned="true"><Audio><Pin name="In"/></Audio></Plugin>
  <Plugin id="Fixture Escape" imbeddedFilename="../Good.kxm"><Audio><Pin name="In"/></Audio></Plugin>
  <Plugin id="Fixture Junk" imbeddedFilename="junk.so"><Audio><Pin name="In"/></Audio></Plugin>
</PluginList></Document>)";

// gtest builds a new fixture object for each test, so each one has its own temporary folder, its
// own registry reading kDatabase and its own installed fake adapters. A load result remembered by
// one registry therefore doesn't carry over to the next test.
class SdkLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugins.addBundle("Good.kxm", KX_FIXTURE_BUNDLE_GOOD);
        plugins.addBundle("NoEntry.kxm", KX_FIXTURE_BUNDLE_NOENTRY);
        plugins.addBundle("Failing.kxm", KX_FIXTURE_BUNDLE_FAILING);
        plugins.addBundle("Newer.kxm", KX_FIXTURE_BUNDLE_NEWER);
        std::ofstream(plugins.path() / "junk.so") << "not a library";
        const std::wstring folder = Utf8ToWide(plugins.str());
        // The folder callback keeps its own copy of the widened path, because the local string is
        // gone once SetUp returns. The database callback ignores the name it is asked for.
        registry = std::make_unique<CModuleFactory>(CModuleFactory::BundleAccess{
            [](const char*) { return std::string(kDatabase); }, [folder] { return folder; }});
        registry->RegisterExternalPluginsXmlOnce();
    }

    // Runs after the test body, when its local modules and GUI objects are gone, but before the
    // fixture's members are destroyed. A bundle that the test did not load passes as 0.
    void TearDown() override {
        // Every object that a bundle made has been released again.
        for (const char* name : {"Good", "Failing", "Newer"})
            EXPECT_EQ(liveObjects(name), 0) << name;
    }

    // Widens char by char without decoding, so it expects an ASCII path.
    static std::wstring Utf8ToWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

    // The fixture's own count of its live objects; 0 when the bundle is not loaded.
    int liveObjects(const std::string& bundle) {
        const std::string path =
            (plugins.path() / (bundle + ".kxm") / "Contents" / "x86_64-linux" / (bundle + ".so")).string();
        // RTLD_NOLOAD gives a handle only if the library is already mapped, so asking doesn't load
        // it. The handle adds a reference, which dlclose has to give back.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            return 0;
        auto count = reinterpret_cast<int (*)()>(::dlsym(handle, "fixture_live_objects"));
        // -1 marks a library without the counter, so that it can't pass for one with no live
        // objects.
        const int live = count ? count() : -1;
        ::dlclose(handle);
        return live;
    }

    // Asks for the copy in this test's own folder, so a copy of the same bundle that an earlier
    // test left mapped doesn't count.
    bool isLoaded(const std::string& bundle) {
        const std::string path =
            (plugins.path() / (bundle + ".kxm") / "Contents" / "x86_64-linux" / (bundle + ".so")).string();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            ::dlclose(handle);
        return handle != nullptr;
    }

    // An unknown id is recorded as a failure and null still goes back to the caller: gtest's
    // ASSERT macros can't be used in a function that returns a value.
    Module_Info* get(const wchar_t* id) {
        Module_Info* info = registry->GetById(id);
        EXPECT_NE(info, nullptr);
        return info;
    }

    // Members are destroyed in reverse order: the adapters are uninstalled first, then the
    // registry goes, and the folder is deleted last.
    kx::test::PluginFolder plugins;
    std::unique_ptr<CModuleFactory> registry;
    kx::test::FakeAdapters adapters;
};

// A null object answers false. The pointer made by the query is a temporary that ends with the
// expression.
bool answers(kxmp::IMpUnknown* object, const kxmp::MpGuid& iid) {
    return object && kxmp::MpPtr<kxmp::IMpUnknown>::query(object, iid);
}

TEST_F(SdkLoadingTest, AGoodBundleBuildsEverySideItOffers) {
    Module_Info* gain = get(L"Fixture Gain");
    // Registering the description has not loaded the library; the first Build below does.
    EXPECT_FALSE(isLoaded("Good"));
    {
        auto gui = kxmp::MpPtr<kxmp::IMpUnknown>::attach(gain->Build(2, true));
        EXPECT_TRUE(answers(gui.get(), kxmp::MP_IID_GUI_PLUGIN2));
        // The bundle has already loaded by now, so these nulls are refusals of the kind asked for
        // and not loading failures.
        EXPECT_EQ(gain->Build(1, true), nullptr);
        EXPECT_EQ(gain->Build(4, true), nullptr);
        EXPECT_TRUE(isLoaded("Good"));
        // gui still holds its object here. This shows that the counter really moves, which gives
        // the zero expected in TearDown its meaning.
        EXPECT_GT(liveObjects("Good"), 0);
    }
    std::unique_ptr<ug_base> module(gain->BuildSynthOb());
    // The cast succeeds only if the module came from the installed FakeAdapters, whose kind then
    // tells which road was taken.
    auto* adapter = dynamic_cast<FakeAdapter*>(module.get());
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->kind, "plugin2");
    EXPECT_TRUE(adapter->plugin2);
    EXPECT_EQ(adapter->getModuleType(), gain);
    EXPECT_EQ(adapter->getLatency(), 3);
    EXPECT_TRUE(adapter->hasFlags(0x4));
    EXPECT_TRUE(gain->OnDemandLoad());
    module.reset();

    // Descriptions die at process exit; the bundle's code stays mapped.
    registry.reset();
    EXPECT_TRUE(isLoaded("Good"));
}

// On this road createLegacyAdapter supplies a host before the plug-in exists, and
// attachLegacyPlugin stores the plug-in afterwards. A set legacy pointer shows that the second
// step ran too.
TEST_F(SdkLoadingTest, AnObjectWithoutTheNewInterfaceGoesTheOldRoad) {
    std::unique_ptr<ug_base> module(get(L"Fixture Old")->BuildSynthOb());
    auto* adapter = dynamic_cast<FakeAdapter*>(module.get());
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->kind, "legacy");
    EXPECT_TRUE(adapter->legacy);
    // The old factory was handed the adapter's host.
    const std::string path = (plugins.path() / "Good.kxm/Contents/x86_64-linux/Good.so").string();
    // Gives the copy that the registry already mapped, so the count read is the one its factory
    // kept.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(::dlsym(handle, "fixture_legacy_hosts_seen"))(), 1);
    ::dlclose(handle);
}

TEST_F(SdkLoadingTest, FactoriesThatCannotCreateGiveNothing) {
    // Stays alive for the whole loop, so the single text expected at the end covers all eight
    // failing builds, two for each id.
    kx::test::MessageCapture capture;
    for (const wchar_t* id : {L"Fixture Unknown", L"Fixture Old Broken", L"Fixture No Entry", L"Fixture Failing"}) {
        SCOPED_TRACE(std::string(id, id + std::wcslen(id)));
        Module_Info* info = get(id);
        EXPECT_EQ(info->BuildSynthOb(), nullptr);
        EXPECT_EQ(info->Build(2, true), nullptr);
        EXPECT_TRUE(info->OnDemandLoad());  // the bundle itself loaded
    }
    // Only the old factory's failure has words of its own.
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"Fail to instansiate module audio class (Fixture Old Broken). "
                                                        "check RegisterPlugin() matches XML file module id"});
}

// This road passes the description along with the plug-in, which adaptPlugin2 doesn't do, so
// madeFor can be compared with the registry's own pointer.
TEST_F(SdkLoadingTest, ABundleWithOnlyTheNewerFactory) {
    Module_Info* newer = get(L"Fixture Newer");
    std::unique_ptr<ug_base> module(newer->BuildSynthOb());
    auto* adapter = dynamic_cast<FakeAdapter*>(module.get());
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->kind, "audio");
    EXPECT_EQ(adapter->madeFor, newer);
    EXPECT_TRUE(adapter->audio);
    EXPECT_TRUE(adapter->hasFlags(0x4100000));
    module.reset();
    auto gui = kxmp::MpPtr<kxmp::IMpUnknown>::attach(newer->Build(2, true));
    EXPECT_TRUE(answers(gui.get(), kxmp::MP_IID_GUI_PLUGIN2));
}

// Absent.kxm doesn't exist, and trying to load it prints a line, as the next test shows. Empty
// output therefore proves that no load was tried.
TEST_F(SdkLoadingTest, NoAudioSectionBuildsNothingWithoutLoading) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(get(L"Fixture No Audio")->BuildSynthOb(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Each row makes three calls that could load the bundle, and the captured text must equal one line
// exactly. A second attempt that reported again would double it. For Fixture No Audio the line
// comes from Build, since BuildSynthOb stops before loading.
TEST_F(SdkLoadingTest, RefusedAndBrokenBundlesAreReportedOnceAndNotRetried) {
    struct Row {
        const wchar_t* id;
        const char* printed;
    };
    const Row rows[] = {
        {L"Fixture Escape", "Couldn't make URL reference for plugin\n"},
        {L"Fixture No Audio", "Couldn't make URL reference for plugin\n"},  // Absent.kxm
        {L"Fixture Junk", "Couldn't create bundle reference\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.id, row.id + std::wcslen(row.id)));
        Module_Info* info = get(row.id);
        // Started after the lookup, so only the build and load calls can add to the text.
        testing::internal::CaptureStdout();
        EXPECT_EQ(info->BuildSynthOb(), nullptr);
        EXPECT_EQ(info->Build(2, true), nullptr);
        EXPECT_FALSE(info->OnDemandLoad());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
    }
    // The escaping name did not reach the bundle next to the folder either.
    EXPECT_FALSE(isLoaded("Good"));
}

TEST_F(SdkLoadingTest, ExternalDescriptionsReportThemselves) {
    auto* gain = dynamic_cast<Module_Info3*>(get(L"Fixture Gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->Filename(), L"Good.kxm");
    EXPECT_EQ(gain->ModuleTechnology(), 2);
    EXPECT_FALSE(gain->isSummary());
    // Made directly, without a registry or a database entry, unlike gain above, which was
    // described by the XML and is no summary.
    Module_Info3 summary(L"Sum.kxm", L"Group", L"");
    EXPECT_TRUE(summary.isSummary());
    EXPECT_EQ(summary.GetGroupName(), L"Group");
    EXPECT_EQ(summary.GetFlags(), 0x100);
    Module_Info3 unnamed(L"", L"", L"");
    EXPECT_FALSE(unnamed.OnDemandLoad());
}

// Uses real BundleInfo callbacks in place of the fixture's lambdas: the XML must be found under
// Contents/Resources and the module bundles under Contents/PlugIns. Both rows share one root but
// have separate folders.
TEST(SdkLoadingFromABundle, TheDatabaseAndTheModuleBundlesComeFromThePluginBundle) {
    namespace fs = std::filesystem;
    // Folder and file names are bytes: ones that are not UTF-8 work the same.
    const struct {
        const char* folder;
        const char* moduleBundle;
    } rows[] = {{"plain", "Good.kxm"}, {"lat\xFCn", "G\xFCt.kxm"}};
    kx::test::PluginFolder root;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        const fs::path contents = root.path() / row.folder / "Synth.vst3" / "Contents";
        fs::create_directories(contents / "Resources");
        fs::create_directories(contents / "PlugIns");
        std::ofstream(contents / "Resources" / "database.kx.xml")
            << R"(<Document><PluginList><Plugin id="Fixture Gain" imbeddedFilename=")" << row.moduleBundle << R"(">
                  <Audio><Pin name="In"/></Audio></Plugin></PluginList></Document>)";
        const fs::path arch = contents / "PlugIns" / row.moduleBundle / "Contents" / "x86_64-linux";
        fs::create_directories(arch);
        // The library is named after its bundle's stem, so Good.kxm holds Good.so.
        fs::copy_file(KX_FIXTURE_BUNDLE_GOOD, arch / (fs::path(row.moduleBundle).stem().string() + ".so"));

        testing::internal::CaptureStderr();  // the bundle has no identity file: BundleInfo says so
        // Synth.so is never created; only its path is given, from which the bundle's folders are
        // found.
        BundleInfo bundle((contents / "x86_64-linux" / "Synth.so").string());
        testing::internal::GetCapturedStderr();
        // Both callbacks refer to bundle, so it must be declared before the registry and outlive
        // it.
        CModuleFactory registry({[&bundle](const char* name) { return bundle.getResource(name); },
                                 [&bundle] { return bundle.getKxmFolder(); }});
        registry.RegisterExternalPluginsXmlOnce();
        Module_Info* gain = registry.GetById(L"Fixture Gain");
        ASSERT_NE(gain, nullptr);
        kx::test::FakeAdapters adapters;
        // Declared last, so the module is destroyed before the adapters, the registry and the
        // bundle.
        std::unique_ptr<ug_base> module(gain->BuildSynthOb());
        EXPECT_NE(module, nullptr);
    }
}

} // namespace
