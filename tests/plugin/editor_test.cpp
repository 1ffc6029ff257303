// The editor as a host meets it, through the real bundle: the plug view's life, a drag on a
// panel control seen as the host's edits, a second control and host automation following,
// opening and closing without a trace, six linked faders of the demo following drags across a
// reopen, and the demo panel against its reviewed picture.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/PngCompare.h"
#include "plugin/KxHeadlessEditor.h"
#include "pluginterfaces/gui/iplugview.h"
#include "foundation/support/path_temp_folder.h"
#include "support/FixtureBundle.h"
#include "support/RunProgram.h"

using namespace Steinberg;

namespace {

namespace fs = std::filesystem;

kx::host::PluginModule& editorBundle()
{
    return fixture::bundle(fixture::factoryXml(), fixture::readData("controller.kx.xml"),
                           fixture::readData("controller_parameters.kx.xml"), fixture::readData("editor.kx.json"));
}

// Runs kestrix-host's editor on the bundle with the script; the output lines.
fixture::Outcome runEditor(const std::string& bundle, const std::string& script, const std::string& png = "")
{
    const std::string file = (fs::temp_directory_path() / ("kx-editor-script-" + std::to_string(::getpid()))).string();
    std::ofstream(file) << script;
    const fixture::Outcome outcome = fixture::run(std::string(KX_HOST_PROGRAM) + " editor " + bundle + " --script " +
                                                  file + (png.empty() ? "" : " --png " + png));
    fs::remove(file);
    return outcome;
}

// The lines of the output that mention host parameter `id` as an edit.
std::vector<std::string> editsOf(const std::string& out, int id)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    const std::string suffix = " " + std::to_string(id);
    for (std::string line; std::getline(in, line);) {
        for (const char* kind : {"  beginEdit", "  performEdit", "  endEdit"}) {
            const std::string prefix = kind + suffix;
            if (line.compare(0, prefix.size(), prefix) == 0 && (line.size() == prefix.size() || line[prefix.size()] == ' '))
                lines.push_back(line.substr(2));
        }
    }
    return lines;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A pixel of an opaque PNG file as 0xRRGGBB; 0xFF000000 when it cannot be read.
uint32_t pixelOf(const std::string& png, int x, int y)
{
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    uint32_t rgb = 0xFF000000;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(image) &&
        y < cairo_image_surface_get_height(image))
        rgb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                                y * cairo_image_surface_get_stride(image))[x] & 0xFFFFFF;
    cairo_surface_destroy(image);
    return rgb;
}

} // namespace

TEST(EditorView, AttachesHeadlessOnlyOnceAndClosesWhenReleased)
{
    kx::host::PluginModule& module = editorBundle();
    kx::host::PluginInstance::Options options;
    options.manualRunLoop = true;
    std::string error;
    auto p = kx::host::PluginInstance::create(module, options, error);
    ASSERT_TRUE(p) << error;
    Vst::IEditController* controller = p->controller();
    const size_t timers = p->runLoop()->timerCount();

    EXPECT_EQ(controller->createView("no such view"), nullptr);
    IPlugView* view = controller->createView(Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 200) << "the size of gui.kx.json before the view is attached";
    EXPECT_EQ(size.getHeight(), 160);
    EXPECT_EQ(view->canResize(), kResultFalse);

    EXPECT_EQ(view->isPlatformTypeSupported(kx::plugin::kHeadlessPlatformType), kResultTrue);
    for (const char* type : {kPlatformTypeHWND, kPlatformTypeNSView}) {
        EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse) << type;
        EXPECT_EQ(view->attached(nullptr, type), kResultFalse) << type;
    }
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse) << "no parent window";
    EXPECT_EQ(view->removed(), kResultFalse) << "nothing attached";
    ASSERT_EQ(view->attached(nullptr, kx::plugin::kHeadlessPlatformType), kResultOk);
    EXPECT_EQ(view->attached(nullptr, kx::plugin::kHeadlessPlatformType), kResultFalse) << "attached twice";
    EXPECT_EQ(p->runLoop()->timerCount(), timers + 1) << "the tool-tip countdown";

    FUnknownPtr<kx::plugin::IKxHeadlessEditor> headless(view);
    ASSERT_TRUE(headless);
    char tip[64] = {};
    EXPECT_EQ(headless->toolTipAt(45, 80, tip, sizeof tip), kResultOk);
    EXPECT_STREQ(tip, "Level: 0.00");

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(p->runLoop()->timerCount(), timers);
    EXPECT_EQ(headless->toolTipAt(45, 80, tip, sizeof tip), kResultFalse) << "closed";
    headless = nullptr;

    // A host that releases an attached view without removing it: the view closes itself.
    ASSERT_EQ(view->attached(nullptr, kx::plugin::kHeadlessPlatformType), kResultOk);
    view->release();
    EXPECT_EQ(p->runLoop()->timerCount(), timers);
}

