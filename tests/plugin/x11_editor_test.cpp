// The editor as an X11 window in a host's window, under a private X server: embedding, the
// picture against the headless one, a drag by XTest seen as the host's edits, the context
// menu, tool tips, and twenty reopens in one process, each drawing the same picture and
// leaving the host's run loop as it was.
#include <gtest/gtest.h>

#include <cairo.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "EditorStandIn.h"
#include "common/XClient.h"
#include "foundation/HostControls.h"
#include "common/Xvfb.h"
#include "plugin/KxHeadlessEditor.h"
#include "pluginterfaces/gui/iplugview.h"
#include "support/FixtureBundle.h"

using namespace kx::foundation;

using namespace Steinberg;

namespace {

namespace fs = std::filesystem;

// Joins the factory, controller, parameter and layout fixtures into the one module that both the
// fixture below and the test without a host loop create their instances from.
kx::host::PluginModule& editorBundle()
{
    return fixture::bundle(fixture::factoryXml(), fixture::readData("controller.kx.xml"),
                           fixture::readData("controller_parameters.kx.xml"), fixture::readData("editor.kx.json"));
}

// A plug-in on a host run loop turned by hand, and a host window for its editor.
class X11Editor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip returns from here before anything is made, so client_, plugin_ and host_ keep
        // their empty values.
        if (!kxtest::Xvfb::start())
            GTEST_SKIP() << kxtest::Xvfb::why();
        client_ = std::make_unique<kxtest::XClient>();
        ASSERT_TRUE(client_->ok());
        kx::host::PluginInstance::Options options;
        // Without this option there is no hand-turned loop to return from loop(), which
        // dereferences the pointer unchecked.
        options.manualRunLoop = true;
        std::string error;
        plugin_ = kx::host::PluginInstance::create(editorBundle(), options, error);
        ASSERT_TRUE(plugin_) << error;
        host_ = client_->hostWindow(0, 0, 300, 200);
    }
    // Runs after a skipped or failed SetUp too, so the client and the window may be missing here.
    void TearDown() override
    {
        // The plug-in goes first, while the parent window that its editor may still be embedded in
        // exists.
        plugin_.reset();
        if (client_ && host_ != 0)
            client_->destroy(host_);
    }

    // The pointer carries the window's number itself, as X11 embedding expects. It is not an
    // address and must not be dereferenced.
    void* parent() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(host_)); }
    kx::host::ManualHostRunLoop& loop() { return *plugin_->runLoop(); }
    // Turns the host's loop until it has been idle for a while.
    void pump()
    {
        // The server must have handled this client's requests first, or the loop could look idle
        // before their events exist. One idle dispatch is not enough: three in a row must handle
        // nothing, and any that handles something starts the count again. Results of 2, 0, 0, 1,
        // 0, 0, 0 thus take seven calls.
        client_->sync();
        for (int idle = 0; idle < 3;)
            idle = loop().dispatchEvents(30) == 0 ? idle + 1 : 0;
    }
    xcb_window_t editorWindow()
    {
        // Anything but exactly one child gives 0, so a window left over from an earlier opening
        // fails a test just as a missing one does.
        const std::vector<xcb_window_t> kids = client_->children(host_);
        return kids.size() == 1 ? kids[0] : 0;
    }

    // Declared first, so it is destroyed last: the host window belongs to this connection.
    std::unique_ptr<kxtest::XClient> client_;
    std::unique_ptr<kx::host::PluginInstance> plugin_;
    xcb_window_t host_ = 0;
};

