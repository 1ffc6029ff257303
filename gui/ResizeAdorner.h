#pragma once
// The selection frame of edit mode: drawn around a selected module (or one that ignores the
// mouse), it moves the selection when its border or grip is dragged and resizes the module
// when one of its handles is. Both go to the presenter (DragSelection, ResizeModule); the
// module moves when the presenter moves it.
//
//   frame rectangle   the module's rectangle grown by margin 6 (and 4 more for the grip)
//   outline           the module's rectangle grown by margin 1 (and the grip): drawn, hit
//   handles           columns 0..2 when the module's width follows the space it is given,
//                     rows 0..2 when its height does (the centre is never one)
//
// Its layout rectangle is the module's, so the view arranges it with the module's rectangle.
// The frame keeps a pointer to its module and does not own it; the view deletes the frame
// before the module (it lies after the module in the children).
// UI thread only.
#include <cstdint>
#include <vector>

#include "gui/ViewChild.h"

namespace kx::gui {

class ResizeAdorner : public ViewChild {
public:
    static constexpr uint32_t kColour = 0x1E90FF;
    static constexpr uint32_t kIgnoresMouseColour = 0x808080;
    static constexpr uint32_t kHoverColour = 0x00BFFF;
    static constexpr float kFrameMargin = 6.0f;
    static constexpr float kGripHeight = 4.0f;
    static constexpr float kHandleRadius = 4.0f;
    static constexpr float kHandleReach = 5.0f;
    // The border band that takes the pointer: this far inside the outline to kOutside beyond it.
    static constexpr float kBandInside = 1.5f;
    static constexpr float kBandOutside = 4.0f;

    struct Handle {
        int32_t column;
        int32_t row;
        PointBase position; // in the view's coordinates
    };

    // ignoresMouse: grey, without grip.
    ResizeAdorner(ViewBase* parent, IViewChild* module, bool ignoresMouse);

    void setHover(bool mouseIsOver) override;
    int32_t measure(SizeBase available, SizeBase* desired) override;
    void arrange(RectBase rect) override;
    RectBase getLayoutRect() override;
    RectBase GetClipRect() override;
    void OnRender(KxmpDrawing::Graphics& g) override;
    bool hitTest(int32_t flags, PointBase point) override;
    bool hitTest(int32_t, RectBase) override { return false; }
    int32_t onPointerDown(int32_t flags, PointBase point) override;
    int32_t onPointerMove(int32_t flags, PointBase point) override;
    int32_t onPointerUp(int32_t flags, PointBase point) override;
    int32_t onMouseWheel(int32_t, int32_t, PointBase) override { return kxmp::MP_FAIL; }
    int32_t populateContextMenu(PointBase, ContextItemsSink2*) override { return kxmp::MP_FAIL; }
    int32_t onContextMenu(int32_t) override { return kxmp::MP_FAIL; }
    int32_t getModuleHandle() override;
    bool isDraggable(bool) override { return false; }
    void OnMoved(RectBase& rect) override;

    virtual RectBase GetOutlineRect();
    // The resize handles of the module as it measures now.
    virtual std::vector<Handle> getNodes();

    RectBase frameRect() const { return frame_; }
    bool resizableAcross() const { return resizableAcross_; }
    bool resizableDown() const { return resizableDown_; }
    bool hovered() const { return hover_; }
    IViewChild* module() const { return module_; }

protected:
    // The frame around a module rectangle.
    RectBase frameAround(const RectBase& moduleRect) const;
    // The handle within reach of the point; column -1 for none.
    Handle handleAt(PointBase point);
    // The view's graphics host reports the capture (or, without one, the view holds it here).
    bool captureHeld() const;
    void invalidate(const RectBase& rect);

    IViewChild* module_;
    PointBase dragStart_{};
    int32_t dragColumn_ = -1;
    int32_t dragRow_ = -1;
    uint32_t colour_;
    bool resizableAcross_ = false;
    bool resizableDown_ = false;
    RectBase frame_{};
    bool hover_ = false;
    bool grip_;
};

} // namespace kx::gui
