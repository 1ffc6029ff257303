// Module views as hosts of GUI modules, and the presenter's document operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/PatchCables.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/Vocabulary.h"
#include "support/EditorRig.h"

using namespace kx::foundation;

using namespace kxtest;

namespace {

// The modules differ in the one property a test needs: 1 has graphics and a size of 100 by 50, 2
// has no rectangle, 3 ignores the mouse and states a pin count, 4 uses its own view technology and
// 5 is a rack module. Changing a rectangle here shifts the coordinates the tests click on and
// compare.
constexpr const char* kOne = R"({"gui": {"width": 300, "height": 200, "modules": [
  {"type": "kxtest.probe", "handle": 1, "pl": 10, "pt": 20, "pr": 110, "pb": 70},
  {"type": "kxtest.invisible", "handle": 2},
  {"type": "kxtest.probe", "handle": 3, "pl": 200, "pt": 0, "pr": 250, "pb": 50, "ignoremouse": false, "PinCount": 6},
  {"type": "Container", "handle": 4, "isTarnwellView": true, "modules": [{"type": "kxtest.probe", "handle": 40}]},
  {"type": "Container", "handle": 5, "isRackModule": 1, "pl": 150, "pt": 100, "pr": 200, "pb": 150}
]}})";

// The cast selects one base among the host interfaces that a module view implements, so the calls
// below go through the older one as a plug-in's would.
kxmp::IMpUserInterfaceHost& legacyHost(kx::gui::ModuleView* view)
{
    return *static_cast<kxmp::IMpUserInterfaceHost*>(view);
}

} // namespace

TEST(ModuleView, LaysOutAndPlacesItsPluginInItsOwnCoordinates)
{
    EditorRig rig(kOne);
    // The plug-in is arranged from 0,0 whatever its place on the panel. The size is 110 - 10 by 70
    // - 20.
    EXPECT_EQ(rig.probe(1).count("arrange 0,0,100,50"), 1);
    // A module without graphics measures to exactly what it is offered.
    kx::gui::ModuleView* invisible = rig.module(2);
    KxmpDrawing_API::MP1_SIZE desired{};
    invisible->measure({33.0f, 44.0f}, &desired);
    EXPECT_EQ(desired.width, 33.0f);
    EXPECT_EQ(desired.height, 44.0f);

    // invalidateRect(null) is the view's bounds in the parent; a rectangle moves with it.
    rig.view->render();
    auto* host = static_cast<kxmp_gui::IMpGraphicsHost*>(rig.module(1));
    host->invalidateRect(nullptr);
    EXPECT_EQ(rig.view->invalidatedRect().left, 10.0f);
    EXPECT_EQ(rig.view->invalidatedRect().bottom, 70.0f);
    // Drawing between the two requests keeps the first rectangle out of the second result. Joined
    // with it, the left edge would still read 10 instead of 11.
    rig.view->render();
    const KxmpDrawing_API::MP1_RECT inner{1, 2, 3, 4};
    host->invalidateRect(&inner);
    // The module's origin is added to the inner rectangle: 10 + 1 and 20 + 2.
    EXPECT_EQ(rig.view->invalidatedRect().left, 11.0f);
    EXPECT_EQ(rig.view->invalidatedRect().top, 22.0f);

    // Neither 0 nor 1 is the starting value, so both answers below are seen to be written by the
    // host.
    int32_t captured = 5;
    host->setCapture();
    host->getCapture(captured);
    EXPECT_EQ(captured, 1);
    // The module's capture is recorded by its parent, which is where the mouse events that follow
    // are routed from.
    EXPECT_EQ(rig.root().capturedChild(), static_cast<kx::gui::IViewChild*>(rig.module(1)));
    host->releaseCapture();
    host->getCapture(captured);
    EXPECT_EQ(captured, 0);
}

