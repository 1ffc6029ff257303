/*
 * Answers point and rectangle hit tests from the bounds that arrange() last stored, and forwards
 * presenter questions to the parent view. Without a parent there is no presenter, and editing
 * counts as disabled.
 */
#include "gui/ViewChild.h"

#include <algorithm>

#include "gui/LayoutJson.h"
#include "gui/ViewBase.h"

namespace kx::gui {

// A null entry gives handle -1, distinct from the 0 of an entry without a "handle".
ViewChild::ViewChild(const Json::Value* entry, ViewBase* parent)
    : entry_(entry), handle_(entry != nullptr ? layout::intMember(*entry, "handle", 0) : -1), parent_(parent)
{
}

ViewChild::ViewChild(ViewBase* parent, int32_t handle) : handle_(handle), parent_(parent) {}

ViewChild::~ViewChild()
{
    if (parent_ != nullptr)
        parent_->OnChildDeleted(this);
}

bool ViewChild::hitTest(int32_t, PointBase point)
{
    // Right and bottom edges are excluded, so children sharing an edge never both claim a point on
    // it.
    return point.x >= bounds_.left && point.x < bounds_.right && point.y >= bounds_.top && point.y < bounds_.bottom;
}

bool ViewChild::hitTest(int32_t, RectBase rect)
{
    const float left = std::max(rect.left, bounds_.left);
    const float right = std::min(rect.right, bounds_.right);
    const float top = std::max(rect.top, bounds_.top);
    const float bottom = std::min(rect.bottom, bounds_.bottom);
    // Strict comparisons: rectangles that merely touch do not hit.
    return left < right && top < bottom;
}

IPresenter* ViewChild::Presenter() const
{
    return parent_ != nullptr ? parent_->Presenter() : nullptr;
}

bool ViewChild::editEnabled() const
{
    IPresenter* presenter = Presenter();
    return presenter != nullptr && presenter->editEnabled();
}

} // namespace kx::gui