TEST(EditorView, ReopenedTwentyTimesItDrawsTheSamePicture)
{
    kx::host::PluginInstance::Options options;
    options.manualRunLoop = true;
    std::string error;
    auto p = kx::host::PluginInstance::create(editorBundle(), options, error);
    ASSERT_TRUE(p) << error;
    IPlugView* view = p->controller()->createView(Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    const std::string png = (fs::temp_directory_path() / ("kx-reopen-" + std::to_string(::getpid()) + ".png")).string();
    const auto picture = [&] {
        std::ifstream in(png, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    std::string first;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(view->attached(nullptr, kx::plugin::kHeadlessPlatformType), kResultOk) << "reopen " << i;
        p->runLoop()->advance(250);
        ASSERT_EQ(FUnknownPtr<kx::plugin::IKxHeadlessEditor>(view)->writePng(png.c_str()), kResultOk);
        if (i == 0)
            first = picture();
        else
            EXPECT_EQ(picture(), first) << "reopen " << i;
        ASSERT_EQ(view->removed(), kResultOk);
    }
    EXPECT_GT(first.size(), 1000u);
    fs::remove(png);
    view->release();
}

TEST(EditorBundle, ADragMovesItsParameterInOneEditAndTheOtherControlFollows)
{
    const kx::host::PluginModule& module = editorBundle();
    // The fader's track is 76 points tall: 19 points up is a quarter of the range.
    const fixture::Outcome o = runEditor(module.libraryPath(), "tip 145 80\n"
                                                               "down 45 100\ndrag 45 81\ndrag 45 62\nup 45 62\n"
                                                               "edits\ntip 45 80\ntip 145 80\n"
                                                               "set 0 0.75\ntip 45 80\ntip 145 80\nedits\n");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(contains(o.out, "  tip \"Level too: 0.00\"\n"));
    EXPECT_EQ(editsOf(o.out, 0),
              (std::vector<std::string>{"beginEdit 0", "performEdit 0 0.25", "performEdit 0 0.5", "endEdit 0"}))
        << o.out;
    EXPECT_TRUE(contains(o.out, "  tip \"Level: 0.50\"\n  tip \"Level too: 0.50\"\n")) << o.out;
    // A change from the host moves both controls and comes back as no edit.
    EXPECT_TRUE(contains(o.out, "  tip \"Level: 0.75\"\n  tip \"Level too: 0.75\"\n")) << o.out;
}

TEST(EditorBundle, OpeningAndClosingTenTimesLeavesNoTrace)
{
    const kx::host::PluginModule& module = editorBundle();
    std::string script = "editor close\nparams\ntimers\n";
    for (int i = 0; i < 10; ++i)
        script += "editor open\nmove 45 80\ntick 400\neditor close\n";
    script += "params\ntimers\nedits\n";
    const fixture::Outcome o = runEditor(module.libraryPath(), script);
    // Under the sanitizers the program also fails on any leak or use of freed memory.
    ASSERT_EQ(o.status, 0) << o.out;
    const size_t firstParams = o.out.find("parameters:");
    const size_t secondParams = o.out.find("parameters:", firstParams + 1);
    ASSERT_NE(secondParams, std::string::npos) << o.out;
    const size_t firstTimers = o.out.find("  timers", firstParams);
    const std::string before = o.out.substr(firstParams, firstTimers - firstParams);
    const size_t secondTimers = o.out.find("  timers", secondParams);
    const std::string after = o.out.substr(secondParams, secondTimers - secondParams);
    EXPECT_EQ(before, after);
    EXPECT_EQ(o.out.substr(firstTimers, o.out.find('\n', firstTimers) - firstTimers),
              o.out.substr(secondTimers, o.out.find('\n', secondTimers) - secondTimers));
    EXPECT_FALSE(contains(o.out, "Edit ")) << "no edit at all:\n" << o.out;
}

TEST(EditorBundle, PresetDialogsAreTheOpenEditorsAndAnswerFromTheScript)
{
    const kx::host::PluginModule& module = editorBundle();
    kx_test::TempFolder tmp;
    const std::string saved = tmp / "saved.xmlpreset";
    const std::string unsaved = tmp / "unsaved.xmlpreset";
    // "Save Preset" (command 3 of host control 0) with the editor open, then with it closed.
    const fixture::Outcome o = runEditor(module.libraryPath(), "set 0 0.25\nanswer file " + saved +
                                                                   "\ncontrol 0 3\ncontrol 0 0\ndialogs\n"
                                                                   "editor close\ncontrol 0 3\ncontrol 0 0\n"
                                                                   "answer file " + unsaved + "\neditor open\n");
    EXPECT_NE(o.status, 0) << "an answer with no editor open";
    EXPECT_TRUE(contains(o.out, "no editor is open")) << o.out;
    EXPECT_TRUE(contains(o.out, "  shown ")) << o.out;
    EXPECT_FALSE(contains(o.out, "dialog:")) << "no dialog without an editor:\n" << o.out;
    std::ifstream in(saved);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(contains(text.str(), "<Preset")) << text.str();
    EXPECT_TRUE(contains(text.str(), "val=\"0.25\"")) << text.str();
    EXPECT_FALSE(fs::exists(unsaved));
}

TEST(EditorBundle, PresetAndBankCommandsRunThroughTheEditorsDialogs)
{
    const kx::host::PluginModule& module = editorBundle();
    kx_test::TempFolder home;
    // In the user's preset folder, which the bank export reads.
    const std::string preset = home / ".vst3/presets/Kestrix Tests/Fixture/mine.vstpreset";
    const std::string bank = home / "all.xmlbank";
    // Save a preset (named after its file), export the bank, change the sound, load the
    // preset back, cancel an import, then import the bank over the preset it holds (which asks
    // first); the command is reset between.
    std::string script = "set 0 0.25\n"
                         "answer file " + preset + "\ncontrol 0 3\ncontrol 0 0\n"
                         "answer file " + bank + "\ncontrol 0 5\ncontrol 0 0\n"
                         "set 0 0.75\nget 0\n"
                         "answer file " + preset + "\ncontrol 0 2\ncontrol 0 0\nget 0\n"
                         "answer cancel\ncontrol 0 4\ncontrol 0 0\n"
                         "answer file " + bank + "\nanswer ok\ncontrol 0 4\ncontrol 0 0\nshow 4\n"
                         "dialogs\n";
    const std::string file = home / "script.txt";
    std::ofstream(file) << script;
    const fixture::Outcome o =
        fixture::run("HOME='" + home.path() + "' " + std::string(KX_HOST_PROGRAM) + " editor " + module.libraryPath() +
                     " --script " + file);
    ASSERT_EQ(o.status, 0) << o.out;
    // The load brought the saved value back.
    const size_t changed = o.out.find("value 0.75");
    ASSERT_NE(changed, std::string::npos) << o.out;
    EXPECT_NE(o.out.find("value 0.25", changed), std::string::npos) << o.out;
    EXPECT_TRUE(contains(o.out, "  ProgramName: mine\n")) << o.out;
    std::ifstream in(bank);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(contains(text.str(), "name=\"mine\"")) << text.str();
    // Preset dialogs offer the native type first and open in the user's preset folder; bank
    // dialogs offer banks in the home folder.
    std::vector<std::string> shown;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  shown ", 0) == 0)
            shown.push_back(line.substr(8));
    ASSERT_EQ(shown.size(), 6u) << o.out;
    EXPECT_EQ(shown[0].rfind("Save file: vstpreset(VST3 Preset) xmlpreset(XML Preset) aupreset(Audio Unit Preset) *(All Files)", 0), 0u) << shown[0];
    EXPECT_TRUE(contains(shown[0], "/.vst3/presets/")) << shown[0];
    EXPECT_EQ(shown[1].rfind("Save file: xmlbank(XML Bank)", 0), 0u) << shown[1];
    EXPECT_TRUE(contains(shown[1], "bank.xmlbank")) << shown[1];
    EXPECT_EQ(shown[2].rfind("Open file: vstpreset", 0), 0u) << shown[2];
    EXPECT_EQ(shown[3].rfind("Open file: xmlbank", 0), 0u) << shown[3];
    EXPECT_EQ(shown[4].rfind("Open file: xmlbank", 0), 0u) << shown[4];
    EXPECT_TRUE(contains(shown[5], "Overwrite preset 'mine'?")) << shown[5];
}

TEST(EditorBundle, SixLinkedFadersOfTheDemoAllFollowADrag)
{
    // The demo bundle with a panel of its own: faders for six of its parameters, each wired
    // to every other on its normalised value (15 connections).
    kx_test::TempFolder tmp;
    const fs::path bundle = fs::path(tmp.path()) / "Kestrix.vst3";
    fs::copy(KX_DEMO_BUNDLE, bundle, fs::copy_options::recursive);
    const char* const names[6] = {"Cut-off", "Resonance", "Attack", "Decay", "Sustain", "Release"};
    std::string modules, connections, tips, gets;
    for (int i = 0; i < 6; ++i) {
        const int left = 20 + 60 * i;
        modules += std::string(i ? "," : "") + R"({"type": "KX Panel Slider", "handle": )" + std::to_string(60 + i) +
                   R"(, "pl": )" + std::to_string(left) + R"(, "pt": 20, "pr": )" + std::to_string(left + 50) +
                   R"(, "pb": 180, "Pins": [{"Id": 4, "default": ")" + names[i] + R"("}]})";
        for (int j = i + 1; j < 6; ++j)
            connections += std::string(connections.empty() ? "" : ",") + R"({"fMod": )" + std::to_string(60 + i) +
                           R"(, "fPin": 0, "tMod": )" + std::to_string(60 + j) + R"(, "tPin": 0})";
        tips += "tip " + std::to_string(left + 25) + " 100\n";
        gets += "get " + std::to_string(i) + "\n";
    }
    std::ofstream(bundle / "Contents/Resources/gui.kx.json")
        << R"({"gui": {"width": 400, "height": 200, "modules": [)" << modules << R"(], "connections": [)" << connections
        << "]}}";

    // A fader's track is 160 - 18 - 18 - 8 = 116 points, so 29 points are a quarter of the
    // range: Cut-off dragged down from its 8 of 10 reads 5.5; after a reopen, Release dragged
    // up from there reads 8. Each step of a drag is an edit of all six parameters alike.
    struct Drag {
        const char* name;
        int x;
        int steps[3];
        const char* tip;
        const char* value;
    } drags[] = {
        {"Cut-off down", 45, {110, 120, 129}, "5.50", "0.55"},
        {"Release up, in a reopened editor", 345, {90, 80, 71}, "8.00", "0.8"},
    };
    std::string script;
    for (const Drag& d : drags) {
        const std::string x = std::to_string(d.x) + " ";
        script += std::string(script.empty() ? "" : "editor close\neditor open\n") + "edits\ntip 5 5\ndown " + x + "100\n";
        for (const int y : d.steps)
            script += "drag " + x + std::to_string(y) + "\n";
        script += "up " + x + std::to_string(d.steps[2]) + "\nedits\n" + tips + gets;
    }
    const fixture::Outcome o = runEditor(bundle.string(), script);
    ASSERT_EQ(o.status, 0) << o.out;
    // Each drag's output runs from the empty tip before it to the host's read of Release.
    size_t at = 0;
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.name);
        at = o.out.find("  tip \"\"\n", at);
        const size_t last = o.out.find("  5 \"Release\"", at);
        ASSERT_NE(last, std::string::npos) << o.out;
        const std::string out = o.out.substr(at, o.out.find('\n', last) - at);
        at = last;
        const auto performed = [&](int id) {
            std::vector<std::string> values;
            for (const std::string& line : editsOf(out, id))
                if (line.rfind("performEdit", 0) == 0)
                    values.push_back(line.substr(line.rfind(' ') + 1));
            return values;
        };
        ASSERT_EQ(performed(0).size(), 3u) << out;
        EXPECT_EQ(performed(0).back(), d.value);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(performed(i), performed(0));
            EXPECT_TRUE(contains(out, "  tip \"" + std::string(names[i]) + ": " + d.tip + "\"\n")) << out;
            // What the host reads of the parameter.
            const size_t read = out.find("  " + std::to_string(i) + " \"" + names[i] + "\"");
            ASSERT_NE(read, std::string::npos) << out;
            EXPECT_TRUE(contains(out.substr(read, out.find('\n', read) - read), " value " + std::string(d.value) + " "))
                << out;
        }
    }
}

