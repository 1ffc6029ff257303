// The preset commands: A/B comparison and undo/redo with their host controls, and the
// controller's start-up countdown restarted by a preset change, through the real bundle;
// then the commands' dialogs, saving, restored states and the preset documents' forms on
// the VST3 controller itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "EditorStandIn.h"
#include "HostObjects.h"
#include "common/FileSizeLimit.h"
#include "foundation/HostControls.h"
#include "foundation/IdToLong.h"
#include "foundation/RawConversions.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "foundation/support/path_temp_folder.h"
#include "os/FileSystem.h"
#include "parameters/PresetDocument.h"
#include "plugin/KxLinkProtocol.h"
#include "plugin/VST3Controller.h"
#include "plugin/presets/AuPresetUtil.h"
#include "plugin/presets/Vst2PresetUtil.h"
#include "plugin/presets/VstPresetUtil.h"
#include "plugin/presets/XmlPresetFile.h"
#include "public.sdk/source/common/memorystream.h"
#include "support/FixtureBundle.h"
#include "support/TextPresetFile.h"
#include "support/controller_fixture.h"

using namespace kx::foundation;
using namespace kx::parameters;

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace kx::plugin;
namespace fs = std::filesystem;

namespace {

// HOME points at a folder of its own while the object lives: the temporary folder, or the
// folder `sub` made in it.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& sub = "")
    {
        if (const char* old = std::getenv("HOME"))
            saved_ = old;
        ::setenv("HOME", (sub.empty() ? tmp.path() : tmp.makeFolder(sub)).c_str(), 1);
    }
    ~ScopedHome()
    {
        if (saved_.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", saved_.c_str(), 1);
    }
    kx_test::TempFolder tmp;

private:
    std::string saved_;
};

std::string floatBytes(float v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

float floatOf(const std::string& raw)
{
    float v = -1.0f;
    if (raw.size() == 4)
        std::memcpy(&v, raw.data(), 4);
    return v;
}

std::string levelPreset(const char* name, float level)
{
    return std::string("<?xml version=\"1.0\" ?>\n<Preset name=\"") + name + "\">\n <Param id=\"20\" val=\"" +
           std::to_string(level) + "\"/>\n</Preset>\n";
}

// ---- through the bundle -------------------------------------------------------------------

// The presets' instrument with the ignore-program-change emulation, loaded once with HOME
// at a folder of its own, and factory presets One (level 0.2) and Two (0.4).
kx::host::PluginModule& commandsBundle()
{
    static kx::host::PluginModule* module = [] {
        // The bundle takes its user preset folder from HOME when it is loaded; the folder
        // lives as long as the process.
        static ScopedHome home;
        kx::host::PluginModule& m = fixture::bundle(
            fixture::factoryXml(true, "ProcessorId=\"{00112233-4455-6677-8899-AABBCCDDEEFF}\" "
                                      "ControllerId=\"{FFEEDDCC-BBAA-9988-7766-554433221100}\" "
                                      "PluginID=\"4322\" numMidiIn=\"1\" emulateIgnorePC=\"1\""),
            fixture::readData("presets.kx.xml"), fixture::readData("preset_parameters.kx.xml"));
        const fs::path factory =
            fs::path(m.libraryPath()).parent_path().parent_path() / "Resources/vst2FactoryPresets";
        fs::create_directories(factory);
        std::ofstream(factory / "One.xmlpreset") << levelPreset("One", 0.2f);
        std::ofstream(factory / "Two.xmlpreset") << levelPreset("Two", 0.4f);
        return &m;
    }();
    return *module;
}

struct BundleRig {
    BundleRig()
    {
        kx::host::PluginInstance::Options options;
        options.manualRunLoop = true;
        std::string error;
        instance = kx::host::PluginInstance::create(commandsBundle(), options, error);
        EXPECT_TRUE(instance) << error;
        editor = std::make_unique<kx::host::EditorStandIn>(instance->controller());
        EXPECT_NE(editor->controller(), nullptr);
    }
    ~BundleRig()
    {
        editor.reset();
        instance.reset();
    }
    // A button of the editor's command list: back to 0, then the command, so a command
    // repeated still acts.
    void command(int32_t c)
    {
        const int32_t handle = editor->hostControlHandle(HC_PATCH_COMMANDS);
        editor->setInt(handle, 0);
        editor->setInt(handle, c);
        editor->deliverDialogs();
    }
    float level() { return floatOf(editor->value(20)); }
    bool flag(int32_t hostControl) { return editor->value(editor->hostControlHandle(hostControl)) == std::string(1, '\1'); }

    std::unique_ptr<kx::host::PluginInstance> instance;
    std::unique_ptr<kx::host::EditorStandIn> editor;
};

TEST(PresetCommands, ABComparisonAndUndoFollowAScriptWithTheirHostControls)
{
    BundleRig rig;
    kx::host::EditorStandIn& editor = *rig.editor;
    // The list: One, Two, and the state restored at start.
    editor.setInt(editor.hostControlHandle(HC_PROGRAM), 0);
    ASSERT_FLOAT_EQ(rig.level(), 0.2f);

    enum { edit, command };
    struct Step {
        const char* name;
        int kind;
        float value; // the level edited, or the command
        float level; // afterwards
        bool canUndo, canRedo, modified;
    };
    // Snapshots of edits are off: only the switches fill the history. History entries are
    // the settings left behind by a switch.
    const Step steps[] = {
        {"edit on A", edit, 0.3f, 0.3f, false, false, true},
        {"the first B copies A and loads nothing", command, 20, 0.3f, false, false, true},
        {"edit on B", edit, 0.6f, 0.6f, false, false, true},
        {"A: history [0.6]", command, 19, 0.3f, false, false, true},
        {"B: history [0.6, 0.3]", command, 20, 0.6f, true, false, true},
        {"B again: nothing", command, 20, 0.6f, true, false, true},
        {"A: history [0.6, 0.3, 0.6]", command, 19, 0.3f, true, false, true},
        {"undo", command, 17, 0.3f, true, true, true},
        {"undo to the first entry", command, 17, 0.6f, false, true, false},
        {"undo at the start: nothing", command, 17, 0.6f, false, true, false},
        {"redo", command, 18, 0.3f, true, true, true},
        {"copy A to B while on A: nothing loads", command, 21, 0.3f, true, true, true},
        {"edit on A", edit, 0.9f, 0.9f, true, true, true},
        {"B drops the redo tail and shows the copy", command, 20, 0.3f, true, false, true},
        {"redo at the end: nothing", command, 18, 0.3f, true, false, true},
        {"copy A to B while on B: B takes A's values", command, 21, 0.9f, true, false, true},
        {"A", command, 19, 0.9f, true, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.kind == edit)
            editor.setRaw(20, floatBytes(step.value));
        else
            rig.command(static_cast<int32_t>(step.value));
        EXPECT_FLOAT_EQ(rig.level(), step.level);
        EXPECT_EQ(rig.flag(HC_CAN_UNDO), step.canUndo);
        EXPECT_EQ(rig.flag(HC_CAN_REDO), step.canRedo);
        EXPECT_EQ(rig.flag(HC_PROGRAM_MODIFIED), step.modified);
    }
    // Choosing a preset starts the history afresh.
    editor.setInt(editor.hostControlHandle(HC_PROGRAM), 1);
    EXPECT_FLOAT_EQ(rig.level(), 0.4f);
    EXPECT_FALSE(rig.flag(HC_CAN_UNDO));
    EXPECT_FALSE(rig.flag(HC_CAN_REDO));
    EXPECT_FALSE(rig.flag(HC_PROGRAM_MODIFIED));
}

// The ids of the frames the controller sends the processor, as the host's proxy sees them.
struct SentIds {
    void operator()(IMessage* message)
    {
        const void* data = nullptr;
        uint32 size = 0;
        if (!kx::plugin::link::binaryPayload(message, data, size))
            return;
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (uint32 at = 0; at + 12 <= size;) {
            int32_t id = 0, length = 0;
            std::memcpy(&id, bytes + at + 4, 4);
            std::memcpy(&length, bytes + at + 8, 4);
            ids->push_back(id);
            at += 12 + static_cast<uint32>(std::max(length, 0));
        }
    }
    std::shared_ptr<std::vector<int32_t>> ids = std::make_shared<std::vector<int32_t>>();
    size_t count(const char* id) const { return static_cast<size_t>(std::count(ids->begin(), ids->end(), id_to_long(id))); }
};

TEST(PresetCommands, StartupCountdownExpiresOnThe58thTickAndAPresetChangeRestartsIt)
{
    const struct {
        const char* name;
        int loadAfterTick; // 0: none
        int expiresOnTick;
    } rows[] = {
        {"left alone", 0, 58},
        {"a preset chosen after tick 30", 30, 88},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BundleRig rig;
        SentIds sent;
        rig.instance->tapToProcessor(sent);
        int ticks = 0;
        const auto tickTo = [&](int tick) {
            for (; ticks < tick; ++ticks)
                rig.instance->runLoop()->advance(MpController::kTimerPeriodMs);
        };
        if (row.loadAfterTick > 0) {
            tickTo(row.loadAfterTick);
            rig.editor->setInt(rig.editor->hostControlHandle(HC_PROGRAM), 1);
        }
        // "EIPC" is staged on the tick that expires and leaves with the next tick's flush.
        tickTo(row.expiresOnTick);
        EXPECT_EQ(sent.count("EIPC"), 0u);
        tickTo(row.expiresOnTick + 1);
        EXPECT_EQ(sent.count("EIPC"), 1u);
        tickTo(row.expiresOnTick + 200);
        EXPECT_EQ(sent.count("EIPC"), 1u) << "once";
        rig.instance->tapToProcessor(nullptr);
    }
}

// ---- on the VST3 controller itself ---------------------------------------------------------

const std::string kControllerParameters = ctltest::parameterFile(R"(
    <Parameter Name="Level" Index="0" Handle="20" RangeMaximum="1" val="0.5"/>
    <Parameter Name="Steps" ValueType="8" Index="1" Handle="21" RangeMaximum="10" val="3"/>
    <Parameter Name="Held" Index="2" Handle="22" RangeMaximum="1" val="0" ignoreProgramChange="1"/>
    <Parameter Name="Detune" Private="1" isPolyphonic="true" Handle="24" RangeMaximum="10">
      <patch-list><s>1</s><s>2</s></patch-list>
    </Parameter>
    <Parameter Name="Category" ValueType="1" Handle="25" HostControl="51"/>)");

// A VST3 controller over a fixture bundle ("Acme"/"Synth", user presets in HOME), with a
// host context whose run loop is advanced by hand, and an editor stand-in whose dialogs
// answer from the test.
struct ControllerRig {
    explicit ControllerRig(const std::string& factoryAttributes = "PluginID=\"77\"", const std::string& homeFolder = "")
        : home(homeFolder), bundle(kControllerParameters, ctltest::factoryFile(factoryAttributes))
    {
        fs::create_directories(bundle.tmp / "Synth.vst3/Contents/Resources/vst2FactoryPresets");
        bundle.tmp.write("Synth.vst3/Contents/Resources/vst2FactoryPresets/One.xmlpreset", levelPreset("One", 0.25f));
    }
    ~ControllerRig()
    {
        editor.reset();
        if (controller != nullptr) {
            controller->terminate();
            controller->release();
        }
    }
    // Makes the controller (which lists the presets there are now) and initialises it.
    kx::plugin::VST3Controller& start()
    {
        controller = new kx::plugin::VST3Controller(*bundle.info, registry);
        controller->setPrintPresetMessages(false);
        EXPECT_EQ(controller->initialize(&host), kResultOk);
        controller->setComponentHandler(&handler);
        editor = std::make_unique<kx::host::EditorStandIn>(controller);
        return *controller;
    }
    std::string user() const { return std::string(std::getenv("HOME")) + "/.vst3/presets/Acme/Synth/"; }
    void command(int32_t c)
    {
        editor->setInt(editor->hostControlHandle(HC_PATCH_COMMANDS), c);
        editor->deliverDialogs();
    }
    int32_t program() { return *reinterpret_cast<const int32_t*>(editor->value(editor->hostControlHandle(HC_PROGRAM)).data()); }
    std::string text(int32_t hostControl)
    {
        const std::string raw = editor->value(editor->hostControlHandle(hostControl));
        std::wstring w(raw.size() / 4, L'\0');
        std::memcpy(w.data(), raw.data(), w.size() * 4);
        return WStringToUtf8(w.substr(0, w.find(L'\0')));
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const auto& p : controller->presets())
            out.push_back(p.name);
        return out;
    }

    ScopedHome home; // before the bundle: its user preset folder is made from HOME
    ctltest::FixtureBundle bundle;
    CModuleFactory registry;
    kx::host::ManualHostRunLoop loop;
    kx::host::HostContext host{&loop};
    kx::host::ComponentHandler handler;
    kx::plugin::VST3Controller* controller = nullptr;
    std::unique_ptr<kx::host::EditorStandIn> editor;
};

std::string blobOf(const std::string& text)
{
    const auto n = static_cast<uint32_t>(text.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + text;
}

void restoreState(kx::plugin::VST3Controller& c, const std::string& xml)
{
    std::string blob = blobOf(xml);
    MemoryStream stream(blob.data(), static_cast<TSize>(blob.size()));
    ASSERT_EQ(c.setComponentState(&stream), kResultOk);
}

TEST(PresetCommandsOnTheController, DialogsOpenOnceForAChangedCommandAndOnlyWithAnEditor)
{
    ControllerRig rig;
    auto& c = rig.start();
    auto& dialogs = rig.editor->dialogs();
    rig.command(2);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    // The preset types, native first, in the user folder (made for the dialog).
    EXPECT_EQ(dialogs.shown()[0], "Open file: vstpreset(VST3 Preset) xmlpreset(XML Preset) aupreset(Audio Unit Preset) "
                                  "*(All Files) name= folder=" + rig.user().substr(0, rig.user().size() - 1));
    EXPECT_TRUE(kx::os::isDirectory(rig.user()));
    rig.command(2); // no change: no dialog
    EXPECT_EQ(dialogs.shown().size(), 1u);
    rig.command(0);
    rig.command(2);
    EXPECT_EQ(dialogs.shown().size(), 2u);
    rig.command(5);
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[2], "Save file: xmlbank(XML Bank) name=bank.xmlbank folder=" + rig.home.tmp.path());
    // Every dialog was cancelled (no answers): nothing was written.
    EXPECT_TRUE(fs::is_empty(rig.user()));

    rig.editor->offerDialogs(false);
    rig.command(3);
    EXPECT_EQ(dialogs.shown().size(), 3u) << "no editor, no dialog";
    (void)c;
}

TEST(PresetCommandsOnTheController, SavingNativeNamesTheUserPresetAndSelectsIt)
{
    ControllerRig rig;
    auto& c = rig.start();
    const float level = 0.75f;
    rig.editor->setRaw(20, floatBytes(level));
    ASSERT_EQ(rig.names(), (std::vector<std::string>{"One"}));

    // Preset XML: the file only; the list, the program and the name stay.
    const int32_t programBefore = rig.program();
    rig.editor->dialogs().answerFile(0, rig.home.tmp / "copy.xmlpreset");
    rig.command(3);
    EXPECT_TRUE(kx::os::isRegularFile(rig.home.tmp / "copy.xmlpreset"));
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"One"}));
    EXPECT_EQ(rig.program(), programBefore);
    EXPECT_TRUE(rig.editor->value(rig.editor->hostControlHandle(HC_PROGRAM_MODIFIED)) == std::string(1, '\1'));

    // Native: named after the file, category "User", listed, selected (loaded again from
    // the file, so no longer modified).
    rig.command(0);
    rig.editor->dialogs().answerFile(0, rig.user() + "Mine.vstpreset");
    rig.command(3);
    ASSERT_EQ(rig.names(), (std::vector<std::string>{"Mine", "One"}));
    EXPECT_EQ(c.presets()[0].category, "User");
    EXPECT_EQ(rig.program(), 0);
    EXPECT_EQ(rig.text(HC_PROGRAM_NAME), "Mine");
    EXPECT_EQ(rig.text(HC_PROGRAM_CATEGORY), "User");
    EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), level);
    EXPECT_TRUE(rig.editor->value(rig.editor->hostControlHandle(HC_PROGRAM_MODIFIED)) == std::string(1, '\0'));
    const std::string xml = VstPresetUtil::ReadPreset(rig.user() + "Mine.vstpreset");
    EXPECT_NE(xml.find("<Preset pluginId=\"0000004d\" name=\"Mine\" category=\"User\">"), std::string::npos) << xml;
}

