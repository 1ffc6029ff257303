#pragma once
// The root of the editor's view tree, hosted by the drawing frame: rebuilds itself from the
// layout's "gui" object, clears the panel before its children draw, opens the presenter's
// context menu on a right press that no child took, and tells GUI modules the skin name.
//
// Reference counted (starts at 1); the last release deletes it, and with it the presenter
// and every child.
// UI thread only.
#include <cstdint>
#include <string>

#include "gui/ViewBase.h"

namespace kx::gui {

// Called before each redraw (a frame may ask for it).
class IGraphicsRedrawClient : public kxmp::IMpUnknown {
public:
    virtual void PreGraphicsRedraw() = 0;

protected:
    ~IGraphicsRedrawClient() = default;
};

inline constexpr kxmp::MpGuid KX_IID_GRAPHICS_REDRAW_CLIENT = {
    0x4CCF9E3A, 0x05AE, 0x46C8, {0xAE, 0xBB, 0x1F, 0xFC, 0x5E, 0x95, 0x04, 0x94}};

class IMpKeyClient : public kxmp::IMpUnknown {
public:
    virtual int32_t OnKeyPress(wchar_t key) = 0;

protected:
    ~IMpKeyClient() = default;
};

inline constexpr kxmp::MpGuid KX_IID_KEY_CLIENT = {
    0x4A054EB8, 0x6693, 0x4B89, {0x8C, 0x2B, 0x40, 0x86, 0x44, 0x48, 0x3F, 0xFD}};

class ContainerView : public ViewBase, public IGraphicsRedrawClient, public IMpKeyClient {
public:
    explicit ContainerView(SizeBase size);

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return ViewBase::addRef(); }
    int32_t release() override { return ViewBase::release(); }

    // 128 panel view, 256 structure view; then Init(presenter).
    void setDocument(IPresenter* presenter, int32_t viewType);

    void Refresh(const Json::Value* gui, HandleMap& map) override;
    std::string getSkinName() override;
    void OnPatchCablesVisibilityUpdate() override;
    int32_t OnRender(KxmpDrawing_API::IMpDeviceContext* context) override;
    int32_t onPointerDown(int32_t flags, PointBase point) override;
    bool isShown() override { return true; }
    PointBase MapPointToView(ViewBase*, PointBase point) override { return point; }

    void PreGraphicsRedraw() override;
    int32_t OnKeyPress(wchar_t key) override;

    // The front-most child whose layout rectangle holds p, or null.
    IViewChild* Find(const PointBase& p);

private:
    std::string skinName_;
};

} // namespace kx::gui
