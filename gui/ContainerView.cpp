/*
 * Builds the root's children from the layout and handles what reaches the root itself: drawing, a
 * pointer press, a key and the call before a redraw. setDocument stores the view type and passes
 * the presenter to Init; Refresh replaces the whole tree, then lays it out in the rectangle the
 * root already has. The stored view type decides both the background and the skin name.
 */
#include "gui/ContainerView.h"

#include "gui/ConnectorView.h"
#include "gui/ContextItemsSink2.h"
#include "gui/IGuiHost2.h"
#include "gui/IViewChildFactory.h"
#include "gui/LayoutJson.h"
#include "gui/ModuleWiring.h"
#include "gui/ViewChild.h"

namespace kx::gui {

ContainerView::ContainerView(SizeBase size) : ViewBase({0.0f, 0.0f, size.width, size.height}) {}

int32_t ContainerView::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (iid == KX_IID_KEY_CLIENT) {
        *out = static_cast<IMpKeyClient*>(this);
    } else if (iid == KX_IID_GRAPHICS_REDRAW_CLIENT) {
        *out = static_cast<IGraphicsRedrawClient*>(this);
    } else {
        // Returns at once, so the addRef below counts only the two interfaces answered here.
        return ViewBase::queryInterface(iid, out);
    }
    addRef();
    return kxmp::MP_OK;
}

void ContainerView::setDocument(IPresenter* presenter, int32_t viewType)
{
    // Stored before Init, so that code reached from there already reads the new type.
    viewType_ = viewType;
    Init(presenter);
}

void ContainerView::Refresh(const Json::Value* gui, HandleMap& map)
{
    clearChildren();
    static const Json::Value empty(Json::objectValue);
    // Both choices are lasting objects, so the reference stays valid; a null or non-object layout
    // builds as an empty one.
    const Json::Value& level = gui != nullptr && gui->isObject() ? *gui : empty;
    skinName_ = layout::textMember(level, "skin");
    arranged_ = false;
    BuildModules(level, map);
    BuildPatchCableNotifier(*this, map);
    ConnectModules(*this, level, map);
    // The layout entries are not kept beyond the build.
    for (const auto& child : children_)
        if (auto* view = dynamic_cast<ViewChild*>(child.get()))
            view->forgetLayoutEntry();
    if (presenter_)
        presenter_->InitializeGuiObjects();
    initialize();
    SizeBase ignored{};
    // The desired size is discarded: the root keeps its rectangle whatever its children ask for.
    measure({layoutRect_.right - layoutRect_.left, layoutRect_.bottom - layoutRect_.top}, &ignored);
    arrange(layoutRect_);
    if (graphicsHost_)
        graphicsHost_->invalidateRect(nullptr);
}

std::string ContainerView::getSkinName()
{
    // The structure view ignores the layout's skin.
    return viewType_ == kStructureView ? std::string("default2") : skinName_;
}

int32_t ContainerView::OnRender(KxmpDrawing_API::IMpDeviceContext* context)
{
    auto dc = kxmp::MpPtr<KxmpDrawing_API::IMpDeviceContext>::query(context, KxmpDrawing_API::KX_IID_DEVICECONTEXT_MPGUI);
    if (!dc)
        return kxmp::MP_FAIL;
    KxmpDrawing::Graphics g(dc.get());
    viewChildFactory(viewType_).drawBackground(g, layoutRect_);
    return ViewBase::OnRender(context);
}

int32_t ContainerView::onPointerDown(int32_t flags, PointBase point)
{
    const int32_t result = ViewBase::onPointerDown(flags, point);
    // A press that a child took, or one without the second button, keeps the base result and opens
    // no menu.
    if (result == 1 || (flags & kxmp_gui_api::kPointerSecondButton) == 0)
        return result;
    ContextItemsSink2 sink;
    if (presenter_)
        presenter_->populateContextMenu(&sink, -1, -1);
    sink.ShowMenuAsync(graphicsHost_.get(), point);
    return 1;
}

void ContainerView::PreGraphicsRedraw()
{
    if (IGuiHost2* controller = presenter_ ? presenter_->GetPatchManager() : nullptr)
        controller->serviceGuiQueue();
}

int32_t ContainerView::OnKeyPress(wchar_t key)
{
    auto* cable = dynamic_cast<ConnectorViewBase*>(capturedChild_);
    // 27 is Escape. With no cable holding the capture the cast gives null and the key is reported
    // as not handled.
    if (key != 27 || cable == nullptr)
        return kxmp::MP_FAIL;
    autoScrollStop();
    // Ends where the dragged end is; the cable may be deleted inside.
    finishCableDrag(*this, {-9999.0f, -9999.0f}, cable);
    return kxmp::MP_OK;
}

void ContainerView::OnPatchCablesVisibilityUpdate()
{
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (auto* cable = dynamic_cast<PatchCableView*>(children_[i].get()))
            cable->OnVisibilityUpdate();
}

IViewChild* ContainerView::Find(const PointBase& p)
{
    // Runs from the last child to the first, so the later of two overlapping children wins. Right
    // and bottom edges are excluded: a child spanning 10 to 20 holds x = 10 but not x = 20.
    for (std::size_t i = children_.size(); i-- > 0;) {
        const RectBase r = children_[i]->getLayoutRect();
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom)
            return children_[i].get();
    }
    return nullptr;
}

} // namespace kx::gui
