// The structure view (view type 256): module blocks and their pin lists, wires from "Line"
// entries and from pin drags, the grid, selection frames in edit mode, its reviewed picture;
// and the wires, rubber band and selection operations driven directly.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "gui/ContainerView.h"
#include "gui/JsonDocPresenter.h"
#include "gui/LayoutJson.h"
#include "gui/ModuleViewStruct.h"
#include "common/PngCompare.h"
#include "gui/StructureWires.h"
#include "platform/drawing/ImageCanvas.h"
#include "support/EditingRig.h"
#include "support/EditorRig.h"

using namespace kxtest;
using kx::gui::PointBase;
using kx::gui::RectBase;

namespace {

// A presenter that edits: it records what the view tree asks of it.
class EditingPresenter final : public kx::gui::JsonPresenterBase {
public:
    // The rubber band test needs an editing presenter, since a press on empty space is expected to
    // start a band there.
    bool editEnabled() override { return true; }
    void ObjectSelect(int32_t handle) override { selected.push_back(handle); }
    void DragNode(int32_t wire, int32_t node, KxmpDrawing_API::MP1_POINT step) override
    {
        drags.push_back({static_cast<float>(wire * 100 + node), step.x, step.y});
    }
    std::vector<int32_t> selected;
    std::vector<std::vector<float>> drags;
};

// A plain child with a handle and a rectangle.
class Block final : public kx::gui::ViewChild {
public:
    // Sets the bounds directly, so a block has its place without a layout pass and can be tested
    // against a band at once.
    Block(kx::gui::ViewBase* parent, int32_t handle, RectBase r) : ViewChild(parent, handle) { bounds_ = r; }
    void OnRender(KxmpDrawing::Graphics&) override {}
    int32_t onPointerDown(int32_t, PointBase) override { return kxmp::MP_OK; }
    int32_t onPointerMove(int32_t, PointBase) override { return kxmp::MP_OK; }
    int32_t onPointerUp(int32_t, PointBase) override { return kxmp::MP_OK; }
    int32_t onMouseWheel(int32_t, int32_t, PointBase) override { return kxmp::MP_FAIL; }
    int32_t populateContextMenu(PointBase, kx::gui::ContextItemsSink2*) override { return kxmp::MP_FAIL; }
    int32_t onContextMenu(int32_t) override { return kxmp::MP_FAIL; }
    void OnMoved(RectBase& r) override { bounds_ = r; }
};

// For short wire entries that are handed straight to a ConnectorView2, without the layout check
// that modulesOf applies.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// A file that cannot be opened gives an empty text; the picture test notices that through its
// checks on the number of modules.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The module entries of a layout text, as the editor's check keeps them.
Json::Value modulesOf(const std::string& text)
{
    // The problems found are dropped: callers look at which entries survive the check, not at what
    // it says about the others.
    std::vector<std::string> problems;
    const Json::Value document = kx::gui::layout::parseLayout(text, problems);
    return kx::gui::layout::arrayMember(kx::gui::layout::member(document, "gui"), "modules");
}

constexpr int32_t kStructure = kx::gui::ViewBase::kStructureView;

// Finds direct children whose type is T or derived from it, in child list order. The pointers are
// borrowed from the view and end with the child.
template <class T>
std::vector<T*> childrenOf(kx::gui::ViewBase& view)
{
    std::vector<T*> found;
    for (const auto& child : view.children())
        if (auto* c = dynamic_cast<T*>(child.get()))
            found.push_back(c);
    return found;
}

// Two blocks and a wire from the first one's "Out" to the second one's "In" (and one that
// names a negative pin, which the layout check refuses).
constexpr const char* kTwoBlocks = R"({"gui": {"modules": [
  {"type": "kxtest.probe", "handle": 1, "sl": 24, "st": 24, "sr": 114, "sb": 24, "title": "A",
   "Pins": [{"Name": "In", "Direction": 0, "Datatype": 6}, {"Name": "Out", "Direction": 1, "Datatype": 6}]},
  {"type": "kxtest.probe", "handle": 2, "sl": 200, "st": 24, "sr": 290, "sb": 24, "title": "B",
   "Pins": [{"Name": "In", "Direction": 0, "Datatype": 6}, {"Name": "Out", "Direction": 1, "Datatype": 6}]},
  {"type": "Line", "fMod": 1, "fPlg": 1, "tMod": 2, "tPlg": 0},
  {"type": "Line", "fMod": 1, "fPlg": 0, "tMod": 2, "tPlg": -3}]}})";

} // namespace