TEST(EditorBundle, DemoPanelMatchesItsReviewedPicture)
{
    const std::string reference = std::string(KX_TEST_DATA_DIR) + "/demo_editor.png";
    const std::string actual = std::string(KX_TEST_BINARY_DIR) + "/demo_editor_actual.png";
    // Cut-off and Sustain open at their values in parameters.kx.xml, not at the zero second
    // value the controller keeps for each.
    const fixture::Outcome o = runEditor(KX_DEMO_BUNDLE, "tip 60 75\ntip 365 100\n", actual);
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(contains(o.out, "  tip \"Cut-off: 8.00\"\n  tip \"Sustain: 7.00\"\n")) << o.out;
    if (std::getenv("KX_UPDATE_REFERENCE_IMAGES") != nullptr) {
        fs::copy_file(actual, reference, fs::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << reference;
    }
    const int differing = kxtest::differingPixels(reference, actual);
    ASSERT_GE(differing, 0) << "cannot compare " << actual << " with " << reference;
    const int width = 560;
    const int height = 200;
    // Anti-aliased edges may differ by a step or two between library builds; a changed
    // control does not.
    EXPECT_LE(differing, width * height / 1000) << "compare " << actual << " with " << reference;
    if (differing <= width * height / 1000)
        fs::remove(actual);
}

TEST(EditorBundle, ScriptsShowTheLayoutAsTheStructureViewAndGoBack)
{
    const std::string png = std::string(KX_TEST_BINARY_DIR) + "/demo_structure_view.png";
    struct Case {
        const char* name;
        const char* options;
        const char* script;
        bool runs;
        uint32_t background;
    } cases[] = {
        {"chosen on the command line", " --view structure", "", true, 0xACACAC},
        {"chosen by the script", "", "view structure\n", true, 0xACACAC},
        {"and back to the panel", " --view structure", "view panel\n", true, 0xD3D3D3},
        {"an unknown view", "", "view sideways\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (fs::temp_directory_path() / ("kx-view-script-" + std::to_string(::getpid()))).string();
        std::ofstream(file) << c.script;
        fs::remove(png);
        const fixture::Outcome o = fixture::run(std::string(KX_HOST_PROGRAM) + " editor " + KX_DEMO_BUNDLE + c.options +
                                                " --script " + file + " --png " + png);
        fs::remove(file);
        EXPECT_EQ(o.status == 0, c.runs) << o.out;
        if (!c.runs)
            continue;
        EXPECT_EQ(pixelOf(png, 4, 190), c.background) << "grey 172 under the structure view, 211 under the panel";
    }
    fs::remove(png);
}
