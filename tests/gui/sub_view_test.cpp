// A container's nested panel ("ContainerX"): shown by its pins, sized to its visible children
// with their top-left on the host's origin, and passing drawing, presses, hit tests and cable
// drags between its content and the panel.
#include <gtest/gtest.h>

#include <string>

#include "foundation/PatchCables.h"
#include "gui/ConnectorView.h"
#include "gui/SubView.h"
#include "sdk/mp_registration.h"
#include "support/EditorRig.h"

using namespace kx::foundation;

using namespace kxtest;

namespace {

// A container at (50, 50) whose one probe lies at (300.5, 200)-(340.5, 240) in its content,
// over a probe at (0, 0)-(200, 200) on the panel.
std::string containerLayout(const std::string& containerPins, const std::string& childSize = R"("pr": 340.5, "pb": 240)")
{
    return R"({"gui": {"width": 300, "height": 300, "modules": [
      {"type": "Container", "handle": 10, "pl": 50, "pt": 50, "pr": 150, "pb": 150, "Pins": [)" +
           containerPins + R"(], "modules": [
        {"type": "kxtest.probe", "handle": 11, "pl": 300.5, "pt": 200, )" +
           childSize + R"(, "Pins": [{"Id": 3, "default": "255"}]}]},
      {"type": "kxtest.probe", "handle": 1, "pl": 0, "pt": 0, "pr": 200, "pb": 200, "Pins": [{"Id": 3, "default": "16711680"}]}
    ]}})";
}

constexpr const char* kVisible = R"({"Id": 2, "default": "1"})";

kx::gui::SubView* subViewOf(EditorRig& rig, int32_t handle)
{
    auto* host = dynamic_cast<kx::gui::ModuleViewPanel*>(rig.module(handle));
    return host != nullptr ? dynamic_cast<kx::gui::SubView*>(host->subView()) : nullptr;
}

} // namespace

TEST(SubView, ContentCornerLandsOnWholePixelsAtTheHostsOrigin)
{
    EditorRig rig(containerLayout(kVisible));
    kx::gui::SubView* sub = subViewOf(rig, 10);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->offset().x, -300.0f);
    EXPECT_EQ(sub->offset().y, -200.0f);
    // The host takes the size of its content.
    const auto host = rig.module(10)->getLayoutRect();
    EXPECT_EQ(host.left, 50.0f);
    EXPECT_EQ(host.right - host.left, 40.0f);
    EXPECT_EQ(host.bottom - host.top, 40.0f);

    ASSERT_TRUE(rig.view->render());
    EXPECT_EQ(rig.view->pixel(52, 52), (kx::platform::cairo::Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(rig.view->pixel(95, 95), (kx::platform::cairo::Rgba8{255, 0, 0, 255})) << "beside the host: the panel";

    // A press on the child reaches it in its own coordinates.
    rig.editor().mouseDown({60, 70}, 0);
    EXPECT_EQ(rig.probe(11).count("down 2415 9.5,20"), 1);
    EXPECT_EQ(rig.probe(1).count("down"), 0);
}

TEST(SubView, ShownByVisibleOrControlsOnParent)
{
    struct Case {
        const char* pins;
        bool shown;
    } cases[] = {
        {"", false},
        {R"({"Id": 2, "default": "1"})", true},
        {R"({"Id": 0, "default": "1"})", true},
        {R"({"Id": 0, "default": "1"}, {"Id": 2, "default": "0"})", true},
        {R"({"Id": 1, "default": "1"})", false}, // "Controls on Module" is for other view types
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pins);
        EditorRig rig(containerLayout(c.pins));
        kx::gui::SubView* sub = subViewOf(rig, 10);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->isShown(), c.shown);
        ASSERT_TRUE(rig.view->render());
        const auto blue = kx::platform::cairo::Rgba8{0, 0, 255, 255};
        EXPECT_EQ(rig.view->pixel(52, 52) == blue, c.shown);
        // Hidden content takes no presses: they fall through to the panel below.
        rig.editor().mouseDown({60, 70}, 0);
        EXPECT_EQ(rig.probe(11).count("down"), c.shown ? 1 : 0);
        EXPECT_EQ(rig.probe(1).count("down"), c.shown ? 0 : 1);
    }
}

