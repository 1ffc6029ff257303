#pragma once
// How a module view recognises that its plug-in is a container's nested panel (SubView.h):
// cable drags and hit tests pass into it in the plug-in's coordinates.
// UI thread only.
#include <cstdint>

#include "gui/IViewChild.h"
#include "sdk/mp_api.h"

namespace kx::gui {

class ISubView : public kxmp::IMpUnknown {
public:
    virtual void OnCableDrag(const CableDrag& cable, PointBase dragPoint, float& bestDistanceSquared,
                             IViewChild*& bestChild, int32_t& bestPin) = 0;
    virtual bool hitTest(int32_t flags, PointBase* point) = 0;

protected:
    ~ISubView() = default;
};

inline constexpr kxmp::MpGuid KX_IID_SUBVIEW = {
    0x4F6B4050, 0xF169, 0x401C, {0xAA, 0xEB, 0xD6, 0x05, 0x7E, 0xCD, 0xF5, 0x8E}};

} // namespace kx::gui
