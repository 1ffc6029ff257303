#pragma once
// A container module's nested panel, "ContainerX": a view of the view tree whose children are
// the module views of the container's layout entry, and at the same time the GUI plug-in that
// the container's module view (the host) hosts.
//
//   host module view ──plug-in coordinates──> SubView ──content = plug-in point - offset──> children
//   children ──invalidate, menus, text entry (+ offset)──> host ──> the host's parent view
//   cable drags: started in the host's parent view, points mapped out through the offset
//
// Pins: 0 "Controls on Parent" and 2 "Visible" (panel view), 1 "Controls on Module" (other
// view types) decide whether the content is shown. The host is sized to the bounding box of
// the visible children, whose top-left lands on whole pixels at the host's origin.
//
// Reference counted (starts at 1). UI thread only.
#include <cstdint>
#include <string>

#include "gui/ISubView.h"
#include "gui/ViewBase.h"

namespace kx::engine {
class CModuleFactory;
}

namespace kx::gui {

class SubView final : public ViewBase, public ISubView {
public:
    static constexpr float kUnplaced = -99999.0f;

    explicit SubView(int32_t viewType);

    static void registerWith(engine::CModuleFactory& registry);

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return ViewBase::addRef(); }
    int32_t release() override { return ViewBase::release(); }
    int32_t initialize() override;

    // The view part.
    void Refresh(const Json::Value*, HandleMap&) override {}
    std::string getSkinName() override;
    int32_t setCapture(IViewChild* child) override;
    int32_t StartCableDrag(IViewChild* fromView, int32_t pin, PointBase point, bool optionHeld, CableType type) override;
    void OnPatchCablesVisibilityUpdate() override;
    int32_t ChildInvalidateRect(const RectBase& rect) override;
    void OnChildMoved() override;
    int32_t ChildCreatePlatformTextEdit(const RectBase* rect, kxmp_gui::IMpPlatformText** out) override;
    int32_t ChildCreatePlatformMenu(const RectBase* rect, kxmp_gui::IMpPlatformMenu** out) override;
    bool isShown() override;
    PointBase MapPointToView(ViewBase* target, PointBase point) override;

    // The graphics part, in host plug-in coordinates.
    int32_t measure(SizeBase available, SizeBase* desired) override;
    int32_t OnRender(KxmpDrawing_API::IMpDeviceContext* context) override;
    int32_t onPointerDown(int32_t flags, PointBase point) override;
    int32_t onPointerMove(int32_t flags, PointBase point) override;
    int32_t onPointerUp(int32_t flags, PointBase point) override;
    int32_t onMouseWheel(int32_t flags, int32_t delta, PointBase point) override;
    int32_t hitTest(PointBase point) override;
    int32_t getToolTip(PointBase point, kxmp::IString* text) override;
    using ViewBase::getToolTip;

    // ISubView
    void OnCableDrag(const CableDrag& cable, PointBase dragPoint, float& bestDistanceSquared, IViewChild*& bestChild,
                     int32_t& bestPin) override;
    bool hitTest(int32_t flags, PointBase* point) override;

    void setViewType(int32_t viewType) { viewType_ = viewType; }
    PointBase offset() const { return offset_; }
    RectBase contentBounds() const { return bounds_; }

private:
    ModuleView* hostView() const;
    ViewBase* hostParent() const;
    // Content point to the host's parent view.
    PointBase toHostParent(PointBase point) const;
    PointBase toContent(PointBase point) const { return {point.x - offset_.x, point.y - offset_.y}; }
    RectBase toHostPlugin(const RectBase& r) const;
    // A visible child's rectangle as the layout sizes it; false for one that takes no room.
    bool sizedChildRect(IViewChild* child, RectBase& out);
    void onValueChanged();

    MpGuiPin<bool> controlsOnParent_;
    MpGuiPin<bool> visible_;
    RectBase bounds_{0.0f, 0.0f, 0.0f, 0.0f};
    PointBase offset_{kUnplaced, kUnplaced};
};

} // namespace kx::gui
