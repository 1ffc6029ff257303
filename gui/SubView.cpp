/*
 * Implements a view nested inside a module: a panel, or another view type, whose children are
 * drawn and operated through the module that hosts it. Children keep their own content
 * coordinates, and offset_ shifts these to the host's plugin area; painting and requests to the
 * host add it, while pointer input goes through toContent before it reaches the children. measure
 * and OnChildMoved derive the bounds from the children and keep offset_ in step with them.
 * Visibility comes from the pins together with the host's own state, and cable drags, skin names
 * and point mapping are passed up to the view that contains the host.
 */
#include "gui/SubView.h"

#include <algorithm>
#include <cmath>

#include "engine/CModuleFactory.h"
#include "gui/ModuleView.h"
#include "sdk/gui/Drawing.h"
#include "sdk/mp_registration.h"

namespace kx::gui {
using namespace engine;

namespace {

// The pin ids must agree with the numbers the constructor passes to initializePin for a panel: 0
// is controlsOnParent_ and 2 is visible_.
constexpr const char* kXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="ContainerX" name="Container" category="Debug" graphicsApi="KxmpGui">
    <GUI>
      <Pin id="0" name="Controls on Parent" datatype="bool" direction="out" isMinimised="true"/>
      <Pin id="1" name="Controls on Module" datatype="bool" noAutomation="true"/>
      <Pin id="2" name="Visible" datatype="bool"/>
      <Pin id="3" name="Ignore Program Change" datatype="bool" noAutomation="true"/>
    </GUI>
  </Plugin>
</PluginList>)";

// Casting through IMpGraphics3 settles which base's IMpUnknown is handed out. The caller receives
// the new object as a raw pointer.
kxmp::IMpUnknown* createSubView13()
{
    return static_cast<kxmp_gui_api::IMpGraphics3*>(new SubView(ViewBase::kPanelView));
}

// Far outside any panel, so a first union always replaces it.
constexpr RectBase kNoBounds{200000.0f, 200000.0f, -200000.0f, -200000.0f};
constexpr RectBase kEmptyContent{0.0f, 0.0f, 10.0f, 10.0f};

bool isCableChild(IViewChild* child)
{
    return child->kind() == ChildKind::Cable;
}

// Exact comparison with no tolerance, so the smallest shift counts as a change.
bool sameRect(const RectBase& a, const RectBase& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

// The visible pin is number 2 on a panel but 1 on the other view types, which have no
// controlsOnParent_ pin. Each bound pin reports its changes to onValueChanged.
SubView::SubView(int32_t viewType)
{
    viewType_ = viewType;
    if (viewType == kPanelView) {
        initializePin(0, controlsOnParent_, &SubView::onValueChanged);
        initializePin(2, visible_, &SubView::onValueChanged);
    } else {
        initializePin(1, visible_, &SubView::onValueChanged);
    }
}

void SubView::registerWith(CModuleFactory& registry)
{
    registry.RegisterPluginWithXml(kxmp::kSideGui2, kXml, &createSubView13);
}

namespace {
// Initialising this constant performs the registration during static initialisation, and its value
// records whether that succeeded.
const bool registered = RegisterPluginWithXml(kxmp::kSideGui2, kXml, &createSubView13) == kxmp::MP_OK;
} // namespace

// A successful query adds a reference that the caller has to release. A null out pointer is left
// for the base class to handle.
int32_t SubView::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (out != nullptr && iid == KX_IID_SUBVIEW) {
        *out = static_cast<ISubView*>(this);
        addRef();
        return kxmp::MP_OK;
    }
    return ViewBase::queryInterface(iid, out);
}

// Null when there is no host or the host is not a ModuleView, so callers test the result before
// use.
ModuleView* SubView::hostView() const
{
    return dynamic_cast<ModuleView*>(getHost2());
}

ViewBase* SubView::hostParent() const
{
    ModuleView* host = hostView();
    return host != nullptr ? host->parent() : nullptr;
}

// A hidden host hides this view whatever its pins say. On a panel either pin is enough to show it.
bool SubView::isShown()
{
    ModuleView* host = hostView();
    if (host == nullptr || !host->isShown())
        return false;
    if (viewType_ == kPanelView)
        return visible_.getValue() || controlsOnParent_.getValue();
    return visible_.getValue();
}

// The parent hears about the panel only when it is shown, but the cables are updated both ways,
// since hiding a panel affects them too.
void SubView::onValueChanged()
{
    if (isShown())
        if (ViewBase* parent = hostParent())
            parent->onSubPanelMadeVisible();
    OnPatchCablesVisibilityUpdate();
    if (graphicsHost_)
        graphicsHost_->invalidateRect(nullptr);
}

// Restores the stored scroll position, which is in the coordinates of the host's parent, as an
// offset from the host's corner: a scroll of (120,80) with the host at (100,50) gives (20,30). An
// x of kUnplaced means nothing was stored, and offset_ is left for measure to choose.
int32_t SubView::initialize()
{
    onValueChanged();
    if (presenter_) {
        int32_t x = 0;
        int32_t y = 0;
        presenter_->GetViewScroll(x, y);
        if (static_cast<float>(x) != kUnplaced)
            if (ModuleView* host = hostView()) {
                const RectBase r = host->getLayoutRect();
                offset_ = {static_cast<float>(x) - r.left, static_cast<float>(y) - r.top};
            }
    }
    return ViewBase::initialize();
}

// ---- coordinates ------------------------------------------------------------------------------

PointBase SubView::toHostParent(PointBase point) const
{
    ModuleView* host = hostView();
    if (host == nullptr)
        return point;
    // Adds up each step outwards: content offset, host position, then the plugin area inside the
    // host. Point (5,5) with offset (10,0), host at (100,50) and plugin area at (4,4) becomes
    // (119,59).
    const RectBase r = host->getLayoutRect();
    const RectBase p = host->pluginRect();
    return {point.x + offset_.x + r.left + p.left, point.y + offset_.y + r.top + p.top};
}

// Stops at the host's plugin area, the space in which the host's invalidate, text edit and menu
// calls are given their rectangles.
RectBase SubView::toHostPlugin(const RectBase& r) const
{
    return {r.left + offset_.x, r.top + offset_.y, r.right + offset_.x, r.bottom + offset_.y};
}

// Climbs outwards one view at a time, converting at each level, until the target is reached. With
// no parent to ask, the point comes back unconverted.
PointBase SubView::MapPointToView(ViewBase* target, PointBase point)
{
    if (target == this)
        return point;
    ViewBase* parent = hostParent();
    return parent != nullptr ? parent->MapPointToView(target, toHostParent(point)) : point;
}

std::string SubView::getSkinName()
{
    ViewBase* parent = hostParent();
    return parent != nullptr ? parent->getSkinName() : std::string();
}

// A hidden panel refuses the capture, so its children cannot start holding the pointer.
int32_t SubView::setCapture(IViewChild* child)
{
    return isShown() ? ViewBase::setCapture(child) : kxmp::MP_FAIL;
}

int32_t SubView::StartCableDrag(IViewChild* fromView, int32_t pin, PointBase point, bool optionHeld, CableType type)
{
    // Cables live in the host's parent view, over every panel; a structure wire stays one.
    ViewBase* parent = hostParent();
    if (parent == nullptr)
        return kxmp::MP_FAIL;
    return parent->StartCableDrag(fromView, pin, toHostParent(point), optionHeld, type);
}

void SubView::OnPatchCablesVisibilityUpdate()
{
    if (ViewBase* parent = hostParent())
        parent->OnPatchCablesVisibilityUpdate();
}

int32_t SubView::ChildInvalidateRect(const RectBase& rect)
{
    ModuleView* host = hostView();
    if (host == nullptr)
        return kxmp::MP_FAIL;
    // Children pass content coordinates, and without this shift the wrong part of the host would
    // be repainted.
    const RectBase moved = toHostPlugin(rect);
    return host->invalidateRect(&moved);
}

int32_t SubView::ChildCreatePlatformTextEdit(const RectBase* rect, kxmp_gui::IMpPlatformText** out)
{
    ModuleView* host = hostView();
    if (host == nullptr)
        return kxmp::MP_FAIL;
    // A null rectangle is treated as an empty one at the content origin, so the editor still gets
    // a position.
    RectBase moved = toHostPlugin(rect != nullptr ? *rect : RectBase{});
    return host->createPlatformTextEdit(&moved, out);
}

int32_t SubView::ChildCreatePlatformMenu(const RectBase* rect, kxmp_gui::IMpPlatformMenu** out)
{
    ModuleView* host = hostView();
    if (host == nullptr)
        return kxmp::MP_FAIL;
    RectBase moved = toHostPlugin(rect != nullptr ? *rect : RectBase{});
    return host->createPlatformMenu(&moved, out);
}

// ---- layout and drawing -----------------------------------------------------------------------

bool SubView::sizedChildRect(IViewChild* child, RectBase& out)
{
    // Hidden children and cables take no room and don't influence the view's size.
    if (!child->isVisable() || isCableChild(child))
        return false;
    const RectBase r = child->getLayoutRect();
    const float width = r.right - r.left;
    const float height = r.bottom - r.top;
    SizeBase size{width, height};
    // A child without a stored size is asked for its natural size with practically unlimited room,
    // rounded up to whole units.
    if (width == 0.0f && height == 0.0f) {
        SizeBase desired{kUnsizedMeasure, kUnsizedMeasure};
        child->measure({kUnsizedMeasure, kUnsizedMeasure}, &desired);
        size = {std::ceil(desired.width), std::ceil(desired.height)};
    } else {
        // desired starts as the stored size, so a child that doesn't fill it in keeps that size.
        SizeBase desired{width, height};
        child->measure({width, height}, &desired);
        const float tolerance = viewType_ == kPanelView ? kPanelArrangeTolerance : 0.0f;
        // Before arranging, a stored size survives differences within the tolerance, which keeps a
        // saved layout stable; view types other than panels have a tolerance of 0. Once arranged_
        // is set, the measured size applies.
        if (arranged_ || std::fabs(desired.width - width) > tolerance || std::fabs(desired.height - height) > tolerance)
            size = {std::ceil(desired.width), std::ceil(desired.height)};
    }
    // A size that is not a number or is negative takes no room.
    if (!std::isfinite(size.width) || !std::isfinite(size.height))
        return false;
    size = {std::max(size.width, 0.0f), std::max(size.height, 0.0f)};
    out = {r.left, r.top, r.left + size.width, r.top + size.height};
    // A left or top that is not finite carries into these sums, so testing right and bottom covers
    // all four edges.
    return std::isfinite(out.right) && std::isfinite(out.bottom);
}

// The available size is ignored: the result is the union of the children's rectangles. The call
// also stores bounds_ and settles offset_, so drawing and pointer mapping depend on it.
int32_t SubView::measure(SizeBase, SizeBase* desired)
{
    RectBase content = kNoBounds;
    bool any = false;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        RectBase r{};
        if (!sizedChildRect(children_[i].get(), r))
            continue;
        any = true;
        content = {std::min(content.left, r.left), std::min(content.top, r.top), std::max(content.right, r.right),
                   std::max(content.bottom, r.bottom)};
    }
    if (!any)
        content = kEmptyContent;
    bounds_ = content;
    if (desired != nullptr)
        *desired = {std::max(content.right - content.left, 0.0f), std::max(content.bottom - content.top, 0.0f)};

