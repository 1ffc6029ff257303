/*
 * Implements the behaviour the editor's views share: building a child list, sizing and drawing the
 * children, and sending pointer input to them. The list order decides both drawing and hit
 * testing, so building, raising and lowering children all come down to reordering it. Input goes
 * first to the captured child, then to a module drag in progress, and otherwise to the frontmost
 * child that reports a hit. The captured, dragged and hovered children are plain pointers into the
 * owned list, so deletion has to run through OnChildDeleted or clearChildren to keep them valid.
 * Sizes are settled by measuring against the stored rectangle, and changes made while arranging
 * are reported to the presenter.
 */
#include "gui/ViewBase.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "foundation/ModifierKeys.h"
#include "gui/IViewChildFactory.h"
#include "gui/LayoutJson.h"

namespace kx::gui {

namespace {

// Bits cleared from a press's flags for the move that brings the pointer there first.
constexpr int32_t kMoveBeforePressMask = static_cast<int32_t>(0xffffff0b);

// The comparisons are strict, so rectangles that only share an edge do not overlap, and neither
// does one of zero width or height. For example, 0..10 and 10..20 give 10 < 10, which is false.
bool overlaps(const RectBase& a, const RectBase& b)
{
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

bool isCable(IViewChild* child)
{
    return child->kind() == ChildKind::Cable;
}

// A measured size as the layout may use it: a size that is not a finite number keeps the
// fallback, and sizes stay within the panel's coordinate range.
float usableSize(float measured, float fallback)
{
    // This test must come before the clamp, because a NaN would pass through clamp and then
    // through the callers' ceil into the layout.
    if (!std::isfinite(measured))
        return fallback;
    return std::clamp(measured, 0.0f, static_cast<float>(2.0 * layout::kMaxCoordinate));
}

} // namespace

ViewBase::ViewBase(RectBase layoutRect) : layoutRect_(layoutRect) {}

ViewBase::~ViewBase()
{
    // Children first, while the presenter they may ask is still there.
    clearChildren();
    presenter_.reset();
}

// Takes ownership of the presenter. Null is allowed and leaves the view without one, which is why
// the other methods test presenter_ before using it.
void ViewBase::Init(IPresenter* presenter)
{
    presenter_.reset(presenter);
    if (presenter_)
        presenter_->setView(this);
}

// ---- building ----------------------------------------------------------------------------------

void ViewBase::BuildModules(const Json::Value& level, HandleMap& map)
{
    // The reversal at the end covers the whole list and not just the new entries, so children
    // already present would change their order too. The list should be empty on entry if the order
    // matters.
    mouseOverChild_ = nullptr;
    const IViewChildFactory& factory = viewChildFactory(viewType_);
    for (const Json::Value& entry : layout::arrayMember(level, "modules")) {
        std::unique_ptr<IViewChild> child = factory.makeChild(entry, this, map);
        if (!child)
            continue;
        // A wire has no frame; a module view's is there in edit mode.
        if (child->kind() == ChildKind::Module && (child->getSelected() || layout::isPresent(entry, "ignoremouse")) &&
            presenter_ && presenter_->editEnabled()) {
            // The frame is added before its module so that the reversal puts it in front. Entries
            // A (selected) and B are pushed as frame, A, B and end as B, A, frame.
            if (IViewChild* adorner = child->createAdorner(this))
                children_.emplace_back(adorner);
        }
        children_.push_back(std::move(child));
    }
    // The first entry ends last: drawn in front, hit first.
    std::reverse(children_.begin(), children_.end());
}

// ---- what the tree asks of the view ------------------------------------------------------------

int32_t ViewBase::setCapture(IViewChild* child)
{
    // The child is recorded even without a graphics host; the routing in this class depends on
    // capturedChild_ alone.
    capturedChild_ = child;
    return graphicsHost_ ? graphicsHost_->setCapture() : kxmp::MP_OK;
}

int32_t ViewBase::releaseCapture()
{
    // The pointer is cleared before the host is called, so any call back into the view already
    // finds no captured child.
    capturedChild_ = nullptr;
    return graphicsHost_ ? graphicsHost_->releaseCapture() : kxmp::MP_OK;
}

int32_t ViewBase::StartCableDrag(IViewChild* fromView, int32_t pin, PointBase point, bool optionHeld, CableType type)
{
    if (optionHeld || fromView == nullptr)
        return kxmp::MP_OK;
    // The new cable becomes the captured child directly, without a call to setCapture, so later
    // moves and releases go to it. If the factory returns null, the present capture stays.
    if (IViewChild* cable = viewChildFactory(viewType_).startCable(this, type, fromView->getModuleHandle(), pin, point))
        capturedChild_ = cable;
    return kxmp::MP_OK;
}

void ViewBase::UpdateCablesBounds()
{
    // A cable's arrange takes no rectangle: it places the cable between its modules.
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (isCable(children_[i].get()))
            children_[i]->arrange({0.0f, 0.0f, 10.0f, 10.0f});
}

void ViewBase::OnChangedChildHighlight(int32_t handle, int32_t flags)
{
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (children_[i]->getModuleHandle() != handle)
            continue;
        children_[i]->setHighlightFlags(flags);
        return;
    }
}

void ViewBase::OnChangedChildSelected(int32_t handle, bool selected)
{
    if (selected) {
        // Only the first visible child with this handle is selected. Its frame is appended to the
        // end of the list, which places it in front of everything, and the method returns at once
        // because the list has changed.
        for (std::size_t i = 0; i < children_.size(); ++i) {
            IViewChild* child = children_[i].get();
            if (child->getModuleHandle() != handle || !child->isVisable())
                continue;
            child->setSelected(true);
            if (IViewChild* adorner = child->createAdorner(this)) {
                children_.emplace_back(adorner);
                ChildInvalidateRect(adorner->GetClipRect());
            }
            return;
        }
        return;
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
        IViewChild* child = children_[i].get();
        if (child->getModuleHandle() != handle)
            continue;
        // The scan runs from the back, so a module normally comes before its frame: with M and its
        // frame in the list, M is deselected and redrawn, then the frame is removed and the scan
        // ends.
        if (child->kind() == ChildKind::Other) {
            // The module's selection frame: invalidated, forgotten, deleted.
            ChildInvalidateRect(child->GetClipRect());
            // The clip rectangle has to be read before this call, since the child no longer exists
            // afterwards.
            RemoveChild(child);
            return;
        }
        child->setSelected(false);
        if (child->isVisable())
            ChildInvalidateRect(child->GetClipRect());
    }
}

void ViewBase::OnChangedChildNodes(int32_t handle, std::vector<PointBase>& nodes)
{
    // There is no stop at the first match, because several children can carry one handle, such as
    // a module and its selection frame.
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i]->getModuleHandle() == handle)
            children_[i]->OnNodesMoved(nodes);
}