TEST(PresetCommandsOnTheController, APresetSavedUnderTheAudioUnitNameLoadsBack)
{
    // The Save dialog offers "aupreset", whose files are written in the VST 3 preset format:
    // loading one back must not lose the sound.
    ControllerRig rig;
    rig.start();
    rig.editor->setRaw(20, floatBytes(0.75f));
    rig.editor->dialogs().answerFile(0, rig.user() + "Mine.aupreset");
    rig.command(3);
    ASSERT_TRUE(kx::os::isRegularFile(rig.user() + "Mine.aupreset"));

    rig.editor->setRaw(20, floatBytes(0.125f));
    rig.command(0);
    rig.editor->dialogs().answerFile(0, rig.user() + "Mine.aupreset");
    rig.command(2);
    EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), 0.75f);
}

TEST(PresetCommandsOnTheController, ANewFormatTakesItsOwnFileAndOneRow)
{
    ControllerRig rig;
    auto& c = rig.start();
    // The row; the format is support/TextPresetFile.h.
    c.presetFormats().add({"txtpreset", "Text Preset", true, true, kx::plugin::PresetRole::other, textpreset::read, textpreset::write});

    // Offered by the dialogs, after the others.
    rig.command(2);
    EXPECT_EQ(rig.editor->dialogs().shown().back(),
              "Open file: vstpreset(VST3 Preset) xmlpreset(XML Preset) aupreset(Audio Unit Preset) txtpreset(Text Preset) "
              "*(All Files) name= folder=" + rig.user().substr(0, rig.user().size() - 1));

    // Saved as its lines, named after the file, listed from the user folder and selected.
    rig.program(); // the program's parameter, made as an editor showing it would
    rig.editor->setRaw(20, floatBytes(0.75f));
    rig.command(0);
    rig.editor->dialogs().answerFile(0, rig.user() + "Mine.txtpreset");
    rig.command(3);
    std::string text;
    ASSERT_EQ(kx::os::readWholeFile(rig.user() + "Mine.txtpreset", text), kx::os::ReadResult::ok);
    EXPECT_EQ(text.rfind("name=Mine\ncategory=User\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n20=0.75\n"), std::string::npos) << text;
    ASSERT_EQ(rig.names(), (std::vector<std::string>{"Mine", "One"}));
    EXPECT_EQ(rig.program(), 0);

    // Loaded back through the load dialog and from the list.
    for (const bool fromList : {false, true}) {
        SCOPED_TRACE(fromList ? "from the list" : "through the dialog");
        rig.editor->setRaw(20, floatBytes(0.125f));
        rig.command(0);
        if (fromList) {
            rig.editor->setInt(rig.editor->hostControlHandle(HC_PROGRAM), 1);
            rig.editor->setInt(rig.editor->hostControlHandle(HC_PROGRAM), 0);
        } else {
            rig.editor->dialogs().answerFile(0, rig.user() + "Mine.txtpreset");
            rig.command(2);
        }
        EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), 0.75f);
    }

    // A file that is not of the format loads nothing, and says why.
    const std::string garbage = rig.home.tmp.write("garbage.txtpreset", "no lines of name=value here\nat all");
    rig.command(0);
    rig.editor->dialogs().answerFile(0, garbage);
    rig.command(2);
    EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), 0.75f);
    ASSERT_FALSE(c.presetMessages().empty());
    EXPECT_EQ(c.presetMessages().back(), "no preset in " + garbage);
}