TEST_F(X11Editor, EmbedsInTheHostWindowAndLooksAsHeadless)
{
    IPlugView* view = plugin_->controller()->createView(Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    // The refusal must leave the view usable, since the next line attaches the same view for real.
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse) << "no parent window";
    ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(loop().eventHandlerCount(), 1u) << "the connection on the host's loop";
    pump();

    const xcb_window_t window = editorWindow();
    ASSERT_NE(window, 0u);
    const kxtest::XClient::Geometry g = client_->geometry(window);
    EXPECT_EQ(g.width, 200);
    EXPECT_EQ(g.height, 160);
    const std::vector<uint32_t> shown = client_->picture(window, g.width, g.height);
    // The comparison below indexes this vector up to 200 * 160 - 1 without checks, so the size
    // must be settled here.
    ASSERT_EQ(shown.size(), 200u * 160u);

    // The same editor drawn headless, by a second view.
    IPlugView* headless = plugin_->controller()->createView(Vst::ViewType::kEditor);
    // Attached while the X11 view is still open on the same controller, so both draw from the same
    // parameter values.
    ASSERT_EQ(headless->attached(nullptr, kx::plugin::kHeadlessPlatformType), kResultOk);
    const std::string png = (fs::temp_directory_path() / ("kx-x11-" + std::to_string(::getpid()) + ".png")).string();
    ASSERT_EQ(FUnknownPtr<kx::plugin::IKxHeadlessEditor>(headless)->writePng(png.c_str()), kResultOk);
    headless->removed();
    headless->release();
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    // The surface holds the pixels in memory by now. Removing the file before the checks leaves
    // nothing behind when one of them fails.
    fs::remove(png);
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(image), 200);
    // Premultiplied, so what is transparent compares as over black.
    const unsigned char* data = cairo_image_surface_get_data(image);
    // Rows are stride bytes apart, which may be more than 200 * 4, so the row offset is added to
    // the byte pointer before the cast to pixels.
    const int stride = cairo_image_surface_get_stride(image);
    int off = 0;
    long total = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint32_t want = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            const uint32_t got = shown[static_cast<size_t>(y) * 200 + x];
            int worst = 0;
            // Compares blue, green and red and leaves out the top byte. For want 0x204060 and got
            // 0x204A60 the differences are 0, 10 and 0: worst is 10, so the pixel counts as off,
            // and total grows by 10.
            for (int shift : {0, 8, 16}) {
                const int d = std::abs(static_cast<int>((want >> shift) & 0xFF) - static_cast<int>((got >> shift) & 0xFF));
                worst = std::max(worst, d);
                total += d;
            }
            off += worst > 8 ? 1 : 0;
        }
    cairo_surface_destroy(image);
    // Allows 160 of the 32000 pixels to be clearly different, as edges may be, while the mean
    // below catches a slight shift spread over the whole picture: total must stay under 96000.
    EXPECT_LE(off, 200 * 160 / 200) << "pixels that differ by more than 8 levels";
    EXPECT_LT(static_cast<double>(total) / (200 * 160 * 3), 1.0) << "mean difference per channel";

    view->removed();
    view->release();
}

TEST_F(X11Editor, ADragByHandMovesTheControlsParameter)
{
    IPlugView* view = plugin_->controller()->createView(Vst::ViewType::kEditor);
    ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    pump();
    const kxtest::XClient::Geometry g = client_->geometry(editorWindow());
    // Throws away whatever opening the editor reported, so that the first call taken later belongs
    // to the drag.
    plugin_->componentHandler().take();

    // The fader's track is 76 points tall: 38 points up is half the range.
    client_->moveTo(static_cast<int16_t>(g.x + 45), static_cast<int16_t>(g.y + 100));
    pump();
    client_->press(1);
    pump();
    // The last stop is 38 above the press at 100, and 38 / 76 gives the 0.5 expected below. Each
    // stop is pumped on its own, so the editor sees a drag in steps and not one jump.
    for (int y : {90, 81, 70, 62}) {
        client_->moveTo(static_cast<int16_t>(g.x + 45), static_cast<int16_t>(g.y + y));
        pump();
    }
    client_->release(1);
    pump();

    const auto calls = plugin_->componentHandler().take();
    // A begin, at least one change and an end. This also keeps the index size() - 2 below in
    // range.
    ASSERT_GE(calls.size(), 3u);
    using Call = kx::host::ComponentHandler::Call;
    EXPECT_EQ(calls.front(), (Call{Call::beginEdit, 0}));
    EXPECT_EQ(calls.back(), (Call{Call::endEdit, 0}));
    const Call& last = calls[calls.size() - 2];
    EXPECT_EQ(last.kind, Call::performEdit);
    EXPECT_NEAR(last.value, 0.5, 1e-6);
    view->removed();
    view->release();
}