TEST(StructureView, ACardinalSplinePassesThroughEveryPoint)
{
    const std::vector<PointBase> points{{0, 0}, {40, 30}, {80, 0}, {120, 60}};
    const std::vector<PointBase> curve = kx::gui::cardinalSpline(points);
    // Each of the three stretches adds two control points and its end to the first point: 1 + 3 x
    // 3 = 10 for four points. Given point i is therefore at index 3 * i.
    ASSERT_EQ(curve.size(), 3 * points.size() - 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(curve[3 * i].x, points[i].x);
        EXPECT_EQ(curve[3 * i].y, points[i].y);
    }
    // An inner point's two control points lie on a line through it (a smooth joint), each
    // along the chord of its neighbours (80, 0) at a third, shared by the sides' lengths.
    const PointBase before = curve[2];
    // Indices 2 and 4 are the control points on either side of index 3, the given point (40, 30).
    // The cross product of their offsets from it is zero when all three lie on one line.
    const PointBase after = curve[4];
    EXPECT_NEAR((before.y - 30) * (after.x - 40) - (after.y - 30) * (before.x - 40), 0.0f, 1e-3f);
    EXPECT_NEAR(after.x - before.x, 80.0f / 3.0f, 1e-3f);
    EXPECT_NEAR(after.y - before.y, 0.0f, 1e-3f);
    // The first control point is a third of the way to the neighbour.
    EXPECT_NEAR(curve[1].x, 40.0f / 3.0f, 1e-3f);
    EXPECT_NEAR(curve[1].y, 10.0f, 1e-3f);

    // Splitting a Bezier keeps its ends and meets at the curve's point.
    const PointBase bezier[4] = {{0, 0}, {0, 30}, {60, 30}, {60, 0}};
    PointBase left[4];
    PointBase right[4];
    kx::gui::SplitSpline(bezier, 0.5, left, right);
    EXPECT_EQ(left[0].x, 0.0f);
    EXPECT_EQ(right[3].x, 60.0f);
    // At the middle a Bezier is (p0 + 3 p1 + 3 p2 + p3) / 8: x is (0 + 0 + 180 + 60) / 8 = 30 and
    // y is (0 + 90 + 90 + 0) / 8 = 22.5.
    EXPECT_EQ(left[3].x, 30.0f);
    EXPECT_EQ(left[3].y, 22.5f);
}

TEST(StructureView, AWireWithNodesDrawnAsACurveRunsThroughThem)
{
    EditorRig rig;
    const Json::Value line = parse(R"({"fMod": 1, "tMod": 2, "fPlg": 0, "tPlg": 0, "lineType": 0,
                                       "nodes": [{"x": 60, "y": 80}, {"x": 120, "y": 20}]})");
    auto owned = std::make_unique<kx::gui::ConnectorView2>(&rig.root(), line);
    // The view takes over ownership in addChild, so a plain pointer is kept first for the calls
    // below.
    kx::gui::ConnectorView2* wire = owned.get();
    rig.root().addChild(std::move(owned));
    // No modules are laid out here to give the wire its ends, so both are placed by hand: the
    // start here and the other end through pickup. CalcBounds follows once both are known.
    wire->setFromPoint({10, 50});
    wire->pickup(1, {170, 50});
    wire->CalcBounds();
    // The two ends and the two nodes, in the order the wire runs through them.
    ASSERT_EQ(wire->points().size(), 4u);
    for (const PointBase node : {PointBase{60, 80}, PointBase{120, 20}})
        EXPECT_TRUE(wire->hitTest(0, node)) << node.x;
    // The four points are symmetric about (90, 50), so the curve crosses x = 90 there. (90, 90) is
    // 40 away and has to miss, though it lies between the nodes across.
    EXPECT_FALSE(wire->hitTest(0, PointBase{90, 90}));
    EXPECT_EQ(wire->lineType(), 0);
    // The marker sits halfway along, pointing along the wire.
    EXPECT_NEAR(std::hypot(wire->arrowDirection().x, wire->arrowDirection().y), 1.0f, 1e-5f);
}