void ViewBase::OnDragSelectionBox(int32_t flags, RectBase rect)
{
    // Handles are collected first and reported afterwards, so a selection change that adds or
    // removes frames cannot disturb the walk through the list.
    std::vector<int32_t> handles;
    for (std::size_t i = children_.size(); i-- > 0;)
        if (children_[i]->hitTest(flags, rect))
            handles.push_back(children_[i]->getModuleHandle());
    if (!presenter_)
        return;
    for (const int32_t handle : handles)
        presenter_->ObjectSelect(handle);
}

void ViewBase::MoveToFront(IViewChild* child)
{
    const auto it = std::find_if(children_.begin(), children_.end(), [child](const auto& c) { return c.get() == child; });
    // Rotating keeps the relative order of the others: raising B in A, B, C, D gives A, C, D, B. A
    // child not in the list changes nothing.
    if (it != children_.end())
        std::rotate(it, it + 1, children_.end());
}

void ViewBase::MoveToBack(IViewChild* child)
{
    const auto it = std::find_if(children_.begin(), children_.end(), [child](const auto& c) { return c.get() == child; });
    // The mirror image of MoveToFront: lowering C in A, B, C, D gives C, A, B, D.
    if (it != children_.end())
        std::rotate(children_.begin(), it, it + 1);
}

