// The view tree as the drawing frame drives it: building from the layout, drawing order,
// layout rules, pointer routing with capture and hover, wheel, tool tips and the context menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gui/ModuleView.h"
#include "support/EditorRig.h"

using namespace kxtest;
using kx::platform::pointerflag::kShift;

namespace {

// Three overlapping probes, A first in the file: A at 10..110, B at 60..160, C at 110..210.
constexpr const char* kThree = R"({"gui": {"width": 300, "height": 200, "modules": [
  {"type": "kxtest.probe", "handle": 1, "pl": 10, "pt": 10, "pr": 110, "pb": 110,
   "Pins": [{"Idx": 0}, {"Idx": 0}, {"Id": 3, "default": "16711680"}, {"default": "tip A"}]},
  {"type": "kxtest.probe", "handle": 2, "pl": 60, "pt": 10, "pr": 160, "pb": 110,
   "Pins": [{"Id": 3, "default": "65280"}]},
  {"type": "kxtest.probe", "handle": 3, "pl": 110, "pt": 10, "pr": 210, "pb": 110,
   "Pins": [{"Id": 3, "default": "255"}, {"default": "tip C"}]}
]}})";

std::string tipAt(EditorRig& rig, float x, float y, int32_t* result = nullptr)
{
    kxmp_sdk::MpString text;
    const int32_t r = rig.root().getToolTip({x, y}, &text);
    if (result != nullptr)
        *result = r;
    return text.str();
}

} // namespace

TEST(ViewTree, FirstModuleOfTheFileIsDrawnInFrontAndHitFirst)
{
    EditorRig rig(kThree);
    ASSERT_TRUE(rig.view->render());
    const auto grey = kx::platform::cairo::Rgba8{211, 211, 211, 255};
    EXPECT_EQ(rig.view->pixel(5, 5), grey);
    EXPECT_EQ(rig.view->pixel(80, 50), (kx::platform::cairo::Rgba8{255, 0, 0, 255})); // A over B
    EXPECT_EQ(rig.view->pixel(130, 50), (kx::platform::cairo::Rgba8{0, 255, 0, 255})); // B over C
    EXPECT_EQ(rig.view->pixel(180, 50), (kx::platform::cairo::Rgba8{0, 0, 255, 255}));

    // Children: C, B, A (reversed), then the cable notifier and the automator.
    const auto& children = rig.root().children();
    ASSERT_EQ(children.size(), 5u);
    EXPECT_EQ(children[0]->getModuleHandle(), 3);
    EXPECT_EQ(children[2]->getModuleHandle(), 1);
    EXPECT_LT(children[3]->getModuleHandle(), -99);
    EXPECT_EQ(children[4].get(), static_cast<kx::gui::IViewChild*>(rig.root().patchAutomatorView()));

    rig.editor().mouseDown({80, 50}, 0);
    EXPECT_EQ(rig.probe(1).count("down"), 1);
    EXPECT_EQ(rig.probe(2).count("down"), 0);
}

TEST(ViewTree, APressElsewhereIsFirstAMoveWithoutButtonsSoHoverFollows)
{
    EditorRig rig(kThree);
    rig.editor().mouseMoved({20, 20}, 0);
    rig.editor().mouseDown({180, 50}, kShift);
    const auto& a = rig.probe(1).log;
    const auto& c = rig.probe(3).log;
    EXPECT_NE(std::find(a.begin(), a.end(), "hover off"), a.end());
    // The move before the press carries the press's flags without 0x04, 0x10, 0x20, 0x40, 0x80.
    // C's own coordinates: (180, 50) is (70, 40) from its corner.
    const auto move = std::find(c.begin(), c.end(), "move 12401 70,40");
    ASSERT_NE(move, c.end());
    EXPECT_EQ(*(move - 1), "hover on");
    EXPECT_EQ(*(move + 1), "down 12415 70,40") << "press flags with shift";
}

TEST(ViewTree, CapturedChildGetsEveryPointerEventWhereverItIs)
{
    EditorRig rig(R"({"gui": {"width": 300, "height": 200, "modules": [
      {"type": "kxtest.probe", "handle": 1, "pl": 0, "pt": 0, "pr": 50, "pb": 50, "Pins": [{"Id": 8, "default": "1"}]},
      {"type": "kxtest.probe", "handle": 2, "pl": 100, "pt": 0, "pr": 150, "pb": 50}]}})");
    rig.editor().mouseDown({10, 10}, 0);
    EXPECT_TRUE(rig.view->editor().frame().hasCapture());
    rig.editor().mouseDragged({120, 20}, 0);
    rig.editor().mouseDown({130, 20}, 0);
    rig.editor().mouseUp({125, 25}, 0);
    EXPECT_EQ(rig.probe(2).count("move") + rig.probe(2).count("down"), 0);
    EXPECT_EQ(rig.probe(1).count("move 2414 120,20"), 1);
    // The press outside it reaches its module view, which passes on presses inside only.
    EXPECT_EQ(rig.probe(1).count("down"), 1);
    EXPECT_EQ(rig.probe(1).count("move 2401 130,20"), 1); // the move before the second press
    EXPECT_EQ(rig.probe(1).count("up 2414 125,25"), 1);
    EXPECT_FALSE(rig.view->editor().frame().hasCapture());
}