    // The first placement brings the content's corner to the origin in whole units: a left edge of
    // 30.4 gives an offset of -30, leaving 0.4.
    if (offset_.x == kUnplaced) {
        offset_ = {-std::floor(content.left), -std::floor(content.top)};
    } else {
        // A placed view is corrected by whole units only, keeping its fraction. With a left edge
        // of 12.5 and an offset of -10, ix is 2 and the offset becomes -12, so the content starts
        // at 0.5.
        const float ix = std::floor(content.left + offset_.x);
        const float iy = std::floor(content.top + offset_.y);
        if (ix != 0.0f || iy != 0.0f) {
            offset_.x -= ix;
            offset_.y -= iy;
        }
    }
    return kxmp::MP_OK;
}

int32_t SubView::OnRender(KxmpDrawing_API::IMpDeviceContext* context)
{
    if (!isShown())
        return kxmp::MP_FAIL;
    auto dc = kxmp::MpPtr<KxmpDrawing_API::IMpDeviceContext>::query(context, KxmpDrawing_API::KX_IID_DEVICECONTEXT_MPGUI);
    if (!dc)
        return kxmp::MP_FAIL;
    KxmpDrawing::Graphics g(dc.get());
    const KxmpDrawing_API::MP1_MATRIX_3X2 kept = g.GetTransform();
    KxmpDrawing_API::MP1_MATRIX_3X2 moved = kept;
    // Puts the offset ahead of the existing transform, so it is scaled and rotated along with the
    // content. With a scale of 2, a _31 of 5 and an offset of (10,0), the new _31 is 25.
    moved._31 = kept._31 + offset_.x * kept._11 + offset_.y * kept._21;
    moved._32 = kept._32 + offset_.x * kept._12 + offset_.y * kept._22;
    g.SetTransform(moved);
    const int32_t result = ViewBase::OnRender(context);
    // The caller goes on using the same context, so its transform has to be restored.
    g.SetTransform(kept);
    return result;
}