int32_t ViewBase::ChildInvalidateRect(const RectBase& rect)
{
    return graphicsHost_ ? graphicsHost_->invalidateRect(&rect) : kxmp::MP_FAIL;
}

int32_t ViewBase::ChildCreatePlatformTextEdit(const RectBase* rect, kxmp_gui::IMpPlatformText** out)
{
    if (!graphicsHost_)
        return kxmp::MP_FAIL;
    // The host receives a local copy, so the caller's const rectangle cannot be altered through
    // the pointer. A null rectangle is replaced by a default one.
    RectBase copy = rect != nullptr ? *rect : RectBase{};
    return graphicsHost_->createPlatformTextEdit(&copy, out);
}

int32_t ViewBase::ChildCreatePlatformMenu(const RectBase* rect, kxmp_gui::IMpPlatformMenu** out)
{
    if (!graphicsHost_)
        return kxmp::MP_FAIL;
    RectBase copy = rect != nullptr ? *rect : RectBase{};
    return graphicsHost_->createPlatformMenu(&copy, out);
}

void ViewBase::onSubPanelMadeVisible()
{
    // Replays the last known position with no flags, since a panel that appears under a resting
    // pointer changes what is hit without any real move.
    onPointerMove(0, lastPointer_);
}

void ViewBase::OnChildDeleted(IViewChild* child)
{
    // The pointer is only compared here, never followed, because the child is already being
    // destroyed when it reports.
    if (mouseOverChild_ == child)
        mouseOverChild_ = nullptr;
    if (draggedChild_ == child)
        draggedChild_ = nullptr;
    if (patchAutomatorView_ == child)
        patchAutomatorView_ = nullptr;
    // A child that held the pointer is gone: the capture goes with it.
    if (capturedChild_ == child)
        releaseCapture();
}

void ViewBase::OnChangedChildPosition(int32_t handle, RectBase& rect)
{
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i]->getModuleHandle() == handle)
            children_[i]->OnMoved(rect);
}

void ViewBase::Unload()
{
    // The presenter and the arranged_ flag are left as they are; only the children and the
    // pointers to them go.
    clearChildren();
}

void ViewBase::OnChildResize(IViewChild* child)
{
    if (child == nullptr || !child->isVisable() || isCable(child))
        return;
    const RectBase r = child->getLayoutRect();
    const float width = r.right - r.left;
    const float height = r.bottom - r.top;
    const bool unsized = width == 0.0f && height == 0.0f;
    const SizeBase available = unsized ? SizeBase{kUnsizedMeasure, kUnsizedMeasure} : SizeBase{width, height};
    SizeBase desired = available;
    child->measure(available, &desired);
    const float tolerance = viewType_ == kPanelView ? kPanelArrangeTolerance : 0.0f;
    SizeBase size{width, height};
    // Before the first arrange, a panel keeps a stored 50 x 20 when the child asks for 52 x 21, as
    // both differences are within 3. After it, the same answer gives 52 x 21. Accepted sizes are
    // rounded up, so 50.2 becomes 51.
    if (unsized || arranged_ || std::fabs(desired.width - width) > tolerance || std::fabs(desired.height - height) > tolerance)
        size = {std::ceil(usableSize(desired.width, width)), std::ceil(usableSize(desired.height, height))};
    if (size.width == width && size.height == height)
        return;
    // Only the right and bottom edges move; the top-left corner stays where the layout put it.
    RectBase moved{r.left, r.top, r.left + size.width, r.top + size.height};
    child->OnMoved(moved);
}

void ViewBase::calcMouseOverObject(int32_t flags)
{
    // Works out the hover again at the stored position, for changes that happen without a pointer
    // event.
    updateHover(findHit(flags, lastPointer_));
}

void ViewBase::RemoveChild(IViewChild* child)
{
    const auto it = std::find_if(children_.begin(), children_.end(), [child](const auto& c) { return c.get() == child; });
    if (it == children_.end())
        return;
    // The child is taken out of the list before it is deleted, so its destructor, which calls back
    // into the view, never meets a half-dead entry there.
    std::unique_ptr<IViewChild> owned = std::move(*it);
    children_.erase(it);
    owned.reset();
}

