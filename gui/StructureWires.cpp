/*
 * Builds, draws and hit-tests the wires of the structure view, and runs the rubber band that
 * selects in it. A wire turns its two ends and its nodes into one list of points, and from that
 * list come the drawn path, the direction marker, a straight geometry per leg and the bounds. Hit
 * testing records the node or leg under the pointer, and a later press uses that record to choose
 * between dragging a node, clicking the wire and inserting a node. Node edits go to the presenter
 * by handle, and new positions arrive through OnNodesMoved, which rebuilds geometry and bounds.
 */
#include "gui/StructureWires.h"

#include <algorithm>
#include <cmath>

#include "foundation/ModifierKeys.h"
#include "gui/ContextItemsSink2.h"
#include "gui/LayoutJson.h"
#include "gui/ModuleViewStruct.h"
#include "gui/ViewBase.h"

namespace kx::gui {

namespace {

float length(PointBase a, PointBase b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

float distanceSquared(PointBase a, PointBase b)
{
    // Left squared to spare the root, so callers compare it with a squared radius.
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

RectBase grown(const RectBase& r, float by)
{
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

// A zero-size rectangle still counts as a point and stretches the result to reach it.
RectBase unite(const RectBase& a, const RectBase& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Flat caps end the stroke exactly at the wire's ends, and round joins keep sharp bends from
// growing spikes.
KxmpDrawing_API::MP1_STROKE_STYLE_PROPERTIES wireStroke()
{
    return {KxmpDrawing_API::MP1_CAP_STYLE::Flat,   KxmpDrawing_API::MP1_CAP_STYLE::Flat,
            KxmpDrawing_API::MP1_CAP_STYLE::Flat,   KxmpDrawing_API::MP1_LINE_JOIN::Round,
            10.0f,                                  KxmpDrawing_API::MP1_DASH_STYLE::Solid,
            0.0f,                                   0};
}

} // namespace

// ---- curve helpers ----------------------------------------------------------------------------

PointBase InterpolatePoint(double t, PointBase a, PointBase b)
{
    // Computed in double and narrowed once per coordinate. t is not clamped, so values outside
    // 0..1 extrapolate past a or b.
    return {static_cast<float>(a.x + t * (static_cast<double>(b.x) - a.x)),
            static_cast<float>(a.y + t * (static_cast<double>(b.y) - a.y))};
}

PointBase CalcCurveEnd(PointBase a, PointBase b, float t)
{
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// Both control points lie on a line through b parallel to the chord a-c, which makes the curve
// pass b without a kink. Each handle is scaled by its side's share of the length: with a=(0,0),
// b=(10,0), c=(40,0) and tension 1/6, k1 is 1/12 and k2 is 1/4, giving c1.x = 6.67 and c2.x = 20.
void CalcCurve(PointBase a, PointBase b, PointBase c, float tension, PointBase& c1, PointBase& c2)
{
    const float before = length(a, b);
    const float after = length(b, c);
    // The floor of 1 prevents a division by zero when all three points coincide.
    const float sum = std::max(before + after, 1.0f);
    const PointBase chord{c.x - a.x, c.y - a.y};
    const float k1 = 2.0f * tension * (before / sum);
    const float k2 = 2.0f * tension * (after / sum);
    c1 = {b.x - k1 * chord.x, b.y - k1 * chord.y};
    c2 = {b.x + k2 * chord.x, b.y + k2 * chord.y};
}

// De Casteljau's construction: repeated interpolation at t yields the control points of both
// halves, which share the middle point. For (0,0), (0,8), (8,8), (8,0) at t = 0.5 the middle is
// (4,6) and the left half is (0,0), (0,4), (2,6), (4,6). The left array must not be the input
// array, because bezier[3] is read after left[3] is written.
void SplitSpline(const PointBase bezier[4], double t, PointBase left[4], PointBase right[4])
{
    const PointBase ab = InterpolatePoint(t, bezier[0], bezier[1]);
    const PointBase bc = InterpolatePoint(t, bezier[1], bezier[2]);
    const PointBase cd = InterpolatePoint(t, bezier[2], bezier[3]);
    const PointBase abc = InterpolatePoint(t, ab, bc);
    const PointBase bcd = InterpolatePoint(t, bc, cd);
    const PointBase middle = InterpolatePoint(t, abc, bcd);
    left[0] = bezier[0];
    left[1] = ab;
    left[2] = abc;
    left[3] = middle;
    right[0] = middle;
    right[1] = bcd;
    right[2] = cd;
    right[3] = bezier[3];
}

std::vector<PointBase> cardinalSpline(const std::vector<PointBase>& points)
{
    // Fewer than two points have no neighbour to reflect, and with none the 3n - 2 below would
    // wrap round, so such lists are returned unchanged.
    const std::size_t n = points.size();
    if (n < 2)
        return points;
    // One third of the neighbours' chord, shared by the lengths on either side.
    constexpr float kTension = 1.0f / 6.0f; // CalcCurve doubles it
    std::vector<PointBase> before(n);
    std::vector<PointBase> after(n);
    // With two points the reflection yields a straight line: (0,0) and (30,0) get their controls
    // at x = 10 and x = 20.
    for (std::size_t i = 0; i < n; ++i) {
        const PointBase b = points[i];
        // The ends take their neighbour reflected through them as the missing neighbour.
        const PointBase a = i > 0 ? points[i - 1] : PointBase{2.0f * b.x - points[1].x, 2.0f * b.y - points[1].y};
        const PointBase c = i + 1 < n ? points[i + 1] : PointBase{2.0f * b.x - points[n - 2].x, 2.0f * b.y - points[n - 2].y};
        CalcCurve(a, b, c, kTension, before[i], after[i]);
    }
    std::vector<PointBase> out;
    out.reserve(3 * n - 2);
    // Each gap between points contributes the control leaving its start and the one arriving at
    // its end, so before[0] and after[n - 1] are computed but not emitted. Three points give
    // seven.
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(points[i]);
        if (i + 1 < n) {
            out.push_back(after[i]);
            out.push_back(before[i + 1]);
        }
    }
    return out;
}

// Expects a sink with no figure open, and a direction of unit length, since the marker's length
// and width both scale with it. From (0,0) along (1,0) the tip is (8,0) and the base corners are
// (0,2) and (0,-2).
void CalcArrowGeometery(KxmpDrawing::GeometrySink& sink, PointBase point, PointBase direction)
{
    const float half = ConnectorView2::kArrowWidth / 2.0f;
    const PointBase tip{point.x + direction.x * ConnectorView2::kArrowLength,
                        point.y + direction.y * ConnectorView2::kArrowLength};
    // The direction turned by a right angle, scaled to half the marker's width.
    const PointBase side{-direction.y * half, direction.x * half};
    sink.BeginFigure(tip, KxmpDrawing_API::MP1_FIGURE_BEGIN::Filled);
    sink.AddLine({point.x + side.x, point.y + side.y});
    sink.AddLine({point.x - side.x, point.y - side.y});
    sink.EndFigure(KxmpDrawing_API::MP1_FIGURE_END::Closed);
}

// ---- shared brushes ---------------------------------------------------------------------------

GraphicsResourceCache<sharedGraphicResources_connectors> drawingResourcesCache;

// The brushes belong to the graphics object they were created from, which is why wires fetch this
// set through drawingResourcesCache when they paint instead of building their own.
sharedGraphicResources_connectors::sharedGraphicResources_connectors(KxmpDrawing::Graphics& g)
{
    for (int32_t i = 0; i < kDatatypeCount; ++i) {
        const auto* c = kDatatypeColours[i];
        datatype[i] = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(c[0], c[1], c[2]));
    }
    highlight0 = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(255, 140, 0));
    highlight1 = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(255, 215, 0));
    selected = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(30, 144, 255));
    dragging = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(128, 128, 128));
    nodeFill = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(30, 144, 255));
    white = g.CreateSolidColorBrush({1.0f, 1.0f, 1.0f, 1.0f});
}

