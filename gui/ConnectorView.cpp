/*
 * Draws the cables between module pins and carries them through a drag. OnModuleMoved takes the
 * two end points from the modules, and CalcBounds rebuilds the geometry that drawing, bounds and
 * hit testing share. pickup marks one end as dragged and captures the pointer; moves snap that end
 * to a nearby pin, and a release or the next press passes the cable to finishCableDrag. That
 * function changes the cable list through the presenter and may delete the view, so its callers
 * touch no member afterwards. replacePatchCables builds the views again from a stored list.
 */
#include "gui/ConnectorView.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/ModifierKeys.h"
#include "foundation/PatchCables.h"
#include "gui/ContextItemsSink2.h"
#include "gui/ModuleView.h"
#include "gui/ViewBase.h"

namespace kx::gui {
using namespace foundation;

namespace {

// The colour the last new cable took; editors of several instances take colours at once.
std::atomic<int32_t> nextColorIndex{0};

// Left squared to save the root; callers compare it with limits that are squared as well.
float distanceSquared(PointBase a, PointBase b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

bool sameRect(const RectBase& a, const RectBase& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

constexpr int32_t kThroughCablesMask = 0x10000 | 0x20000; // shift, command

// The cable as the children under its dragged end see it.
CableDrag dragOf(const ConnectorViewBase& cable)
{
    // A cable of another kind has no colour of its own and reports 0.
    const auto* patchCable = dynamic_cast<const PatchCableView*>(&cable);
    return {cable.cableType(), cable.fromModule(), cable.fromPin(), cable.toModule(), cable.toPin(),
            cable.draggedEnd(), patchCable != nullptr ? patchCable->colour() : 0};
}

// The patch point nearest to the dragged end within the snap distance that accepts the
// cable, asked of the view's children from the front.
struct CableTarget {
    // The search starts at the snap limit and hands the same target to one child after another, so
    // a later child competes with the best found so far.
    float best = ConnectorViewBase::kSnapDistanceSquared;
    IViewChild* child = nullptr;
    int32_t pin = -1;
};

CableTarget findCableTarget(const std::vector<std::unique_ptr<IViewChild>>& children, const ConnectorViewBase& cable)
{
    CableTarget target;
    const CableDrag drag = dragOf(cable);
    const PointBase point = cable.draggedPoint();
    // Counts down from the last child, which is the front one. The test happens before the
    // decrement takes effect, so an empty list is skipped without wrapping the unsigned index.
    for (std::size_t i = children.size(); i-- > 0;)
        children[i]->OnCableDrag(drag, point, target.best, target.child, target.pin);
    return target;
}

} // namespace

GraphicsResourceCache<sharedGraphicResources_patchcables> drawingResourcesCachePatchCables;

// ---- ConnectorViewBase ------------------------------------------------------------------------

ConnectorViewBase::ConnectorViewBase(ViewBase* parent, int32_t fromModule, int32_t fromPin, int32_t toModule,
                                     int32_t toPin, CableType type)
    : ViewChild(parent, -1), fromModule_(fromModule), toModule_(toModule), fromPin_(fromPin), toPin_(toPin),
      type_(type)
{
}

ConnectorViewBase::~ConnectorViewBase() = default;

int32_t ConnectorViewBase::measure(SizeBase, SizeBase* desired)
{
    // A nominal size only: arrange ignores its rectangle, and the real bounds come from the
    // geometry.
    if (desired != nullptr)
        *desired = {10.0f, 10.0f};
    return kxmp::MP_OK;
}

void ConnectorViewBase::arrange(RectBase)
{
    OnModuleMoved();
}

// With a host this tells only that something holds the capture, not that this cable does. Code
// that must know the holder also compares capturedChild(), as onPointerDown does. Without a host
// the parent's capturedChild() decides.
bool ConnectorViewBase::captureHeld() const
{
    kxmp_gui::IMpGraphicsHost* host = parent_ != nullptr ? parent_->getGuiHost() : nullptr;
    if (host == nullptr)
        return parent_ != nullptr && parent_->capturedChild() == this;
    int32_t captured = 0;
    host->getCapture(captured);
    return captured != 0;
}

void ConnectorViewBase::invalidateSelf()
{
    if (parent_ != nullptr)
        parent_->ChildInvalidateRect(GetClipRect());
}

void ConnectorViewBase::invalidateView()
{
    if (kxmp_gui::IMpGraphicsHost* host = parent_ != nullptr ? parent_->getGuiHost() : nullptr)
        host->invalidateRect(nullptr);
}

// Without a parent or host the factory is empty, and CreateGeometry tests for that before using
// it.
KxmpDrawing::Factory ConnectorViewBase::drawingFactory() const
{
    kxmp_gui::IMpGraphicsHost* host = parent_ != nullptr ? parent_->getGuiHost() : nullptr;
    KxmpDrawing_API::IMpFactory* factory = nullptr;
    if (host != nullptr)
        host->GetDrawingFactory(&factory);
    return KxmpDrawing::Factory(factory);
}

int32_t ConnectorViewBase::onPointerMove(int32_t, PointBase point)
{
    if (draggedEnd_ == kNotDragging || parent_ == nullptr || !captureHeld())
        return kxmp::MP_FAIL;
    // The order matters: the search in snapDraggedEnd starts from the dragged point, so the
    // pointer position is stored first. The bounds come last because snapping may have moved the
    // end again.
    setDraggedPoint(point);
    snapDraggedEnd();
    CalcBounds();
    return kxmp::MP_OK;
}

int32_t ConnectorViewBase::onPointerUp(int32_t, PointBase point)
{
    if (draggedEnd_ == kNotDragging || parent_ == nullptr || !captureHeld())
        return kxmp::MP_OK;
    // A click on a patch point: the new cable keeps following the pointer until the next press.
    if (std::fabs(from_.x - to_.x) < 6.0f && std::fabs(from_.y - to_.y) < 6.0f)
        return 1;
    ViewBase* view = parent_;
    view->autoScrollStop();
    // The capture is given up while the cable surely still exists; finishCableDrag may delete it.
    view->releaseCapture();
    // May delete this cable: nothing here is touched afterwards.
    finishCableDrag(*view, point, this);
    return kxmp::MP_OK;
}

void ConnectorViewBase::snapDraggedEnd()
{
    if (parent_ == nullptr)
        return;
    const CableTarget target = findCableTarget(parent_->children(), *this);
    if (target.child == nullptr)
        return;
    const PointBase p = target.child->getConnectionPoint(cableType(), target.pin);
    // The pin's point is in the coordinates of the view that holds the target, which may be
    // another view than the cable's. It is mapped into the cable's view, or taken as lying there
    // already when the target has no known parent.
    auto* module = dynamic_cast<ViewChild*>(target.child);
    ViewBase* owner = module != nullptr && module->parent() != nullptr ? module->parent() : parent_;
    setDraggedPoint(owner->MapPointToView(parent_, p));
}

void ConnectorViewBase::OnModuleMoved()
{
    IPresenter* presenter = Presenter();
    if (presenter == nullptr || parent_ == nullptr)
        return;
    ModuleView* fromView = presenter->HandleToObject(fromModule_);
    ModuleView* toView = presenter->HandleToObject(toModule_);
    // If either module has no view, both ends keep their last position rather than one of them
    // moving alone.
    if (fromView == nullptr || toView == nullptr)
        return;
    const auto place = [this](ModuleView* module, int32_t pin) {
        const PointBase p = module->getConnectionPoint(type_, pin);
        ViewBase* owner = module->parent();
        return owner != nullptr ? owner->MapPointToView(parent_, p) : p;
    };
    const PointBase from = place(fromView, fromPin_);
    const PointBase to = place(toView, toPin_);
    // Exact comparison is enough here: unmoved pins give the same numbers, and the geometry need
    // not be built again.
    if (from.x == from_.x && from.y == from_.y && to.x == to_.x && to.y == to_.y)
        return;
    from_ = from;
    to_ = to;
    CalcBounds();
}

void ConnectorViewBase::pickup(int32_t end, PointBase point)
{
    // Any value but 0 means the to end. It is set before CalcBounds because isShown answers true
    // for a dragged cable, whose loose end may have no module to ask.
    draggedEnd_ = end == 0 ? 0 : 1;
    setDraggedPoint(point);
    if (parent_ != nullptr)
        parent_->setCapture(this);
    invalidateView();
    CalcBounds();
    invalidateSelf();
}

void ConnectorViewBase::setHighlightFlags(int32_t flags)
{
    // Non-zero flags bring the cable to the front of its siblings, and zero sends it to the back.
    highlightFlags_ = flags;
    if (parent_ != nullptr) {
        if (flags != 0)
            parent_->MoveToFront(this);
        else
            parent_->MoveToBack(this);
    }
    invalidateSelf();
}

// ---- shared brushes ---------------------------------------------------------------------------

sharedGraphicResources_patchcables::sharedGraphicResources_patchcables(KxmpDrawing::Graphics& g)
{
    // Each colour gets two brushes: OnRender uses the opaque one for a hovered or dragged cable
    // and the half transparent one at rest.
    for (int32_t i = 0; i < kColourCount; ++i) {
        const auto* c = PatchCableView::kColours[i];
        opaque[i] = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(c[0], c[1], c[2], 1.0f));
        halfTransparent[i] = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(c[0], c[1], c[2], 0.5f));
    }
    white = g.CreateSolidColorBrush({1.0f, 1.0f, 1.0f, 1.0f});
    black = g.CreateSolidColorBrush({0.0f, 0.0f, 0.0f, 1.0f});
}

// ---- PatchCableView ---------------------------------------------------------------------------

PatchCableView::PatchCableView(ViewBase* parent, int32_t fromModule, int32_t fromPin, int32_t toModule,
                               int32_t toPin, int32_t colour)
    : ConnectorViewBase(parent, fromModule, fromPin, toModule, toPin, CableType::PatchCable)
{
    // A colour from 0 up is kept as given, -1 takes the next in the sequence, and any other
    // negative value shares the colour taken last without moving the sequence on.
    if (colour >= 0) {
        colour_ = colour;
    } else {
        int32_t taken = nextColorIndex.load();
        if (colour == -1) {
            // Several threads may step the sequence at once. A failed exchange reloads taken, so
            // next is worked out again from the current value. After the last colour the sequence
            // returns to 0.
            int32_t next = 0;
            do
                next = taken < sharedGraphicResources_patchcables::kColourCount - 1 ? taken + 1 : 0;
            while (!nextColorIndex.compare_exchange_weak(taken, next));
            // The exchange leaves the old index in taken, so the new one is copied over.
            taken = next;
        }
        colour_ = taken;
    }
}

// The view forgets it (hover, capture) in ViewChild's destructor.
PatchCableView::~PatchCableView()
{
    // A cable can be deleted in the middle of a drag, and the view must not go on scrolling for
    // it.
    if (parent_ != nullptr)
        parent_->autoScrollStop();
}

int32_t PatchCableView::nextColourIndex()
{
    // This is the colour taken last, not the one to come: a cable made with -1 steps on from it.
    return nextColorIndex;
}

void PatchCableView::resetColourSequence()
{
    // The constructor steps before it takes a colour, so with more than one colour the first -1
    // cable after a reset gets 1, not 0.
    nextColorIndex = 0;
}

int32_t PatchCableView::drawnColour() const
{
    // Only the brush index is clamped. colour_ keeps its value, so a rebuilt cable is given the
    // same number.
    return std::clamp(colour_, 0, sharedGraphicResources_patchcables::kColourCount - 1);
}

void PatchCableView::setHover(bool mouseIsOver)
{
    if (mouseIsOver == hovered_)
        return;
    hovered_ = mouseIsOver;
    invalidateSelf();
}

bool PatchCableView::isShown()
{
    // A dragged cable is shown without asking for its modules, since a new one has no module at
    // its loose end.
    if (draggedEnd_ != kNotDragging)
        return true;
    IPresenter* presenter = Presenter();
    if (presenter == nullptr)
        return false;
    ModuleView* from = presenter->HandleToObject(fromModule_);
    ModuleView* to = presenter->HandleToObject(toModule_);
    return from != nullptr && to != nullptr && from->isShown() && to->isShown();
}

void PatchCableView::OnVisibilityUpdate()
{
    // shown_ holds the last answer for OnRender and hitTest, which do not ask the modules again.
    // It must therefore be refreshed when a module's visibility changes.
    const bool shown = isShown();
    if (shown == shown_)
        return;
    shown_ = shown;
    invalidateSelf();
}

void PatchCableView::CreateGeometry()
{
    // Builds into a local geometry and replaces geometry_ at the very end, so a failure on the way
    // leaves the previous outline in use.
    const KxmpDrawing::Factory factory = drawingFactory();
    if (!factory)
        return;
    const auto cap = useDroop() ? KxmpDrawing_API::MP1_CAP_STYLE::Round : KxmpDrawing_API::MP1_CAP_STYLE::Flat;
    const KxmpDrawing_API::MP1_STROKE_STYLE_PROPERTIES properties{cap,
                                                                  cap,
                                                                  KxmpDrawing_API::MP1_CAP_STYLE::Flat,
                                                                  KxmpDrawing_API::MP1_LINE_JOIN::Miter,
                                                                  10.0f,
                                                                  KxmpDrawing_API::MP1_DASH_STYLE::Solid,
                                                                  0.0f,
                                                                  0};
    strokeStyle_ = factory.CreateStrokeStyle(properties);

    KxmpDrawing::PathGeometry geometry = factory.CreatePathGeometry();
    if (!geometry)
        return;
    KxmpDrawing::GeometrySink sink = geometry.Open();
    if (!sink)
        return;
    sink.BeginFigure(from_, KxmpDrawing_API::MP1_FIGURE_BEGIN::Hollow);
    // Both control points lie kDroop beyond their ends in y. For two ends at the same height, the
    // middle of the curve is displaced by (3 + 3) / 8 = 0.75 of kDroop.
    if (useDroop())
        sink.AddBezier({{from_.x, from_.y + kDroop}, {to_.x, to_.y + kDroop}, to_});
    else
        sink.AddLine(to_);
    sink.EndFigure(KxmpDrawing_API::MP1_FIGURE_END::Open);
    sink.Close();
    geometry_ = std::move(geometry);
}

void PatchCableView::CalcBounds()
{
    const bool shown = isShown();
    if (shown != shown_) {
        shown_ = shown;
        // Needed on its own: the bounds may come out unchanged, and then the invalidation further
        // down does not happen.
        invalidateSelf();
    }
    CreateGeometry();
    if (!geometry_)
        return;
    const RectBase old = bounds_;
    // Widened by the stroke, so the bounds cover the line's thickness as well as its path.
    const RectBase bounds = geometry_.GetWidenedBounds(static_cast<float>(boundsStrokeWidth_), strokeStyle_);
    bounds_ = bounds;
    // The union of both rectangles erases the cable where it was and draws it where it is: old 0
    // to 10 and new 5 to 20 redraw 0 to 20.
    if (!sameRect(old, bounds) && parent_ != nullptr)
        parent_->ChildInvalidateRect({std::min(old.left, bounds.left), std::min(old.top, bounds.top),
                                      std::max(old.right, bounds.right), std::max(old.bottom, bounds.bottom)});
}

std::shared_ptr<sharedGraphicResources_patchcables> PatchCableView::getDrawingResources(KxmpDrawing::Graphics& g)
{
    // The member holds a share of the brushes, so they stay alive between two renders.
    resources_ = drawingResourcesCachePatchCables.get(g);
    return resources_;
}

void PatchCableView::OnRender(KxmpDrawing::Graphics& g)
{
    if (!geometry_ || !shown_)
        return;
    const auto resources = getDrawingResources(g);
    const bool dragging = draggedEnd_ != kNotDragging;
    const bool outline = hovered_ || dragging;
    // Drawn first and 2 wider than the coloured stroke, so a black edge of 1 shows on each side.
    if (outline)
        g.DrawGeometry(geometry_, resources->black, 6.0f, strokeStyle_);
    const int32_t c = drawnColour();
    g.DrawGeometry(geometry_, outline ? resources->opaque[c] : resources->halfTransparent[c], 4.0f, strokeStyle_);
    if (hovered_ && !dragging) {
        const KxmpDrawing_API::MP1_MATRIX_3X2 kept = g.GetTransform();
        KxmpDrawing_API::MP1_MATRIX_3X2 moved = kept;
        // Moves the highlight by -1, -1 in the cable's own units by putting the shift before the
        // existing transform. At a zoom of 2, with no rotation, the translation changes by -2, -2,
        // so the highlight keeps its place on the line.
        moved._31 = kept._31 - kept._11 - kept._21;
        moved._32 = kept._32 - kept._12 - kept._22;
        g.SetTransform(moved);
        g.DrawGeometry(geometry_, resources->white, 1.0f, strokeStyle_);
        // The transform belongs to the caller's graphics and must be put back for whatever is
        // drawn next.
        g.SetTransform(kept);
    }
}

bool PatchCableView::hitTest(int32_t flags, PointBase point)
{
    // With shift or command held the pointer passes through cables to what lies beneath them.
    if (!shown_ || (flags & kThroughCablesMask) != 0 || !geometry_)
        return false;
    // A cheap test that spares most points the stroke test. The right and bottom edges are
    // outside.
    if (!(point.x >= bounds_.left && point.x < bounds_.right && point.y >= bounds_.top && point.y < bounds_.bottom))
        return false;
    // Only the stretches near the two ends can be grabbed; the middle of a cable lets the pointer
    // through.
    if (distanceSquared(point, from_) > kGrabDistanceSquared && distanceSquared(point, to_) > kGrabDistanceSquared)
        return false;
    return geometry_.StrokeContainsPoint(point, kHitStrokeWidth, strokeStyle_);
}

int32_t PatchCableView::onPointerDown(int32_t flags, PointBase point)
{
    if (parent_ == nullptr)
        return kxmp::MP_FAIL;
    ViewBase* view = parent_;
    // This press ends a drag that a click began: onPointerUp left the cable on the pointer because
    // its ends were still less than 6 apart. captureHeld alone would not show that this cable is
    // the holder.
    if (captureHeld() && view->capturedChild() == this) {
        view->releaseCapture();
        // May delete this cable.
        finishCableDrag(*view, point, this);
        return 1;
    }
    if (!hovered_)
        return kxmp::MP_FAIL;
    if (IPresenter* presenter = Presenter())
        presenter->ObjectClicked(-1, foundation::modifier_keys::getHeldKeys());
    if ((flags & kxmp_gui_api::kPointerFirstButton) != 0) {
        // The from end wins when the pointer is near both ends, as on a very short cable.
        pickup(distanceSquared(point, from_) < kGrabDistanceSquared ? 0 : 1, point);
        return 1;
    }
    ContextItemsSink2 sink;
    populateContextMenu(point, &sink);
    // An empty rectangle, so the menu is placed at the pointer itself.
    const RectBase at{point.x, point.y, point.x, point.y};
    KxmpGui::PopupMenu menu;
    view->ChildCreatePlatformMenu(&at, menu.put());
    // "Remove Cable" deletes this cable inside the call.
    sink.ShowMenuAsync2(menu, point);
    return 1;
}

int32_t PatchCableView::populateContextMenu(PointBase, ContextItemsSink2* sink)
{
    if (sink == nullptr)
        return kxmp::MP_FAIL;
    // The action finds the cable again by its liveness: the menu may outlive it.
    std::weak_ptr<void> alive = liveness();
    sink->setCurrentAction([this, alive](int32_t id, PointBase) {
        if (alive.expired())
            return kxmp::MP_OK;
        return onContextMenu(id);
    });
    // The first number is the id that onContextMenu expects for removal; the two must agree.
    sink->AddItem("Remove Cable", 0, 0);
    return kxmp::MP_OK;
}

int32_t PatchCableView::onContextMenu(int32_t id)
{
    if (id != 0 || parent_ == nullptr)
        return kxmp::MP_OK;
    // Only a cable of the view's list leaves it (the rebuild deletes this view).
    const auto& children = parent_->children();
    const bool listed = std::any_of(children.begin(), children.end(), [this](const auto& c) { return c.get() == this; });
    if (IPresenter* presenter = parent_->Presenter(); listed && presenter != nullptr)
        presenter->RemovePatchCable(fromModule_, fromPin_, toModule_, toPin_);
    // The cable may have been deleted by the call above, so no member is read from here on.
    return kxmp::MP_OK;
}

// ---- cable gestures in a view -----------------------------------------------------------------

IViewChild* pickUpNewCable(ViewBase& view, std::unique_ptr<ConnectorViewBase> cable, PointBase point)
{
    // The plain pointer is taken before ownership moves to the view, because the unique_ptr is
    // empty afterwards.
    ConnectorViewBase* made = cable.get();
    // The fixed end starts at the press point, and pickup puts the loose end there too. The cable
    // begins with no length, which lets onPointerUp tell a click from a drag.
    made->setFromPoint(point);
    view.addChild(std::move(cable));
    made->pickup(1, point);
    return made;
}

void finishCableDrag(ViewBase& view, PointBase point, ConnectorViewBase* cable)
{
    if (cable == nullptr)
        return;
    // The presenter may delete the cable during this function, so drop asks this before it touches
    // the pointer.
    const std::weak_ptr<void> alive = cable->liveness();
    // Ends the drag on a cable that is still here: capture, drawing and the view itself.
    const auto drop = [&view, cable, &alive] {
        if (alive.expired())
            return;
        if (view.capturedChild() == cable)
            view.releaseCapture();
        view.ChildInvalidateRect(cable->GetClipRect());
        view.RemoveChild(cable);
    };

    const auto& children = view.children();
    if (cable->cableType() != CableType::PatchCable) {
        const CableDrag drag = dragOf(*cable);
        // Offers the end to the children from the front until one accepts it, leaving out the
        // cable itself. The temporary view is dropped whether or not any did.
        for (std::size_t i = children.size(); i-- > 0;)
            if (children[i].get() != cable && children[i]->EndCableDrag(point, drag))
                break;
        drop();
        return;
    }

    const int32_t dragged = cable->draggedEnd();
    // The end that is not dragged stays connected: with the from end in hand, the to module and
    // pin are the fixed ones.
    const bool fromDragged = dragged == 0;
    const int32_t fixedModule = fromDragged ? cable->toModule() : cable->fromModule();
    const int32_t fixedPin = fromDragged ? cable->toPin() : cable->fromPin();
    const CableTarget target = findCableTarget(children, *cable);
    // The handle is read now because the removal below can rebuild views. After that, target.child
    // may be gone and only the handle and the pin are used.
    const int32_t targetHandle = target.child != nullptr ? target.child->getModuleHandle() : -1;

    // Copied out for the same reason: the cable itself may not survive RemovePatchCable.
    const int32_t oldFromModule = cable->fromModule();
    const int32_t oldFromPin = cable->fromPin();
    const int32_t oldToModule = cable->toModule();
    const int32_t oldToPin = cable->toPin();
    const auto* patchCable = dynamic_cast<PatchCableView*>(cable);
    const int32_t colour = patchCable != nullptr ? patchCable->colour() : 0;

    // A listed cable is rebuilt, this view deleted, before the call returns.
    IPresenter* presenter = view.Presenter();
    // The old connection goes first, also when there is no new target. Releasing an end away from
    // every pin thus leaves the cable removed.
    if (presenter != nullptr)
        presenter->RemovePatchCable(oldFromModule, oldFromPin, oldToModule, oldToPin);

    if (targetHandle != -1 && fixedModule >= 0 && presenter != nullptr) {
        // True when the end returns to the pin it came from. A to end taken from module 5 pin 1
        // and dropped there again gives true; dropped on module 7 it gives false.
        const bool placeAtFront = fromDragged ? (targetHandle == oldFromModule && target.pin == oldFromPin)
                                              : (targetHandle == oldToModule && target.pin == oldToPin);
        // The fixed end is passed first even when it is the to end, so the arguments are not
        // always in from, to order.
        if (presenter->AddPatchCable(fixedModule, fixedPin, targetHandle, target.pin, colour, placeAtFront)) {
            // The list now holds the cable; its view comes back through the notifier. A view
            // that the rebuild did not replace would otherwise keep the pointer forever.
            drop();
            return;
        }
    }
    // Reached when there was no usable target or the presenter refused the new cable.
    if (kxmp_gui::IMpGraphicsHost* host = view.getGuiHost())
        host->invalidateRect(nullptr);
    drop();
}

void replacePatchCables(ViewBase& view, RawView list)
{
    const auto& children = view.children();
    // The index moves on only past a child that stays. Removing one brings the next child to the
    // same index: with a module and two cables, both cables are removed at index 1.
    for (std::size_t i = 0; i < children.size();) {
        if (dynamic_cast<PatchCableView*>(children[i].get()) == nullptr)
            ++i;
        else
            view.RemoveChild(children[i].get()); // forgets hover and capture (OnChildDeleted)
    }
    const foundation::PatchCables cables(list);
    std::vector<IViewChild*> added;
    for (const foundation::PatchCable& c : cables.cables)
        added.push_back(view.addChild(std::make_unique<PatchCableView>(&view, c.fm, c.fp, c.tm, c.tp, c.c)));
    // Placed in a second pass, once all the cables are in the view. arrange looks up the modules
    // through the presenter, so their views must exist by now for the ends to be found.
    for (IViewChild* cable : added) {
        SizeBase desired{};
        cable->measure({100000.0f, 100000.0f}, &desired);
        cable->arrange({0.0f, 0.0f, desired.width, desired.height});
    }
    if (kxmp_gui::IMpGraphicsHost* host = view.getGuiHost())
        host->invalidateRect(nullptr);
}

} // namespace kx::gui