IViewChild* ViewBase::addChild(std::unique_ptr<IViewChild> child)
{
    children_.push_back(std::move(child));
    return children_.back().get();
}

// ---- layout and drawing ------------------------------------------------------------------------

int32_t ViewBase::measure(SizeBase, SizeBase*)
{
    // The answers are dropped and the caller's desired size is not written. Stepping by index,
    // with the size read again each turn, stays valid if a child's call makes the list grow.
    for (std::size_t i = 0; i < children_.size(); ++i) {
        SizeBase ignored{kMeasureAllSize, kMeasureAllSize};
        children_[i]->measure({kMeasureAllSize, kMeasureAllSize}, &ignored);
    }
    return kxmp::MP_OK;
}

int32_t ViewBase::arrange(RectBase rect)
{
    layoutRect_ = rect;
    const float tolerance = viewType_ == kPanelView ? kPanelArrangeTolerance : 0.0f;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        IViewChild* child = children_[i].get();
        if (!child->isVisable() || isCable(child))
            continue;
        const RectBase r = child->getLayoutRect();
        const float width = r.right - r.left;
        const float height = r.bottom - r.top;
        SizeBase size{width, height};
        bool changed = false;
        if (width != 0.0f || height != 0.0f) {
            SizeBase desired{width, height};
            child->measure({width, height}, &desired);
            // Cleaned before the comparison, so a measurement that is not finite counts as no
            // difference from the stored size.
            desired = {usableSize(desired.width, width), usableSize(desired.height, height)};
            // On a panel's first pass a stored 100 x 40 survives a wish for 103 x 40, while 104.5
            // x 40 becomes 105 x 40. On later passes every child with a stored size takes this
            // branch, so the presenter is told even when the numbers are unchanged.
            if (arranged_ || std::fabs(desired.width - width) > tolerance || std::fabs(desired.height - height) > tolerance) {
                size = {std::ceil(desired.width), std::ceil(desired.height)};
                changed = true;
            }
        } else {
            SizeBase desired{kUnsizedMeasure, kUnsizedMeasure};
            child->measure({kUnsizedMeasure, kUnsizedMeasure}, &desired);
            // An unsized child has no stored size to fall back on, so a measurement that is not
            // finite becomes 100 here.
            size = {std::ceil(usableSize(desired.width, kUnsizedMeasure)), std::ceil(usableSize(desired.height, kUnsizedMeasure))};
            changed = true;
        }
        child->arrange({r.left, r.top, r.left + size.width, r.top + size.height});
        if (changed && presenter_)
            presenter_->ResizeModule(child->getModuleHandle(), 2, 2, size);
    }
    // Cables come in a second pass because they are placed between modules, whose rectangles must
    // be final by then.
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (isCable(children_[i].get()))
            children_[i]->arrange({0.0f, 0.0f, 10.0f, 10.0f});
    // Set only after the loops, so that the tolerance holds for every child of the first pass.
    arranged_ = true;
    return kxmp::MP_OK;
}

int32_t ViewBase::OnRender(KxmpDrawing_API::IMpDeviceContext* context)
{
    auto dc = kxmp::MpPtr<KxmpDrawing_API::IMpDeviceContext>::query(context, KxmpDrawing_API::KX_IID_DEVICECONTEXT_MPGUI);
    if (!dc)
        return kxmp::MP_FAIL;
    KxmpDrawing::Graphics g(dc.get());
    const RectBase clip = g.GetAxisAlignedClip();
    const KxmpDrawing_API::MP1_MATRIX_3X2 base = g.GetTransform();
    for (std::size_t i = 0; i < children_.size(); ++i) {
        IViewChild* child = children_[i].get();
        // Both rectangles are in the view's own coordinates, so this test needs no transform and
        // skips children outside the area being redrawn.
        if (!overlaps(child->GetClipRect(), clip))
            continue;
        if (isCable(child)) {
            // Cables draw in view coordinates, whereas other children draw with their own top-left
            // corner as the origin.
            g.SetTransform(base);
        } else {
            const RectBase r = child->getLayoutRect();
            KxmpDrawing_API::MP1_MATRIX_3X2 moved = base;
            // The child's offset is applied before the base transform. With a base that scales by
            // 2 and shifts x by 5, a child at left 30 gets 30 * 2 + 5 = 65.
            moved._31 = r.left * base._11 + r.top * base._21 + base._31;
            moved._32 = r.left * base._12 + r.top * base._22 + base._32;
            g.SetTransform(moved);
        }
        child->OnRender(g);
    }
    // Gives the context back with the transform it arrived with, whatever the last child set.
    g.SetTransform(base);
    return kxmp::MP_OK;
}