TEST(ModuleView, HostAnswersOfTheOlderInterface)
{
    EditorRig rig(kOne);
    auto& host = legacyHost(rig.module(1));
    wchar_t id[8];
    // The filler shows which characters the host wrote.
    std::wmemset(id, L'#', 8);
    EXPECT_EQ(host.getHostId(4, id), 0);
    // A capacity of 4 leaves room for three characters and the terminator. Reading the buffer as a
    // string also proves that the terminator is there.
    EXPECT_EQ(std::wstring(id), std::wstring(kx::gui::ModuleView::kHostId).substr(0, 3));
    std::wmemset(id, L'#', 8);
    EXPECT_EQ(host.getHostId(0, id), -1);
    EXPECT_EQ(host.getHostId(-3, id), -1);
    EXPECT_EQ(id[0], L'#') << "a capacity of 0 or less writes nothing";
    int32_t version = 0;
    host.getHostVersion(version);
    EXPECT_EQ(version, 1000);

    // Module 1 states no PinCount, so the call fails and must leave the 99 alone. Module 3 states
    // 6 and succeeds.
    int32_t count = 99;
    EXPECT_EQ(host.getPinCount(count), -1);
    EXPECT_EQ(count, 99);
    EXPECT_EQ(legacyHost(rig.module(3)).getPinCount(count), 0);
    EXPECT_EQ(count, 6);

    int32_t handle = 0;
    host.getHandle(handle);
    EXPECT_EQ(handle, 1);
}

TEST(ModuleView, OpensOnlyRegularFilesItsNameResolvesTo)
{
    EditorRig rig(kOne);
    auto& host = legacyHost(rig.module(1));
    // The pointer starts out as something other than null, so the test can tell a host that sets
    // it from one that leaves it alone.
    kxmp::IProtectedFile* file = reinterpret_cast<kxmp::IProtectedFile*>(1);
    // The resources' folder name is bytes: one that is not UTF-8 works the same.
    const std::string latin1 = std::string(KX_TEST_BINARY_DIR) + "/gui_lat\xFCn/";
    std::filesystem::create_directories(latin1);
    for (const std::string& at : {std::string(KX_TEST_BINARY_DIR) + "/", latin1}) {
        SCOPED_TRACE(at);
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the host opens the file.
        std::ofstream(at + "gui_module_file.txt") << "hello";
        rig.controller.resourceFolder = PathToWide(at);
        file = reinterpret_cast<kxmp::IProtectedFile*>(1);
        ASSERT_EQ(host.openProtectedFile(L"gui_module_file.txt", &file), 0);
        ASSERT_NE(file, nullptr);
        // Five bytes are read into eight zeroed ones, which leaves the text terminated for the
        // comparison.
        char buffer[8] = {};
        EXPECT_EQ(file->read(buffer, 5), 0);
        EXPECT_STREQ(buffer, "hello");
        file->close(); // ends the object (LeakSanitizer would see it otherwise)
    }
    std::filesystem::remove_all(latin1);
    const std::string folder = std::string(KX_TEST_BINARY_DIR) + "/";
    const std::string path = folder + "gui_module_file.txt";
    rig.controller.resourceFolder = std::wstring(folder.begin(), folder.end());

    EXPECT_EQ(host.openProtectedFile(L"missing.txt", &file), -1);
    // A failed open must clear the pointer, which still holds the address of the object closed
    // above.
    EXPECT_EQ(file, nullptr);
    // The device exists and could be opened, so its kind is what leads to the refusal.
    EXPECT_EQ(host.openProtectedFile(L"/dev/null", &file), -1) << "not a regular file";
    // Resource names stay inside the resources.
    const std::string outside = std::string(KX_TEST_BINARY_DIR) + "/../gui_outside.txt";
    std::ofstream(outside) << "secret";
    rig.controller.resourceFolder = std::wstring(folder.begin(), folder.end()) + L"sub/";
    EXPECT_EQ(host.openProtectedFile(L"../gui_module_file.txt", &file), -1);
    EXPECT_EQ(host.openProtectedFile(L"a/../../gui_outside.txt", &file), -1);
    std::remove(outside.c_str());
    std::remove(path.c_str());
}

