#pragma once
// The editor's panel is a tree of views. A view is a rectangle that owns an ordered list of
// children and is itself a GUI module with graphics, so whatever hosts it (the drawing frame
// for the root view, a container's module view for a sub-view) drives it through the module
// SDK's interfaces. A view meets its children only as IViewChild (IViewChild.h): it makes them
// through the factory of its view type (IViewChildFactory.h), and what concerns one kind of
// child alone lives with that kind (cable gestures in ConnectorView.h, GUI pin wiring in
// ModuleWiring.h).
//
//   Refresh ── BuildModules (one child per "modules" entry, list reversed)
//           ── BuildPatchCableNotifier (ModuleWiring.h: hidden "KX PatchCableChangeNotifier"
//              and "PatchAutomator", bound to the controller)
//           ── ConnectModules (ModuleWiring.h: GUI pin wiring, defaults, parameter bindings)
//           ── presenter InitializeGuiObjects ── measure ── arrange ── invalidate
//   host ──measure/arrange/OnRender/pointer/wheel/tool tip──> children, back to front for
//          drawing, front to back for hits; capture first, then the hit child
//
// Children are kept in drawing order: the first is drawn first (furthest back); hits are
// looked for from the last. The view never keeps a pointer to a child that is gone: a child's
// destructor reports itself (OnChildDeleted), which clears the hover, the capture and the
// drag that referred to it.
//
// UI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/IPresenter.h"
#include "gui/IViewChild.h"
#include "sdk/gui/MpGuiBase2.h"

namespace kx::gui {

class ViewBase : public kxmp_gui::MpGuiGfxBase {
public:
    static constexpr int32_t kPanelView = 128;
    static constexpr int32_t kStructureView = 256;
    // Size the children are measured with when the view measures itself.
    static constexpr float kMeasureAllSize = 10000.0f;
    // A child of zero size is measured with this.
    static constexpr float kUnsizedMeasure = 100.0f;
    // At the first arrange, a measured size within this of the stored one keeps the stored one.
    static constexpr float kPanelArrangeTolerance = 3.0f;

    explicit ViewBase(RectBase layoutRect = {0.0f, 0.0f, 1000.0f, 1000.0f});
    ~ViewBase() override;

    // Replaces (and deletes) the presenter; the new one is told its view.
    void Init(IPresenter* presenter);
    IPresenter* Presenter() const { return presenter_.get(); }

    // ---- building -----------------------------------------------------------------------------
    virtual void Refresh(const Json::Value* gui, HandleMap& map) = 0;
    // Appends the children of one layout level's "modules" (with their selection frames in
    // edit mode) from the factory of the view type.
    void BuildModules(const Json::Value& level, HandleMap& map);

    // ---- what the tree asks of the view -------------------------------------------------------
    virtual std::string getSkinName() = 0;
    virtual int32_t setCapture(IViewChild* child);
    int32_t releaseCapture();
    // A new cable from a patch point (type 0) or a pin (a structure wire); nothing with option held.
    virtual int32_t StartCableDrag(IViewChild* fromView, int32_t pin, PointBase point, bool optionHeld,
                                   CableType type);
    virtual void OnPatchCablesVisibilityUpdate() = 0;
    virtual int32_t ChildInvalidateRect(const RectBase& rect);
    virtual void OnChildMoved() {}
    virtual int32_t ChildCreatePlatformTextEdit(const RectBase* rect, kxmp_gui::IMpPlatformText** out);
    virtual int32_t ChildCreatePlatformMenu(const RectBase* rect, kxmp_gui::IMpPlatformMenu** out);
    virtual bool isShown() = 0;
    virtual PointBase MapPointToView(ViewBase* target, PointBase point) = 0;

    void onSubPanelMadeVisible();
    void OnChildDeleted(IViewChild* child);
    void OnChangedChildPosition(int32_t handle, RectBase& rect);
    // Releases the capture, deletes every child, forgets the drag and the automator view.
    void Unload();
    void autoScrollStart() {}
    void autoScrollStop() {}
    void OnChildResize(IViewChild* child);
    void calcMouseOverObject(int32_t flags);
    void RemoveChild(IViewChild* child);
    void DoClose() {}

    // ---- cables (their gestures are in ConnectorView.h) -----------------------------------------
    // Every cable follows its modules again.
    void UpdateCablesBounds();
    void MoveToFront(IViewChild* child);
    void MoveToBack(IViewChild* child);

    // ---- structure view and edit mode (wires, selection frames, rubber band) ------------------
    void OnChangedChildHighlight(int32_t handle, int32_t flags);
    void OnChangedChildSelected(int32_t handle, bool selected);
    void OnChangedChildNodes(int32_t handle, std::vector<PointBase>& nodes);
    // Selects, through the presenter, every child the band touches, from the front.
    void OnDragSelectionBox(int32_t flags, RectBase rect);

    // ---- IMpGraphics3 -------------------------------------------------------------------------
    int32_t measure(SizeBase available, SizeBase* desired) override;
    int32_t arrange(RectBase rect) override;
    int32_t OnRender(KxmpDrawing_API::IMpDeviceContext* context) override;
    int32_t onPointerDown(int32_t flags, PointBase point) override;
    int32_t onPointerMove(int32_t flags, PointBase point) override;
    int32_t onPointerUp(int32_t flags, PointBase point) override;
    int32_t hitTest(PointBase) override { return kxmp::MP_OK; }
    int32_t getToolTip(PointBase point, kxmp::IString* text) override;
    using MpGuiGfxBase::getToolTip;
    int32_t onMouseWheel(int32_t flags, int32_t delta, PointBase point) override;
    int32_t setHover(bool mouseIsOver) override;

    // ---- state, for the cable code, sub-views and tests ----------------------------------------
    int32_t viewType() const { return viewType_; }
    RectBase layoutRect() const { return layoutRect_; }
    const std::vector<std::unique_ptr<IViewChild>>& children() const { return children_; }
    IViewChild* capturedChild() const { return capturedChild_; }
    IViewChild* draggedChild() const { return draggedChild_; }
    IViewChild* mouseOverChild() const { return mouseOverChild_; }
    // The hidden "PatchAutomator" module view (ModuleWiring.h), forgotten with the children.
    IViewChild* patchAutomatorView() const { return patchAutomatorView_; }
    void setPatchAutomatorView(IViewChild* view) { patchAutomatorView_ = view; }
    PointBase lastPointer() const { return lastPointer_; }
    bool isArranged() const { return arranged_; }
    // Appends a child the view then owns (cable views, tests).
    IViewChild* addChild(std::unique_ptr<IViewChild> child);

protected:
    // The first child, from the last, that is hit at point; null for none.
    IViewChild* findHit(int32_t flags, PointBase point);
    // Makes the child the mouse-over child, telling the old and the new one.
    void updateHover(IViewChild* hit);
    // Deletes every child, last first; forgets capture, drag, automator and hover.
    void clearChildren();

    PointBase dragStart_{};
    PointBase lastPointer_{-1.0f, -1.0f};
    bool hitTesting_ = false;
    bool arranged_ = false;
    int32_t viewType_ = kPanelView;
    std::vector<std::unique_ptr<IViewChild>> children_;
    std::unique_ptr<IPresenter> presenter_;
    RectBase layoutRect_;
    IViewChild* capturedChild_ = nullptr;
    IViewChild* draggedChild_ = nullptr;
    IViewChild* mouseOverChild_ = nullptr;
    IViewChild* patchAutomatorView_ = nullptr;
};

} // namespace kx::gui