// Recomputes the content rectangle after a child changes and, if it differs, has the host resized
// to fit. Edges are rounded outwards, so a child at a fractional position isn't cut off.
void SubView::OnChildMoved()
{
    RectBase content = kNoBounds;
    bool any = false;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        RectBase r{};
        if (!sizedChildRect(children_[i].get(), r))
            continue;
        any = true;
        content = {std::min(content.left, std::floor(r.left)), std::min(content.top, std::floor(r.top)),
                   std::max(content.right, std::ceil(r.right)), std::max(content.bottom, std::ceil(r.bottom))};
    }
    if (!any)
        content = kEmptyContent;
    if (sameRect(content, bounds_))
        return;
    ModuleView* host = hostView();
    ViewBase* parent = hostParent();
    // Without a host or a parent there is nothing to resize, so just the new bounds are recorded.
    if (host == nullptr || parent == nullptr) {
        bounds_ = content;
        return;
    }
    const RectBase hostRect = host->getLayoutRect();
    PointBase topLeft{hostRect.left, hostRect.top};
    // On a panel the host moves by as much as the content's corner, so the other children stay put
    // on screen. If the left edge goes from 10 to 4, a host at 100 moves to 94 and the offset
    // becomes -4: a child at 20 appears at 110 before and after.
    if (parent->viewType() == kPanelView) {
        topLeft.x += content.left - bounds_.left;
        topLeft.y += content.top - bounds_.top;
    }
    RectBase moved{topLeft.x, topLeft.y, topLeft.x + (content.right - content.left),
                   topLeft.y + (content.bottom - content.top)};
    // Both fields are set before the parent is told, so any call back into this view finds the new
    // content and offset.
    bounds_ = content;
    offset_ = {-content.left, -content.top};
    parent->OnChangedChildPosition(host->getModuleHandle(), moved);
}

