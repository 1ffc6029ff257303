// User patch cables on the panel, driven as a user does through the headless editor: drawing a
// new cable, snapping, re-routing and dropping ends, the list as the controller keeps it, the
// rebuild from a list that changes under a drag, colours and the cable's own context menu.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PatchCables.h"
#include "gui/ConnectorView.h"
#include "platform/drawing/ImageCanvas.h"
#include "sdk/mp_registration.h"
#include "support/EditorRig.h"

using namespace kx::foundation;

using namespace kxtest;
using kx::foundation::PatchCable;
using kx::gui::PatchCableView;

namespace {

constexpr int32_t kCables = 50; // the controller's handle of host control "PatchCables"

// Sockets: a probe with an audio input and output and one patch point at (10, 10) on one of them.
constexpr const char* kSocketOutXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="kxtest.socketOut" name="Out" category="Test">
    <Audio>
      <Pin id="0" name="In" datatype="float" rate="audio"/>
      <Pin id="1" name="Out" datatype="float" rate="audio" direction="out"/>
    </Audio>
    <GUI graphicsApi="KxmpGui"/>
    <PatchPoints><PatchPoint pinId="1" center="10,10" radius="5"/></PatchPoints>
  </Plugin>
</PluginList>)";
constexpr const char* kSocketInXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="kxtest.socketIn" name="In" category="Test">
    <Audio>
      <Pin id="0" name="In" datatype="float" rate="audio"/>
      <Pin id="1" name="Out" datatype="float" rate="audio" direction="out"/>
    </Audio>
    <GUI graphicsApi="KxmpGui"/>
    <PatchPoints><PatchPoint pinId="0" center="10,10" radius="5"/></PatchPoints>
  </Plugin>
</PluginList>)";

// Outputs 1 at (10, 10) and 4 at (10, 110); inputs 2 at (110, 10) and 3 at (110, 110).
constexpr const char* kPanel = R"({"gui": {"width": 300, "height": 200, "modules": [
  {"type": "kxtest.socketOut", "handle": 1, "pl": 0, "pt": 0, "pr": 20, "pb": 20},
  {"type": "kxtest.socketIn", "handle": 2, "pl": 100, "pt": 0, "pr": 120, "pb": 20},
  {"type": "kxtest.socketIn", "handle": 3, "pl": 100, "pt": 100, "pr": 120, "pb": 120},
  {"type": "kxtest.socketOut", "handle": 4, "pl": 0, "pt": 100, "pr": 20, "pb": 120}
]}})";

// The fields are the source module, the target module, the source pin, the target pin and the
// colour. This one runs from output pin 1 of module 1 to input pin 0 of module 2 in colour 3.
const PatchCable k1to2{1, 2, 1, 0, 3};
const PatchCable k4to3{4, 3, 1, 0, 2};
const PatchCable k1to3{1, 3, 1, 0, 1};

// Gives the list in the stored form, for use as the controller's starting value or as a change
// coming from the host.
std::string listText(const std::vector<PatchCable>& cables)
{
    kx::foundation::PatchCables list;
    list.cables = cables;
    return RawView(list.Serialise()).toString();
}

// An editor with the four sockets of kPanel and a given cable list. The tests work through its
// gestures and then compare two things that must agree: the list kept by the controller and the
// cable views on the panel.
class CableRig : public EditorRig {
public:
    explicit CableRig(const std::vector<PatchCable>& cables = {})
    {
        // The plug-in types and the cable list have to be in place before the panel is opened,
        // because opening it creates the modules and the first cable views from them. Both types
        // are the same probe class and differ in the pin that their patch point names.
        registry.RegisterPluginWithXml(kxmp::kSideGui2, kSocketOutXml, &kxmp::makeSdkObject<GuiProbe>);
        registry.RegisterPluginWithXml(kxmp::kSideGui2, kSocketInXml, &kxmp::makeSdkObject<GuiProbe>);
        // The parameter id -50 is ~49, the way host control 49 is written under module -1.
        controller.addParameter(-1, -50, kCables, 0.0f);
        controller.setRaw(kCables, 0, 0, listText(cables));
        open(kPanel);
    }

    std::vector<PatchCable> list() const { return kx::foundation::PatchCables(RawView(controller.raw(kCables, 0))).cables; }

