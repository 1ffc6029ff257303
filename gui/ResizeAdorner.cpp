/*
 * Draws the selection frame and turns pointer drags on it into grid-snapped move and resize
 * requests. A press records the handle under the pointer, or -1 for a move, and each pointer move
 * then compares the pointer with dragStart_ and the module's current rectangle. The frame does not
 * change that rectangle itself: it asks the presenter and reads the result on the next move. Which
 * handles exist depends on measure, which probes how the module reacts to different amounts of
 * space.
 */
#include "gui/ResizeAdorner.h"

#include <algorithm>
#include <cmath>

#include "gui/ViewBase.h"

namespace kx::gui {

namespace {

// A rectangle grown by m on each side, but never shrunk past its centre.
RectBase grownBy(const RectBase& r, float m)
{
    // Matters only for negative margins: a rectangle 4 wide with m = -5 uses -2, so left and right
    // meet in the middle and do not cross.
    const float mx = std::max(-(r.right - r.left) / 2.0f, m);
    const float my = std::max(-(r.bottom - r.top) / 2.0f, m);
    return {r.left - mx, r.top - my, r.right + mx, r.bottom + my};
}

bool contains(const RectBase& r, PointBase p)
{
    // Left and top belong to the rectangle, right and bottom do not.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

RectBase unite(const RectBase& a, const RectBase& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The coordinate snapped to the grid step (half a step rounds up).
float snapped(float value, int32_t step)
{
    const float s = static_cast<float>(step);
    // With step 12, 17 gives 12 and 18 gives 24. Using floor keeps negative coordinates on the
    // same grid, so -7 gives -12. The step must be at least 1.
    return std::floor((value + static_cast<float>(step / 2)) / s) * s;
}

} // namespace

ResizeAdorner::ResizeAdorner(ViewBase* parent, IViewChild* module, bool ignoresMouse)
    : ViewChild(parent, module != nullptr ? module->getModuleHandle() : -1), module_(module),
      colour_(ignoresMouse ? kIgnoresMouseColour : kColour), grip_(!ignoresMouse)
{
    if (module_ == nullptr)
        return;
    // A module at (100, 100, 200, 150) gets the frame (94, 90, 206, 156) with the grip, and a top
    // of 94 without it.
    frame_ = frameAround(module_->getLayoutRect());
    // Handles are known from the start, also for a frame added after the layout pass.
    SizeBase ignored{};
    measure({0.0f, 0.0f}, &ignored);
}

RectBase ResizeAdorner::frameAround(const RectBase& moduleRect) const
{
    RectBase r = grownBy(moduleRect, kFrameMargin);
    if (grip_)
        r.top -= kGripHeight;
    return r;
}

int32_t ResizeAdorner::measure(SizeBase available, SizeBase* desired)
{
    if (module_ != nullptr) {
        SizeBase smallest{0.0f, 0.0f};
        SizeBase largest{0.0f, 0.0f};
        // Offering no space and then a huge one shows whether the module stretches. One that asks
        // for a width of 60 both times gets no side handles.
        module_->measure({0.0f, 0.0f}, &smallest);
        module_->measure({ViewBase::kMeasureAllSize, ViewBase::kMeasureAllSize}, &largest);
        resizableAcross_ = smallest.width != largest.width;
        resizableDown_ = smallest.height != largest.height;
    }
    if (desired != nullptr)
        *desired = available;
    return kxmp::MP_OK;
}

void ResizeAdorner::arrange(RectBase rect)
{
    frame_ = frameAround(rect);
}

RectBase ResizeAdorner::getLayoutRect()
{
    return module_ != nullptr ? module_->getLayoutRect() : bounds_;
}

int32_t ResizeAdorner::getModuleHandle()
{
    return module_ != nullptr ? module_->getModuleHandle() : handle_;
}

RectBase ResizeAdorner::GetOutlineRect()
{
    RectBase r = grownBy(getLayoutRect(), 1.0f);
    if (grip_)
        r.top -= kGripHeight;
    return r;
}

RectBase ResizeAdorner::GetClipRect()
{
    return grownBy(GetOutlineRect(), 5.0f);
}

std::vector<ResizeAdorner::Handle> ResizeAdorner::getNodes()
{
    const RectBase outline = GetOutlineRect();
    // Column 1 and row 1 alone describe the centre, which is skipped below, so a module of fixed
    // size has no handles.
    std::vector<int32_t> columns{1};
    std::vector<int32_t> rows{1};
    if (resizableAcross_)
        columns = {0, 1, 2};
    // The structure view leaves out the top row. A module that stretches both ways has 5 handles
    // there and 8 elsewhere; one that stretches only across has 2 in either.
    if (resizableDown_)
        rows = parent_ != nullptr && parent_->viewType() == ViewBase::kStructureView ? std::vector<int32_t>{1, 2}
                                                                                      : std::vector<int32_t>{0, 1, 2};
    std::vector<Handle> handles;
    for (const int32_t row : rows)
        for (const int32_t column : columns) {
            if (column == 1 && row == 1)
                continue;
            handles.push_back({column, row,
                               {outline.left + static_cast<float>(column) * (outline.right - outline.left) / 2.0f,
                                outline.top + static_cast<float>(row) * (outline.bottom - outline.top) / 2.0f}});
        }
    return handles;
}

ResizeAdorner::Handle ResizeAdorner::handleAt(PointBase point)
{
    // Where handles lie close together, the first in row order wins, even if a later one is
    // nearer.
    for (const Handle& h : getNodes()) {
        const float dx = point.x - h.position.x;
        const float dy = point.y - h.position.y;
        if (dx * dx + dy * dy <= kHandleReach * kHandleReach)
            return h;
    }
    return {-1, -1, {0.0f, 0.0f}};
}

void ResizeAdorner::OnRender(KxmpDrawing::Graphics& g)
{
    const RectBase at = getLayoutRect(); // the view draws us from the module's corner
    const auto local = [&at](RectBase r) { return RectBase{r.left - at.left, r.top - at.top, r.right - at.left, r.bottom - at.top}; };
    const auto brush = g.CreateSolidColorBrush(KxmpDrawing::colorFromRgb(hover_ ? kHoverColour : colour_));
    const RectBase outline = local(GetOutlineRect());
    // The half-point inset keeps the 1-wide stroke, which is centred on its path, inside the
    // outline.
    g.DrawRectangle({outline.left + 0.5f, outline.top + 0.5f, outline.right - 0.5f, outline.bottom - 0.5f}, brush, 1.0f);
    if (grip_) {
        g.FillRectangle({outline.left, outline.top, outline.right, outline.top + kGripHeight}, brush);
        const auto dots = g.CreateSolidColorBrush(KxmpDrawing::colorFromSrgb(255, 255, 255, 0.7f));
        for (float x = outline.left + 2.0f; x + 1.0f < outline.right - 1.0f; x += 3.0f)
            g.FillRectangle({x, outline.top + 1.5f, x + 1.0f, outline.top + 2.5f}, dots);
    }
    for (const Handle& h : getNodes())
        g.FillEllipse({{h.position.x - at.left, h.position.y - at.top}, kHandleRadius, kHandleRadius}, brush);
}

bool ResizeAdorner::hitTest(int32_t, PointBase point)
{
    const RectBase outline = GetOutlineRect();
    if (!contains(grownBy(outline, kBandOutside), point))
        return false;
    if (grip_ && point.x >= outline.left && point.x < outline.right && point.y >= outline.top &&
        point.y < outline.top + kGripHeight)
        return true;
    // Handles are tested before the band because they reach 5 inwards and the band only 1.5.
    if (handleAt(point).column >= 0)
        return true;
    // The interior is left to the module below. For an outline from 99 to 201, halfway down and
    // away from handles, x = 97 and x = 100 hit, while x = 110 passes through.
    return !contains(grownBy(outline, -kBandInside), point);
}

bool ResizeAdorner::captureHeld() const
{
    if (parent_ == nullptr)
        return false;
    if (kxmp_gui::IMpGraphicsHost* host = parent_->getGuiHost()) {
        // Starts at 0 so that a host that writes nothing counts as holding no capture.
        int32_t captured = 0;
        host->getCapture(captured);
        return captured != 0;
    }
    return parent_->capturedChild() == this;
}

int32_t ResizeAdorner::onPointerDown(int32_t, PointBase point)
{
    const Handle h = handleAt(point);
    // Column -1, when no handle is near, makes the following moves drag the selection.
    dragColumn_ = h.column;
    dragRow_ = h.row;
    dragStart_ = point;
    if (parent_ != nullptr) {
        parent_->setCapture(this);
        parent_->autoScrollStart();
    }
    return kxmp::MP_OK;
}

int32_t ResizeAdorner::onPointerMove(int32_t, PointBase point)
{
    IPresenter* presenter = Presenter();
    if (presenter == nullptr || module_ == nullptr || !captureHeld())
        return kxmp::MP_FAIL;
    // At least 1, because snapped divides by the step.
    const int32_t step = std::max(1, presenter->GetSnapSize());
    const RectBase r = module_->getLayoutRect();
    if (dragColumn_ < 0) {
        // The module's corner lands on the grid.
        const SizeBase moved{snapped(r.left + point.x - dragStart_.x, step) - r.left,
                             snapped(r.top + point.y - dragStart_.y, step) - r.top};
        // The start advances only by the snapped distance, so small movements add up. With step
        // 12, left edge 24 and start 100, a pointer at 105 moves nothing; at 107 the edge goes to
        // 36 and the start to 112. This relies on the module's rectangle having followed by the
        // next move.
        dragStart_.x += moved.width;
        dragStart_.y += moved.height;
        if (moved.width != 0.0f || moved.height != 0.0f)
            presenter->DragSelection(moved);
        return kxmp::MP_OK;
    }
    // The handle's edges follow the pointer, on the grid.
    SizeBase change{0.0f, 0.0f};
    // Column 1 is a top or bottom middle handle, which leaves the width alone; row 1 does the same
    // for the height.
    if (dragColumn_ != 1) {
        const float edge = dragColumn_ == 0 ? r.left : r.right;
        const float dx = snapped(edge + point.x - dragStart_.x, step) - edge;
        dragStart_.x += dx;
        // Dragging the left edge outwards gives a negative dx but a wider module: dx = -12 means a
        // width change of +12. The top edge works the same way below.
        change.width = dragColumn_ == 0 ? -dx : dx;
    }
    if (dragRow_ != 1) {
        const float edge = dragRow_ == 0 ? r.top : r.bottom;
        const float dy = snapped(edge + point.y - dragStart_.y, step) - edge;
        dragStart_.y += dy;
        change.height = dragRow_ == 0 ? -dy : dy;
    }
    if (change.width != 0.0f || change.height != 0.0f)
        presenter->ResizeModule(getModuleHandle(), dragColumn_, dragRow_, change);
    return kxmp::MP_OK;
}

int32_t ResizeAdorner::onPointerUp(int32_t, PointBase)
{
    if (parent_ != nullptr && captureHeld()) {
        parent_->releaseCapture();
        parent_->autoScrollStop();
    }
    // Back to the state without a handle, whether or not the capture was still held.
    dragColumn_ = -1;
    dragRow_ = -1;
    return kxmp::MP_OK;
}

void ResizeAdorner::OnMoved(RectBase& rect)
{
    const RectBase old = frame_;
    frame_ = frameAround(rect);
    // The old frame is included so that the place the module left is repainted too.
    invalidate(grownBy(unite(old, frame_), 4.0f));
}

void ResizeAdorner::setHover(bool mouseIsOver)
{
    hover_ = mouseIsOver;
    invalidate(frame_);
}

void ResizeAdorner::invalidate(const RectBase& rect)
{
    if (parent_ != nullptr)
        parent_->ChildInvalidateRect(rect);
}

} // namespace kx::gui