// ---- pointer input -----------------------------------------------------------------------------

IViewChild* ViewBase::findHit(int32_t flags, PointBase point)
{
    hitTesting_ = true;
    IViewChild* hit = nullptr;
    for (std::size_t i = children_.size(); i-- > 0;) {
        if (children_[i]->hitTest(flags, point)) {
            hit = children_[i].get();
            break;
        }
    }
    hitTesting_ = false;
    return hit;
}

void ViewBase::updateHover(IViewChild* hit)
{
    // Returning early for the same child means setHover is sent only on a real change, not on each
    // move.
    if (hit == mouseOverChild_)
        return;
    if (IViewChild* old = mouseOverChild_)
        old->setHover(false);
    mouseOverChild_ = hit;
    if (hit != nullptr)
        hit->setHover(true);
}

int32_t ViewBase::onPointerDown(int32_t flags, PointBase point)
{
    // A press can arrive at a place no move has reported. The move sent first updates
    // lastPointer_, which the hit search below uses in place of point.
    if (point.x != lastPointer_.x || point.y != lastPointer_.y)
        onPointerMove(flags & kMoveBeforePressMask, point);
    if (capturedChild_ != nullptr)
        return capturedChild_->onPointerDown(flags, point);

    IViewChild* hit = findHit(flags, lastPointer_);
    updateHover(hit);
    if (hit != nullptr) {
        const int32_t result = hit->onPointerDown(flags, point);
        // A child that took the capture during its press owns the gesture, so its result is
        // ignored and no module drag starts.
        if (capturedChild_ != nullptr)
            return kxmp::MP_OK;
        if (result == 1)
            return 1;
        // The hover pointer is tested again because the press may have deleted the child, in which
        // case OnChildDeleted has cleared it.
        if (result == 0 && mouseOverChild_ != nullptr) {
            const bool edit = presenter_ && presenter_->editEnabled();
            if ((flags & kxmp_gui_api::kPointerFirstButton) != 0 && (flags & 0x01) != 0 &&
                mouseOverChild_->getSelected() && mouseOverChild_->isDraggable(edit)) {
                dragStart_ = point;
                draggedChild_ = mouseOverChild_;
            }
            return kxmp::MP_OK;
        }
    }
    if ((flags & kxmp_gui_api::kPointerFirstButton) != 0 && presenter_) {
        // Reached when nothing was hit or the child did not accept the press; -1 is passed in
        // place of a module handle.
        presenter_->ObjectClicked(-1, foundation::modifier_keys::getHeldKeys());
        // The rubber band of edit mode (never entered by this editor's presenters).
        if (presenter_->editEnabled()) {
            if (std::unique_ptr<IViewChild> band = viewChildFactory(viewType_).makeSelectionBox(this, point)) {
                children_.push_back(std::move(band));
                // The band was appended last, so it is drawn in front, and the capture sends it
                // the moves that follow.
                setCapture(children_.back().get());
            }
        }
    }
    return kxmp::MP_FAIL;
}