TEST_F(X11Editor, ARightClickOpensTheContextMenuAndEscapeClosesIt)
{
    IPlugView* view = plugin_->controller()->createView(Vst::ViewType::kEditor);
    ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    pump();
    const kxtest::XClient::Geometry g = client_->geometry(editorWindow());
    // With no popup open beforehand, the one the other thread finds must be the menu.
    ASSERT_TRUE(client_->popups().empty());

    // The menu is modal: the host's loop is inside it until the user acts, so the user's
    // hand is another thread with its own connection.
    xcb_window_t menu = 0;
    // Started before the click, because the pump after the click may not return until this thread
    // has closed the menu. It writes menu, which the test reads only after the join.
    std::thread user([&] {
        kxtest::XClient hand;
        menu = hand.waitForPopups(1);
        // Escape until it has gone, so a lost key cannot leave the test inside the menu.
        for (int i = 0; i < 20 && !hand.popups().empty(); ++i) {
            // The keysym of Escape. At most 20 presses 100 ms apart, so a menu that ignores them
            // ends the thread after about two seconds.
            hand.key(0xff1b);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    client_->moveTo(static_cast<int16_t>(g.x + 150), static_cast<int16_t>(g.y + 20));
    client_->press(3);
    client_->release(3);
    pump();
    user.join();
    EXPECT_NE(menu, 0u) << "no menu window appeared";
    pump();
    EXPECT_TRUE(client_->waitForNoPopups()) << "the menu closed";
    view->removed();
    view->release();
}

TEST_F(X11Editor, ReopenedTwentyTimesItDrawsTheSamePictureAndLeavesTheHostsLoopAsItWas)
{
    // Taken before the view exists, as the count that every close must return to.
    const size_t timers = loop().timerCount();
    IPlugView* view = plugin_->controller()->createView(Vst::ViewType::kEditor);
    std::vector<uint32_t> first;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk) << "reopen " << i;
        // The refused second attach must not register anything either: the next line still expects
        // a single handler.
        EXPECT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultFalse) << "attached twice";
        EXPECT_EQ(loop().eventHandlerCount(), 1u);
        EXPECT_GT(loop().timerCount(), timers) << "the tool-tip countdown";
        pump();
        // Gives each opening the same stretch of loop time before its picture is taken, so that
        // anything driven by timers has come equally far.
        loop().advance(250);
        pump();
        const xcb_window_t window = editorWindow();
        ASSERT_NE(window, 0u);
        const std::vector<uint32_t> shown = client_->picture(window, 200, 160);
        ASSERT_EQ(shown.size(), 200u * 160u);
        if (i == 0) {
            first = shown;
            const auto lit = std::count_if(first.begin(), first.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; });
            EXPECT_GT(lit, 200 * 160 / 4) << "the panel is drawn, not left black";
        } else {
            // Counts unequal pixels by walking both pictures in step: the second function gives 1
            // for a pair that differs without its top byte, and the sum starts at 0L. It reads as
            // many elements of first as shown has, which the size check above guarantees.
            const auto differ = std::inner_product(shown.begin(), shown.end(), first.begin(), 0L, std::plus<>(),
                                                   [](uint32_t a, uint32_t b) { return (a & 0xFFFFFF) != (b & 0xFFFFFF) ? 1L : 0L; });
            EXPECT_EQ(differ, 0) << "pixels that differ from the first opening, reopen " << i;
        }
        ASSERT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(loop().eventHandlerCount(), 0u);
        EXPECT_EQ(loop().timerCount(), timers);
        // The window's end is seen through another connection, so it is waited for and not read
        // once.
        EXPECT_TRUE(client_->waitForNoChildren(host_)) << "the window went with the view";
    }
    // Released while attached: the view closes itself.
    ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    view->release();
    EXPECT_EQ(loop().eventHandlerCount(), 0u);
    EXPECT_EQ(loop().timerCount(), timers);
}