TEST(ModuleView, IgnoredMouseTarnwellContainersAndRackModules)
{
    EditorRig rig(kOne);
    // "ignoremouse": false still counts: the press goes nowhere.
    rig.editor().mouseDown({210, 10}, 0);
    EXPECT_EQ(rig.probe(3).count("down"), 0);
    // A container with its own view technology has no plug-in and no nested views.
    EXPECT_FALSE(rig.module(4)->hasPlugin());
    // The probe with handle 40 is listed inside container 4, and no view may be made for it.
    EXPECT_EQ(rig.module(40), nullptr);
    // A rack module is selected by the presenter's click; a click elsewhere clears it.
    kx::gui::ModuleView* rack = rig.module(5);
    EXPECT_TRUE(rack->isRackModule());
    rig.presenter().ObjectClicked(5, 0);
    EXPECT_TRUE(rack->getSelected());
    // A second click on a selected rack module keeps it selected; it is not a toggle.
    rig.presenter().ObjectClicked(5, 0);
    EXPECT_TRUE(rack->getSelected());
    rig.presenter().ObjectClicked(-1, 0);
    EXPECT_FALSE(rack->getSelected());
}

TEST(Presenter, PatchCablesAreStoredOutputToInputOnceEach)
{
    // The cable list lives in host control 49 ("PatchCables", parameter id ~49 under -1).
    EditorRig rig;
    rig.controller.addParameter(-1, ~49, 900, 0.0f);
    rig.controller.setRaw(900, FT_VALUE, 0, std::string());
    // "kxtest.dsp": DSP pin 0 is an input, pin 1 an output.
    rig.open(R"({"gui": {"width": 10, "height": 10, "modules": [
      {"type": "kxtest.dsp", "handle": 5}, {"type": "kxtest.dsp", "handle": 7}, {"type": "kxtest.probe", "handle": 8}]}})");
    auto& presenter = rig.presenter();
    // The list is parsed afresh from the controller's stored value at each call, so the checks see
    // what was saved and not what the presenter remembers.
    const auto cables = [&] { return kx::foundation::PatchCables(RawView(rig.controller.raw(900, FT_VALUE))).cables; };

    EXPECT_FALSE(presenter.CanConnect(kx::gui::CableType::PatchCable, 5, 0, 7, 0)) << "two inputs";
    EXPECT_FALSE(presenter.AddPatchCable(5, 1, 7, 1, 1, false)) << "two outputs";
    EXPECT_FALSE(presenter.AddPatchCable(5, 0, 8, 1, 1, false)) << "a module without DSP pins";
    // The refused requests must not write the list back, not even unchanged.
    EXPECT_TRUE(rig.controller.edits.empty());

    EXPECT_TRUE(presenter.CanConnect(kx::gui::CableType::PatchCable, 5, 0, 7, 1));
    // The ends are given input first. The presenter exchanges them, so the stored cable runs from
    // pin 1 of module 7 to pin 0 of module 5 in colour 2.
    EXPECT_TRUE(presenter.AddPatchCable(5, 0, 7, 1, 2, false));
    EXPECT_EQ(cables(), (std::vector<kx::foundation::PatchCable>{{7, 5, 1, 0, 2}})) << "from the output to the input";
    // Colour plays no part in deciding whether two cables are the same.
    EXPECT_FALSE(presenter.AddPatchCable(7, 1, 5, 0, 3, false)) << "the same cable in another colour";
    // With true as the last argument the new cable goes to the front of the list, ahead of the one
    // already there.
    EXPECT_TRUE(presenter.AddPatchCable(5, 1, 7, 0, 4, true));
    EXPECT_EQ(cables(), (std::vector<kx::foundation::PatchCable>{{5, 7, 1, 0, 4}, {7, 5, 1, 0, 2}}));

    presenter.RemovePatchCable(5, 0, 7, 1); // ends exchanged: nothing
    EXPECT_EQ(cables().size(), 2u);
    presenter.RemovePatchCable(7, 1, 5, 0);
    EXPECT_EQ(cables(), (std::vector<kx::foundation::PatchCable>{{5, 7, 1, 0, 4}}));
    // Two cables added and one removed make three edits. The refused duplicate and the removal
    // that matched nothing made none.
    EXPECT_EQ(rig.controller.edits.size(), 3u);
}