int32_t ViewBase::onPointerMove(int32_t flags, PointBase point)
{
    lastPointer_ = point;
    if (capturedChild_ != nullptr) {
        capturedChild_->onPointerMove(flags, point);
        return kxmp::MP_OK;
    }
    if (draggedChild_ != nullptr) {
        // At least 1, because the snap size is a divisor below.
        const int32_t snap = std::max(1, presenter_ ? presenter_->GetSnapSize() : 1);
        const PointBase step{point.x - dragStart_.x, point.y - dragStart_.y};
        if (step.x == 0.0f && step.y == 0.0f)
            return kxmp::MP_OK;
        const RectBase r = draggedChild_->getLayoutRect();
        const float g = static_cast<float>(snap);
        const float half = static_cast<float>(snap / 2);
        // Rounds the new edge to the nearest grid line and yields the distance to it. With snap
        // 10, left 23 and a step of 4, floor((23 + 4 + 5) / 10) * 10 is 30, so the move is 7.
        const SizeBase q{std::floor((r.left + step.x + half) / g) * g - r.left,
                         std::floor((r.top + step.y + half) / g) * g - r.top};
        // The start point advances by the snapped distance, not the pointer's, so the remainder
        // carries over: after a step of 4 and a move of 7, the next step starts from -3.
        dragStart_.x += q.width;
        dragStart_.y += q.height;
        if ((q.width != 0.0f || q.height != 0.0f) && presenter_)
            presenter_->DragSelection(q);
        return kxmp::MP_OK;
    }
    IViewChild* hit = findHit(flags, point);
    updateHover(hit);
    if (hit != nullptr)
        hit->onPointerMove(flags, point);
    return kxmp::MP_OK;
}

int32_t ViewBase::onPointerUp(int32_t flags, PointBase point)
{
    // The captured child gets the release, but the capture is not dropped here on its behalf; only
    // the end of a module drag does that below.
    if (capturedChild_ != nullptr)
        capturedChild_->onPointerUp(flags, point);
    if (draggedChild_ != nullptr) {
        releaseCapture();
        draggedChild_ = nullptr;
    }
    return kxmp::MP_OK;
}

int32_t ViewBase::onMouseWheel(int32_t flags, int32_t delta, PointBase point)
{
    if (draggedChild_ != nullptr)
        return kxmp::MP_FAIL;
    // The child under the last pointer position, not under the wheel event's own point.
    IViewChild* hit = findHit(flags, lastPointer_);
    updateHover(hit);
    // The child is chosen by the last pointer position but still receives the event's own point.
    return hit != nullptr ? hit->onMouseWheel(flags, delta, point) : kxmp::MP_FAIL;
}

int32_t ViewBase::getToolTip(PointBase point, kxmp::IString* text)
{
    // Uses a plain hit search, so asking for a tip leaves the hover unchanged.
    IViewChild* hit = findHit(0, point);
    if (hit == nullptr)
        return kxmp::MP_NOSUPPORT;
    const std::string tip = hit->getToolTip(point);
    if (tip.empty() || text == nullptr)
        return kxmp::MP_NOSUPPORT;
    text->setData(tip.data(), static_cast<int32_t>(tip.size()));
    return kxmp::MP_OK;
}

int32_t ViewBase::setHover(bool mouseIsOver)
{
    // Entering needs no action, as the next move finds the child under the pointer. Only leaving
    // with a hovered child does any work.
    if (mouseIsOver || mouseOverChild_ == nullptr)
        return kxmp::MP_FAIL;
    IViewChild* child = mouseOverChild_;
    child->setHover(false);
    mouseOverChild_ = nullptr;
    return kxmp::MP_OK;
}

void ViewBase::clearChildren()
{
    // The capture is released while its child still exists, and the other pointers are cleared
    // before any deletion, so the destructors' reports find nothing left to undo.
    if (capturedChild_ != nullptr)
        releaseCapture();
    draggedChild_ = nullptr;
    patchAutomatorView_ = nullptr;
    mouseOverChild_ = nullptr;
    // Last first; each child reports its own deletion.
    while (!children_.empty()) {
        // Each child leaves the list before it is destroyed, so a callback from its destructor
        // sees only children that are still alive.
        std::unique_ptr<IViewChild> child = std::move(children_.back());
        children_.pop_back();
        child.reset();
    }
}

} // namespace kx::gui
