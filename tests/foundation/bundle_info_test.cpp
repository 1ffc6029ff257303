/*
 * Tests how the bundle around a library path is located, how the plug-in's identity is read from
 * Contents/Resources/factory.kx.xml, and how the resource and preset folders follow from the two.
 * Tests that need files build a FixtureBundle in a temporary folder, construct a BundleInfo from
 * its library path and compare what the getters return. The others pass bare paths, which is
 * enough where only the layout of the path counts. Some tests change HOME, the working directory
 * or the capture of stdout, which the whole process shares, so these have to be put back before
 * the next test runs.
 */
#include "foundation/BundleInfo.h"
#include "foundation/UnicodeConversions.h"
#include "support/path_temp_folder.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace kx::foundation;

namespace {

namespace fs = std::filesystem;
using Info = BundleInfo::pluginInformation;

// A bundle laid out as the plug-in ships, in a temporary folder. The library
// file itself need not exist: only its path is used.
struct FixtureBundle {
    // Declared first because members are initialised in this order and root and library are built
    // from it.
    kx_test::TempFolder tmp;
    std::string root = tmp / "Synth.vst3";
    // The bundle root is found from this path alone, by its position below Contents and the
    // architecture folder.
    std::string library = root + "/Contents/x86_64-linux/Synth.so";