TEST(StructureView, ARubberBandSelectsWhatItTouchesUnlessItIsTooSmall)
{
    struct Case {
        const char* name;
        PointBase from, to;
        // Handles in the order ObjectSelect is called. Block 2 is added after block 1 and so lies
        // in front, which is why it comes first when both are touched.
        std::vector<int32_t> selected;
    } cases[] = {
        {"across both, the front one first", {5, 5}, {95, 40}, {2, 1}},
        {"over one", {5, 5}, {30, 30}, {1}},
        {"two points wide", {108, 5}, {106, 60}, {}},
        {"three points wide", {108, 5}, {105, 60}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is created with new and given up through release() at the end of the round,
        // after the presenter's list has been read for the last time.
        auto* view = new kx::gui::ContainerView({200, 200});
        auto* presenter = new EditingPresenter;
        view->setDocument(presenter, kx::gui::ViewBase::kStructureView);
        view->addChild(std::make_unique<Block>(view, 1, RectBase{10, 10, 50, 50}));
        view->addChild(std::make_unique<Block>(view, 2, RectBase{60, 10, 110, 50}));
        view->onPointerDown(0x2415, {150, 150}); // empty space: the band starts
        ASSERT_NE(dynamic_cast<kx::gui::SelectionDragBox*>(view->capturedChild()), nullptr);
        view->onPointerUp(0x2414, {150, 150});   // a band that never moved selects nothing
        EXPECT_EQ(view->children().size(), 2u) << "the band removes itself";
        // Every start point has y = 5, above both blocks, so the press meets empty space and not a
        // block. The last two cases run leftwards: 108 to 106 is 2 wide and ignored, 108 to 105 is
        // 3 wide and touches block 2. Touching is enough: the first band ends at x = 95, inside
        // block 2, which reaches 110.
        view->onPointerDown(0x2415, c.from);
        view->onPointerMove(0x2414, c.to);
        view->onPointerUp(0x2414, c.to);
        EXPECT_EQ(presenter->selected, c.selected);
        EXPECT_EQ(view->capturedChild(), nullptr);
        view->release();
    }
}

TEST(StructureView, HighlightMovesAWireToTheFrontAndNodesFollowTheirHandle)
{
    EditorRig rig;
    auto& view = rig.root();
    // Counted beforehand so that the check after highlighting shows the wire was moved within the
    // list and neither added twice nor lost.
    const std::size_t before = view.children().size();
    auto first = std::make_unique<kx::gui::ConnectorView2>(&view, parse(R"({"handle": 7, "fMod": 1, "tMod": 2})"));
    kx::gui::ConnectorView2* wire = first.get();
    // The wire starts at the back, so that the move to the front on highlighting can be seen. The
    // list runs from back to front: front() is the rearmost child and back() the foremost.
    view.MoveToBack(view.addChild(std::move(first)));
    ASSERT_EQ(view.children().front().get(), static_cast<kx::gui::IViewChild*>(wire));

    // The view finds the wire by its handle, 7 from the JSON entry. The node and selection calls
    // below reach it in the same way.
    view.OnChangedChildHighlight(7, 1);
    EXPECT_EQ(view.children().back().get(), static_cast<kx::gui::IViewChild*>(wire));
    view.OnChangedChildHighlight(7, 0);
    EXPECT_EQ(view.children().front().get(), static_cast<kx::gui::IViewChild*>(wire));
    EXPECT_EQ(view.children().size(), before + 1);

    std::vector<PointBase> nodes{{30, 30}};
    // The wire was created without nodes, so the one found afterwards came through this call.
    view.OnChangedChildNodes(7, nodes);
    ASSERT_EQ(wire->nodes().size(), 1u);
    EXPECT_EQ(wire->nodes()[0].x, 30.0f);

    view.OnChangedChildSelected(7, true);
    EXPECT_TRUE(wire->getSelected());
    view.OnChangedChildSelected(7, false);
    EXPECT_FALSE(wire->getSelected());
}

TEST(StructureView, NothingOfItIsBuiltOnThePanel)
{
    // A "Line" entry and edit mode belong to the structure view; the panel builds neither.
    EditorRig rig(R"({"gui": {"width": 200, "height": 200, "modules": [
      {"type": "kxtest.probe", "handle": 1, "pl": 0, "pt": 0, "pr": 50, "pb": 50},
      {"type": "Line", "fMod": 1, "tMod": 1, "fPlg": 1, "tPlg": 0}]}})");
    // (150, 150) is outside the probe's 50 x 50 square. The same kind of press on empty space
    // starts a band in an editing structure view.
    rig.editor().mouseDown({150, 150}, 0);
    rig.editor().mouseDragged({180, 180}, 0);
    for (const auto& child : rig.root().children()) {
        EXPECT_EQ(dynamic_cast<kx::gui::ConnectorView2*>(child.get()), nullptr);
        EXPECT_EQ(dynamic_cast<kx::gui::SelectionDragBox*>(child.get()), nullptr);
    }
    EXPECT_EQ(rig.root().capturedChild(), nullptr);
}