// ---- ConnectorView2 ---------------------------------------------------------------------------

ConnectorView2::ConnectorView2(ViewBase* parent, int32_t fromModule, int32_t fromPin)
    : ConnectorViewBase(parent, fromModule, fromPin, -1, -1, CableType::StructureCable)
{
}

// Absent module or pin numbers become -1, the same value the other constructor gives an unattached
// end. An absent lineType means 1, straight legs; 0 selects the spline. Only fields are filled
// here: there is nothing to draw or hit until CalcBounds has built the geometry.
ConnectorView2::ConnectorView2(ViewBase* parent, const Json::Value& line)
    : ConnectorViewBase(parent, layout::intMember(line, "fMod", -1), layout::intMember(line, "fPlg", -1),
                        layout::intMember(line, "tMod", -1), layout::intMember(line, "tPlg", -1),
                        CableType::StructureCable)
{
    handle_ = layout::intMember(line, "handle", -1);
    selected_ = layout::boolMember(line, "selected");
    highlightFlags_ = layout::intMember(line, "highlightFlags", 0);
    lineType_ = layout::intMember(line, "lineType", 1);
    for (const Json::Value& node : layout::arrayMember(line, "nodes"))
        nodes_.push_back({layout::floatMember(node, "x"), layout::floatMember(node, "y")});
}