TEST_F(X11Editor, AToolTipShowsAfterAPauseOverAControlAndGoesWithTheNextActivity)
{
    IPlugView* view = plugin_->controller()->createView(Vst::ViewType::kEditor);
    ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    pump();
    const kxtest::XClient::Geometry g = client_->geometry(editorWindow());
    // One step of the countdown: time on the host's loop moves only by advance(), and the pump
    // then lets the editor act on it and the server show the result.
    const auto tick = [&] {
        loop().advance(100);
        pump();
    };
    tick(); // the first tick looks at (0, 0), where nothing is
    EXPECT_TRUE(client_->popups().empty());

    // Over the fader: nothing on the first two ticks after the move, the tip on the third.
    const auto pauseOverTheFader = [&](int16_t x) {
        client_->moveTo(static_cast<int16_t>(g.x + x), static_cast<int16_t>(g.y + 80));
        pump();
        tick();
        tick();
        EXPECT_TRUE(client_->popups().empty()) << "shown too early";
        tick();
        const std::vector<xcb_window_t> shown = client_->popups();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? xcb_window_t{0} : shown.back();
    };
    const xcb_window_t tip = pauseOverTheFader(45);
    ASSERT_NE(tip, 0u);
    EXPECT_EQ(client_->name(tip), "Level: 0.00");
    const kxtest::XClient::Geometry box = client_->geometry(tip);
    EXPECT_GT(box.x, g.x + 45) << "beside the pointer, not under it";
    EXPECT_GT(box.y, g.y + 80);
    const std::vector<uint32_t> picture = client_->picture(tip, box.width, box.height);
    // Text is taken to be the pixels whose lowest byte is below 0x60. More than 20 of them rules
    // out an empty box.
    const auto dark = std::count_if(picture.begin(), picture.end(), [](uint32_t p) { return (p & 0xFF) < 0x60; });
    EXPECT_GT(dark, 20) << "the text is drawn";

    // The next move hides it; so do leaving the window and closing the editor.
    client_->moveTo(static_cast<int16_t>(g.x + 46), static_cast<int16_t>(g.y + 80));
    pump();
    EXPECT_TRUE(client_->waitForNoPopups()) << "after a move";
    ASSERT_NE(pauseOverTheFader(44), 0u);
    // Far outside both the 200 by 160 editor and the 300 by 200 host window, so the pointer leaves
    // the editor altogether.
    client_->moveTo(static_cast<int16_t>(g.x + 600), static_cast<int16_t>(g.y + 500));
    pump();
    EXPECT_TRUE(client_->waitForNoPopups()) << "after leaving";
    ASSERT_NE(pauseOverTheFader(45), 0u);
    // Closed with the tip still up, so the editor itself has to take it down.
    view->removed();
    view->release();
    EXPECT_TRUE(client_->waitForNoPopups()) << "after closing";
}

TEST(X11EditorThread, WithoutAHostLoopAThreadOfOurOwnRunsTheWindow)
{
    if (!kxtest::Xvfb::start())
        GTEST_SKIP() << kxtest::Xvfb::why();
    kxtest::XClient client;
    ASSERT_TRUE(client.ok());
    std::string error;
    auto plugin = kx::host::PluginInstance::create(editorBundle(), error); // no run loop from the host
    ASSERT_TRUE(plugin) << error;
    const xcb_window_t host = client.hostWindow(0, 0, 300, 200);
    IPlugView* view = plugin->controller()->createView(Vst::ViewType::kEditor);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(host)), kPlatformTypeX11EmbedWindowID),
              kResultOk);
    client.sync();
    ASSERT_EQ(client.children(host).size(), 1u);
    const kxtest::XClient::Geometry g = client.geometry(client.children(host)[0]);
    // The whole drag is sent without a pump: nothing in this thread turns a loop for the editor.
    client.moveTo(static_cast<int16_t>(g.x + 45), static_cast<int16_t>(g.y + 100));
    client.press(1);
    client.moveTo(static_cast<int16_t>(g.x + 45), static_cast<int16_t>(g.y + 62));
    client.release(1);
    bool ended = false;
    // Polls for up to about three seconds. Each take() empties the list, so ended has to remember
    // an endEdit from any round.
    for (int i = 0; i < 300 && !ended; ++i) {
        for (const auto& call : plugin->componentHandler().take())
            ended = ended || call.kind == kx::host::ComponentHandler::Call::endEdit;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the drag reached the host from the window's own thread";
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
    EXPECT_TRUE(client.waitForNoChildren(host));
    client.destroy(host);
}