    // nullopt writes no identity file, while an empty string writes an empty one; the two are
    // separate cases below.
    explicit FixtureBundle(const std::optional<std::string>& factoryXml)
    {
        tmp.makeFolder("Synth.vst3/Contents/x86_64-linux");
        tmp.makeFolder("Synth.vst3/Contents/PlugIns");
        tmp.makeFolder("Synth.vst3/Contents/Resources");
        if (factoryXml)
            tmp.write("Synth.vst3/Contents/Resources/factory.kx.xml", *factoryXml);
    }
};

// The attributes are pasted into the element as they are, so the caller supplies them already
// quoted. The vendor Acme and the name Synth are the same in each document made here, which lets
// tests recognise that it was read.
std::string factoryWithPlugin(const std::string& pluginAttributes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Factory><Vendor Name=\"Acme\"/>"
           "<Plugins><Plugin Name=\"Synth\" " + pluginAttributes + "/></Plugins></Factory>";
}

// Restores an environment variable when it goes out of scope.
class EnvGuard {
public:
    // Keeps the pointer to the name, so the name has to outlive the guard; a literal does. The
    // value is copied, because a later setenv may invalidate what getenv returned.
    explicit EnvGuard(const char* name) : name_(name)
    {
        if (const char* v = std::getenv(name))
            saved_ = v;
    }
    // A variable that did not exist is removed again and not left as an empty string, which getenv
    // would report as set.
    ~EnvGuard()
    {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// What a record holds when nothing could be read: -1 for the id, and zero, false or empty for the
// others.
void expectDefaults(const Info& info)
{
    EXPECT_EQ(info.pluginId, -1);
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.vendorName, "");
    EXPECT_EQ(info.numMidiIn, 0);
    EXPECT_EQ(info.latencyCompensation, 0);
    EXPECT_FALSE(info.outputsAsStereoPairs);
    EXPECT_TRUE(info.outputNames.empty());
}

TEST(BundleInfo, ReadsTheWholeRecord)
{
    // The root element has an arbitrary name, so only the elements inside it matter, and a second
    // Plugin element must not overwrite the first. The boolean attributes are spelled differently
    // on purpose: true, Yes, 1 and TRUE.
    FixtureBundle bundle(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Anything>\n"
        "  <Vendor Name=\"Acm\xC3\xA9 Audio\" Url=\"https://example.invalid\"/>\n"
        "  <Plugins>\n"
        "    <Plugin Name=\"Synth One\" Version=\"1.2\" PluginID=\"1234567\" ManufacturerId=\"AcMe\"\n"
        "            subCategories=\"Instrument|Synth\" outputsAsStereoPairs=\"true\" monoUseOk=\"Yes\"\n"
        "            emulateIgnorePC=\"1\" numMidiIn=\"1\" vst316ChanCc=\"TRUE\" latencyCompensation=\"2\"\n"
        "            inputCount=\"2\" outputCount=\"6\" outputNames=\"Main L,Main R,Aux=5\"/>\n"
        "    <Plugin Name=\"Second is ignored\" PluginID=\"9\"/>\n"
        "  </Plugins>\n"
        "</Anything>\n");
    BundleInfo bundleInfo(bundle.library);
    const Info& info = bundleInfo.getPluginInfo();
    EXPECT_EQ(info.pluginId, 1234567);
    EXPECT_EQ(bundleInfo.getPluginId(), 1234567);
    EXPECT_EQ(info.manufacturerId, "AcMe");
    EXPECT_EQ(info.inputCount, 2);
    EXPECT_EQ(info.outputCount, 6);
    EXPECT_EQ(info.numMidiIn, 1);
    EXPECT_EQ(info.latencyCompensation, 2);
    EXPECT_EQ(info.name, "Synth One");
    EXPECT_EQ(info.vendorName, "Acm\xC3\xA9 Audio");
    EXPECT_EQ(info.subCategories, "Instrument|Synth");
    EXPECT_TRUE(info.outputsAsStereoPairs);
    EXPECT_TRUE(info.emulateIgnorePC);
    EXPECT_TRUE(info.monoUseOk);
    EXPECT_TRUE(info.vst316ChanCc);
    // Three names for six outputs: the list is not filled up to outputCount, and the "=5" after
    // Aux is not part of the name.
    EXPECT_EQ(info.outputNames, (std::vector<std::string>{"Main L", "Main R", "Aux"}));
    EXPECT_FALSE(bundleInfo.isEditor());

    EXPECT_TRUE(bundleInfo.hasBundle());
    EXPECT_EQ(bundleInfo.getResourceFolder(), Utf8ToWstring(bundle.root + "/Contents/Resources"));
    // Ends in a slash, unlike the two other folders, so that a file name can be appended directly.
    EXPECT_EQ(bundleInfo.getImbeddedFileFolder(), Utf8ToWstring(bundle.root + "/Contents/Resources/"));
    EXPECT_EQ(bundleInfo.getKxmFolder(), Utf8ToWstring(bundle.root + "/Contents/PlugIns"));
}

TEST(BundleInfo, AttributeForms)
{
    // One attribute string and the field it should affect. The field is read through a function
    // returning int64_t, so flags, numbers and the number of names fit in one table.
    struct Case {
        const char* name;
        const char* attributes;
        std::function<int64_t(const Info&)> field;
        int64_t expected;
    };
    const auto latency = [](const Info& i) { return int64_t{i.latencyCompensation}; };
    const auto pairs = [](const Info& i) { return int64_t{i.outputsAsStereoPairs}; };
    const auto allChannels = [](const Info& i) { return int64_t{i.vst316ChanCc}; };
    const auto id = [](const Info& i) { return int64_t{i.pluginId}; };
    const auto midiIn = [](const Info& i) { return int64_t{i.numMidiIn}; };
    const auto names = [](const Info& i) { return static_cast<int64_t>(i.outputNames.size()); };
    // Ids wrap within 32 bits: 3000000000 becomes 3000000000 - 4294967296 = -1294967296, and
    // 4294967295 becomes -1, the same as no id. Beyond 32 bits the value stops at INT32_MAX.
    // Output names are limited by outputCount and then by kMaxOutputNames, so a range of a million
    // names with three outputs yields three, and without an outputCount it yields none.
    const Case cases[] = {
        {"latency 1 stays", "latencyCompensation=\"1\"", latency, 1},
        {"latency 2 stays", "latencyCompensation=\"2\"", latency, 2},
        {"latency 3 becomes 0", "latencyCompensation=\"3\"", latency, 0},
        {"latency -1 becomes 0", "latencyCompensation=\"-1\"", latency, 0},
        {"bool YES", "outputsAsStereoPairs=\"YES\"", pairs, 1},
        {"bool on is unknown", "outputsAsStereoPairs=\"on\"", pairs, 0},
        {"bool prefix", "outputsAsStereoPairs=\"10\"", pairs, 1},
        {"bool False", "outputsAsStereoPairs=\"False\"", pairs, 0},
        {"bool empty", "outputsAsStereoPairs=\"\"", pairs, 0},
        {"16 channels without MIDI input", "vst316ChanCc=\"true\"", allChannels, 0},
        {"16 channels with MIDI input", "numMidiIn=\"2\" vst316ChanCc=\"true\"", allChannels, 1},
        {"16 channels with MIDI input 0", "numMidiIn=\"0\" vst316ChanCc=\"true\"", allChannels, 0},
        {"id missing", "", id, -1},
        {"id not numeric", "PluginID=\"abc\"", id, -1},
        {"id with spaces and plus", "PluginID=\" +77\"", id, 77},
        {"id unsigned 32 bits", "PluginID=\"4294967295\"", id, -1},
        {"id above int32", "PluginID=\"3000000000\"", id, int64_t{3000000000} - 4294967296},
        {"id beyond 32 bits saturates", "PluginID=\"99999999999\"", id, INT32_MAX},
        {"int not numeric", "numMidiIn=\"many\"", midiIn, 0},
        {"int trailing text", "numMidiIn=\"3x\"", midiIn, 3},
        {"a name per output", "outputCount=\"3\" outputNames=\"range 1,1000000\"", names, 3},
        {"no outputs, no names", "outputNames=\"range 0,2147483647\"", names, 0},
        {"names stop at the cap", "outputCount=\"2147483647\" outputNames=\"range 0,2147483647\"", names,
         BundleInfo::kMaxOutputNames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureBundle bundle(factoryWithPlugin(c.attributes));
        BundleInfo info(bundle.library);
        // Shows that the document was read. Without this check the cases expecting 0 or -1 would
        // also pass if parsing had failed.
        EXPECT_EQ(info.getPluginInfo().name, "Synth");
        EXPECT_EQ(c.field(info.getPluginInfo()), c.expected);
    }
}

TEST(BundleInfo, MissingOrMalformedIdentityKeepsDefaults)
{
    struct Case {
        const char* name;
        std::optional<std::string> xml;
    };
    // Several of these hold a valid Plugin element with id 5 before the error. Defaults are
    // expected all the same: a document that is not well formed contributes nothing, not even what
    // came before the fault. The binary case passes its length because the bytes include a NUL.
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", std::string()},
        {"not xml", std::string("this is not xml")},
        {"unclosed", std::string("<Factory><Vendor Name=\"Acme\"><Plugins><Plugin Name=\"S\" PluginID=\"5\"/>")},
        {"mismatched end tag", std::string("<Factory><Plugins><Plugin PluginID=\"5\"/></Plugin></Factory>")},
        {"duplicate attribute", std::string("<Factory><Plugins><Plugin PluginID=\"5\" PluginID=\"6\"/></Plugins></Factory>")},
        {"declaration only", std::string("<?xml version=\"1.0\"?>")},
        {"binary", std::string("\x00\xFF<\x01\x80", 5)},
        {"no Plugins element", std::string("<Factory><Plugin Name=\"x\" PluginID=\"5\"/></Factory>")},
        {"nested 50,000 deep", [] {
             // The readable Plugin comes first, followed by 50,000 start tags that are not closed,
             // so the parser has to cope with the depth before it can reject the document.
             std::string xml = "<Factory><Plugins><Plugin Name=\"S\" PluginID=\"5\"/></Plugins>";
             for (int i = 0; i < 50000; ++i)
                 xml += "<a>";
             return xml;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureBundle bundle(c.xml);
        BundleInfo info(bundle.library);
        expectDefaults(info.getPluginInfo());
        // The bundle and its folders come from the library path, so they stay available when the
        // identity cannot be read.
        EXPECT_TRUE(info.hasBundle());
        EXPECT_EQ(info.getResourceFolder(), Utf8ToWstring(bundle.root + "/Contents/Resources"));
    }

    // A vendor without plug-in, and the reverse: each element's values come alone.
    FixtureBundle vendorOnly(std::string("<F><Vendor Name=\"V\"/></F>"));
    BundleInfo v(vendorOnly.library);
    EXPECT_EQ(v.getPluginInfo().vendorName, "V");
    EXPECT_EQ(v.getPluginInfo().name, "");
    FixtureBundle pluginOnly(std::string("<F><Plugins><Plugin Name=\"P\" PluginID=\"3\"/></Plugins></F>"));
    BundleInfo p(pluginOnly.library);
    EXPECT_EQ(p.getPluginInfo().vendorName, "");
    EXPECT_EQ(p.getPluginInfo().pluginId, 3);
}

TEST(BundleInfo, LibraryOutsideABundleFindsNothing)
{
    // The working directory holds what a careless lookup would find.
    kx_test::TempFolder tmp;
    // Planted where the relative path in the list below and the empty one would lead if they were
    // resolved against the working directory; finding them would show up as plug-in id 5.
    tmp.write("lib/Contents/Resources/factory.kx.xml", factoryWithPlugin("PluginID=\"5\""));
    tmp.write("Contents/Resources/factory.kx.xml", factoryWithPlugin("PluginID=\"5\""));
    const fs::path savedCwd = fs::current_path();
    fs::current_path(tmp.path());

    // Some come close to a bundle: "/Contents/x86_64-linux/Synth.so" has no bundle folder above
    // Contents, "lib/Contents/..." has every level but is relative, and the last one has an empty
    // architecture folder.
    const char* libraries[] = {
        "/Synth.so", "/a/Synth.so", "/a/x86_64-linux/Synth.so", "/a/b/x86_64-linux/Synth.so",
        "/Contents/x86_64-linux/Synth.so", "lib/Contents/x86_64-linux/Synth.so", "", "/a/Contents//Synth.so",
    };
    for (const char* library : libraries) {
        SCOPED_TRACE(library);
        ::testing::internal::CaptureStdout();
        BundleInfo info(library);
        // The whole output is compared, so the message must appear exactly once for a
        // construction.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Could not determine bundle location.\n");
        EXPECT_FALSE(info.hasBundle());
        expectDefaults(info.getPluginInfo());
        EXPECT_EQ(info.getResource("factory.kx.xml"), "");
        EXPECT_EQ(info.getResourceFolder(), L"");
        EXPECT_EQ(info.getImbeddedFileFolder(), L"");
        EXPECT_EQ(info.getKxmFolder(), L"");
    }
    // The loop uses no ASSERT, since that would return from the test before this line and leave
    // later tests in the temporary folder.
    fs::current_path(savedCwd);

    // The editor's own engine: no identity read, nothing printed.
    ::testing::internal::CaptureStdout();
    BundleInfo editor("/x/Engine.dll");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(editor.isEditor());

    // This test program is no bundle either; the instance is built once.
    ::testing::internal::CaptureStdout();
    // The first call constructs the instance and may print, hence the capture around it; the
    // second must hand back the same object.
    BundleInfo* first = BundleInfo::instance();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, BundleInfo::instance());
    EXPECT_FALSE(first->hasBundle());
}

TEST(BundleInfo, FoldersOfABundleThatIsNotOnDisk)
{
    // Nothing exists at this path. The folder names are derived from its text, and the identity
    // stays at its defaults because there is no file to read.
    BundleInfo info("/A/B.vst3/Contents/x86_64-linux/B.so");
    EXPECT_EQ(info.getImbeddedFileFolder(), L"/A/B.vst3/Contents/Resources/");
    EXPECT_EQ(info.getResourceFolder(), L"/A/B.vst3/Contents/Resources");
    EXPECT_EQ(info.getKxmFolder(), L"/A/B.vst3/Contents/PlugIns");
    expectDefaults(info.getPluginInfo());
}

TEST(BundleInfo, ResourcesStayInsideTheResourceFolder)
{
    FixtureBundle bundle(factoryWithPlugin(""));
    const std::string resources = bundle.root + "/Contents/Resources";
    // The length is given so that the leading NUL does not end the string. NUL, 0xFF and CR LF
    // would be altered or cut by reading the file as text.
    std::string binary("\x00\x01\xFF\r\n", 5);
    bundle.tmp.write("Synth.vst3/Contents/Resources/dsp.kx.xml", binary);
    bundle.tmp.write("Synth.vst3/Contents/Resources/skins/default/knob.png", "png");
    // Inside the bundle but one level above Resources, so the limit tested is the resource folder
    // and not the bundle.
    bundle.tmp.write("Synth.vst3/Contents/secret.txt", "secret");
    bundle.tmp.write("outside.txt", "outside");
    // The link itself lies in the resource folder and its target does not, so the name alone
    // cannot decide; link-in below shows that a link is accepted when its target stays inside.
    fs::create_symlink(bundle.tmp / "outside.txt", resources + "/link-out");
    fs::create_symlink(resources + "/dsp.kx.xml", resources + "/link-in");
    BundleInfo info(bundle.library);

    // An empty result stands for every refusal: an absent file, a folder, a path leading out
    // through "..", an absolute path and an empty name.
    const std::pair<const char*, std::string> cases[] = {
        {"dsp.kx.xml", binary},
        {"skins/default/knob.png", "png"},
        {"link-in", binary},
        {"missing.xml", ""},
        {"skins", ""},
        {"../secret.txt", ""},
        {"skins/../../secret.txt", ""},
        {"link-out", ""},
        {"/etc/passwd", ""},
        {"", ""},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(info.getResource(name), bytes);
    }
    EXPECT_EQ(info.getResource(nullptr), "");
    EXPECT_FALSE(info.ResourceExists("dsp.kx.xml"));
}

TEST(BundleInfo, UserPresetFolder)
{
    // Comes first so that HOME is restored on each way out, including the return from the ASSERT
    // further down.
    EnvGuard home("HOME");
    ::setenv("HOME", "/home/tester/", 1);
    // The trailing slash of HOME is dropped, otherwise the preset path would contain a double one.
    EXPECT_EQ(BundleInfo::getUserDocumentFolder(), L"/home/tester");
    EXPECT_EQ(BundleInfo::makeUserPresetFolder("Acme", "Synth One"), L"/home/tester/.vst3/presets/Acme/Synth One/");
    EXPECT_EQ(BundleInfo::makeUserPresetFolder("Acm\xC3\xA9", "S"), L"/home/tester/.vst3/presets/Acm\u00E9/S/");
    // A home folder named in Latin-1 keeps its bytes.
    ::setenv("HOME", "/home/lat\xFCn", 1);
    // 0xFC followed by "n" is not valid UTF-8, so the path cannot simply be decoded; converted to
    // a wide string and back it must give the same bytes.
    EXPECT_EQ(PathToBytes(BundleInfo::makeUserPresetFolder("Acme", "S")), "/home/lat\xFCn/.vst3/presets/Acme/S/");
    ::setenv("HOME", "/home/tester/", 1);

    // Both names become single folders in the path. One that is empty, "." or "..", or contains a
    // separator or a control character makes the whole result empty; it is not cleaned up into
    // some other folder.
    const std::pair<const char*, const char*> refused[] = {
        {"..", "Synth"}, {"Acme", ".."}, {"a/b", "Synth"}, {"Acme", "../../.ssh"},
        {"Acme", "x\\y"}, {"", "Synth"}, {"Acme", ""}, {"Ac\nme", "Synth"}, {".", "Synth"},
    };
    for (const auto& [vendor, plugin] : refused) {
        SCOPED_TRACE(std::string(vendor) + " / " + plugin);
        EXPECT_EQ(BundleInfo::makeUserPresetFolder(vendor, plugin), L"");
    }

    // Without HOME (or with a relative one) the account entry's home folder is used.
    struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    std::string accountHome = entry->pw_dir;
    // Keeps a lone "/", the home folder of some accounts, from being reduced to nothing.
    while (accountHome.size() > 1 && accountHome.back() == '/')
        accountHome.pop_back();
    ::unsetenv("HOME");
    EXPECT_EQ(BundleInfo::getUserDocumentFolder(), Utf8ToWstring(accountHome));
    ::setenv("HOME", "relative/home", 1);
    EXPECT_EQ(BundleInfo::getUserDocumentFolder(), Utf8ToWstring(accountHome));

    // Built with the bundle from the identity's names.
    ::setenv("HOME", "/h", 1);
    // HOME has to be set before the bundle is constructed, because the preset folder is worked out
    // then.
    FixtureBundle bundle(factoryWithPlugin(""));
    BundleInfo info(bundle.library);
    EXPECT_EQ(info.getUserPresetFolder(), L"/h/.vst3/presets/Acme/Synth/");
    info.setUserPresetFolder(L"/elsewhere/");
    EXPECT_EQ(info.getUserPresetFolder(), L"/elsewhere/");

    // The names in the identity file pass the same check as the direct calls above, so ".." gives
    // no preset folder.
    FixtureBundle hostile(std::string("<F><Vendor Name=\"..\"/><Plugins><Plugin Name=\"..\"/></Plugins></F>"));
    EXPECT_EQ(BundleInfo(hostile.library).getUserPresetFolder(), L"");
}

} // namespace
