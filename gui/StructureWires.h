#pragma once
// The structure view's wires and rubber band. The structure view (view type 256) builds a wire
// for each "Line" entry of the layout and for each drag from a pin (IViewChildFactory.h); the
// rubber band selects in edit mode, which this editor's presenters never enter.
//
//   ConnectorView2     a wire between two module pins, through optional nodes, straight or a
//                      cardinal spline, with a direction marker; hover, node dragging and
//                      node insertion go to the presenter
//   SelectionDragBox   the rubber band: its rectangle selects the children it touches
//   curve helpers      cardinalSpline and the Bezier helpers the wire uses
//
// UI thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/ConnectorView.h"
#include "gui/DatatypeColours.h"

namespace Json {
class Value;
}

namespace kx::gui {

// n points to 3n - 2 Bezier points (point, control, control, point, ...) through every point.
std::vector<PointBase> cardinalSpline(const std::vector<PointBase>& points);
PointBase InterpolatePoint(double t, PointBase a, PointBase b);
// A cubic Bezier (four points) split at t into its two halves (four points each).
void SplitSpline(const PointBase bezier[4], double t, PointBase left[4], PointBase right[4]);
// The two control points around b for a curve through a, b, c.
void CalcCurve(PointBase a, PointBase b, PointBase c, float tension, PointBase& c1, PointBase& c2);
PointBase CalcCurveEnd(PointBase a, PointBase b, float t);
// Adds the direction marker's outline (a closed figure) pointing along direction from point.
void CalcArrowGeometery(KxmpDrawing::GeometrySink& sink, PointBase point, PointBase direction);

struct sharedGraphicResources_connectors {
    static constexpr int32_t kDatatypeCount = kDatatypeColourCount;
    explicit sharedGraphicResources_connectors(KxmpDrawing::Graphics& g);

    KxmpDrawing::SolidColorBrush datatype[kDatatypeCount];
    KxmpDrawing::SolidColorBrush highlight0;
    KxmpDrawing::SolidColorBrush highlight1;
    KxmpDrawing::SolidColorBrush selected;
    KxmpDrawing::SolidColorBrush dragging;
    KxmpDrawing::SolidColorBrush nodeFill;
    KxmpDrawing::SolidColorBrush white;
};

extern GraphicsResourceCache<sharedGraphicResources_connectors> drawingResourcesCache;

class ConnectorView2 final : public ConnectorViewBase {
public:
    static constexpr float kArrowLength = 8.0f;
    static constexpr float kArrowWidth = 4.0f;
    static constexpr float kHitWidth = 5.0f;
    static constexpr float kNodeRadius = 4.0f;
    static constexpr float kLead = 10.0f;

    // A wire from a pin, its to end not attached yet.
    ConnectorView2(ViewBase* parent, int32_t fromModule, int32_t fromPin);
    // From a layout "Line" entry.
    ConnectorView2(ViewBase* parent, const Json::Value& line);

    void setHover(bool mouseIsOver) override;
    void OnRender(KxmpDrawing::Graphics& g) override;
    bool hitTest(int32_t flags, PointBase point) override;
    bool hitTest(int32_t flags, RectBase rect) override;
    int32_t onPointerDown(int32_t flags, PointBase point) override;
    int32_t onPointerMove(int32_t flags, PointBase point) override;
    int32_t onPointerUp(int32_t flags, PointBase point) override;
    void OnNodesMoved(std::vector<PointBase>& nodes) override;
    void CalcBounds() override;
    void CreateGeometry() override;

    // The points the wire passes through, in order (ends, lead points, nodes).
    const std::vector<PointBase>& points() const { return points_; }
    const std::vector<PointBase>& nodes() const { return nodes_; }
    int32_t lineType() const { return lineType_; }
    int32_t hoveredNode() const { return hoveredNode_; }
    int32_t hoveredSegment() const { return hoveredSegment_; }
    PointBase arrowPoint() const { return arrowPoint_; }
    PointBase arrowDirection() const { return arrowDirection_; }

private:
    void GetSegmentGeometrys();

    float hitWidth_ = kHitWidth;
    int32_t lineType_ = 1;
    std::vector<PointBase> nodes_;
    std::vector<KxmpDrawing::PathGeometry> segmentGeometries_;
    int32_t draggedNode_ = -1;
    PointBase dragPoint_{}; // where the node drag has reached, in whole snap steps
    int32_t hoveredNode_ = -1;
    int32_t hoveredSegment_ = -1;
    PointBase arrowPoint_{};
    PointBase arrowDirection_{1.0f, 0.0f};
    std::shared_ptr<sharedGraphicResources_connectors> resources_;
    bool hovered_ = false;
    std::vector<PointBase> points_;
};

class SelectionDragBox final : public ViewChild {
public:
    // Bands this narrow or flat select nothing.
    static constexpr float kMinimumSize = 2.0f;

    SelectionDragBox(ViewBase* parent, PointBase start);

    void OnRender(KxmpDrawing::Graphics& g) override;
    int32_t onPointerDown(int32_t, PointBase) override { return kxmp::MP_OK; }
    int32_t onPointerMove(int32_t flags, PointBase point) override;
    // Removes (and deletes) the band; then, for a band of some size, the view selects.
    int32_t onPointerUp(int32_t flags, PointBase point) override;
    int32_t onMouseWheel(int32_t, int32_t, PointBase) override { return kxmp::MP_FAIL; }
    int32_t populateContextMenu(PointBase, ContextItemsSink2*) override { return kxmp::MP_OK; }
    int32_t onContextMenu(int32_t) override { return kxmp::MP_OK; }
    void OnMoved(RectBase&) override {}

private:
    PointBase start_;
};

} // namespace kx::gui