void ConnectorView2::CreateGeometry()
{
    // The wire takes the colour of its from pin; a GUI pin's wire shows no direction.
    if (IPresenter* presenter = Presenter())
        if (auto* from = dynamic_cast<ModuleViewStruct*>(presenter->HandleToObject(fromModule_))) {
            // Clamped before narrowing to a byte, so that -1 becomes 0 instead of wrapping to 255.
            // If the module can't be found, the previous values stay.
            pinDatatype_ = static_cast<uint8_t>(std::clamp(from->getPinDatatype(fromPin_), 0, 255));
            pinGuiFlag_ = static_cast<uint8_t>(from->getPinGuiType(fromPin_));
        }
    const KxmpDrawing::Factory factory = drawingFactory();
    points_.clear();
    points_.push_back(from_);
    // A wire that runs backwards and also changes height gets a short horizontal lead at both
    // ends, so it leaves and enters its pins sideways. From (100,0) to (50,40) the points are
    // (100,0), (110,0), (40,40), (50,40). A wire being dragged gets no leads.
    const bool lead = draggedEnd_ == kNotDragging && from_.x > to_.x - kLead && std::fabs(from_.y - to_.y) > kLead;
    if (lead)
        points_.push_back({from_.x + kLead, from_.y});
    points_.insert(points_.end(), nodes_.begin(), nodes_.end());
    if (lead)
        points_.push_back({to_.x - kLead, to_.y});
    points_.push_back(to_);

    // The marker sits halfway along the wire, pointing along it.
    float total = 0.0f;
    // Lengths are summed over the straight legs. With legs of 10 and 30 the halfway mark is 20, so
    // the walk passes the first leg and stops a third of the way along the second.
    for (std::size_t i = 1; i < points_.size(); ++i)
        total += length(points_[i - 1], points_[i]);
    float walked = 0.0f;
    for (std::size_t i = 1; i < points_.size(); ++i) {
        const float step = length(points_[i - 1], points_[i]);
        // The step > 0 test skips legs of no length, which would otherwise divide by zero. If all
        // points coincide, the marker keeps its earlier place and direction.
        if (walked + step >= total / 2.0f && step > 0.0f) {
            arrowPoint_ = CalcCurveEnd(points_[i - 1], points_[i], (total / 2.0f - walked) / step);
            arrowDirection_ = {(points_[i].x - points_[i - 1].x) / step, (points_[i].y - points_[i - 1].y) / step};
            break;
        }
        walked += step;
    }

    // The points and the marker are already up to date here, so their accessors work without a
    // drawing factory; geometry_ keeps its former value.
    if (!factory)
        return;
    strokeStyle_ = factory.CreateStrokeStyle(wireStroke());
    KxmpDrawing::PathGeometry geometry = factory.CreatePathGeometry();
    KxmpDrawing::GeometrySink sink = geometry ? geometry.Open() : KxmpDrawing::GeometrySink();
    if (!sink)
        return;
    sink.BeginFigure(points_.front(), KxmpDrawing_API::MP1_FIGURE_BEGIN::Hollow);
    if (lineType_ == 0) {
        // curve[0] is the point the figure began at, so the Bezier triples start at index 1: seven
        // points give triples at 1 and 4.
        const std::vector<PointBase> curve = cardinalSpline(points_);
        for (std::size_t i = 1; i + 2 < curve.size(); i += 3)
            sink.AddBezier({curve[i], curve[i + 1], curve[i + 2]});
    } else {
        for (std::size_t i = 1; i < points_.size(); ++i)
            sink.AddLine(points_[i]);
    }
    sink.EndFigure(KxmpDrawing_API::MP1_FIGURE_END::Open);
    if (pinGuiFlag_ == 0)
        CalcArrowGeometery(sink, arrowPoint_, arrowDirection_);
    sink.Close();
    // Replaced only after the sink is closed, so an early return above leaves the previous path in
    // place. The leg geometries follow from the same points_.
    geometry_ = std::move(geometry);
    GetSegmentGeometrys();
}