TEST(PresetCommandsOnTheController, AFailedWriteIsReportedAndLeavesTheOldFileWhole)
{
    ControllerRig rig;
    auto& c = rig.start();
    rig.text(HC_PROGRAM_NAME); // the name's parameter, made as an editor showing it would
    fs::create_directories(rig.user());
    rig.editor->dialogs().answerFile(0, rig.user() + "Mine.vstpreset");
    rig.command(3);
    const std::string before = VstPresetUtil::ReadPreset(rig.user() + "Mine.vstpreset");
    ASSERT_FALSE(before.empty());

    rig.editor->setRaw(20, floatBytes(0.125f));
    rig.command(0);
    rig.editor->dialogs().answerFile(0, rig.user() + "Mine.vstpreset");
    {
        kx_test::FileSizeLimit limit(64);
        rig.command(3);
    }
    EXPECT_EQ(VstPresetUtil::ReadPreset(rig.user() + "Mine.vstpreset"), before);
    ASSERT_FALSE(c.presetMessages().empty());
    EXPECT_NE(c.presetMessages().back().find("cannot write"), std::string::npos) << c.presetMessages().back();

    // Under another name: the program keeps its name and category, and nothing is listed.
    rig.command(0);
    rig.editor->dialogs().answerFile(0, rig.user() + "Other.vstpreset");
    rig.editor->setRaw(25, ToRaw4(std::wstring(L"Keys")));
    {
        kx_test::FileSizeLimit limit(64);
        rig.command(3);
    }
    EXPECT_EQ(rig.text(HC_PROGRAM_NAME), "Mine");
    EXPECT_EQ(rig.text(HC_PROGRAM_CATEGORY), "Keys");
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"Mine", "One"}));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(rig.user()))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left";
}

