#pragma once
// What a view builds differs by view type: the panel (128) makes panel module views and
// clears to grey; the structure view (256) makes module blocks with pins, wires from "Line"
// entries, and draws a grid. The view tree asks the factory of its type and meets what it
// makes only as IViewChild, so the tree depends on no kind of child, and the panel's code
// not on the structure view's. The factories are in ViewChildFactory.cpp.
//
// UI thread only.
#include <cstdint>
#include <memory>

#include "gui/IViewChild.h"

namespace kx::gui {

class IViewChildFactory {
public:
    virtual ~IViewChildFactory() = default;
    // The child of one "modules" entry: a module view, entered in the map after what it
    // builds inside (a container's modules), or a wire that takes no handle.
    virtual std::unique_ptr<IViewChild> makeChild(const Json::Value& entry, ViewBase* parent, HandleMap& map) const = 0;
    // Starts a cable of that type from a module's pin: added to the view, its from end at point,
    // its to end following the pointer (the cable takes the capture). Null where the view has
    // no such cable.
    virtual IViewChild* startCable(ViewBase* view, CableType type, int32_t fromModule, int32_t fromPin,
                                   PointBase point) const = 0;
    // The rubber band of edit mode, from the press point.
    virtual std::unique_ptr<IViewChild> makeSelectionBox(ViewBase* parent, PointBase start) const = 0;
    // The root view's background under its children; viewRect is the view's own rectangle.
    virtual void drawBackground(KxmpDrawing::Graphics& g, const RectBase& viewRect) const = 0;
};

// The factory of a view type; any type but the structure view's is the panel's.
const IViewChildFactory& viewChildFactory(int32_t viewType);

} // namespace kx::gui