// Builds one straight open path per pair of neighbouring points, also for a curved wire. hitTest
// finds the hovered leg with them and OnRender thickens it.
void ConnectorView2::GetSegmentGeometrys()
{
    segmentGeometries_.clear();
    const KxmpDrawing::Factory factory = drawingFactory();
    if (!factory)
        return;
    for (std::size_t i = 1; i < points_.size(); ++i) {
        KxmpDrawing::PathGeometry segment = factory.CreatePathGeometry();
        KxmpDrawing::GeometrySink sink = segment ? segment.Open() : KxmpDrawing::GeometrySink();
        if (!sink)
            continue;
        sink.BeginFigure(points_[i - 1], KxmpDrawing_API::MP1_FIGURE_BEGIN::Hollow);
        sink.AddLine(points_[i]);
        sink.EndFigure(KxmpDrawing_API::MP1_FIGURE_END::Open);
        sink.Close();
        segmentGeometries_.push_back(std::move(segment));
    }
}

// Rebuilds the path first, because the bounds are measured from it. They also gate hitTest, so a
// change to ends, nodes or selection has to come through here to take effect.
void ConnectorView2::CalcBounds()
{
    CreateGeometry();
    if (!geometry_)
        return;
    const RectBase old = bounds_;
    // Wider than the stroke that is drawn. A selected wire's 9 reaches 4.5 past the path, enough
    // for node circles of radius 4.
    bounds_ = geometry_.GetWidenedBounds(selected_ ? 9.0f : 6.0f, strokeStyle_);
    // Invalidates old and new bounds together, so the wire's former image is erased as well.
    if ((old.left != bounds_.left || old.top != bounds_.top || old.right != bounds_.right || old.bottom != bounds_.bottom) &&
        parent_ != nullptr)
        parent_->ChildInvalidateRect(unite(old, bounds_));
}

void ConnectorView2::OnRender(KxmpDrawing::Graphics& g)
{
    if (!geometry_)
        return;
    // Held in a member so the brushes outlive this call.
    resources_ = drawingResourcesCache.get(g);
    const auto& r = *resources_;
    const float width = selected_ || hovered_ ? 3.0f : 2.0f;
    // A datatype beyond the colour table takes the table's last colour.
    const KxmpDrawing::SolidColorBrush* brush =
        &r.datatype[std::clamp<int32_t>(pinDatatype_, 0, sharedGraphicResources_connectors::kDatatypeCount - 1)];
    // Dragging outranks the highlights, and bit 0 outranks bit 1, so flags of 3 give highlight0.
    // Selection is applied last and overrides them all.
    if (draggedEnd_ != kNotDragging)
        brush = &r.dragging;
    else if ((highlightFlags_ & 1) != 0)
        brush = &r.highlight0;
    else if ((highlightFlags_ & 2) != 0)
        brush = &r.highlight1;
    if (selected_)
        brush = &r.selected;
    g.DrawGeometry(geometry_, *brush, width, strokeStyle_);
    if (!selected_)
        return;
    // The index was recorded by an earlier hit test and the legs may have been rebuilt since,
    // hence the range check.
    if (hoveredSegment_ >= 0 && static_cast<std::size_t>(hoveredSegment_) < segmentGeometries_.size())
        g.DrawGeometry(segmentGeometries_[static_cast<std::size_t>(hoveredSegment_)], *brush, width + 1.0f, strokeStyle_);
    for (const PointBase& node : nodes_) {
        const KxmpDrawing_API::MP1_ELLIPSE circle{node, kNodeRadius, kNodeRadius};
        g.FillEllipse(circle, r.nodeFill);
        g.DrawEllipse(circle, r.white);
    }
}