TEST(StructureView, PinListsFollowTheLayoutsPinEntries)
{
    // An entry without an "Id" takes the number after the previous entry's: after 5 comes 6. In
    // the second case three entries use up 0, 1 and 2, the "Idx" entry uses none, and so "A" is 3.
    // In the copies case "Sig" is 0, its copies are 1 and 2, and "Out" is 3; the copy of 9 finds
    // no such pin and is dropped.
    struct Case {
        const char* name;
        const char* entry;
        std::vector<std::string> pins; // "name id in|out datatype [gui] [partial]"
    } cases[] = {
        {"described pins in order, ids running or given",
         R"({"type": "kxtest.probe", "Pins": [{"Name": "In", "Direction": 0, "Datatype": 6},
            {"Id": 5, "Name": "Out", "Direction": 1, "Datatype": 5, "GuiPin": true, "partial": 1},
            {"Name": "Next", "Direction": 1, "Datatype": 1}]})",
         {"In 0 in 6", "Out 5 out 5 gui partial", "Next 6 out 1"}},
        {"entries lacking a direction or a datatype are no pins but count; Idx entries do not",
         R"({"Pins": [{"default": "3"}, {"Direction": 0}, {"Datatype": 6}, {"Idx": 0, "Direction": 0, "Datatype": 6},
            {"Name": "A", "Direction": 0, "Datatype": 6}]})",
         {"A 3 in 6"}},
        {"a direction other than 0 or 1 is refused", R"({"Pins": [{"Name": "A", "Direction": 2, "Datatype": 6}]})", {}},
        {"copies of an auto-duplicating pin come first, the pin itself last; a copy of no pin is none",
         R"({"Pins": [{"Name": "Sig", "Direction": 0, "Datatype": 5}, {"AutoCopy": 0, "Name": "Sig B"}, {"AutoCopy": 0},
            {"Name": "Out", "Direction": 1, "Datatype": 5}, {"AutoCopy": 9}]})",
         {"Sig B 1 in 5", "Sig 2 in 5", "Out 3 out 5", "Sig 0 in 5"}},
        {"a slider shows its first pin twice",
         R"({"type": "KX Slider", "Pins": [{"Name": "Value", "Direction": 0, "Datatype": 6},
            {"Name": "Out", "Direction": 1, "Datatype": 6}]})",
         {"Value 0 in 6", "Value 0 in 6", "Out 1 out 6"}},
        {"so does a list entry", R"({"type": "KX List Entry", "Pins": [{"Name": "Choice", "Direction": 0, "Datatype": 0}]})",
         {"Choice 0 in 0", "Choice 0 in 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json::Value modules = modulesOf(std::string(R"({"gui": {"modules": [)") + c.entry + "]}}");
        // The layout check keeps the entry even when none of its pins is shown, as with direction
        // 2. An empty pin list is thus the work of pinsOf and not of a missing module.
        ASSERT_EQ(modules.size(), 1u);
        std::vector<std::string> shown;
        int32_t position = 0;
        for (const auto& pin : kx::gui::ModuleViewStruct::pinsOf(modules[0])) {
            // The position is the row in the block and is independent of the id. "Sig" with id 0
            // sits in row 3 after its copies and "Out", and a slider's pin 0 fills rows 0 and 1.
            EXPECT_EQ(pin.position, position++);
            shown.push_back(pin.name + " " + std::to_string(pin.id) + (pin.direction == 0 ? " in " : " out ") +
                            std::to_string(pin.datatype) + (pin.guiPin ? " gui" : "") + (pin.partial ? " partial" : ""));
        }
        EXPECT_EQ(shown, c.pins);
    }
}

