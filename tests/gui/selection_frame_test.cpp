// A panel module view as its plug-in lays it out and draws it, and the selection frame that
// edit mode puts around a selected module to move and resize it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/ResizeAdorner.h"
#include "support/EditingRig.h"
#include "support/EditorRig.h"

using namespace kxtest;
using kx::gui::PointBase;
using kx::gui::RectBase;
using kx::gui::SizeBase;

namespace {

// Looks through the view's direct children and returns the first frame, or null when there is
// none, so callers assert on the result before using it. The view keeps ownership.
kx::gui::ResizeAdorner* frameOf(kx::gui::ViewBase& view)
{
    for (const auto& child : view.children())
        if (auto* frame = dynamic_cast<kx::gui::ResizeAdorner*>(child.get()))
            return frame;
    return nullptr;
}

// The argument goes between the brackets of "Pins", so an empty string gives an empty list and the
// module keeps its stored 100 x 80 rectangle.
std::string selectedProbe(const std::string& pins)
{
    return R"({"gui": {"modules": [{"type": "kxtest.probe", "handle": 1, "pl": 100, "pt": 100, "pr": 200, "pb": 180,
               "selected": true, "Pins": [)" + pins + "]}]}}";
}

} // namespace

TEST(SelectionFrame, AModuleWithoutGraphicsMeasuresToWhatItIsGivenAndDrawsNothing)
{
    EditorRig rig(R"({"gui": {"width": 100, "height": 100, "modules": [
      {"type": "kxtest.invisible", "handle": 1, "pl": 10, "pt": 10, "pr": 60, "pb": 60}]}})");
    ASSERT_NE(rig.module(1), nullptr);
    SizeBase desired{0, 0};
    // The size offered differs from the 50 x 50 layout rectangle, so the result shows that the
    // offer is handed back, not the stored size.
    EXPECT_EQ(rig.module(1)->measure({123.5f, 45}, &desired), 0);
    EXPECT_EQ(desired.width, 123.5f);
    EXPECT_EQ(desired.height, 45.0f);
    ASSERT_TRUE(rig.view->render());
    // (30, 30) lies inside the module's 10 to 60 square, so plain background there means the
    // module painted nothing over it.
    EXPECT_EQ(rig.view->pixel(30, 30), (kx::platform::cairo::Rgba8{211, 211, 211, 255}));
}

TEST(SelectionFrame, AnArrangedModuleArrangesItsPlugInFromItsOwnCorner)
{
    EditorRig rig(R"({"gui": {"modules": [{"type": "kxtest.probe", "handle": 1, "pl": 0, "pt": 0, "pr": 40, "pb": 40}]}})");
    // The log is compared as a whole below, so entries from opening the editor have to go first.
    rig.probe(1).log.clear();
    rig.module(1)->arrange({10, 20, 110, 70});
    // The plug-in's rectangle starts at 0, 0 and keeps the size of the one given: 110 - 10 = 100
    // by 70 - 20 = 50.
    EXPECT_EQ(rig.probe(1).log, std::vector<std::string>({"arrange 0,0,100,50"}));
    const RectBase plugin = rig.module(1)->pluginRect();
    EXPECT_EQ(std::vector<float>({plugin.left, plugin.top, plugin.right, plugin.bottom}), std::vector<float>({0, 0, 100, 50}));
    const RectBase r = rig.module(1)->getLayoutRect();
    EXPECT_EQ(std::vector<float>({r.left, r.top, r.right, r.bottom}), std::vector<float>({10, 20, 110, 70}));
}

TEST(SelectionFrame, AFrameAroundAFixedSizeModuleHasNoHandlesAndOnlyMovesIt)
{
    // Width and height pins fix the probe's size (50 x 40 at 100, 100).
    EditingRig rig(kx::gui::ViewBase::kPanelView, selectedProbe(R"({"Id": 6, "default": "50"}, {"default": "40"})"));
    kx::gui::ResizeAdorner* frame = frameOf(rig.view());
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->resizableAcross());
    EXPECT_FALSE(frame->resizableDown());
    EXPECT_TRUE(frame->getNodes().empty());
    rig.presenter().log.clear();
    rig.press(125, 96); // the grip along the top
    EXPECT_EQ(rig.view().capturedChild(), static_cast<kx::gui::IViewChild*>(frame));
    rig.move(140, 103);
    rig.release(140, 103);
    // The step is the pointer's way since the press: 140 - 125 = 15 and 103 - 96 = 7. The release
    // at the same point adds no second entry.
    EXPECT_EQ(rig.logged("drag"), std::vector<std::string>({"drag 15 7"}));
    EXPECT_TRUE(rig.logged("resize").empty());
    EXPECT_EQ(rig.view().capturedChild(), nullptr);
    EXPECT_EQ(rig.module(1)->getLayoutRect().left, 115.0f) << "the document presenter moves the selection";
}

TEST(SelectionFrame, AFrameAroundAResizableModuleTakesThePointerOnItsBorderGripAndHandles)
{
    EditingRig rig(kx::gui::ViewBase::kPanelView, selectedProbe(""));
    kx::gui::ResizeAdorner* frame = frameOf(rig.view());
    ASSERT_NE(frame, nullptr);
    // Four corners and four edge middles. The right edge's handle is at x 201, halfway between 95
    // and 181, which is y 138.
    EXPECT_EQ(frame->getNodes().size(), 8u);
    // The outline is the module grown by 1 and by the 4-point grip: 99, 95 to 201, 181.
    struct Case {
        const char* name;
        PointBase point;
        bool hit;
    } cases[] = {
        {"inside the module", {150, 150}, false}, {"on the border, just inside", {100, 150}, true},
        {"just outside", {97, 150}, true},        {"further out", {90, 150}, false},
        {"on the grip", {150, 96}, true},         {"on a handle", {201, 138}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame->hitTest(0, c.point), c.hit) << c.name;

    rig.presenter().log.clear();
    rig.press(201, 138); // the right edge's handle
    rig.move(221, 140);
    rig.release(221, 140);
    // Column 2, row 1 is the right edge's middle. The pointer went 20 across and 2 down; the 2 is
    // reported as 0 because this handle changes the width alone.
    EXPECT_EQ(rig.logged("resize"), std::vector<std::string>({"resize 1 2 1 20 0"}));
    EXPECT_TRUE(rig.logged("drag").empty());
}
