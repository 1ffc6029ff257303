// Instances whose host gives no run loop: each X11 editor handles its events and draws on a
// thread of its own, under its controller's lock only, so the editors of several instances
// draw at once (patch cables, faders, a meter with a timer of its own) while the host's threads
// reopen them and draw other instances' structure views. What the process shares between
// editors must hold: ThreadSanitizer watches this binary.
#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/XClient.h"
#include "common/Xvfb.h"
#include "plugin/KxHeadlessEditor.h"
#include "pluginterfaces/gui/iplugview.h"
#include "support/FixtureBundle.h"

using namespace Steinberg;

namespace {

namespace fs = std::filesystem;

// Two patch points (a cable from the output at (10, 10) to the input at (110, 10)), a fader on
// "Level", a meter that redraws on a timer, and a wire for the structure view.
constexpr const char* kLayout = R"({"gui": {"width": 200, "height": 160, "modules": [
  {"type": "KX Patch Point out", "handle": 1, "pl": 0, "pt": 0, "pr": 20, "pb": 20},
  {"type": "KX Patch Point in", "handle": 2, "pl": 100, "pt": 0, "pr": 120, "pb": 20},
  {"type": "KX Panel Slider", "handle": 60, "pl": 20, "pt": 40, "pr": 70, "pb": 150, "Pins": [{"Id": 4, "default": "Level"}]},
  {"type": "KX CPU Meter", "handle": 3, "pl": 150, "pt": 40, "pr": 190, "pb": 150},
  {"type": "Line", "fMod": 60, "fPlg": 0, "tMod": 2, "tPlg": 0}]}})";
constexpr int kWidth = 200;
constexpr int kHeight = 160;

// The fixture's controller with the parameter of host control "PatchCables", which keeps the
// cables.
kx::host::PluginModule& threadsBundle()
{
    std::string parameters = fixture::readData("controller_parameters.kx.xml");
    parameters.insert(parameters.find("</Parameters>"),
                      R"(<Parameter Name="Cables" ValueType="10" Handle="52" HostControl="49"/>)");
    return fixture::bundle(fixture::factoryXml(), fixture::readData("controller.kx.xml"), parameters, kLayout);
}

// An instance without a host run loop and its X11 editor in a host window of its own.
struct WindowEditor {
    std::unique_ptr<kx::host::PluginInstance> plugin;
    xcb_window_t host = 0;
    IPlugView* view = nullptr;
};

// An instance without a host run loop whose headless editor shows the structure view.
struct StructureEditor {
    explicit StructureEditor(const std::string& pngPath) : png(pngPath)
    {
        std::string error;
        plugin = kx::host::PluginInstance::create(threadsBundle(), error);
        if (!plugin)
            return;
        view = plugin->controller()->createView(Vst::ViewType::kEditor);
        if (view != nullptr && view->attached(nullptr, kx::plugin::kHeadlessPlatformType) == kResultOk)
            headless = FUnknownPtr<kx::plugin::IKxHeadlessEditor>(view);
        if (headless)
            headless->showView(256);
    }
    ~StructureEditor()
    {
        if (view != nullptr) {
            view->removed();
            view->release();
        }
        std::error_code ignored;
        fs::remove(png, ignored);
    }
    // Hovers the wire and the blocks, then draws; false when the picture could not be written.
    bool draw(int round)
    {
        if (!headless)
            return false;
        headless->pointer(kx::plugin::IKxHeadlessEditor::kMove, static_cast<float>(round % kWidth), 30.0f, 0);
        headless->pointer(kx::plugin::IKxHeadlessEditor::kExit, 0.0f, 0.0f, 0);
        return headless->writePng(png.c_str()) == kResultOk;
    }

    std::string png;
    std::unique_ptr<kx::host::PluginInstance> plugin;
    IPlugView* view = nullptr;
    FUnknownPtr<kx::plugin::IKxHeadlessEditor> headless;
};

} // namespace