TEST(ViewTree, DeletingTheCapturedChildReleasesTheCapture)
{
    EditorRig rig(R"({"gui": {"width": 100, "height": 100, "modules": [
      {"type": "kxtest.probe", "handle": 1, "pl": 0, "pt": 0, "pr": 50, "pb": 50, "Pins": [{"Id": 8, "default": "1"}]}]}})");
    rig.editor().mouseDown({10, 10}, 0);
    ASSERT_NE(rig.root().capturedChild(), nullptr);
    ASSERT_TRUE(rig.editor().frame().hasCapture());
    rig.root().RemoveChild(rig.root().capturedChild());
    EXPECT_EQ(rig.root().capturedChild(), nullptr);
    EXPECT_EQ(rig.root().mouseOverChild(), nullptr);
    EXPECT_FALSE(rig.editor().frame().hasCapture());
    rig.editor().mouseDragged({20, 20}, 0); // reaches nothing that is gone
    rig.editor().mouseUp({20, 20}, 0);
}

TEST(ViewTree, ARebuildDuringACaptureReleasesIt)
{
    EditorRig rig(R"({"gui": {"width": 100, "height": 100, "modules": [
      {"type": "kxtest.probe", "handle": 1, "pl": 0, "pt": 0, "pr": 50, "pb": 50, "Pins": [{"Id": 8, "default": "1"}]}]}})");
    rig.editor().mouseDown({10, 10}, 0);
    ASSERT_TRUE(rig.editor().frame().hasCapture());
    rig.presenter().RefreshView();
    EXPECT_EQ(rig.root().capturedChild(), nullptr);
    EXPECT_FALSE(rig.editor().frame().hasCapture());
    rig.editor().mouseDragged({20, 20}, 0);
    rig.editor().mouseUp({20, 20}, 0);
    ASSERT_NE(rig.module(1), nullptr) << "rebuilt";
    EXPECT_EQ(rig.probe(1).count("move"), 1); // the new probe: no capture, a plain move over it
}

TEST(ViewTree, WheelGoesToTheChildUnderTheLastPointerPosition)
{
    EditorRig rig(kThree);
    rig.editor().mouseMoved({30, 50}, 0);
    rig.editor().mouseWheel({190, 50}, 120, 0);
    EXPECT_EQ(rig.probe(1).count("wheel 2414 180,40 120"), 1); // A, with the wheel's own point
    EXPECT_EQ(rig.probe(3).count("wheel"), 0);
}

TEST(ViewTree, ToolTipIsAskedAtItsOwnPointOfTheFrontChild)
{
    EditorRig rig(kThree);
    rig.editor().mouseMoved({180, 50}, 0);
    int32_t result = 0;
    EXPECT_EQ(tipAt(rig, 30, 50, &result), "tip A");
    EXPECT_EQ(result, 0);
    // B is in front of C there and has no tip: none, though C has one.
    EXPECT_EQ(tipAt(rig, 130, 50, &result), "");
    EXPECT_EQ(result, -2);
    EXPECT_EQ(tipAt(rig, 250, 150, &result), "");
    EXPECT_EQ(result, -2);
}

TEST(ViewTree, ToolTipTimerFetchesOncePerPauseOnTheThirdTick)
{
    EditorRig rig(kThree);
    rig.loop.advance(100); // first tick after opening: fetched at (0, 0), nothing there
    EXPECT_EQ(rig.view->shownToolTip(), "");
    rig.editor().mouseMoved({30, 50}, 0); // hides the (empty) tip, countdown 2
    rig.loop.advance(200);
    EXPECT_EQ(rig.view->shownToolTip(), "");
    rig.loop.advance(100);
    EXPECT_EQ(rig.view->shownToolTip(), "tip A");
    rig.editor().mouseMoved({190, 50}, 0);
    EXPECT_EQ(rig.view->shownToolTip(), "");
    rig.loop.advance(1000);
    EXPECT_EQ(rig.view->shownToolTip(), "tip C");
}

