// The structure view's wires, rubber band and selection operations. The panel is the only
// view this editor builds, so they are driven directly on a view with an editing presenter.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gui/ContainerView.h"
#include "gui/JsonDocPresenter.h"
#include "gui/StructureWires.h"
#include "support/EditorRig.h"

using namespace kxtest;
using Kestrix2::PointBase;
using Kestrix2::RectBase;

namespace {

// A presenter that edits: it records what the view tree asks of it.
class EditingPresenter final : public Kestrix2::JsonPresenterBase {
public:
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
class Block final : public Kestrix2::ViewChild {
public:
    Block(Kestrix2::ViewBase* parent, int32_t handle, RectBase r) : ViewChild(parent, handle) { bounds_ = r; }
    void OnRender(KxmpDrawing::Graphics&) override {}
    int32_t onPointerDown(int32_t, PointBase) override { return kxmp::MP_OK; }
    int32_t onPointerMove(int32_t, PointBase) override { return kxmp::MP_OK; }
    int32_t onPointerUp(int32_t, PointBase) override { return kxmp::MP_OK; }
    int32_t onMouseWheel(int32_t, int32_t, PointBase) override { return kxmp::MP_FAIL; }
    int32_t populateContextMenu(PointBase, KxmpGuiHosting::ContextItemsSink2*) override { return kxmp::MP_FAIL; }
    int32_t onContextMenu(int32_t) override { return kxmp::MP_FAIL; }
    void OnMoved(RectBase& r) override { bounds_ = r; }
};

Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

} // namespace

TEST(StructureView, ACardinalSplinePassesThroughEveryPoint)
{
    const std::vector<PointBase> points{{0, 0}, {40, 30}, {80, 0}, {120, 60}};
    const std::vector<PointBase> curve = Kestrix2::cardinalSpline(points);
    ASSERT_EQ(curve.size(), 3 * points.size() - 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(curve[3 * i].x, points[i].x);
        EXPECT_EQ(curve[3 * i].y, points[i].y);
    }
    // An inner point's two control points lie on a line through it (a smooth joint), each
    // along the chord of its neighbours (80, 0) at a third, shared by the sides' lengths.
    const PointBase before = curve[2];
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
    Kestrix2::SplitSpline(bezier, 0.5, left, right);
    EXPECT_EQ(left[0].x, 0.0f);
    EXPECT_EQ(right[3].x, 60.0f);
    EXPECT_EQ(left[3].x, 30.0f);
    EXPECT_EQ(left[3].y, 22.5f);
}

TEST(StructureView, AWireWithNodesDrawnAsACurveRunsThroughThem)
{
    EditorRig rig;
    const Json::Value line = parse(R"({"fMod": 1, "tMod": 2, "fPlg": 0, "tPlg": 0, "lineType": 0,
                                       "nodes": [{"x": 60, "y": 80}, {"x": 120, "y": 20}]})");
    auto owned = std::make_unique<Kestrix2::ConnectorView2>(&rig.root(), line);
    Kestrix2::ConnectorView2* wire = owned.get();
    rig.root().addChild(std::move(owned));
    wire->setFromPoint({10, 50});
    wire->pickup(1, {170, 50});
    wire->CalcBounds();
    ASSERT_EQ(wire->points().size(), 4u);
    for (const PointBase node : {PointBase{60, 80}, PointBase{120, 20}})
        EXPECT_TRUE(wire->hitTest(0, node)) << node.x;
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
        std::vector<int32_t> selected;
    } cases[] = {
        {"across both, the front one first", {5, 5}, {95, 40}, {2, 1}},
        {"over one", {5, 5}, {30, 30}, {1}},
        {"two points wide", {108, 5}, {106, 60}, {}},
        {"three points wide", {108, 5}, {105, 60}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* view = new Kestrix2::ContainerView({200, 200});
        auto* presenter = new EditingPresenter;
        view->setDocument(presenter, Kestrix2::ViewBase::kStructureView);
        view->addChild(std::make_unique<Block>(view, 1, RectBase{10, 10, 50, 50}));
        view->addChild(std::make_unique<Block>(view, 2, RectBase{60, 10, 110, 50}));
        view->onPointerDown(0x2415, {150, 150}); // empty space: the band starts
        ASSERT_NE(dynamic_cast<Kestrix2::SelectionDragBox*>(view->capturedChild()), nullptr);
        view->onPointerUp(0x2414, {150, 150});   // a band that never moved selects nothing
        EXPECT_EQ(view->children().size(), 2u) << "the band removes itself";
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
    const std::size_t before = view.children().size();
    auto first = std::make_unique<Kestrix2::ConnectorView2>(&view, parse(R"({"handle": 7, "fMod": 1, "tMod": 2})"));
    Kestrix2::ConnectorView2* wire = first.get();
    view.MoveToBack(view.addChild(std::move(first)));
    ASSERT_EQ(view.children().front().get(), static_cast<Kestrix2::IViewChild*>(wire));

    view.OnChangedChildHighlight(7, 1);
    EXPECT_EQ(view.children().back().get(), static_cast<Kestrix2::IViewChild*>(wire));
    view.OnChangedChildHighlight(7, 0);
    EXPECT_EQ(view.children().front().get(), static_cast<Kestrix2::IViewChild*>(wire));
    EXPECT_EQ(view.children().size(), before + 1);

    std::vector<PointBase> nodes{{30, 30}};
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
    rig.editor().mouseDown({150, 150}, 0);
    rig.editor().mouseDragged({180, 180}, 0);
    for (const auto& child : rig.root().children()) {
        EXPECT_EQ(dynamic_cast<Kestrix2::ConnectorView2*>(child.get()), nullptr);
        EXPECT_EQ(dynamic_cast<Kestrix2::SelectionDragBox*>(child.get()), nullptr);
    }
    EXPECT_EQ(rig.root().capturedChild(), nullptr);
}