    // Cable views sit among the root's children beside the modules, so they are picked out by
    // type. The pointers belong to the root and must be fetched again after the list changes,
    // because that rebuilds the views.
    std::vector<PatchCableView*> cableViews()
    {
        std::vector<PatchCableView*> views;
        for (const auto& child : root().children())
            if (auto* cable = dynamic_cast<PatchCableView*>(child.get()))
                views.push_back(cable);
        return views;
    }
    // Gives null both when nothing is captured and when the captured child is not a cable.
    PatchCableView* dragged() { return dynamic_cast<PatchCableView*>(root().capturedChild()); }
    // The frame's capture is separate from the root's captured child. The tests check both, since
    // ending a drag has to release both.
    bool captured() { return editor().frame().hasCapture(); }

    // Press and release at one point. On a patch point this leaves a new cable hanging from the
    // pointer, and a second click drops it.
    void click(float x, float y, int32_t modifiers = 0)
    {
        editor().mouseDown({x, y}, modifiers);
        editor().mouseUp({x, y}, modifiers);
    }
    // The other way to move an end: it is held with the button down and dropped by the release.
    void drag(float x0, float y0, float x1, float y1)
    {
        editor().mouseMoved({x0, y0}, 0);
        editor().mouseDown({x0, y0}, 0);
        editor().mouseDragged({x1, y1}, 0);
        editor().mouseUp({x1, y1}, 0);
    }
};

} // namespace

TEST(PatchCables, ClickOnAPatchPointThenClickOnAnotherConnectsThemWithTheCablesColour)
{
    // The colour sequence is shared by all cables in the program, so without this the colour would
    // depend on the tests that ran before.
    PatchCableView::resetColourSequence();
    CableRig rig;
    rig.click(10, 10);
    PatchCableView* cable = rig.dragged();
    ASSERT_NE(cable, nullptr) << "the new cable follows the pointer after the release";
    EXPECT_EQ(cable->colour(), 1);
    EXPECT_TRUE(rig.captured());

    // Over an input's module the end jumps to its patch point; beside the module it follows.
    rig.editor().mouseMoved({118, 18}, 0);
    EXPECT_EQ(cable->toPoint().x, 110.0f);
    EXPECT_EQ(cable->toPoint().y, 10.0f);
    rig.editor().mouseMoved({130, 20}, 0);
    EXPECT_EQ(cable->toPoint().x, 130.0f);
    // Another output never attracts an output's cable.
    rig.editor().mouseMoved({12, 108}, 0);
    EXPECT_EQ(cable->toPoint().x, 12.0f);

    // The drop is about 7 points from the patch point and still connects, by the same rule as the
    // snapping above.
    rig.click(104, 14);
    EXPECT_EQ(rig.list(), (std::vector<PatchCable>{{1, 2, 1, 0, 1}}));
    EXPECT_EQ(rig.dragged(), nullptr);
    EXPECT_FALSE(rig.captured());
    // The views are fetched again here instead of using the earlier pointer, since storing the
    // list may have replaced the view.
    const auto views = rig.cableViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]->fromPoint().x, 10.0f);
    EXPECT_EQ(views[0]->toPoint().x, 110.0f);
    // -1 means that neither end is being dragged.
    EXPECT_EQ(views[0]->draggedEnd(), -1);
}