TEST(PresetCommandsOnTheController, PathsKeepTheirBytesInEveryFormat)
{
    // Home and the chosen folder named in Latin-1, file names that are not UTF-8 or are as
    // long as a name may be.
    ControllerRig rig("PluginID=\"77\"", "lat\xFCn");
    auto& c = rig.start();
    const std::string folder = rig.home.tmp.makeFolder("f\xFCr mich");
    const struct {
        const char* name;
        std::string file;
    } rows[] = {
        {"vstpreset", "bad\xFF" "byte.vstpreset"},
        {"fxp", "bad\xFF" "byte.fxp"},
        {"xmlpreset", "bad\xFF" "byte.xmlpreset"},
        {"aupreset (written as a VST 3 preset)", "bad\xFF" "byte.aupreset"},
        {"a name of 255 bytes", std::string(245, 'n') + ".vstpreset"},
    };
    std::vector<std::string> written;
    float level = 0.0f;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        level += 0.125f;
        rig.editor->setRaw(20, floatBytes(level));
        rig.command(0);
        rig.editor->dialogs().answerFile(0, folder + "/" + row.file);
        rig.command(3);
        written.push_back(row.file);
        rig.editor->setRaw(20, floatBytes(0.0f));
        rig.command(0);
        rig.editor->dialogs().answerFile(0, folder + "/" + row.file);
        rig.command(2);
        EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), level);
    }
    // Each under its own bytes, and nothing else.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(names, written);

    // The user folder below the Latin-1 home: saved, listed, chosen from the list.
    rig.editor->setRaw(20, floatBytes(0.625f));
    rig.command(0);
    rig.editor->dialogs().answerFile(0, rig.user() + "Mine.vstpreset");
    rig.command(3);
    EXPECT_TRUE(kx::os::isRegularFile(rig.user() + "Mine.vstpreset"));
    c.SavePresetAs("Also");
    ASSERT_EQ(rig.names(), (std::vector<std::string>{"Also", "Mine", "One"}));
    rig.editor->setInt(rig.editor->hostControlHandle(HC_PROGRAM), 2);
    EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), 0.25f);
    rig.editor->setInt(rig.editor->hostControlHandle(HC_PROGRAM), 1);
    EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), 0.625f);
}

