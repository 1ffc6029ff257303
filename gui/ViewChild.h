#pragma once
// The children of a view: module views, patch-cable views, hidden module views. A view
// (ViewBase.h) owns them in drawing order and routes layout, drawing and pointer input to
// them in its own coordinates.
//
// Pointer results: 0 handled, -1 not handled, 1 consumed completely.
// UI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/IPresenter.h"
#include "sdk/gui/Drawing.h"

namespace Json {
class Value;
}

namespace Kestrix2 {

using PointBase = KxmpDrawing_API::MP1_POINT;
using SizeBase = KxmpDrawing_API::MP1_SIZE;
using RectBase = KxmpDrawing_API::MP1_RECT;

class ViewBase;
class ConnectorViewBase;

class IViewChild {
public:
    virtual ~IViewChild() = default;

    virtual void setHover(bool mouseIsOver) = 0;
    virtual int32_t measure(SizeBase available, SizeBase* desired) = 0;
    virtual void arrange(RectBase rect) = 0;
    virtual RectBase getLayoutRect() = 0;
    virtual RectBase GetClipRect() = 0;
    virtual void OnRender(KxmpDrawing::Graphics& g) = 0;
    virtual bool hitTest(int32_t flags, PointBase point) = 0;
    virtual bool hitTest(int32_t flags, RectBase rect) = 0;
    virtual int32_t onPointerDown(int32_t flags, PointBase point) = 0;
    virtual int32_t onPointerMove(int32_t flags, PointBase point) = 0;
    virtual int32_t onPointerUp(int32_t flags, PointBase point) = 0;
    virtual int32_t onMouseWheel(int32_t flags, int32_t delta, PointBase point) = 0;
    virtual int32_t populateContextMenu(PointBase point, KxmpGuiHosting::ContextItemsSink2* sink) = 0;
    virtual int32_t onContextMenu(int32_t id) = 0;
    // UTF-8; empty for none.
    virtual std::string getToolTip(PointBase point) = 0;
    virtual void receiveMessageFromAudio(void* message) = 0;
    virtual int32_t getModuleHandle() = 0;
    virtual bool getSelected() = 0;
    virtual void setSelected(bool selected) = 0;
    virtual void OnMoved(RectBase& rect) = 0;
    virtual void OnNodesMoved(std::vector<PointBase>& nodes) = 0;
    virtual bool isVisable() = 0;
    virtual bool isShown() = 0;
    virtual bool isDraggable(bool editEnabled) = 0;
    virtual void OnCableDrag(ConnectorViewBase* cable) = 0;
    virtual bool EndCableDrag(PointBase point, ConnectorViewBase* cable) = 0;
    virtual void OnCableDrag(ConnectorViewBase* cable, PointBase dragPoint, float& bestDistanceSquared,
                             IViewChild*& bestChild, int32_t& bestPin) = 0;
    virtual PointBase getConnectionPoint(CableType type, int32_t pin) = 0;
};

// The common base: layout rectangle, handle, selection, parent.
class ViewChild : public IViewChild {
public:
    // From a layout entry: the handle is its "handle" (0 when it has none). The entry is
    // kept only while the tree is built.
    ViewChild(const Json::Value* entry, ViewBase* parent);
    // Without an entry (hidden module views, cables): handle as given.
    ViewChild(ViewBase* parent, int32_t handle);
    // Tells the parent, which forgets every pointer it keeps to this child.
    ~ViewChild() override;
    ViewChild(const ViewChild&) = delete;
    ViewChild& operator=(const ViewChild&) = delete;

    void setHover(bool) override {}
    int32_t measure(SizeBase, SizeBase*) override { return 0; }
    void arrange(RectBase rect) override { bounds_ = rect; }
    RectBase getLayoutRect() override { return bounds_; }
    RectBase GetClipRect() override { return bounds_; }
    bool hitTest(int32_t flags, PointBase point) override;
    bool hitTest(int32_t flags, RectBase rect) override;
    std::string getToolTip(PointBase) override { return {}; }
    void receiveMessageFromAudio(void*) override {}
    int32_t getModuleHandle() override { return handle_; }
    bool getSelected() override { return selected_; }
    void setSelected(bool selected) override { selected_ = selected; }
    void OnNodesMoved(std::vector<PointBase>&) override {}
    bool isVisable() override { return true; }
    bool isShown() override { return true; }
    bool isDraggable(bool editEnabled) override { return editEnabled; }
    void OnCableDrag(ConnectorViewBase*) override {}
    bool EndCableDrag(PointBase, ConnectorViewBase*) override { return false; }
    void OnCableDrag(ConnectorViewBase*, PointBase, float&, IViewChild*&, int32_t&) override {}
    PointBase getConnectionPoint(CableType, int32_t) override { return {0.0f, 0.0f}; }

    IPresenter* Presenter() const;
    bool editEnabled() const;
    ViewBase* parent() const { return parent_; }
    const Json::Value* layoutEntry() const { return entry_; }
    void forgetLayoutEntry() { entry_ = nullptr; }

protected:
    bool selected_ = false;
    RectBase bounds_{};
    const Json::Value* entry_ = nullptr;
    int32_t handle_ = -1;
    ViewBase* parent_;
};

} // namespace Kestrix2