TEST(StructureView, BlocksAreAsHighAsTheirPinsAndCarryTheirDotsOnTheirEdges)
{
    kxtest::EditingRig rig(kStructure, R"({"gui": {"modules": [
      {"type": "kxtest.probe", "handle": 1, "sl": 24, "st": 36, "sr": 124, "sb": 40, "title": "Probe",
       "Pins": [{"Name": "In", "Direction": 0, "Datatype": 6}, {"Name": "Out", "Direction": 1, "Datatype": 6, "GuiPin": 1},
                {"Name": "Level", "Direction": 0, "Datatype": 5}]},
      {"type": "kxtest.probe", "handle": 2, "st": 200, "muted": true}]}})");
    auto* block = dynamic_cast<kx::gui::ModuleViewStruct*>(rig.module(1));
    auto* unsized = dynamic_cast<kx::gui::ModuleViewStruct*>(rig.module(2));
    ASSERT_NE(block, nullptr);
    ASSERT_NE(unsized, nullptr);
    // The stored width stays; the height is the title's 16 and 12 a pin, and 4 below.
    const RectBase r = block->getLayoutRect();
    // 16 + 3 x 12 + 4 = 56, so the bottom is 36 + 56 = 92 and the stored bottom of 40 plays no
    // part.
    EXPECT_EQ(std::vector<float>({r.left, r.top, r.right, r.bottom}), std::vector<float>({24, 36, 124, 92}));
    const RectBase u = unsized->getLayoutRect();
    // Without stored sides the block starts at x = 0 and is 100 wide. With no pins its height is
    // 16 + 4 = 20.
    EXPECT_EQ(std::vector<float>({u.left, u.top, u.right, u.bottom}), std::vector<float>({0, 200, 100, 220}));
    EXPECT_TRUE(unsized->isMuted());
    EXPECT_FALSE(block->isMuted());

    // A dot sits in the middle of its row: 36 + 16 + 6 = 58 for the first, then 12 more for each
    // row. Inputs are on the left edge at 24 and outputs on the right at 124. Pin 3 does not exist
    // and gives 0, 0.
    struct Dot {
        int32_t pin;
        PointBase at;
    } dots[] = {{0, {24, 58}}, {1, {124, 70}}, {2, {24, 82}}, {3, {0, 0}}};
    for (const Dot& d : dots) {
        const PointBase p = block->getConnectionPoint(kx::gui::CableType::StructureCable, d.pin);
        EXPECT_EQ(p.x, d.at.x) << d.pin;
        EXPECT_EQ(p.y, d.at.y) << d.pin;
    }
    // (20, 75) is about 8 from pin 2's dot at (24, 82) and about 17.5 from pin 0's at (24, 58), so
    // just one is in reach. (50, 82) is 26 from the nearest dot and is found by its row instead.
    EXPECT_EQ(block->getPinUnderMouse({20, 75}), 2) << "a dot within 12";
    EXPECT_EQ(block->getPinUnderMouse({130, 66}), 1) << "a dot outside the block";
    EXPECT_EQ(block->getPinUnderMouse({50, 82}), 2) << "a label";
    EXPECT_EQ(block->getPinUnderMouse({74, 45}), -1) << "the title";
    // The point is 10 to the left of the block's edge. Without this wider hit area a press there
    // would not reach the block, and no wire could be started from the outer half of a dot.
    EXPECT_TRUE(block->hitTest(0, PointBase{14, 58})) << "a press near a dot outside the block";
    EXPECT_EQ(block->getPinDatatype(1), 6);
    EXPECT_EQ(block->getPinGuiType(1), 1);
    // Pin numbers past either end of the list are accepted and answered with 0.
    EXPECT_EQ(block->getPinDatatype(3), 0);
    EXPECT_EQ(block->getPinGuiType(-1), 0);
    // The rectangle stands above the block: half a point wider on each side, 100 high, with its
    // bottom 12 above the block's top at 36.
    const RectBase cpu = block->GetCpuRect();
    EXPECT_EQ(std::vector<float>({cpu.left, cpu.top, cpu.right, cpu.bottom}), std::vector<float>({23.5f, -76, 124.5f, 24}));

    // calcColor undoes a mix: a = (1 - t) b + t c gives back c.
    const KxmpDrawing_API::MP1_COLOR b{0.2f, 0.4f, 0.6f, 1.0f};
    const KxmpDrawing_API::MP1_COLOR c{0.8f, 0.1f, 0.5f, 0.5f};
    const KxmpDrawing_API::MP1_COLOR a{0.75f * b.r + 0.25f * c.r, 0.75f * b.g + 0.25f * c.g, 0.75f * b.b + 0.25f * c.b,
                                       0.75f * b.a + 0.25f * c.a};
    // For red, a is 0.75 x 0.2 + 0.25 x 0.8 = 0.35, and (0.35 - 0.15) / 0.25 gives back 0.8. Alpha
    // is undone in the same way as the colours. Dividing by the share costs some precision, hence
    // the tolerance.
    const KxmpDrawing_API::MP1_COLOR back = kx::gui::ModuleViewStruct::calcColor(a, b, 0.25f);
    EXPECT_NEAR(back.r, c.r, 1e-5f);
    EXPECT_NEAR(back.g, c.g, 1e-5f);
    EXPECT_NEAR(back.b, c.b, 1e-5f);
    EXPECT_NEAR(back.a, c.a, 1e-5f);
}

TEST(StructureView, LinesBecomeWiresAndAPinDraggedOntoAnotherAsksThePresenterToConnect)
{
    kxtest::EditingRig rig(kStructure, kTwoBlocks);
    const auto wires = childrenOf<kx::gui::ConnectorView2>(rig.view());
    ASSERT_EQ(wires.size(), 1u);
    EXPECT_EQ(wires[0]->fromPoint().x, 114.0f); // A's "Out", the second row
    EXPECT_EQ(wires[0]->fromPoint().y, 58.0f);
    EXPECT_EQ(wires[0]->toPoint().x, 200.0f); // B's "In", the first row
    EXPECT_EQ(wires[0]->toPoint().y, 46.0f);

    rig.presenter().log.clear();
    // The press is about 1.4 from the dot at (114, 58). The new wire starts at the dot itself and
    // not at the pointer, which the check of its start point shows.
    rig.press(113, 57); // on A's "Out" dot
    auto* drawn = dynamic_cast<kx::gui::ConnectorView2*>(rig.view().capturedChild());
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->cableType(), kx::gui::CableType::StructureCable);
    EXPECT_EQ(drawn->fromPoint().x, 114.0f);
    // (193, 52) is about 9 from B's input at (200, 46), near enough to snap. The release at (195,
    // 49) is still in reach, so it connects although it is not on the dot.
    rig.move(193, 52);
    EXPECT_EQ(drawn->toPoint().x, 200.0f) << "the free end snaps to B's input";
    EXPECT_EQ(drawn->toPoint().y, 46.0f);
    rig.release(195, 49);
    // From module 1, pin 1 to module 2, pin 0. The view just asks: no second wire appears until
    // the presenter changes the document. The drawn wire leaves the child list on release, so its
    // pointer is not used after that.
    EXPECT_EQ(rig.logged("connect"), std::vector<std::string>({"connect 1 1 2 0"}));
    EXPECT_EQ(rig.view().capturedChild(), nullptr);
    EXPECT_EQ(childrenOf<kx::gui::ConnectorView2>(rig.view()).size(), 1u) << "the drawn wire is gone; the list's stays";

    // Dropped on empty space: nothing is connected.
    rig.press(113, 57);
    rig.move(600, 600);
    rig.release(600, 600);
    // The log is not cleared between the two drags, so the one entry is still that of the first.
    EXPECT_EQ(rig.logged("connect").size(), 1u);
    EXPECT_EQ(childrenOf<kx::gui::ConnectorView2>(rig.view()).size(), 1u);
    EXPECT_EQ(rig.view().capturedChild(), nullptr);
}