TEST(PresetCommandsOnTheController, LoadsThatChangeNothingSayWhy)
{
    ControllerRig rig;
    auto& c = rig.start();
    rig.editor->setRaw(20, floatBytes(0.375f));
    std::string deep = "<?xml version=\"1.0\" ?>\n";
    for (int i = 0; i < 200; ++i)
        deep += "<Preset>";
    for (int i = 0; i < 200; ++i)
        deep += "</Preset>";
    const std::string binary("\x01\x02\x00\xFF<Preset/>", 13);
    const std::string kTooDeep = "preset XML is nested too deeply";
    const std::string kMalformed = "preset text is not well-formed XML";
    // A program file whose XML length leaves only "<?xml vers".
    std::string shortLength = Vst2PresetUtil::programFileBytes(77, "Short", levelPreset("Short", 0.5f));
    const uint32_t ten = 10;
    std::memcpy(shortLength.data() + 112, &ten, 4);
    const TUID noClass{};
    const struct {
        const char* name;
        const char* file;
        std::string bytes;
        std::string why;
    } rows[] = {
        {"vstpreset, binary state", "binary.vstpreset", VstPresetUtil::presetFileBytes("", "v", "p", noClass, binary), kMalformed},
        {"vstpreset, deep state", "deep.vstpreset", VstPresetUtil::presetFileBytes("", "v", "p", noClass, deep), kTooDeep},
        {"fxp, deep XML", "deep.fxp", Vst2PresetUtil::programFileBytes(77, "Deep", deep), kTooDeep},
        {"fxp, XML length too small", "short.fxp", shortLength, kMalformed},
        {"aupreset, deep inner document", "deep.aupreset", AuPresetUtil::presetFileText("Deep", "aumu", "Kstx", "Kx01", deep), kTooDeep},
        {"xmlpreset, deep", "deep.xmlpreset", deep, kTooDeep},
        {"xmlpreset, garbage", "garbage.xmlpreset", binary, kMalformed},
        {"xmlpreset, no preset in it", "other.xmlpreset", "<?xml version=\"1.0\" ?>\n<Other/>\n", "preset XML has no Preset element"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = rig.home.tmp.write(row.file, row.bytes);
        const size_t before = c.presetMessages().size();
        rig.command(0);
        rig.editor->dialogs().answerFile(0, path);
        rig.command(2);
        EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), 0.375f);
        ASSERT_EQ(c.presetMessages().size(), before + 1);
        EXPECT_EQ(c.presetMessages().back(), path + " not loaded: " + row.why);
    }
}