TEST(PatchCables, DroppingAnEndDecidesWhatTheListBecomes)
{
    // Pick is where an end is grabbed and drop is where it is released. In the re-routing case the
    // target end of 1 to 2 goes from (110, 10) to (112, 104), within module 3. The cable becomes 1
    // to 3, keeps colour 3 and is listed last. In the duplicate case the end of 1 to 3 lands on
    // module 2, where 1 to 2 already exists, so the dragged cable disappears and the stored one
    // stays.
    struct Case {
        const char* name;
        std::vector<PatchCable> before;
        float pickX, pickY, dropX, dropY;
        std::vector<PatchCable> after;
    } cases[] = {
        {"dropped on empty space: removed", {k1to2, k4to3}, 110, 10, 200, 180, {k4to3}},
        {"dropped near no socket that takes it (an output): removed", {k1to2}, 110, 10, 14, 106, {}},
        {"re-routed: same colour, at the end", {k1to2, k4to3}, 110, 10, 112, 104, {k4to3, {1, 3, 1, 0, 3}}},
        {"a duplicate of another cable: removed", {k1to2, k1to3}, 110, 110, 108, 12, {k1to2}},
        {"back on its own socket: moved to the front", {k1to2, k4to3}, 110, 110, 110, 110, {k4to3, k1to2}},
        {"from end re-routed to the other output", {k1to2}, 10, 10, 10, 110, {{4, 2, 1, 0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CableRig rig(c.before);
        ASSERT_EQ(rig.cableViews().size(), c.before.size());
        rig.drag(c.pickX, c.pickY, c.dropX, c.dropY);
        EXPECT_EQ(rig.list(), c.after);
        // Each listed cable has exactly one view, so a removed or re-routed cable may not leave
        // its old one behind.
        EXPECT_EQ(rig.cableViews().size(), c.after.size());
        EXPECT_EQ(rig.dragged(), nullptr);
        EXPECT_FALSE(rig.captured());
    }
}

TEST(PatchCables, ANewCableDroppedAwayFromSocketsOrStartedWithOptionLeavesNothing)
{
    CableRig rig;
    rig.click(10, 10);
    ASSERT_NE(rig.dragged(), nullptr);
    // The panel has no socket near this point, so the second click discards the cable.
    rig.click(200, 180);
    EXPECT_EQ(rig.dragged(), nullptr);
    EXPECT_TRUE(rig.cableViews().empty());
    EXPECT_FALSE(rig.captured());

    rig.click(10, 10, kx::platform::pointerflag::kOption);
    EXPECT_EQ(rig.dragged(), nullptr);
    // Neither the dropped cable nor the Option click may write the list, not even with the same
    // contents.
    EXPECT_TRUE(rig.controller.edits.empty());

    // Escape ends a drag where the end is.
    rig.click(10, 10);
    // This move snaps the end to the input of module 2, so the key completes a valid connection
    // there instead of cancelling it.
    rig.editor().mouseMoved({111, 12}, 0);
    EXPECT_EQ(rig.root().OnKeyPress(27), 0);
    // The colour is asked for after the cable has taken its own. The call then gives that same
    // colour, so this test needs no reset of the sequence.
    EXPECT_EQ(rig.list(), (std::vector<PatchCable>{{1, 2, 1, 0, PatchCableView::nextColourIndex()}}));
}

TEST(PatchCables, NewCablesTakeTheColoursInTurnAndStoredColoursAreKept)
{
    PatchCableView::resetColourSequence();
    CableRig rig;
    std::vector<int32_t> colours;
    for (int i = 0; i < 6; ++i) {
        rig.click(10, 10);
        ASSERT_NE(rig.dragged(), nullptr);
        colours.push_back(rig.dragged()->colour());
        // Dropping the cable stores nothing, but its colour stays used up and the next cable gets
        // the following one.
        rig.click(200, 180);
    }
    // There are five colours, 0 to 4. The sequence starts at 1 after a reset and goes from 4 back
    // to 0.
    EXPECT_EQ(colours, (std::vector<int32_t>{1, 2, 3, 4, 0, 1}));

    // A listed colour -2 takes the current colour without advancing; -1 takes the next.
    rig.controller.changeFromHost(kCables, 0, 0, listText({{1, 2, 1, 0, -2}, {4, 3, 1, 0, -1}}));
    const auto views = rig.cableViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->colour(), 1);
    EXPECT_EQ(views[1]->colour(), 2);
}

TEST(PatchCables, AStoredColourBeyondTheTableIsDrawnAsTheLastColour)
{
    // The list comes from presets and host state: any int32 may be stored.
    const auto pixelOnCable = [](int32_t colour) {
        // Each colour gets an editor of its own, so nothing drawn for an earlier colour can remain
        // in the picture.
        CableRig rig({{1, 2, 1, 0, colour}});
        EXPECT_TRUE(rig.view->render());
        return rig.view->pixel(60, 25); // the cable sags 15 points at its middle
    };
    const auto last = pixelOnCable(4);
    // This shows that the chosen pixel really lies on the cable. If it missed, all colours would
    // look alike there and the comparisons below would pass without proving anything.
    EXPECT_NE(last, pixelOnCable(0));
    EXPECT_EQ(pixelOnCable(7), last);
    // The largest int32 value must be limited before it is used as an index into the colours.
    EXPECT_EQ(pixelOnCable(2147483647), last);
}

TEST(PatchCables, AListChangedDuringADragDeletesTheDraggedCableCleanly)
{
    CableRig rig({k1to2});
    // Grabs the target end of the only cable and holds it over empty space with the button down.
    rig.editor().mouseMoved({110, 10}, 0);
    rig.editor().mouseDown({110, 10}, 0);
    rig.editor().mouseDragged({150, 60}, 0);
    ASSERT_NE(rig.dragged(), nullptr);

    // A preset load or the host's state arrives while the user holds the end.
    rig.controller.changeFromHost(kCables, 0, 0, listText({k4to3}));
    EXPECT_EQ(rig.dragged(), nullptr);
    EXPECT_FALSE(rig.captured());
    ASSERT_EQ(rig.cableViews().size(), 1u);

    // The rest of the gesture reaches no cable and writes nothing.
    const auto editsBefore = rig.controller.edits.size();
    rig.editor().mouseDragged({200, 100}, 0);
    // The release lands on the input of module 3 on purpose: a drag that was still alive would
    // make a connection here and show up as an edit.
    rig.editor().mouseUp({112, 108}, 0);
    rig.editor().mouseDown({200, 180}, 0);
    rig.editor().mouseUp({200, 180}, 0);
    EXPECT_EQ(rig.controller.edits.size(), editsBefore);
    EXPECT_EQ(rig.list(), (std::vector<PatchCable>{k4to3}));

    // The same with a new cable that is following the pointer after a click.
    rig.click(10, 10);
    ASSERT_NE(rig.dragged(), nullptr);
    rig.controller.changeFromHost(kCables, 0, 0, listText({}));
    EXPECT_EQ(rig.dragged(), nullptr);
    // The click that would have dropped the new cable now finds none, so the list must stay empty.
    rig.click(200, 180);
    EXPECT_TRUE(rig.list().empty());
}

TEST(PatchCables, RemoveCableFromTheCablesMenuRemovesExactlyThatCable)
{
    CableRig rig({k1to2, k4to3});
    // The choice is queued before the right click, because the menu is answered from this script
    // when it opens.
    rig.view->dialogs().answerMenu(0);
    // The pointer is on the target end of the cable from 4 to 3, so that cable, not the first in
    // the list, must be the one removed.
    rig.editor().mouseMoved({110, 110}, 0);
    rig.editor().rightMouseDown({110, 110}, 0);
    rig.editor().rightMouseUp({110, 110}, 0);
    ASSERT_FALSE(rig.view->dialogs().shown().empty());
    EXPECT_EQ(rig.view->dialogs().shown().back(), "Menu: Remove Cable=0");
    EXPECT_EQ(rig.list(), (std::vector<PatchCable>{k1to2}));
    EXPECT_EQ(rig.cableViews().size(), 1u);
}

TEST(PatchCables, ACableIsGrabbedOnlyNearItsEndsAndNotWithShift)
{
    CableRig rig({k1to2});
    PatchCableView* cable = rig.cableViews().at(0);
    EXPECT_TRUE(cable->hitTest(0, kx::gui::PointBase{112, 12}));
    // The point is the same as in the line before. Only the flags differ, so they alone cause the
    // refusal.
    EXPECT_FALSE(cable->hitTest(0x10000, kx::gui::PointBase{112, 12}));
    EXPECT_FALSE(cable->hitTest(0, kx::gui::PointBase{60, 25})) << "the middle is more than 20 points from both ends";
    // The point is about 8 points from the end at (110, 10), well within the 20 allowed, so being
    // near an end is not enough.
    EXPECT_FALSE(cable->hitTest(0, kx::gui::PointBase{112, 2})) << "off the curve";
}

TEST(PatchCables, SharedBrushesAreNotHandedToALaterFactoryAtTheSameAddress)
{
    // The cache makes its set from a graphics object. This one holds nothing, since the test
    // compares only which set is handed out.
    struct Set {
        explicit Set(KxmpDrawing::Graphics&) {}
    };
    kx::gui::GraphicsResourceCache<Set> cache;
    // An optional builds its value in the same storage each time, which is how the test gets a
    // second factory at the address of the first.
    std::optional<kx::platform::cairo::ImageCanvas> canvas;
    canvas.emplace(4, 4);
    KxmpDrawing::Graphics first(canvas->context());
    // Holding the set keeps it alive after its factory is gone. A cache that looked only at the
    // address would then find it and hand it out again.
    const std::shared_ptr<Set> held = cache.get(first);
    EXPECT_EQ(cache.get(first), held) << "one set per factory";

    // A view still holds the set while its editor's factory goes and the next one is made in
    // the same place.
    const KxmpDrawing_API::IMpFactory* old = &canvas->factory();
    canvas.reset();
    canvas.emplace(4, 4);
    // The test depends on the two addresses being equal. If they differed, the check for a fresh
    // set would prove nothing, so it stops here. The old pointer is only compared, never followed.
    ASSERT_EQ(&canvas->factory(), old);
    KxmpDrawing::Graphics second(canvas->context());
    const std::shared_ptr<Set> fresh = cache.get(second);
    EXPECT_NE(fresh, held);
    // The new factory's set is kept in its turn, so asking again gives the same one.
    EXPECT_EQ(cache.get(second), fresh);
}