TEST(StructureView, APressOnALabelHighlightsItsWiresAndADoubleClickOpensTheModule)
{
    kxtest::EditingRig rig(kStructure, kTwoBlocks);
    rig.presenter().log.clear();
    // B's "Out" dot is at (290, 58), 20 away and so out of a dot's reach of 12. The press counts
    // as one on the label and starts no wire.
    rig.press(270, 58); // B's "Out" label
    rig.release(270, 58);
    EXPECT_EQ(rig.logged("highlight"), std::vector<std::string>({"highlight 2 1"}));
    // The label press above serves as the first click of the pair, although it was on another part
    // of the block. A pause between the two would make this a single click.
    rig.press(240, 30); // B's title, within the double-click time
    rig.release(240, 30);
    EXPECT_EQ(rig.logged("command"), std::vector<std::string>({"command 12 2"}));
}

TEST(StructureView, AWireFromAMutedBlockCountsAsNone)
{
    // The unmuted round shows that the connection counts at all; without it, a connection that was
    // never made would look the same as a muted one.
    for (const bool muted : {false, true}) {
        SCOPED_TRACE(muted ? "muted" : "not muted");
        kxtest::EditingRig rig(kStructure, std::string(R"({"gui": {"modules": [
          {"type": "kxtest.probe", "handle": 1, "muted": )") + (muted ? "true" : "false") + R"(},
          {"type": "kxtest.probe", "handle": 2}], "connections": [{"fMod": 1, "fPin": 1, "tMod": 2, "tPin": 0}]}})");
        ASSERT_NE(rig.module(2), nullptr);
        EXPECT_EQ(rig.module(1)->isMuted(), muted);
        // The muted block is the source, module 1, but the question is put to the receiving pin of
        // module 2.
        EXPECT_EQ(rig.module(2)->isPinConnectionActive(0), !muted);
    }
}

TEST(StructureView, ASelectedBlockInEditModeGetsItsFrameWhoseHandlesResizeIt)
{
    kxtest::EditingRig rig(kStructure, R"({"gui": {"modules": [
      {"type": "kxtest.probe", "handle": 3, "sl": 48, "st": 48, "sr": 148, "sb": 48, "selected": true,
       "Pins": [{"Name": "In", "Direction": 0, "Datatype": 6}, {"Name": "Out", "Direction": 1, "Datatype": 6}]}]}})");
    const auto frames = childrenOf<kx::gui::ResizeAdornerStructure>(rig.view());
    ASSERT_EQ(frames.size(), 1u);
    kx::gui::ResizeAdornerStructure* frame = frames[0];
    EXPECT_EQ(frame->module(), static_cast<kx::gui::IViewChild*>(rig.module(3)));
    // Blocks widen, their height is their pins': a handle at each side, halfway down.
    const auto handles = frame->getNodes();
    // The block is 16 + 2 x 12 + 4 = 44 high, from 48 to 92, so halfway down is 70. The right
    // handle is centred 6.5 beyond the block's edge at 148.
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(handles[1].column, 2);
    EXPECT_EQ(handles[1].row, 1);
    EXPECT_EQ(handles[1].position.x, 154.5f);
    EXPECT_EQ(handles[1].position.y, 70.0f);
    // The point is one above the block's top edge. A panel frame takes presses on its border, this
    // one does not.
    EXPECT_FALSE(frame->hitTest(0, PointBase{100, 47})) << "only the handles take the pointer";

    rig.presenter().log.clear();
    rig.press(154.5f, 70);
    EXPECT_EQ(rig.view().capturedChild(), static_cast<kx::gui::IViewChild*>(frame));
    rig.move(184.5f, 72);
    rig.release(184.5f, 72);
    // Handle 3, right column, middle row, 184.5 - 154.5 = 30 wider. The 2 points down are dropped,
    // since the height follows from the pins.
    EXPECT_EQ(rig.logged("resize"), std::vector<std::string>({"resize 3 2 1 30 0"}));
    EXPECT_EQ(rig.view().capturedChild(), nullptr);
}

