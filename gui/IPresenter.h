#pragma once
// The editor's document, as the view tree and the controller see it.
//
//   view tree ──IPresenter──> JsonDocPresenter (handle map, controller, About text, cables)
//                             JsonSubPresenter (a container's sub-view: forwards to its parent)
//   controller ──OnChildDspMessage / OnControllerDeleted──> the main presenter
//
// Slot order after the destructor follows the document presenter's table; the operations
// that only a structure view or an editing host would use are here as no-ops, so the
// interface is complete.
//
// UI thread.
#include <cstdint>
#include <string>

#include "sdk/gui/mp_drawing_api.h"

namespace kx::engine {
class CModuleFactory;
}

namespace kx::gui {

class IGuiHost2;
class ContextItemsSink2;
class ViewBase;
class ModuleView;

// A message from a module's DSP part, valid only during the call that hands it over.
struct DspModuleMessage {
    int32_t id = 0;
    int32_t size = 0;
    const void* data = nullptr;
    int32_t moduleHandle = 0;
};

// Kinds of cable a view can drag; the panel knows only user patch cables (0).
enum class CableType : int32_t { PatchCable = 0, StructureCable = 1 };

// Commands of the structure view; 12 is a double click on a module.
enum class PresenterCommand : int32_t { None = 0, OpenContainer = 12 };

// Integer rectangle of a view position.
struct MP1_RECT_L {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

class IPresenter {
public:
    virtual ~IPresenter() = default;

    virtual void setView(ViewBase* view) = 0;
    // Reads the layout and rebuilds the view; called once per presenter.
    virtual void RefreshView() = 0;
    virtual bool editEnabled() = 0;
    // A new presenter for a container's sub-view (owned by the caller).
    virtual IPresenter* CreateSubPresenter(int32_t containerHandle) = 0;
    virtual void SetViewPosition(MP1_RECT_L) = 0;
    virtual void GetViewScroll(int32_t& x, int32_t& y) = 0;
    virtual void SetViewScroll(int32_t x, int32_t y) = 0;
    virtual int32_t GetSnapSize() = 0;
    // The module view with that handle (temporary handles included), or null.
    virtual ModuleView* HandleToObject(int32_t handle) = 0;
    virtual void InitializeGuiObjects() = 0;
    // handle -1: a click on empty space.
    virtual void ObjectClicked(int32_t handle, int32_t heldKeys) = 0;
    virtual void ObjectSelect(int32_t handle) = 0;
    virtual void populateContextMenu(ContextItemsSink2* sink, int32_t, int32_t) = 0;
    virtual void AddModule(const wchar_t* id, KxmpDrawing_API::MP1_POINT point) = 0;
    virtual bool CanConnect(CableType type, int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin) = 0;
    virtual void AddConnector(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin, bool) = 0;
    virtual void HighlightConnector(int32_t moduleHandle, int32_t pin) = 0;
    virtual bool AddPatchCable(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin, int32_t colour,
                               bool placeAtFront) = 0;
    virtual void RemovePatchCable(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin) = 0;
    virtual void DragSelection(KxmpDrawing_API::MP1_SIZE offset) = 0;
    virtual void DragNode(int32_t wireHandle, int32_t nodeIndex, KxmpDrawing_API::MP1_POINT point) = 0;
    virtual void InsertNode(int32_t wireHandle, int32_t nodeIndex, KxmpDrawing_API::MP1_POINT point) = 0;
    virtual void ResizeModule(int32_t handle, int32_t column, int32_t row, KxmpDrawing_API::MP1_SIZE size) = 0;
    // -1: not handled.
    virtual int32_t OnCommand(PresenterCommand command, int32_t handle) = 0;
    virtual void OnFrameGotFocus() = 0;
    // The controller; null once it went away.
    virtual IGuiHost2* GetPatchManager() = 0;
    // -100, -101, ... from one process-wide counter.
    virtual int32_t GenerateTemporaryHandle() = 0;
    virtual int32_t LoadPresetFile_DEPRECATED(const char* path) = 0;
    // A module's DSP part sent a message (DspModuleMessage*).
    virtual void OnChildDspMessage(void* message) = 0;
    // The controller goes away before the editor: forget it.
    virtual void OnControllerDeleted() = 0;
    virtual void InsertRackModule(const std::wstring& id) = 0;

    // Where module types are looked up (the process's registry unless a test gives one).
    virtual engine::CModuleFactory& Registry() = 0;
};

} // namespace kx::gui