TEST(PresetCommandsOnTheController, NamesAreCutWhereverTheyAreRead)
{
    ControllerRig rig;
    fs::create_directories(rig.user());
    // 255 bytes and then a two-byte character across the cap: the character goes whole.
    const std::string longName = std::string(255, 'n') + "\xC3\xA9" + std::string(4 * 1024 * 1024, 'm');
    const std::string cut = std::string(255, 'n');
    const std::string preset = "<?xml version=\"1.0\" ?>\n<Preset name=\"" + longName + "\" category=\"" + longName +
                               "\">\n <Param id=\"20\" val=\"0.5\"/>\n</Preset>\n";
    rig.home.tmp.write(".vst3/presets/Acme/Synth/Long.xmlpreset", preset);
    auto& c = rig.start();
    // Compared whole, but only the length is printed.
    const auto isCut = [&](const std::string& text) { return ::testing::AssertionResult(text == cut) << text.size() << " bytes"; };
    ASSERT_EQ(c.presets().size(), 2u);
    EXPECT_TRUE(isCut(c.presets()[0].category)) << "the list's category";

    rig.command(0);
    rig.editor->dialogs().answerFile(0, rig.user() + "Long.xmlpreset");
    rig.command(2);
    EXPECT_TRUE(isCut(rig.text(HC_PROGRAM_NAME)));
    EXPECT_TRUE(isCut(rig.text(HC_PROGRAM_CATEGORY)));
    // A value for the category's own parameter is cut the same way.
    rig.editor->setRaw(25, ToRaw4(std::wstring(L"Keys")));
    c.setPreset("<Preset><Param id=\"25\" val=\"" + longName + "\"/></Preset>", true, 0);
    EXPECT_TRUE(isCut(rig.text(HC_PROGRAM_CATEGORY)));
}