TEST(StructureView, AContainerThatShowsItsModulesDrawsThemBelowItsPins)
{
    EditorRig rig;
    // Set before open, because the layout is built for one view type and the block checks below
    // expect the structure view.
    rig.viewType = kStructure;
    rig.open(R"({"gui": {"width": 240, "height": 120, "modules": [
      {"type": "Container", "handle": 10, "sl": 20, "st": 20, "sr": 220, "sb": 20, "title": "Voice",
       "Pins": [{"Id": 1, "default": "1"}, {"Id": 4, "Name": "Audio", "Direction": 1, "Datatype": 5}],
       "modules": [{"type": "kxtest.probe", "handle": 11, "sl": 0, "st": 0, "sr": 80, "sb": 0, "title": "Inner",
                    "Pins": [{"Name": "In", "Direction": 0, "Datatype": 6}]}]},
      {"type": "Container", "handle": 20, "sl": 20, "st": 100, "sr": 220, "sb": 100,
       "modules": [{"type": "kxtest.probe", "handle": 21}]}]}})");
    auto* inner = dynamic_cast<kx::gui::ModuleViewStruct*>(rig.module(11));
    ASSERT_NE(inner, nullptr) << "the nested module is a block of a nested structure view";
    EXPECT_EQ(inner->parent()->viewType(), kStructure);
    // The block: its title and one pin (32), then the nested 80 x 32 block and a margin.
    const RectBase r = rig.module(10)->getLayoutRect();
    // The nested block is 16 + 12 + 4 = 32 high as well, so the height is 32 + 32 + 4 = 68 and the
    // bottom 20 + 68 = 88. The width of 200 is the stored one.
    EXPECT_EQ(std::vector<float>({r.left, r.top, r.right, r.bottom}), std::vector<float>({20, 20, 220, 88}));
    // Container 10 sets its pin 1 to "1" and builds its modules; container 20 has no such entry.
    // Module 21 then has no view at all, and the closed block keeps the bare 16 + 4.
    EXPECT_EQ(rig.module(21), nullptr) << "a container that does not show its modules builds none";
    const RectBase closed = rig.module(20)->getLayoutRect();
    EXPECT_EQ(closed.bottom - closed.top, 20.0f);
    ASSERT_TRUE(rig.view->render());
    // The nested block's title bar, 7 in from the container's left, below its pin row.
    EXPECT_EQ(rig.view->pixel(30, 60), (kx::platform::cairo::Rgba8{74, 98, 132, 255}));
}

TEST(StructureView, TheGridIsDrawnWhenTheHorizontalScaleIsAboveOneHalf)
{
    EditorRig rig;
    rig.viewType = kStructure;
    rig.open(R"({"gui": {"width": 100, "height": 100}})");
    EXPECT_EQ(rig.root().getSkinName(), "default2");
    struct Case {
        // Exactly one half is among the cases because it is the limit itself, and there the grid
        // is already gone.
        float scale;
        bool grid;
    } cases[] = {{1.0f, true}, {0.75f, true}, {0.5f, false}};
    const kx::platform::cairo::Rgba8 background{172, 172, 172, 255};
    const kx::platform::cairo::Rgba8 line{176, 176, 176, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        kx::platform::cairo::ImageCanvas canvas(100, 100, {.pinnedFonts = true});
        // The scale is set on the canvas's own context, which OnRender then draws through. The
        // view is drawn directly here, without the editor around it.
        KxmpDrawing::Graphics(canvas.context()).SetTransform({c.scale, 0, 0, c.scale, 0, 0});
        rig.root().OnRender(canvas.context());
        EXPECT_EQ(canvas.pixel(5, 5), background);
        EXPECT_EQ(canvas.pixel(5, 30), background);
        // At scale 1 the first, wide line covers 22 to 25; the next, narrow one 35 to 36.
        if (c.scale == 1.0f) {
            for (const int x : {22, 24, 35})
                EXPECT_EQ(canvas.pixel(x, 5), line) << x;
            EXPECT_EQ(canvas.pixel(5, 23), line);
            EXPECT_EQ(canvas.pixel(30, 5), background);
        }
        bool anyLine = false;
        for (int x = 0; x < 100; ++x)
            anyLine = anyLine || canvas.pixel(x, 5) == line;
        EXPECT_EQ(anyLine, c.grid);
    }
}