// ---- pointer input ----------------------------------------------------------------------------

int32_t SubView::onPointerDown(int32_t flags, PointBase point)
{
    return isShown() ? ViewBase::onPointerDown(flags, toContent(point)) : kxmp::MP_FAIL;
}

int32_t SubView::onPointerMove(int32_t flags, PointBase point)
{
    return isShown() ? ViewBase::onPointerMove(flags, toContent(point)) : kxmp::MP_FAIL;
}

int32_t SubView::onPointerUp(int32_t flags, PointBase point)
{
    // A child that holds the pointer hears the release even when the panel was hidden meanwhile.
    if (isShown() || capturedChild_ != nullptr)
        return ViewBase::onPointerUp(flags, toContent(point));
    return kxmp::MP_FAIL;
}

int32_t SubView::onMouseWheel(int32_t flags, int32_t delta, PointBase point)
{
    return isShown() ? ViewBase::onMouseWheel(flags, delta, toContent(point)) : kxmp::MP_FAIL;
}

bool SubView::hitTest(int32_t flags, PointBase* point)
{
    if (point == nullptr || !isShown())
        return false;
    const PointBase content = toContent(*point);
    // Goes from the last child to the first, stopping at the first hit. Testing i before
    // decrementing lets the unsigned index reach 0 without wrapping, and an empty list is skipped.
    for (std::size_t i = children_.size(); i-- > 0;)
        if (children_[i]->hitTest(flags, content))
            return true;
    return false;
}

int32_t SubView::hitTest(PointBase point)
{
    // Passing an address selects the overload above, which does the visibility check and the
    // conversion.
    return hitTest(0, &point) ? kxmp::MP_OK : kxmp::MP_FAIL;
}

int32_t SubView::getToolTip(PointBase point, kxmp::IString* text)
{
    return ViewBase::getToolTip(toContent(point), text);
}

void SubView::OnCableDrag(const CableDrag& cable, PointBase point, float& best, IViewChild*& bestChild,
                          int32_t& bestPin)
{
    const PointBase content = toContent(point);
    // The best distance, child and pin are passed by reference through all the children, so
    // candidates inside this view compete with those found elsewhere in the same search.
    for (std::size_t i = children_.size(); i-- > 0;)
        children_[i]->OnCableDrag(cable, content, best, bestChild, bestPin);
}

} // namespace kx::gui
