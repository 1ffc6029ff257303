// Presets through the real bundle, driven by kestrix-host scripts as a host and the editor
// would drive them: the program list, program changes through the host's "Program"
// parameter, factory and user presets of one name, round trips through every preset file
// format, banks out and in (with names that try to leave the preset folder), and the
// host's own preset files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "foundation/UnicodeConversions.h"
#include "foundation/support/path_temp_folder.h"
#include "os/FileSystem.h"
#include "plugin/presets/AuPresetUtil.h"
#include "plugin/presets/Vst2PresetUtil.h"
#include "plugin/presets/VstPresetUtil.h"
#include "support/FixtureBundle.h"
#include "support/RunProgram.h"

using namespace kx::plugin;

namespace {

namespace fs = std::filesystem;
using namespace Steinberg;

const std::string kHost = KX_HOST_PROGRAM;
const TUID kProcessorId = INLINE_UID(0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF);
constexpr int32_t kCc11 = 0x02000000 + 11;

std::string presetsFactory()
{
    return fixture::factoryXml(true, "ProcessorId=\"{00112233-4455-6677-8899-AABBCCDDEEFF}\" "
                                     "ControllerId=\"{FFEEDDCC-BBAA-9988-7766-554433221100}\" "
                                     "PluginID=\"4321\" numMidiIn=\"1\"");
}

// The bundle folder of the presets' instrument, with its factory presets.
const std::string& presetBundle()
{
    static const std::string folder = [] {
        kx::host::PluginModule& module = fixture::bundle(presetsFactory(), fixture::readData("presets.kx.xml"),
                                                         fixture::readData("preset_parameters.kx.xml"));
        return fs::path(module.libraryPath()).parent_path().parent_path().parent_path().string();
    }();
    return folder;
}

struct Values {
    std::string name;
    std::string category;
    float level = 0.0f;
    int steps = 0;
    bool on = false;
    std::string label;
    std::vector<float> detune;
    int32_t midi = -1;
};

std::string xmlText(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

std::string number(float v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// A preset document as the controller reads it (not necessarily as it writes it).
std::string presetXml(const Values& v)
{
    std::string xml = "<?xml version=\"1.0\" ?>\n<Preset pluginId=\"000010e1\"";
    if (!v.name.empty())
        xml += " name=\"" + xmlText(v.name) + "\"";
    if (!v.category.empty())
        xml += " category=\"" + xmlText(v.category) + "\"";
    xml += ">\n <Param id=\"20\" val=\"" + number(v.level) + "\"";
    if (v.midi >= 0)
        xml += " MIDI=\"" + std::to_string(v.midi) + "\"";
    xml += "/>\n <Param id=\"21\" val=\"" + std::to_string(v.steps) + "\"/>\n";
    xml += " <Param id=\"22\" val=\"" + std::string(v.on ? "1" : "0") + "\"/>\n";
    xml += " <Param id=\"23\" val=\"" + xmlText(v.label) + "\"/>\n";
    xml += " <Param id=\"24\" val=\"" + number(v.detune.empty() ? 0.0f : v.detune[0]) + "\">\n  <patch-list>";
    for (float d : v.detune)
        xml += "<s>" + number(d) + "</s>";
    xml += "</patch-list>\n </Param>\n</Preset>\n";
    return xml;
}

const Values kFull{"Full", "", 0.75f, 9, true, "two words & <more>", {4.0f, 5.5f, 6.25f}, kCc11};
const Values kInit{"Init", "", 0.1f, 1, false, "init", {0.0f, 0.0f, 0.0f}};

// A HOME of its own, with the plug-in's user preset folder inside.
struct Home {
    kx_test::TempFolder tmp;
    std::string user() const { return tmp / ".vst3/presets/Kestrix Tests/Fixture/"; }
    std::string write(const std::string& userFile, const std::string& bytes) const
    {
        return tmp.write(".vst3/presets/Kestrix Tests/Fixture/" + userFile, bytes);
    }
    void writeVst(const std::string& userFile, const Values& v) const
    {
        fs::create_directories(user());
        ASSERT_TRUE(VstPresetUtil::WritePreset(user() + userFile, "", "Kestrix Tests", "Fixture", kProcessorId,
                                               presetXml(v)));
    }
    // Every file below HOME, relative to it.
    std::set<std::string> files() const
    {
        std::set<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
            if (e.is_regular_file())
                found.insert(fs::relative(e.path(), tmp.path()).string());
        return found;
    }
};

// Runs a script against the presets' bundle with HOME at `home`; "$HOME" in the script is
// that folder.
fixture::Outcome script(const Home& home, std::string text)
{
    for (size_t at = text.find("$HOME"); at != std::string::npos; at = text.find("$HOME"))
        text.replace(at, 5, home.tmp.path());
    const std::string file = home.tmp / "script.txt";
    std::ofstream(file) << text;
    const fixture::Outcome r = fixture::run("HOME='" + home.tmp.path() + "' " + kHost + " script " + presetBundle() + " " + file);
    fs::remove(file);
    return r;
}

void expectLines(const fixture::Outcome& r, const std::vector<std::string>& lines)
{
    EXPECT_EQ(r.status, 0) << r.out;
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = r.out.find(line, from);
        EXPECT_NE(at, std::string::npos) << "missing, in this order: " << line << "\n" << r.out;
        if (at != std::string::npos)
            from = at + line.size();
    }
}

// The factory presets in the bundle: Bass (category Basses), Lead, and a Pad that a user
// preset of the same name stands in for.
void writeFactoryPresets()
{
    const fs::path folder = fs::path(presetBundle()) / "Contents/Resources/vst2FactoryPresets";
    fs::create_directories(folder);
    std::ofstream(folder / "Bass.xmlpreset") << presetXml({"Bass", "Basses", 0.25f, 7, false, "bass", {1, 1, 1}});
    std::ofstream(folder / "Lead.xmlpreset") << presetXml({"Lead", "", 0.5f, 2, true, "lead", {2, 2, 2}});
    std::ofstream(folder / "Pad.xmlpreset") << presetXml({"Pad", "", 0.125f, 3, false, "factory pad", {3, 3, 3}});
}

class PresetScripts : public ::testing::Test {
protected:
    void SetUp() override { writeFactoryPresets(); }
};

TEST_F(PresetScripts, ProgramListAndProgramChangesThroughTheHost)
{
    Home home;
    home.writeVst("Pad.vstpreset", {"Pad", "", 0.875f, 4, true, "my pad", {7, 7, 7}});
    home.write("0003_Soft Pad.xmlpreset", presetXml({"Soft Pad", "Pads", 0.375f, 5, false, "soft", {}}));
    home.writeVst("Warm, dark=1.vstpreset", {"Warm, dark=1", "", 0.625f, 6, false, "warm", {}});
    home.write("broken.xmlpreset", "<Preset");

    // Sorted by category (uncategorised last), then name; "Default" is the state the host
    // restored at start, which no preset matches. ',' and '=' in a name cannot split the
    // list or give an item a value.
    const std::string list = "Bass,Soft Pad,Lead,Pad,Warm\xE2\x80\x9A dark\xEF\xBC\x9D" "1,Default";
    // The host's "Program" (id 5) counts the six entries: 0.2 is the second, 0.6 the fourth.
    expectLines(script(home, "show 2\n"
                             "show 52\n"
                             "get 5\n"
                             "set 5 0.2\n"
                             "show 4\n"
                             "value 20 float\n"
                             "value 23 string\n"
                             "set 5 0.6\n"
                             "value 20 float\n"
                             "value 23 string\n"
                             "show 54\n"
                             "process 64\n"
                             "tick 100\n"
                             "process 1600\n"
                             "state\n"),
                {"  ProgramNamesList: " + list, "  ProgramCategoriesList: Basses,Pads,,,,",
                 // Program change (0x8000), list (8), automatable (1); on the restored entry.
                 "  5 \"Program\" steps 5 default 0 flags 32777 value 1",
                 "  ProgramName: Soft Pad", "  20: \"0.375\"", "  23: \"soft\"",
                 // The user's Pad (a native file) stands in for the factory Pad, and loads.
                 "  20: \"0.875\"", "  23: \"my pad\"", "  Presets/ProgramModified: 0",
                 "<Preset pluginId=\"000010e1\" name=\"Pad\">", "<Param id=\"20\" val=\"0.875\"",
                 "<Param id=\"23\" val=\"my pad\">"});
}

// What a preset of kFull's values shows: in the controller (every voice, the MIDI learn
// id) and in the processor's state after the values have travelled there.
const std::vector<std::string> kFullShown = {
    "  20: \"0.75\" \"0\" midi 33554443",
    "  21: \"9\"",
    "  22: \"1\"",
    "  23: \"two words & <more>\"",
    // The fourth voice came with the processor's state at start; the preset has three.
    "  24: \"4\" \"5.5\" \"6.25\" \"0\" midi -1",
    "<Param id=\"20\" val=\"0.75\" MIDI=\"33554443\">",
    "<Param id=\"21\" val=\"9\">",
    "<Param id=\"22\" val=\"1\">",
    "<Param id=\"23\" val=\"two words &amp; &lt;more&gt;\">",
    "<Param id=\"24\" val=\"4\">\n  <patch-list>\n   <s>4</s>\n   <s>5.5</s>\n   <s>6.25</s>\n   <s>0</s>",
};
const std::string kShowValues = "value 20 float\nvalue 21 int\nvalue 22 bool\nvalue 23 string\nvalue 24 float\n"
                                "process 64\ntick 100\nprocess 1600\nstate\n";

TEST_F(PresetScripts, RoundTripsThroughEveryFormatKeepValuesVoicesAndMidiMappings)
{
    // The list: Bass (Basses), then Full, Init, Lead, Pad, and the restored "Default".
    const struct {
        const char* name;
        std::string script;
    } rows[] = {
        {"VST 3 preset", "control 3 1\nanswer file $HOME/out.vstpreset\ncontrol 0 3\ncontrol 0 0\ncontrol 3 2\n"
                         "answer file $HOME/out.vstpreset\ncontrol 0 2\n"},
        {"program file", "control 3 1\nanswer file $HOME/out.fxp\ncontrol 0 3\ncontrol 0 0\ncontrol 3 2\n"
                         "answer file $HOME/out.fxp\ncontrol 0 2\n"},
        {"preset XML", "control 3 1\nanswer file $HOME/out.xmlpreset\ncontrol 0 3\ncontrol 0 0\ncontrol 3 2\n"
                       "answer file $HOME/out.xmlpreset\ncontrol 0 2\n"},
        {"property list (read only)", "control 3 2\nanswer file $HOME/full.aupreset\ncontrol 0 2\n"},
        {"the host's own preset file", "control 3 1\nprocess 64\ntick 100\nprocess 1600\n"
                                       "hostpreset save $HOME/host.vstpreset\ncontrol 3 2\nprocess 64\ntick 100\n"
                                       "process 1600\nvalue 20 float\nhostpreset load $HOME/host.vstpreset\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Home home;
        home.write("Full.xmlpreset", presetXml(kFull));
        home.write("Init.xmlpreset", presetXml(kInit));
        ASSERT_TRUE(AuPresetUtil::WritePreset(home.tmp / "full.aupreset", "Full", "aumu", "Kstx", "Kx01",
                                              presetXml(kFull)));
        expectLines(script(home, row.script + kShowValues), kFullShown);
    }
}

std::string readFile(const std::string& path)
{
    std::string bytes;
    kx::os::readWholeFile(path, bytes);
    return bytes;
}

// A bank of presets: one "Preset" element each, named by "name" or, for the ones given
// as {"Name=...", ...}, by "Name".
std::string bankXml(const std::vector<std::pair<std::string, Values>>& presets)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Presets>\n";
    for (const auto& [name, values] : presets) {
        Values unnamed = values;
        unnamed.name.clear();
        std::string preset = presetXml(unnamed);
        preset = preset.substr(preset.find("<Preset"));
        const bool upper = name.rfind("Name=", 0) == 0;
        const std::string attribute = upper ? "Name=\"" + xmlText(name.substr(5)) + "\"" : "name=\"" + xmlText(name) + "\"";
        preset.replace(0, 7, "<Preset " + attribute);
        xml += preset;
    }
    return xml + "</Presets>\n";
}

TEST_F(PresetScripts, BankExportWritesTheUsersNativePresets)
{
    Home home;
    home.writeVst("A.vstpreset", kFull);
    home.writeVst("B.vstpreset", kInit);
    home.write("C.xmlpreset", presetXml(kInit));
    const fixture::Outcome r = script(home, "answer file $HOME/out.xmlbank\ncontrol 0 5\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string bank = readFile(home.tmp / "out.xmlbank");
    // Named after the files, in order; the preset XML file is not a native preset.
    const size_t a = bank.find("<Preset pluginId=\"000010e1\" name=\"A\">");
    const size_t b = bank.find("<Preset pluginId=\"000010e1\" name=\"B\">");
    ASSERT_NE(a, std::string::npos) << bank;
    ASSERT_NE(b, std::string::npos) << bank;
    EXPECT_LT(a, b);
    EXPECT_NE(bank.find("val=\"two words &amp; &lt;more&gt;\"", a), std::string::npos) << bank;
    EXPECT_NE(bank.find("MIDI=\"33554443\"", a), std::string::npos);
    EXPECT_EQ(bank.find("name=\"C\""), std::string::npos);
    EXPECT_EQ(bank.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ(home.files(), (std::set<std::string>{".vst3/presets/Kestrix Tests/Fixture/A.vstpreset",
                                                  ".vst3/presets/Kestrix Tests/Fixture/B.vstpreset",
                                                  ".vst3/presets/Kestrix Tests/Fixture/C.xmlpreset", "out.xmlbank"}));
}

TEST_F(PresetScripts, BankImportWritesNativePresetsAndAsksBeforeReplacing)
{
    Values y = kInit, z = kFull;
    y.level = 0.3f;
    z.level = 0.7f;
    const std::string bank = bankXml({{"A", y}, {"Name=B", z}, {"New", kFull}});
    const auto levelIn = [](const std::string& path) {
        const std::string xml = VstPresetUtil::ReadPreset(path);
        const size_t at = xml.find("<Param id=\"20\" val=\"");
        const size_t value = at + std::strlen("<Param id=\"20\" val=\"");
        return at == std::string::npos ? std::string("none") : xml.substr(value, xml.find('"', value) - value);
    };
    const struct {
        const char* name;
        const char* script;
        const char* levelA; // of A.vstpreset afterwards
        const char* levelB;
    } rows[] = {
        {"OK replaces, Cancel keeps", "answer ok\nanswer no\n", "0.3", "0.1"},
        {"Cancel keeps, OK replaces", "answer no\nanswer ok\n", "0.75", "0.7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Home home;
        home.writeVst("A.vstpreset", kFull);
        home.writeVst("B.vstpreset", kInit);
        home.tmp.write("in.xmlbank", bank);
        const fixture::Outcome r = script(home, "answer file $HOME/in.xmlbank\n" + std::string(row.script) + "control 0 4\nshow 2\n");
        // "New" was written without asking; the list was read again (without the entry of
        // the state restored at start).
        expectLines(r, {"  ProgramNamesList: Bass,A,B,Lead,New,Pad"});
        EXPECT_EQ(levelIn(home.user() + "A.vstpreset"), row.levelA);
        EXPECT_EQ(levelIn(home.user() + "B.vstpreset"), row.levelB);
        EXPECT_EQ(levelIn(home.user() + "New.vstpreset"), "0.75");
    }
}

TEST_F(PresetScripts, BankNamesNeverLeaveThePresetFolder)
{
    Home home;
    const std::string outside = home.tmp / "x.vstpreset";
    ASSERT_FALSE(fs::exists("/etc/x.vstpreset"));
    home.tmp.write("in.xmlbank", bankXml({{"../x", kFull}, {"../../../x", kFull}, {"/etc/x", kFull}, {".hidden", kFull},
                                          {"a/b", kFull}, {"..", kFull}, {"tab\there", kFull}, {"", kFull}, {"Fine", kFull}}));
    const fixture::Outcome r = script(home, "answer file $HOME/in.xmlbank\ncontrol 0 4\nshow 2\n");
    expectLines(r, {"  ProgramNamesList: Bass,Fine,Lead,Pad"});
    for (const char* refused : {"\"../x\"", "\"/etc/x\"", "\".hidden\"", "\"a/b\"", "\"..\"", "\"\""})
        EXPECT_NE(r.out.find(std::string("bank preset ") + refused + " not imported"), std::string::npos) << refused << r.out;
    EXPECT_EQ(home.files(), (std::set<std::string>{".vst3/presets/Kestrix Tests/Fixture/Fine.vstpreset", "in.xmlbank"}));
    EXPECT_FALSE(fs::exists("/etc/x.vstpreset"));
    EXPECT_FALSE(fs::exists(outside));
}

} // namespace
