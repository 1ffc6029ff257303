// The class factory: its reading of "factory.kx.xml" and the program id (in-process), and
// what a host reads from it through the real bundle.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "foundation/BundleInfo.h"
#include "plugin/MyVstPluginFactory.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "support/FixtureBundle.h"
#include "support/RunProgram.h"

using namespace kx::foundation;

using namespace Steinberg;
using namespace Steinberg::Vst;
using kx::plugin::FactoryIdentity;

namespace {

// The fixture's file gives the values for a complete identity; the table then takes parts away and
// pins what each gap leaves behind. Numbers need care here: an unreadable text yields a VST 2 id
// of -1, while a readable one without PluginID yields 0.
TEST(Factory, ReadsTheIdentityFile)
{
    const FactoryIdentity full = FactoryIdentity::parse(fixture::factoryXml());
    EXPECT_EQ(full.vendorName, "Kestrix Tests");
    EXPECT_EQ(full.vendorEmail, "mailto:tests@tests.invalid");
    EXPECT_EQ(full.version, "1.2.3");
    EXPECT_EQ(full.vst2Id, 1234);
    EXPECT_TRUE(full.outputsAsStereoPairs);
    // The first and last of the 16 bytes are enough to show that the id was filled from end to
    // end. The casts matter because TUID holds plain char, where 0xFF may read as -1.
    EXPECT_EQ(static_cast<unsigned char>(full.processorId[0]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(full.processorId[15]), 0xFF);

    // The e-mail column tells two cases apart: a Vendor element without Email still gets the bare
    // "mailto:" prefix, while no Vendor element at all leaves the field empty.
    struct Row {
        const char* name;
        const char* xml;
        bool readable;
        const char* vendor;
        const char* email;
        const char* plugin;
        int32_t vst2Id;
    } const rows[] = {
        {"unreadable", "<Kestrix><Vendor", false, "", "", "", -1},
        {"empty", "", false, "", "", "", -1},
        {"no Vendor", "<K><Plugins><Plugin Name=\"P\"/></Plugins></K>", true, "", "", "P", 0},
        {"no Plugin", "<K><Vendor Name=\"V\"/></K>", true, "V", "mailto:", "", 0},
        {"no e-mail", "<K><Vendor Name=\"V\"/><Plugins><Plugin Name=\"P\" PluginID=\"-5\"/></Plugins></K>", true, "V",
         "mailto:", "P", -5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FactoryIdentity f = FactoryIdentity::parse(row.xml);
        EXPECT_EQ(f.readable, row.readable);
        EXPECT_EQ(f.vendorName, row.vendor);
        EXPECT_EQ(f.vendorEmail, row.email);
        EXPECT_EQ(f.pluginName, row.plugin);
        EXPECT_EQ(f.vst2Id, row.vst2Id);
    }
}

TEST(Factory, ClassIdsAndProgramIds)
{
    // One buffer serves all the calls below, so it still holds the parsed id when the first bad
    // text arrives. That is what lets the comparison with zero prove that a refusal clears the
    // output.
    TUID id;
    const TUID zero{};
    EXPECT_TRUE(kx::plugin::parseClassId("{0123abcd-89AB-CDEF-0123-456789ABCDEF}", id));
    // Bytes follow the text from left to right: "0123abcd" becomes 01 23 AB CD, so index 3 is
    // 0xCD. Lower-case digits are accepted as well as upper-case ones.
    EXPECT_EQ(static_cast<unsigned char>(id[3]), 0xCD);
    // In turn: nothing at all, no closing brace, a plus where a dash belongs, a G among the hex
    // digits, and 32 good digits without braces or dashes.
    for (const char* bad : {"", "{0123ABCD-89AB-CDEF-0123-456789ABCDEF", "{0123ABCD+89AB-CDEF-0123-456789ABCDEF}",
                            "{0123ABCG-89AB-CDEF-0123-456789ABCDEF}", "0123ABCD89ABCDEF0123456789ABCDEF"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(kx::plugin::parseClassId(bad, id));
        EXPECT_EQ(std::memcmp(id, zero, sizeof(TUID)), 0);
    }
    // Byte k is the sum of bytes k, k+4, k+8, k+12 and 0x41, modulo 256.
    TUID zeros{}, ones;
    // Four times 0xFF plus 0x41 is 0x43D, so each byte keeps 0x3D and the carry must not leak into
    // its neighbour.
    std::memset(ones, 0xFF, sizeof ones);
    // Different values in each column catch a swapped byte order. The last byte, 0xC0, makes
    // column 3 overflow: 4 + 40 + 192 + 65 = 301, which leaves 0x2D.
    TUID mixed = {1, 2, 3, 4, 10, 20, 30, 40, 0, 0, 0, 0, 0, 0, 0, char(0xC0)};
    EXPECT_EQ(static_cast<uint32_t>(kx::plugin::MyVstPluginFactory::vst2Id64Of(zeros)), 0x41414141u);
    EXPECT_EQ(static_cast<uint32_t>(kx::plugin::MyVstPluginFactory::vst2Id64Of(ones)), 0x3D3D3D3Du);
    // The sums are 0x4C, 0x57, 0x62 and 0x2D from the lowest byte up, so the id is 0x2D62574C.
    // Only the top column passes 255, hence the single mask.
    EXPECT_EQ(static_cast<uint32_t>(kx::plugin::MyVstPluginFactory::vst2Id64Of(mixed)),
              uint32_t{(1 + 10 + 0x41) | (2 + 20 + 0x41) << 8 | (3 + 30 + 0x41) << 16 | ((4 + 40 + 0xC0 + 0x41) & 0xFF) << 24});
}

TEST(Factory, AClassIdThatIsNotOneIsReportedAtLoad)
{
    const std::string good = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    // The common end of each message: the form an id should have, then the all-zero id that the
    // class gets instead.
    const std::string zero = " ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}): the class is {00000000-0000-0000-0000-000000000000}";
    // The lists are compared whole, so an extra message, a missing one or a changed order fails.
    // ProcessorId is reported before ControllerId, and a quoted value is cut at 64 characters, as
    // the 1000-character row shows.
    const struct {
        const char* name;
        std::string attributes;
        std::vector<std::string> problems;
    } rows[] = {
        {"both ids", "ProcessorId=\"" + good + "\" ControllerId=\"" + good + "\"", {}},
        {"a digit short", "ProcessorId=\"{00112233-4455-6677-8899-AABBCCDDEEF}\" ControllerId=\"" + good + "\"",
         {"ProcessorId \"{00112233-4455-6677-8899-AABBCCDDEEF}\" is not a class id" + zero}},
        {"no braces, and no controller id", "ProcessorId=\"00112233445566778899AABBCCDDEEFF\"",
         {"ProcessorId \"00112233445566778899AABBCCDDEEFF\" is not a class id" + zero, "ControllerId is missing" + zero}},
        {"a long text is quoted in part", "ProcessorId=\"" + std::string(1000, 'x') + "\" ControllerId=\"" + good + "\"",
         {"ProcessorId \"" + std::string(64, 'x') + "\" is not a class id" + zero}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const FactoryIdentity f = FactoryIdentity::parse("<K><Plugins><Plugin Name=\"P\" " + row.attributes + "/></Plugins></K>");
        EXPECT_EQ(f.problems, row.problems);
    }

    // Said where the bundle is loaded: kestrix-host prints it.
    kx::host::PluginModule& module = fixture::bundle(
        fixture::factoryXml(true, "ProcessorId=\"{not-a-class-id}\" ControllerId=\"" + good + "\""), fixture::instrumentPatch());
    // The library lies in Contents/x86_64-linux below the bundle, so three steps up lead from the
    // file to the bundle's root.
    const std::filesystem::path root = std::filesystem::path(module.libraryPath()).parent_path().parent_path().parent_path();
    const fixture::Outcome r = fixture::run(std::string(KX_HOST_PROGRAM) + " list '" + root.string() + "'");
    // A bad class id is reported but does not stop the bundle from loading, so the program still
    // ends with 0.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("factory.kx.xml: ProcessorId \"{not-a-class-id}\" is not a class id"), std::string::npos) << r.out;
}

// An empty path is the refusal. The bad names climb out of the folder, add a level with a slash,
// or hold a control character, on the vendor's side or the plugin's.
TEST(Factory, PresetFolderRefusesUnsafeNames)
{
    EXPECT_FALSE(BundleInfo::makeUserPresetFolder("Kestrix", "Fixture").empty());
    // Spelling out the first pair gives the list its element type; the bare braces after it rely
    // on that.
    for (const auto& [vendor, plugin] : {std::pair{"../..", "P"}, {"V", "a/b"}, {"V", ".."}, {"V\n", "P"}})
        EXPECT_TRUE(BundleInfo::makeUserPresetFolder(vendor, plugin).empty()) << vendor << " " << plugin;
}

TEST(Factory, WhatAHostReadsThroughTheBundle)
{
    // Longer than the SDK's 64-character vendor field, which keeps 63 characters and the
    // terminating zero.
    const std::string vendor70(70, 'v');
    const std::string factory = "<K><Vendor Name=\"" + vendor70 +
                                "\" Email=\"a@b.c\"/><Plugins><Plugin Name=\"Gr\xC3\xBC\xC3\x9F\xF0\x9D\x84\x9E\" Version=\"9\" "
                                "subCategories=\"Fx\" ProcessorId=\"{00112233-4455-6677-8899-AABBCCDDEEFF}\" "
                                "ControllerId=\"{FFEEDDCC-BBAA-9988-7766-554433221100}\"/></Plugins></K>";
    kx::host::PluginModule& module = fixture::bundle(factory, fixture::instrumentPatch());
    const PFactoryInfo info = module.factoryInfo();
    EXPECT_EQ(std::string(info.vendor), vendor70.substr(0, 63));
    EXPECT_EQ(std::string(info.email), "mailto:a@b.c");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

    const std::vector<kx::host::ClassEntry> classes = module.classes();
    // The checks below index both entries, so a wrong count has to end the test here.
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_EQ(classes[0].category, "Audio Module Class");
    EXPECT_EQ(classes[1].category, "Component Controller Class");
    for (const auto& c : classes) {
        EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
        EXPECT_EQ(c.name, "Gr\xC3\xBC\xC3\x9F\xF0\x9D\x84\x9E") << "decoded from UTF-8, a surrogate pair included";
        EXPECT_EQ(c.vendor, vendor70.substr(0, 63));
        EXPECT_EQ(c.sdkVersion, "VST 3.7.0");
    }
    EXPECT_EQ(classes[0].classFlags, 1u);
    EXPECT_EQ(classes[1].classFlags, 0u);
    EXPECT_EQ(classes[0].subCategories, "Fx");
    EXPECT_EQ(classes[1].subCategories, "");

    // createInstance: the processor for its id or IComponent, the controller otherwise.
    IPluginFactory* f = module.factory();
    // An id that belongs to neither class: the processor's starts with 0x00 and the controller's
    // with 0xFF.
    TUID madeUp{};
    madeUp[0] = 42;
    // The rows point into classes and at the interfaces' static ids, so classes must not change
    // while they are in use. In the last row the id selects the processor, which has no
    // IEditController, so the call fails and the processor column is not looked at.
    struct Row {
        const char* name;
        const TUID* cid;
        const TUID* iid;
        bool processor;
        bool found;
    } const rows[] = {
        {"processor id, IAudioProcessor", &classes[0].cid, &IAudioProcessor::iid.toTUID(), true, true},
        {"any id, IComponent", &madeUp, &IComponent::iid.toTUID(), true, true},
        {"controller id, IEditController", &classes[1].cid, &IEditController::iid.toTUID(), false, true},
        {"made-up id, IEditController", &madeUp, &IEditController::iid.toTUID(), false, true},
        {"processor id, IEditController", &classes[0].cid, &IEditController::iid.toTUID(), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as a non-null value, so that the null check proves createInstance wrote the
        // pointer on failure.
        void* obj = reinterpret_cast<void*>(1);
        const tresult r = f->createInstance(*row.cid, *row.iid, &obj);
        EXPECT_EQ(r == kResultOk, row.found);
        if (!row.found) {
            EXPECT_EQ(obj, nullptr);
            continue;
        }
        auto* unknown = static_cast<FUnknown*>(obj);
        void* component = nullptr;
        // Only the processor answers to IComponent, which tells which object was made. A
        // successful query adds a reference of its own, so it is released separately from the one
        // createInstance handed out.
        EXPECT_EQ(unknown->queryInterface(IComponent::iid, &component) == kResultOk, row.processor);
        if (component)
            static_cast<FUnknown*>(component)->release();
        unknown->release();
    }
}

TEST(Factory, WithoutAReadableIdentityFileThereAreNoClasses)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs side by side out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("kx-no-identity-" + std::to_string(::getpid())) / "Bare.vst3";
    fs::create_directories(root / "Contents/x86_64-linux");
    // Resources stays empty: the library is there, but the identity file is not.
    fs::create_directories(root / "Contents/Resources");
    fs::copy_file(KX_FIXTURE_LIBRARY, root / "Contents/x86_64-linux/Bare.so", fs::copy_options::overwrite_existing);
    {
        // The inner block ends the module's lifetime before the folder it was loaded from is
        // removed.
        std::string error;
        auto module = kx::host::PluginModule::load(root.string(), error);
        ASSERT_TRUE(module) << error;
        EXPECT_EQ(module->factory()->countClasses(), 0);
        PClassInfo info{};
        EXPECT_EQ(module->factory()->getClassInfo(0, &info), kInvalidArgument);
        void* obj = nullptr;
        const TUID none{};
        // IComponent with any id makes a processor when the identity is readable; here the same
        // request has to fail.
        EXPECT_NE(module->factory()->createInstance(none, IComponent::iid, &obj), kResultOk);
        EXPECT_EQ(obj, nullptr);
        // No "mailto:" either, as in the unreadable row of the first test.
        EXPECT_EQ(std::string(module->factoryInfo().email), "");
    }
    fs::remove_all(root.parent_path());
}

} // namespace