TEST(StructureView, TheDemoLayoutAsTheStructureViewMatchesItsReviewedPicture)
{
    const std::string fixture = readFile(std::string(KX_TEST_DATA_DIR) + "/demo_structure.kx.json");
    const Json::Value demo = modulesOf(readFile(std::string(KX_TEST_DATA_DIR) + "/../../../demo/gui.kx.json"));
    const Json::Value modules = modulesOf(fixture);
    ASSERT_GT(demo.size(), 0u);
    ASSERT_GT(modules.size(), demo.size()) << "the demo's modules and wires";
    // The fixture lists the demo's modules first and in the same order, then the wires. A change
    // to the demo's types, handles or panel rectangles fails here until the fixture follows it.
    for (Json::ArrayIndex i = 0; i < demo.size(); ++i)
        for (const char* key : {"type", "handle", "pl", "pt", "pr", "pb"})
            EXPECT_EQ(modules[i][key], demo[i][key]) << "module " << i << " " << key;

    EditorRig rig;
    rig.viewType = kStructure;
    rig.open(fixture);
    EXPECT_EQ(childrenOf<kx::gui::ModuleViewStruct>(rig.root()).size(), demo.size());
    // Whatever the fixture holds beyond the demo's modules has to be a wire, and each such entry
    // has to survive the check and become a view.
    EXPECT_EQ(childrenOf<kx::gui::ConnectorView2>(rig.root()).size(), modules.size() - demo.size());
    const std::string reference = std::string(KX_TEST_DATA_DIR) + "/demo_structure.png";
    const std::string actual = std::string(KX_TEST_BINARY_DIR) + "/demo_structure_actual.png";
    ASSERT_TRUE(rig.view->writePng(actual));
    // Runs before the comparison, so a reference that does not exist yet can be written too. Any
    // value other than "1" leaves the reference alone, and an updating run ends as skipped, not as
    // passed.
    if (const char* update = std::getenv("KX_UPDATE_REFERENCE_IMAGES"); update != nullptr && std::string(update) == "1") {
        std::filesystem::copy_file(actual, reference, std::filesystem::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << reference;
    }
    // A negative result means that the two pictures could not be compared, which is kept apart
    // from a count of differing pixels.
    const int differing = differingPixels(reference, actual);
    ASSERT_GE(differing, 0) << "cannot compare " << actual << " with " << reference;
    // Anti-aliased edges may differ by a step between library builds; a moved block does not.
    EXPECT_LE(differing, 560 * 200 / 1000) << "compare " << actual << " with " << reference;
    if (differing <= 560 * 200 / 1000)
        std::filesystem::remove(actual);
}

TEST(StructureView, ReopenedEditorsDrawAlikeWithTheTextFormatsOfTheirOwnFactory)
{
    const std::string fixture = readFile(std::string(KX_TEST_DATA_DIR) + "/demo_structure.kx.json");
    EditorRig rig;
    rig.viewType = kStructure;
    std::vector<kx::platform::cairo::Rgba8> first;
    for (int round = 0; round < 6; ++round) {
        // The same rig is opened again each round, so every editor after the first follows the end
        // of an earlier one.
        rig.open(fixture);
        ASSERT_TRUE(rig.view->render());
        std::vector<kx::platform::cairo::Rgba8> pixels;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 560; ++x)
                pixels.push_back(rig.view->pixel(x, y));
        if (round == 0)
            first = pixels;
        else
            EXPECT_TRUE(pixels == first) << "round " << round;
        // One set per round means that the previous editor's set went away with it; a set left
        // behind would make this 2 in the second round.
        EXPECT_EQ(kx::gui::structDrawingResourcesCache.liveSets(), 1u);
    }
    rig.close();
    EXPECT_EQ(kx::gui::structDrawingResourcesCache.liveSets(), 0u);
}

TEST(StructureView, AResourceSetIsNeverHandedToALaterFactoryAtTheSameAddress)
{
    // A minimal resource set. The cache builds it from the factory it is asked for, which is why
    // the constructor takes nothing else.
    struct Formats {
        explicit Formats(const KxmpDrawing::Factory& f) : label(f.CreateTextFormat("Verdana", 10.0f)) {}
        KxmpDrawing::TextFormat label;
    };
    kx::gui::GraphicsResourceCache<Formats> cache;
    // Both factories are built in this one buffer, so the second surely has the first one's
    // address. Separate allocations might or might not reuse it.
    alignas(kx::platform::cairo::DrawingFactory) unsigned char storage[sizeof(kx::platform::cairo::DrawingFactory)];
    auto* first = new (storage) kx::platform::cairo::DrawingFactory();
    // A view that outlives its editor keeps its set.
    std::shared_ptr<Formats> kept = cache.get(KxmpDrawing::Factory(first));
    EXPECT_EQ(cache.get(KxmpDrawing::Factory(first)), kept);
    first->~DrawingFactory();
    auto* second = new (storage) kx::platform::cairo::DrawingFactory();
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(storage));
    // A cache that went by the address alone would return the kept set here, with text formats
    // made by a factory that is gone.
    const std::shared_ptr<Formats> fresh = cache.get(KxmpDrawing::Factory(second));
    EXPECT_NE(fresh, kept);
    // Measuring text shows that the new set's format really works with the second factory; being a
    // different object would not prove that.
    EXPECT_GT(fresh->label.GetTextExtentU("Cut-off").width, 0.0f);
    EXPECT_EQ(cache.get(KxmpDrawing::Factory(second)), fresh);
    kept.reset();
    second->~DrawingFactory();
}