TEST(X11EditorThreads, EditorsOfSeveralInstancesDrawAtOnceOnThreadsOfTheirOwn)
{
    if (!kxtest::Xvfb::start())
        GTEST_SKIP() << kxtest::Xvfb::why();
    kxtest::XClient client;
    ASSERT_TRUE(client.ok());
    const auto parentOf = [](const WindowEditor& e) { return reinterpret_cast<void*>(static_cast<uintptr_t>(e.host)); };
    const auto windowOf = [&](const WindowEditor& e) {
        xcb_window_t w = 0;
        client.waitUntil([&] {
            const std::vector<xcb_window_t> kids = client.children(e.host);
            w = kids.size() == 1 ? kids[0] : 0;
            return w != 0;
        });
        return w;
    };

    // The band above the fader and the meter, where the cable runs, once the window shows a
    // drawn picture that holds still.
    const auto cableBand = [&](xcb_window_t w) {
        std::vector<uint32_t> band;
        client.waitUntil([&] {
            std::vector<uint32_t> now = client.picture(w, kWidth, 38);
            const bool drawn = std::any_of(now.begin(), now.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; });
            const bool still = drawn && now == band;
            band = std::move(now);
            return still;
        });
        return band;
    };

    constexpr int kWindows = 3;
    std::vector<WindowEditor> editors(kWindows);
    for (int i = 0; i < kWindows; ++i) {
        std::string error;
        WindowEditor& e = editors[static_cast<size_t>(i)];
        e.plugin = kx::host::PluginInstance::create(threadsBundle(), error); // no run loop from the host
        ASSERT_TRUE(e.plugin) << error;
        e.host = client.hostWindow(static_cast<int16_t>(i * (kWidth + 10)), 0, kWidth, kHeight);
        e.view = e.plugin->controller()->createView(Vst::ViewType::kEditor);
        ASSERT_NE(e.view, nullptr);
        ASSERT_EQ(e.view->attached(parentOf(e), kPlatformTypeX11EmbedWindowID), kResultOk);
    }

    std::vector<std::vector<uint32_t>> withoutCable;
    for (const WindowEditor& e : editors)
        withoutCable.push_back(cableBand(windowOf(e)));

    // Another host thread draws another instance's structure view all along, as this one does.
    const std::string stem = (fs::temp_directory_path() / ("kx-x11-threads-" + std::to_string(::getpid()))).string();
    std::atomic<bool> stop{false};
    std::atomic<int> otherDrawn{0};
    std::thread otherHost([&] {
        StructureEditor structure(stem + "-a.png");
        for (int round = 0; !stop; ++round)
            otherDrawn += structure.draw(round) ? 1 : 0;
    });
    StructureEditor structure(stem + "-b.png");

    // Rounds: into every window a cable (click on the output, click on the input) and a fader
    // drag; then one editor is closed and opened again while the others go on.
    constexpr int kRounds = 12;
    int drawn = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const WindowEditor& e : editors) {
            const xcb_window_t w = windowOf(e);
            ASSERT_NE(w, 0u) << "round " << round;
            client.sendClick(w, 10, 10);
            client.sendMove(w, 110, 10);
            client.sendClick(w, 110, 10);
            client.sendDrag(w, 45, 120, 45, static_cast<int16_t>(50 + round * 5));
        }
        drawn += structure.draw(round) ? 1 : 0;
        WindowEditor& reopened = editors[static_cast<size_t>(round % kWindows)];
        ASSERT_EQ(reopened.view->removed(), kResultOk);
        reopened.view->release();
        reopened.view = reopened.plugin->controller()->createView(Vst::ViewType::kEditor);
        ASSERT_NE(reopened.view, nullptr);
        ASSERT_EQ(reopened.view->attached(parentOf(reopened), kPlatformTypeX11EmbedWindowID), kResultOk);
    }
    for (int i = 0; i < 2000 && otherDrawn.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    otherHost.join();
    EXPECT_GE(otherDrawn.load(), 3) << "the structure view drawn by the other thread";
    EXPECT_EQ(drawn, kRounds) << "the structure view drawn by this thread";

    // Every editor answered on its own thread: the cable is drawn (the list keeps one: a second
    // cable between the same points is a duplicate), and a fader drag still reaches the host.
    for (int i = 0; i < kWindows; ++i) {
        SCOPED_TRACE(testing::Message() << "editor " << i);
        WindowEditor& e = editors[static_cast<size_t>(i)];
        const xcb_window_t w = windowOf(e);
        ASSERT_NE(w, 0u);
        e.plugin->componentHandler().take();
        client.sendDrag(w, 45, 120, 45, 60);
        bool ended = false;
        client.waitUntil([&] {
            for (const auto& call : e.plugin->componentHandler().take())
                ended = ended || call.kind == kx::host::ComponentHandler::Call::endEdit;
            return ended;
        });
        EXPECT_TRUE(ended) << "the drag reached the host";
        ASSERT_FALSE(withoutCable[static_cast<size_t>(i)].empty());
        EXPECT_NE(cableBand(w), withoutCable[static_cast<size_t>(i)]) << "the cable is drawn";
    }
    for (WindowEditor& e : editors) {
        EXPECT_EQ(e.view->removed(), kResultOk);
        e.view->release();
        EXPECT_TRUE(client.waitForNoChildren(e.host));
        client.destroy(e.host);
    }
}
