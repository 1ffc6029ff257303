#pragma once
// What a view builds differs by view type: the panel (128) makes panel module views and
// clears to grey; the structure view (256) makes module blocks with pins, wires from "Line"
// entries, and draws a grid. The view tree asks the factory of its type and meets what it
// makes only as IViewChild (module views also as ModuleView), so the panel's code does not
// depend on the structure view's.
//
// UI thread only.
#include <cstdint>
#include <memory>

#include "gui/ViewBase.h"

namespace Json {
class Value;
}

namespace Kestrix2 {

class IViewChildFactory {
public:
    virtual ~IViewChildFactory() = default;
    // The child of one "modules" entry: a module view, or a wire that takes no handle.
    virtual std::unique_ptr<IViewChild> makeChild(const Json::Value& entry, ViewBase* parent, HandleMap& map) const = 0;
    // A wire from a module's pin whose other end follows the pointer; null where the view has none.
    virtual std::unique_ptr<ConnectorViewBase> makeWire(ViewBase* parent, int32_t fromModule, int32_t fromPin) const = 0;
    // The rubber band of edit mode, from the press point.
    virtual std::unique_ptr<IViewChild> makeSelectionBox(ViewBase* parent, PointBase start) const = 0;
    // The root view's background under its children; viewRect is the view's own rectangle.
    virtual void drawBackground(KxmpDrawing::Graphics& g, const RectBase& viewRect) const = 0;
};

// The factory of a view type; any type but the structure view's is the panel's.
const IViewChildFactory& viewChildFactory(int32_t viewType);

} // namespace Kestrix2