// Besides answering, this records hoveredNode_ and hoveredSegment_ for OnRender and onPointerDown.
// A miss leaves them untouched; setHover(false) clears them.
bool ConnectorView2::hitTest(int32_t, PointBase point)
{
    // The cheap bounds test spares the stroke test for pointers that are nowhere near.
    if (!geometry_ || !(point.x >= bounds_.left && point.x < bounds_.right && point.y >= bounds_.top && point.y < bounds_.bottom))
        return false;
    if (!geometry_.StrokeContainsPoint(point, 3.0f, strokeStyle_))
        return false;
    hoveredNode_ = -1;
    hoveredSegment_ = -1;
    // Nodes are tried before legs because a node is also the end of two legs. The point is already
    // known to lie on the stroke, so the node's radius of 5 extends its reach along the wire, not
    // beside it.
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (distanceSquared(point, nodes_[i]) <= hitWidth_ * hitWidth_) {
            hoveredNode_ = static_cast<int32_t>(i);
            return true;
        }
    }
    // A curved wire can bow away from its straight legs, so the wire may be hit while
    // hoveredSegment_ stays -1.
    for (std::size_t i = 0; i < segmentGeometries_.size(); ++i) {
        if (segmentGeometries_[i].StrokeContainsPoint(point, hitWidth_, strokeStyle_)) {
            hoveredSegment_ = static_cast<int32_t>(i);
            break;
        }
    }
    return true;
}

bool ConnectorView2::hitTest(int32_t flags, RectBase rect)
{
    return static_cast<bool>(geometry_) && ViewChild::hitTest(flags, rect);
}

void ConnectorView2::setHover(bool mouseIsOver)
{
    hovered_ = mouseIsOver;
    if (!mouseIsOver) {
        hoveredNode_ = -1;
        hoveredSegment_ = -1;
    }
    invalidateSelf();
}

// What a press does depends on state: it ends a drag for which this wire holds the capture, else
// the first button acts on the hovered node or the wire, and any other button opens the context
// menu.
int32_t ConnectorView2::onPointerDown(int32_t flags, PointBase point)
{
    if (parent_ == nullptr)
        return kxmp::MP_FAIL;
    ViewBase* view = parent_;
    IPresenter* presenter = Presenter();
    if (captureHeld() && view->capturedChild() == this) {
        // Capture is released first, while this wire is certain to exist; no member is touched
        // after finishCableDrag.
        view->releaseCapture();
        // May delete this wire.
        finishCableDrag(*view, point, this);
        return 1;
    }
    if ((flags & kxmp_gui_api::kPointerFirstButton) != 0) {
        // The node comes from the last hitTest. dragPoint_ starts at the press, so movement is
        // measured from there and not from the node's centre.
        if (hoveredNode_ >= 0) {
            draggedNode_ = hoveredNode_;
            dragPoint_ = point;
            view->setCapture(this);
        } else if (presenter != nullptr) {
            if (!selected_)
                presenter->ObjectClicked(handle_, foundation::modifier_keys::getHeldKeys());
            else
                presenter->InsertNode(handle_, hoveredSegment_ + 1, point);
        }
        return kxmp::MP_OK;
    }
    ContextItemsSink2 sink;
    if (presenter != nullptr)
        presenter->populateContextMenu(&sink, handle_, hoveredNode_);
    sink.AddSeparator();
    const RectBase at{point.x, point.y, point.x, point.y};
    KxmpGui::PopupMenu menu;
    view->ChildCreatePlatformMenu(&at, menu.put());
    sink.ShowMenuAsync2(menu, point);
    return 1;
}