TEST(ViewTree, StoredSizeWithinToleranceSurvivesOnlyTheFirstArrange)
{
    EditorRig rig(R"({"gui": {"width": 400, "height": 300, "modules": [
      {"type": "kxtest.probe", "handle": 1, "pl": 10, "pt": 20, "pr": 210, "pb": 120,
       "Pins": [{"Id": 6, "default": "202"}, {"default": "101"}]},
      {"type": "kxtest.probe", "handle": 2, "pl": 10, "pt": 150, "pr": 210, "pb": 250,
       "Pins": [{"Id": 6, "default": "204"}, {"default": "100"}]},
      {"type": "kxtest.probe", "handle": 3, "pl": 300, "pt": 30, "pr": 300, "pb": 30,
       "Pins": [{"Id": 6, "default": "40.2"}]}]}})");
    auto size = [&](int32_t h) {
        const auto r = rig.module(h)->getLayoutRect();
        return std::make_pair(r.right - r.left, r.bottom - r.top);
    };
    EXPECT_EQ(size(1), std::make_pair(200.0f, 100.0f));
    EXPECT_EQ(size(2), std::make_pair(204.0f, 100.0f)); // 4 wider: beyond the tolerance
    // An empty rectangle is measured with 100 x 100 and rounded up.
    EXPECT_EQ(rig.probe(3).count("measure 100,100"), 1);
    EXPECT_EQ(size(3), std::make_pair(41.0f, 100.0f));
    EXPECT_EQ(rig.probe(1).count("arrange 0,0,200,100"), 1);

    rig.root().arrange(rig.root().layoutRect());
    EXPECT_EQ(size(1), std::make_pair(202.0f, 101.0f));
    EXPECT_EQ(rig.probe(1).count("arrange 0,0,202,101"), 1);
}

TEST(ViewTree, LeftPressOnEmptySpaceDeselectsRightPressDoesNot)
{
    EditorRig rig(R"({"gui": {"width": 300, "height": 200, "modules": [
      {"type": "kxtest.probe", "handle": 1, "pl": 0, "pt": 0, "pr": 50, "pb": 50, "selected": true}]}})");
    kx::gui::ModuleView* view = rig.module(1);
    rig.editor().rightMouseDown({200, 150}, 0);
    rig.editor().rightMouseUp({200, 150}, 0);
    EXPECT_TRUE(view->getSelected());
    rig.editor().mouseDown({200, 150}, 0);
    EXPECT_FALSE(view->getSelected());
    EXPECT_EQ(rig.root().draggedChild(), nullptr); // editing is never enabled
}

TEST(ViewTree, RightPressShowsTheAboutItemAndItsBox)
{
    EditorRig rig(R"({"gui": {"width": 300, "height": 200, "vst_about_text": "Kestrix demo 1.0", "modules": [
      {"type": "kxtest.probe", "handle": 1, "pl": 0, "pt": 0, "pr": 50, "pb": 50, "Pins": [{"Id": 2, "default": "Mine"}]}]}})");
    auto& dialogs = rig.view->dialogs();

    // Empty space: the presenter's items only, the leading separator dropped: "About..." is id 1.
    dialogs.answerMenu(1);
    dialogs.answerOkCancel(0);
    rig.editor().rightMouseDown({200, 150}, 0);
    dialogs.deliverPending();
    ASSERT_GE(dialogs.shown().size(), 2u);
    EXPECT_NE(dialogs.shown()[0].find("About..."), std::string::npos) << dialogs.shown()[0];
    EXPECT_NE(dialogs.shown()[1].find("Kestrix demo 1.0"), std::string::npos) << dialogs.shown()[1];

    // On a module: the presenter's items, a separator, the module's own; choosing its item
    // calls the module with the item's own id.
    dialogs.answerMenu(3);
    rig.editor().rightMouseDown({10, 10}, 0);
    EXPECT_NE(dialogs.shown().back().find("Mine"), std::string::npos) << dialogs.shown().back();
    EXPECT_EQ(rig.probe(1).contextChoice, 7);
    EXPECT_TRUE(dialogs.problems().empty()) << dialogs.problems()[0];
}

TEST(ViewTree, EmptyLayoutDrawsGreyAndAnswersPressesWithNothing)
{
    EditorRig rig(R"({"gui": {"width": 40, "height": 30}})");
    ASSERT_TRUE(rig.view->render());
    EXPECT_EQ(rig.view->pixel(39, 29), (kx::platform::cairo::Rgba8{211, 211, 211, 255}));
    EXPECT_EQ(rig.root().onPointerDown(0x2415, {5, 5}), -1);
    EXPECT_EQ(rig.root().onMouseWheel(0x2414, 120, {5, 5}), -1);
    // A right press still shows a menu, with nothing in it.
    rig.view->dialogs().dismissMenu();
    EXPECT_EQ(rig.root().onPointerDown(0x2425, {5, 5}), 1);
    ASSERT_EQ(rig.view->dialogs().shown().size(), 1u);
}