TEST(PresetCommandsOnTheController, RestoredStatesAreFoundInTheList)
{
    ControllerRig rig;
    fs::create_directories(rig.user());
    const std::string pad = "<?xml version=\"1.0\" ?>\n<Preset name=\"Pad\">\n <Param id=\"20\" val=\"0.5\"/>\n</Preset>\n";
    std::ofstream(rig.user() + "Pad.xmlpreset") << pad;
    auto& c = rig.start();
    const auto modified = [&] { return rig.editor->value(rig.editor->hostControlHandle(HC_PROGRAM_MODIFIED)) == std::string(1, '\1'); };

    // The very text of a listed preset: that entry, nothing added.
    restoreState(c, pad);
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"One", "Pad"}));
    EXPECT_EQ(rig.program(), 1);
    EXPECT_FALSE(modified());

    // The named preset, changed: that entry, modified; undo goes back to its file.
    restoreState(c, "<?xml version=\"1.0\" ?>\n<Preset name=\"Pad\">\n <Param id=\"20\" val=\"0.875\"/>\n</Preset>\n");
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"One", "Pad"}));
    EXPECT_EQ(rig.program(), 1);
    EXPECT_TRUE(modified());
    EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), 0.875f);
    ASSERT_EQ(c.undoManager().history().size(), 1u);
    EXPECT_EQ(c.undoManager().history()[0].second, pad);

    // A name no entry has: one restored entry at the end, replaced by the next such state.
    restoreState(c, levelPreset("Song A", 0.1f));
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"One", "Pad", "Song A"}));
    EXPECT_EQ(rig.program(), 2);
    restoreState(c, levelPreset("Song B", 0.2f));
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"One", "Pad", "Song B"}));
    EXPECT_EQ(rig.text(HC_PROGRAM_NAMES_LIST), "One,Pad,Song B");
    // Choosing it loads the stored state again.
    rig.editor->setInt(rig.editor->hostControlHandle(HC_PROGRAM), 0);
    rig.editor->setInt(rig.editor->hostControlHandle(HC_PROGRAM), 2);
    EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), 0.2f);

    // Not a preset: nothing changes.
    restoreState(c, "not XML");
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"One", "Pad", "Song B"}));
}

TEST(PresetCommandsOnTheController, IgnoreProgramChangeLeavesFlaggedParametersAlone)
{
    ControllerRig rig("PluginID=\"77\" emulateIgnorePC=\"1\"");
    auto& c = rig.start();
    const std::string both = "<?xml version=\"1.0\" ?>\n<Preset>\n <Param id=\"20\" val=\"0.25\"/>\n"
                             " <Param id=\"22\" val=\"0.75\"/>\n</Preset>\n";
    c.setPreset(both, true, 0);
    EXPECT_FLOAT_EQ(floatOf(rig.editor->value(22)), 0.75f) << "before the start-up countdown expires";
    rig.loop.advance(59 * MpController::kTimerPeriodMs);
    ASSERT_TRUE(c.isIgnoreProgramChangeMode());
    rig.editor->setRaw(22, floatBytes(0.5f));
    c.setPreset(both, true, 0);
    EXPECT_FLOAT_EQ(floatOf(rig.editor->value(22)), 0.5f);
    EXPECT_FLOAT_EQ(floatOf(rig.editor->value(20)), 0.25f);
}

