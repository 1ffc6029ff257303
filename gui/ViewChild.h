#pragma once
// The common base of a view's children (IViewChild.h): layout rectangle, handle, selection,
// parent, and a neutral answer to everything a child need not take part in.
// UI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/IViewChild.h"

namespace kx::gui {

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
    void OnCableDrag(const CableDrag&) override {}
    bool EndCableDrag(PointBase, const CableDrag&) override { return false; }
    void OnCableDrag(const CableDrag&, PointBase, float&, IViewChild*&, int32_t&) override {}
    PointBase getConnectionPoint(CableType, int32_t) override { return {0.0f, 0.0f}; }
    ChildKind kind() override { return ChildKind::Other; }
    IViewChild* createAdorner(ViewBase*) override { return nullptr; }
    void setHighlightFlags(int32_t) override {}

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

} // namespace kx::gui