TEST(SubView, EmptyAreasAreNotHitAndEmptyOrUnsizedContentHasItsOwnSize)
{
    // The child covers only part of the host: a press beside it reaches the panel below.
    EditorRig rig(containerLayout(kVisible, R"("pr": 310.5, "pb": 210)"));
    kx::gui::SubView* sub = subViewOf(rig, 10);
    ASSERT_NE(sub, nullptr);
    KxmpDrawing_API::MP1_SIZE size{};
    sub->measure({1000, 1000}, &size);
    EXPECT_EQ(size.width, 10.0f);
    kx::gui::PointBase beside{30, 30};
    EXPECT_FALSE(sub->hitTest(0, &beside));

    // A child of zero size is measured at 100 x 100.
    EditorRig unsized(containerLayout(kVisible, R"("pr": 300.5, "pb": 200)"));
    ASSERT_NE(subViewOf(unsized, 10), nullptr);
    subViewOf(unsized, 10)->measure({1000, 1000}, &size);
    EXPECT_EQ(size.width, 100.0f);
    EXPECT_EQ(size.height, 100.0f);

    // No visible children at all: 10 x 10.
    EditorRig empty(R"({"gui": {"width": 300, "height": 300, "modules": [
      {"type": "Container", "handle": 10, "pl": 50, "pt": 50, "pr": 150, "pb": 150, "modules": [
        {"type": "kxtest.invisible", "handle": 12}]}]}})");
    ASSERT_NE(subViewOf(empty, 10), nullptr);
    subViewOf(empty, 10)->measure({1000, 1000}, &size);
    EXPECT_EQ(size.width, 10.0f);
    EXPECT_EQ(size.height, 10.0f);
}

TEST(SubView, ACableFromAPatchPointInsideAContainerIsDrawnInThePanel)
{
    EditorRig rig;
    constexpr const char* kSocket = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="kxtest.socket" name="Socket" category="Test">
    <Audio>
      <Pin id="0" name="In" datatype="float" rate="audio"/>
      <Pin id="1" name="Out" datatype="float" rate="audio" direction="out"/>
    </Audio>
    <GUI graphicsApi="KxmpGui"/>
    <PatchPoints><PatchPoint pinId="0" center="10,10" radius="5"/><PatchPoint pinId="1" center="30,10" radius="5"/></PatchPoints>
  </Plugin>
</PluginList>)";
    rig.registry.RegisterPluginWithXml(kxmp::kSideGui2, kSocket, &kxmp::makeSdkObject<GuiProbe>);
    rig.controller.addParameter(-1, -50, 50, 0.0f);
    rig.controller.setRaw(50, 0, 0, "");
    // Socket 21 in the container (content 100..140 shown at 50..90), socket 2 on the panel.
    rig.open(R"({"gui": {"width": 300, "height": 300, "modules": [
      {"type": "Container", "handle": 10, "pl": 50, "pt": 50, "pr": 150, "pb": 150, "Pins": [{"Id": 2, "default": "1"}],
       "modules": [{"type": "kxtest.socket", "handle": 21, "pl": 100, "pt": 100, "pr": 140, "pb": 120}]},
      {"type": "kxtest.socket", "handle": 2, "pl": 200, "pt": 200, "pr": 240, "pb": 220}
    ]}})");
    // From the container's output (content 130,110 = panel 80,60) to the panel's input (210,210).
    rig.editor().mouseDown({80, 60}, 0);
    auto* cable = dynamic_cast<kx::gui::PatchCableView*>(rig.root().capturedChild());
    ASSERT_NE(cable, nullptr) << "the cable lives in the panel, not in the container";
    EXPECT_EQ(cable->fromPoint().x, 80.0f);
    EXPECT_EQ(cable->fromPoint().y, 60.0f);
    rig.editor().mouseDragged({212, 212}, 0);
    rig.editor().mouseUp({212, 212}, 0);
    const kx::foundation::PatchCables list(RawView(rig.controller.raw(50, 0)));
    ASSERT_EQ(list.cables.size(), 1u);
    EXPECT_EQ(list.cables[0].fm, 21);
    EXPECT_EQ(list.cables[0].fp, 1);
    EXPECT_EQ(list.cables[0].tm, 2);
    EXPECT_EQ(list.cables[0].tp, 0);
    // The rebuilt view finds the container's end through the container.
    kx::gui::PatchCableView* rebuilt = nullptr;
    for (const auto& child : rig.root().children())
        if (auto* c = dynamic_cast<kx::gui::PatchCableView*>(child.get()))
            rebuilt = c;
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->fromPoint().x, 80.0f);
    EXPECT_EQ(rebuilt->toPoint().x, 210.0f);

    // Dragging onto a socket inside the container also maps through it: to its input at 60,60.
    rig.editor().mouseMoved({210, 210}, 0);
    rig.editor().mouseDown({210, 210}, 0);
    rig.editor().mouseDragged({62, 62}, 0);
    rig.editor().mouseUp({62, 62}, 0);
    const kx::foundation::PatchCables after(RawView(rig.controller.raw(50, 0)));
    ASSERT_EQ(after.cables.size(), 1u);
    EXPECT_EQ(after.cables[0].tm, 21);
    EXPECT_EQ(after.cables[0].tp, 0);
}