TEST(ViewTree, TemporaryHandlesContinueFromEditorToEditor)
{
    EditorRig rig;
    const int32_t next = kx::gui::JsonPresenterBase::peekTemporaryHandle();
    rig.open(R"({"gui": {"width": 10, "height": 10}})");
    // The notifier takes one, the automator the next.
    EXPECT_NE(rig.module(next), nullptr);
    EXPECT_NE(rig.module(next - 1), nullptr);
    EXPECT_EQ(kx::gui::JsonPresenterBase::peekTemporaryHandle(), next - 2);
}

TEST(ViewTree, DuplicateHandlesAreBothDrawnButOnlyTheFirstIsAddressed)
{
    EditorRig rig(R"({"gui": {"width": 300, "height": 200, "modules": [
      {"type": "kxtest.probe", "handle": 4, "pl": 0, "pt": 0, "pr": 50, "pb": 50, "Pins": [{"Id": 3, "default": "255"}]},
      {"type": "kxtest.probe", "handle": 4, "pl": 100, "pt": 0, "pr": 150, "pb": 50, "Pins": [{"Id": 3, "default": "65280"}]}]}})");
    ASSERT_TRUE(rig.view->render());
    EXPECT_EQ(rig.view->pixel(10, 10), (kx::platform::cairo::Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(rig.view->pixel(110, 10), (kx::platform::cairo::Rgba8{0, 255, 0, 255}));
    const auto r = rig.module(4)->getLayoutRect();
    EXPECT_EQ(r.left, 0.0f);
}

TEST(ViewTree, OneTextEntryAtATimeAndNoneOutlivesTheEditor)
{
    // Probes 1 and 2 open a text entry when pressed.
    EditorRig rig(R"({"gui": {"width": 300, "height": 200, "modules": [
      {"type": "kxtest.probe", "handle": 1, "pl": 0, "pt": 0, "pr": 50, "pb": 50, "Pins": [{"Id": 2, "default": "one"}, {"Id": 12, "default": "1"}]},
      {"type": "kxtest.probe", "handle": 2, "pl": 100, "pt": 0, "pr": 150, "pb": 50, "Pins": [{"Id": 2, "default": "two"}, {"Id": 12, "default": "1"}]}]}})");
    auto& dialogs = rig.view->dialogs();
    dialogs.answerText(0, "typed one");
    dialogs.answerText(0, "typed two");
    dialogs.answerText(0, "typed three");

    // A second entry ends the first before it shows: the first module hears its text.
    rig.probe(1).onPointerDown(0x10, {5, 5});
    EXPECT_TRUE(dialogs.hasOpenTextEntry());
    rig.probe(2).onPointerDown(0x10, {5, 5});
    EXPECT_EQ(rig.probe(1).count("text 0 typed one"), 1);
    EXPECT_EQ(rig.probe(2).count("text"), 0);

    // A press in the editor ends the open entry before it reaches the panel.
    rig.editor().mouseDown({250, 150}, 0);
    EXPECT_EQ(rig.probe(2).count("text 0 typed two"), 1);
    EXPECT_FALSE(dialogs.hasOpenTextEntry());

    // Closing with an entry open drops it: nothing completes into the closed editor.
    rig.probe(1).onPointerDown(0x10, {5, 5});
    ASSERT_TRUE(dialogs.hasOpenTextEntry());
    rig.view->close();
    EXPECT_FALSE(dialogs.hasOpenTextEntry());
    EXPECT_EQ(dialogs.deliverPending(), 0);
}

TEST(ViewTree, ClosingTheEditorStopsEveryTimerItsModulesRun)
{
    EditorRig rig(R"({"gui": {"width": 100, "height": 100, "modules": [
      {"type": "kxtest.probe", "handle": 1, "pl": 0, "pt": 0, "pr": 50, "pb": 50, "Pins": [{"Id": 11, "default": "30"}]}]}})");
    // The tool-tip countdown and the module's own timer (on the process's GUI timers).
    EXPECT_EQ(rig.loop.timerCount(), 2u);
    rig.loop.advance(60);
    EXPECT_EQ(rig.probe(1).count("tick"), 2);
    rig.close();
    EXPECT_EQ(rig.loop.timerCount(), 0u);
    EXPECT_EQ(rig.timers.timerCount(), 0u);
    EXPECT_EQ(kx_sdk_timers::TimerManager::Instance().timerCount(), 0u);
}