TEST(PresetCommandsOnTheController, UserFilesAreDeletedFactoryOnesKeptAndUnsafeNamesRefused)
{
    ControllerRig rig;
    fs::create_directories(rig.user());
    std::ofstream(rig.user() + "0042_Numbered.xmlpreset") << levelPreset("x", 0.1f);
    std::ofstream(rig.user() + "123_Short.xmlpreset") << levelPreset("x", 0.1f);
    std::ofstream(rig.user() + "01234Long.xmlpreset") << levelPreset("x", 0.1f);
    auto& c = rig.start();
    // Only four digits and '_' are taken off a name.
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"01234Long", "123_Short", "Numbered", "One"}));

    c.DeletePreset(3); // the factory preset
    EXPECT_TRUE(kx::os::isRegularFile(rig.bundle.tmp / "Synth.vst3/Contents/Resources/vst2FactoryPresets/One.xmlpreset"));
    c.DeletePreset(2);
    EXPECT_FALSE(kx::os::isRegularFile(rig.user() + "0042_Numbered.xmlpreset"));
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"01234Long", "123_Short", "One"}));

    for (const char* name : {"../x", "/tmp/x", ".x", "a\\b", ""}) {
        c.SavePresetAs(name);
        EXPECT_NE(c.presetMessages().back().find("not saved"), std::string::npos) << name;
    }
    c.SavePresetAs("Fine");
    EXPECT_TRUE(kx::os::isRegularFile(rig.user() + "Fine.xmlpreset"));
    EXPECT_EQ(rig.text(HC_PROGRAM_NAME), "Fine");
}

TEST(PresetCommandsOnTheController, BankImportWithoutAnEditorKeepsExistingPresets)
{
    ControllerRig rig;
    auto& c = rig.start();
    rig.editor->offerDialogs(false);
    fs::create_directories(rig.user());
    c.saveNativePreset(rig.user() + "A.vstpreset", "A", levelPreset("A", 0.1f));
    const std::string bank = rig.home.tmp.write("b.xmlbank", "<Presets><Preset name=\"A\"><Param id=\"20\" val=\"0.9\"/></Preset>"
                                                              "<Preset Name=\"B\"><Param id=\"20\" val=\"0.8\"/></Preset></Presets>");
    c.ImportBankXml(Utf8ToWstring(bank));
    EXPECT_NE(VstPresetUtil::ReadPreset(rig.user() + "A.vstpreset").find("val=\"0.1"), std::string::npos);
    const std::string b = VstPresetUtil::ReadPreset(rig.user() + "B.vstpreset");
    EXPECT_NE(b.find("<Preset name=\"B\">"), std::string::npos) << b;
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"A", "B", "One"}));
}

TEST(PresetCommandsOnTheController, TextOfSpacesAloneSurvivesABankExportAndImport)
{
    ControllerRig rig;
    auto& c = rig.start();
    rig.editor->offerDialogs(false);
    fs::create_directories(rig.user());
    const std::string spaces = "<Preset name=\"A\"><Param id=\"20\"><patch-list><s>&#x20;&#x20;</s></patch-list></Param></Preset>";
    c.saveNativePreset(rig.user() + "A.vstpreset", "A", spaces);
    const std::string bank = rig.home.tmp / "b.xmlbank";
    ASSERT_TRUE(c.ExportBankXml(Utf8ToWstring(bank)));
    const std::string text = kx::plugin::FileToString(bank);
    EXPECT_NE(text.find("<s>&#x20;&#x20;</s>"), std::string::npos) << text;

    fs::remove(rig.user() + "A.vstpreset");
    c.ImportBankXml(Utf8ToWstring(bank));
    const std::string back = VstPresetUtil::ReadPreset(rig.user() + "A.vstpreset");
    PresetDocument preset;
    ASSERT_EQ(PresetDocument::read(back, preset), PresetStatus::ok) << back;
    ASSERT_EQ(preset.params.size(), 1u);
    EXPECT_EQ(preset.params[0].voices, (std::vector<std::string>{"  "})) << back;
}

} // namespace
