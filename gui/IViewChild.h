#pragma once
// What a view (ViewBase.h) knows of its children: module views, cables, selection frames, the
// rubber band. The view owns them in drawing order and reaches them only through IViewChild;
// ViewChild.h is their common base.
//
//   view ──layout, drawing, pointer, tool tip, selection──> IViewChild
//   view ──kind()──> how it lays out, draws and selects the child (cables follow their modules)
//   cable drag ──CableDrag──> the children under the dragged end (drop targets)
//
// Pointer results: 0 handled, -1 not handled, 1 consumed completely.
// UI thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gui/IPresenter.h"
#include "sdk/gui/Drawing.h"

namespace Json {
class Value;
}

namespace kx::gui {

using PointBase = KxmpDrawing_API::MP1_POINT;
using SizeBase = KxmpDrawing_API::MP1_SIZE;
using RectBase = KxmpDrawing_API::MP1_RECT;

class ViewBase;
class ModuleView;

// The module views built from a layout, by handle (temporary handles included).
using HandleMap = std::map<int32_t, ModuleView*>;

// What a child is to its view: module views and cables are laid out, drawn and selected each
// their own way; the others (selection frames, the rubber band) go with a module or a gesture.
enum class ChildKind : int32_t { Other = 0, Module = 1, Cable = 2 };

// A cable being dragged, as the children under its dragged end see it.
struct CableDrag {
    CableType type = CableType::PatchCable;
    int32_t fromModule = -1;
    int32_t fromPin = -1;
    int32_t toModule = -1;
    int32_t toPin = -1;
    int32_t draggedEnd = -1; // 0 the from end, 1 the to end
    int32_t colour = 0;      // a patch cable's colour; 0 for other cables
};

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
    virtual int32_t populateContextMenu(PointBase point, ContextItemsSink2* sink) = 0;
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
    virtual void OnCableDrag(const CableDrag& cable) = 0;
    // A drop on this child; true when it took the cable.
    virtual bool EndCableDrag(PointBase point, const CableDrag& cable) = 0;
    // Offers the patch point nearest to dragPoint that takes the cable, when nearer than best.
    virtual void OnCableDrag(const CableDrag& cable, PointBase dragPoint, float& bestDistanceSquared,
                             IViewChild*& bestChild, int32_t& bestPin) = 0;
    virtual PointBase getConnectionPoint(CableType type, int32_t pin) = 0;

    virtual ChildKind kind() = 0;
    // The selection frame of edit mode, owned by the caller; null for a child without one.
    virtual IViewChild* createAdorner(ViewBase* parent) = 0;
    // Structure wires: a flagged wire goes to the front of its view.
    virtual void setHighlightFlags(int32_t flags) = 0;
};

} // namespace kx::gui