// Turns pointer travel into whole snap steps for the presenter. nodes_ is not altered here;
// OnNodesMoved sets the new positions.
int32_t ConnectorView2::onPointerMove(int32_t flags, PointBase point)
{
    if (draggedNode_ < 0)
        return ConnectorViewBase::onPointerMove(flags, point);
    IPresenter* presenter = Presenter();
    if (presenter == nullptr || !captureHeld())
        return kxmp::MP_FAIL;
    // At least 1, since the snap size is a divisor below.
    const float snap = static_cast<float>(std::max(1, presenter->GetSnapSize()));
    const PointBase step{std::round((point.x - dragPoint_.x) / snap) * snap, std::round((point.y - dragPoint_.y) / snap) * snap};
    if (step.x == 0.0f && step.y == 0.0f)
        return kxmp::MP_OK;
    // Advances by the snapped step, not to the pointer, so the remainder carries over. With a snap
    // of 10, a drag point of (100,100) and the pointer at (107,103), the step is (10,0) and the
    // drag point becomes (110,100).
    dragPoint_ = {dragPoint_.x + step.x, dragPoint_.y + step.y};
    presenter->DragNode(handle_, draggedNode_, step);
    invalidateSelf();
    return kxmp::MP_OK;
}

int32_t ConnectorView2::onPointerUp(int32_t flags, PointBase point)
{
    if (draggedNode_ < 0)
        return ConnectorViewBase::onPointerUp(flags, point);
    // Cleared before the capture is released, so a call back during the release no longer sees a
    // node drag.
    draggedNode_ = -1;
    if (parent_ != nullptr && captureHeld())
        parent_->releaseCapture();
    return kxmp::MP_OK;
}

void ConnectorView2::OnNodesMoved(std::vector<PointBase>& nodes)
{
    // Copies the list, so the caller keeps its own.
    nodes_ = nodes;
    if (kxmp_gui::IMpGraphicsHost* host = parent_ != nullptr ? parent_->getGuiHost() : nullptr)
        host->invalidateMeasure();
    CalcBounds();
}

// ---- SelectionDragBox -------------------------------------------------------------------------

SelectionDragBox::SelectionDragBox(ViewBase* parent, PointBase start) : ViewChild(parent, -1), start_(start)
{
    // Starts with no size at the press point; start_ stays the fixed corner while the pointer
    // moves the opposite one.
    bounds_ = {start.x, start.y, start.x, start.y};
}

void SelectionDragBox::OnRender(KxmpDrawing::Graphics& g)
{
    auto fill = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(135, 206, 235, 0.3f));
    auto outline = g.CreateSolidColorBrush({1.0f, 1.0f, 1.0f, 1.0f});
    g.FillRectangle(bounds_, fill);
    g.DrawRectangle(bounds_, outline, 1.0f);
}

int32_t SelectionDragBox::onPointerMove(int32_t, PointBase point)
{
    const RectBase old = bounds_;
    // Sorting the coordinates lets the band be drawn in any direction: from (50,50) to (20,80) it
    // is (20,50,50,80).
    bounds_ = {std::min(start_.x, point.x), std::min(start_.y, point.y), std::max(start_.x, point.x),
               std::max(start_.y, point.y)};
    // The extra 2 covers the outline, which straddles the rectangle's edge.
    if (parent_ != nullptr)
        parent_->ChildInvalidateRect(grown(unite(old, bounds_), 2.0f));
    return kxmp::MP_OK;
}

int32_t SelectionDragBox::onPointerUp(int32_t flags, PointBase)
{
    // The view and the rectangle are copied to locals because RemoveChild destroys this object,
    // and the selection has to follow the removal.
    ViewBase* view = parent_;
    const RectBase band = bounds_;
    if (view == nullptr)
        return kxmp::MP_OK;
    view->releaseCapture();
    view->ChildInvalidateRect(grown(band, 2.0f));
    view->RemoveChild(this); // deletes this band: only locals from here on
    // Both sides must exceed the minimum, so a band 2 wide and 40 high selects nothing.
    if (band.right - band.left > kMinimumSize && band.bottom - band.top > kMinimumSize)
        view->OnDragSelectionBox(flags, band);
    return kxmp::MP_OK;
}

} // namespace kx::gui