// The preset instrument, loaded with HOME at a folder of its own (the user preset folder is
// taken from it at loading).
kx::host::PluginModule& presetBundle(const fs::path& home)
{
    static kx::host::PluginModule* module = [&] {
        const char* old = std::getenv("HOME");
        // Copied before HOME is changed, since setenv may invalidate the string that getenv
        // returned.
        const std::string saved = old != nullptr ? old : "";
        ::setenv("HOME", home.c_str(), 1);
        kx::host::PluginModule& m = fixture::bundle(
            fixture::factoryXml(true, "ProcessorId=\"{10112233-4455-6677-8899-AABBCCDDEEFF}\" "
                                      "ControllerId=\"{1FEEDDCC-BBAA-9988-7766-554433221100}\" "
                                      "PluginID=\"4323\" numMidiIn=\"1\""), fixture::readData("presets.kx.xml"),
            fixture::readData("preset_parameters.kx.xml"), fixture::readData("editor.kx.json"));
        // A variable that was not set is removed again, not left behind as an empty string.
        if (saved.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", saved.c_str(), 1);
        return &m;
    }();
    return *module;
}

// A missing file reads as an empty string, so a chooser that never ran fails the search for its
// argument.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(X11EditorDialogs, ThePresetCommandsRunTheChooserFromTheWindow)
{
    if (!kxtest::Xvfb::start())
        GTEST_SKIP() << kxtest::Xvfb::why();
    const fs::path dir = fs::temp_directory_path() / ("kx-x11-presets-" + std::to_string(::getpid()));
    fs::create_directories(dir / "home");
    const fs::path script = dir / "chooser", args = dir / "args", answer = dir / "answer";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << args.string()
                          << "\n[ -f " << answer.string() << " ] || exit 1\ncat " << answer.string() << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("KESTRIX_FILE_CHOOSER", script.c_str(), 1);

    kxtest::XClient client;
    ASSERT_TRUE(client.ok());
    kx::host::PluginInstance::Options options;
    options.manualRunLoop = true;
    std::string error;
    auto plugin = kx::host::PluginInstance::create(presetBundle(dir / "home"), options, error);
    ASSERT_TRUE(plugin) << error;
    ASSERT_NE(plugin->controller(), nullptr);
    const xcb_window_t host = client.hostWindow(0, 0, 300, 200);
    IPlugView* view = plugin->controller()->createView(Vst::ViewType::kEditor);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(host)), kPlatformTypeX11EmbedWindowID),
              kResultOk);
    // The command list's stand-in; the dialogs are the window's.
    kx::host::EditorStandIn controls(plugin->controller());
    controls.offerDialogs(false);
    const int32_t commands = controls.hostControlHandle(HC_PATCH_COMMANDS);

    // An OK/Cancel question (a preset that exists) is answered OK by the hand.
    std::atomic<bool> finished{false};
    // Has its own connection and runs beside the commands, because this thread cannot press a key
    // while setInt is still busy with a question. The key is the keysym of Return.
    std::thread hand([&] {
        kxtest::XClient user;
        while (!finished) {
            if (!user.popups().empty())
                user.key(0xff0d);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    struct Step {
        int32_t command;
        std::string answer; // empty: cancelled
        const char* argument; // one argument the chooser must have had
    };
    const fs::path preset = dir / "Mine.vstpreset", bank = dir / "all.xmlbank";
    // The order matters: the preset is saved before it is opened, and the bank exported before it
    // is read back.
    for (const Step& step : {Step{3, preset.string(), "--save"}, Step{2, preset.string(), "--title=Open file"},
                             Step{2, "", "--file-filter=VST3 Preset | *.vstpreset"},
                             Step{5, bank.string(), "--file-filter=XML Bank | *.xmlbank"},
                             Step{4, bank.string(), "--title=Open file"}}) {
        if (step.answer.empty())
            fs::remove(answer);
        else
            std::ofstream(answer) << step.answer << "\n";
        // Otherwise the arguments of the step before could satisfy the check for a chooser that
        // did not run.
        fs::remove(args);
        // Going back to 0 makes each command a change of value, even when two steps in a row both
        // send 2.
        controls.setInt(commands, 0);
        controls.setInt(commands, step.command);
        // The added newline makes the argument match up to the end of its line, so "--save" is not
        // found in a longer option.
        EXPECT_NE(readFile(args).find(std::string(step.argument) + "\n"), std::string::npos)
            << "command " << step.command << ":\n" << readFile(args);
    }
    finished = true;
    hand.join();
    // The chooser only prints a path, so a file found there was written by the plug-in.
    EXPECT_TRUE(fs::is_regular_file(preset)) << "saved";
    EXPECT_NE(readFile(bank).find("<"), std::string::npos) << "the bank was exported";
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
    client.destroy(host);
    ::unsetenv("KESTRIX_FILE_CHOOSER");
    fs::remove_all(dir);
}

} // namespace
