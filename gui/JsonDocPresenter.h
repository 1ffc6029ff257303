#pragma once
// The editor's presenters (see IPresenter.h).
//
//   JsonPresenterBase   the view pointer, the no-ops, temporary handles, DSP messages to their
//                       module views
//   JsonDocPresenter    reads "gui.kx.json", keeps the handle map of every nesting level, the
//                       controller, the About item, selection of rack modules, user patch cables
//   JsonSubPresenter    a container's sub-view: asks its document presenter
//
// The layout is read through a function (the bundle's resource by default) and checked
// (LayoutJson.h); what the check refused is kept in layoutProblems() and printed on the
// standard error stream unless printing is switched off.
//
// UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

#include "gui/IPresenter.h"
#include "gui/ViewBase.h"
#include "sdk/gui/KxmpDialogs.h"

namespace kx::gui {

// Every operation answers as "nothing here", so a presenter defines only what it does.
class JsonPresenterBase : public IPresenter {
public:
    // The registry: the process's unless one is given.
    JsonPresenterBase() = default;
    explicit JsonPresenterBase(engine::CModuleFactory& registry) : registry_(&registry) {}

    void setView(ViewBase* view) override { view_ = view; }
    void RefreshView() override {}
    bool editEnabled() override { return false; }
    void SetViewPosition(MP1_RECT_L) override {}
    void GetViewScroll(int32_t& x, int32_t& y) override { x = y = 0; }
    void SetViewScroll(int32_t, int32_t) override {}
    int32_t GetSnapSize() override { return 1; }
    IPresenter* CreateSubPresenter(int32_t) override { return nullptr; }
    ModuleView* HandleToObject(int32_t) override { return nullptr; }
    void InitializeGuiObjects() override {}
    void ObjectClicked(int32_t, int32_t) override {}
    void populateContextMenu(ContextItemsSink2*, int32_t, int32_t) override {}
    bool CanConnect(CableType, int32_t, int32_t, int32_t, int32_t) override { return false; }
    IGuiHost2* GetPatchManager() override { return nullptr; }
    int32_t LoadPresetFile_DEPRECATED(const char*) override { return 0; }
    void ObjectSelect(int32_t) override {}
    void AddModule(const wchar_t*, KxmpDrawing_API::MP1_POINT) override {}
    void AddConnector(int32_t, int32_t, int32_t, int32_t, bool) override {}
    void HighlightConnector(int32_t, int32_t) override {}
    bool AddPatchCable(int32_t, int32_t, int32_t, int32_t, int32_t, bool) override { return false; }
    void RemovePatchCable(int32_t, int32_t, int32_t, int32_t) override {}
    void DragSelection(KxmpDrawing_API::MP1_SIZE) override {}
    void DragNode(int32_t, int32_t, KxmpDrawing_API::MP1_POINT) override {}
    void InsertNode(int32_t, int32_t, KxmpDrawing_API::MP1_POINT) override {}
    void ResizeModule(int32_t, int32_t, int32_t, KxmpDrawing_API::MP1_SIZE) override {}
    int32_t OnCommand(PresenterCommand, int32_t) override { return -1; }
    void OnFrameGotFocus() override {}
    int32_t GenerateTemporaryHandle() override;
    void OnChildDspMessage(void* message) override;
    void OnControllerDeleted() override {}
    void InsertRackModule(const std::wstring&) override {}
    engine::CModuleFactory& Registry() override;

    ViewBase* view() const { return view_; }
    // The next temporary handle, without taking it (tests).
    static int32_t peekTemporaryHandle();

protected:
    ViewBase* view_ = nullptr;
    engine::CModuleFactory* registry_ = nullptr;
};

class JsonDocPresenter : public JsonPresenterBase {
public:
    using LayoutSource = std::function<std::string()>;
    static constexpr int32_t kAboutItemId = -999;
    static constexpr int32_t kPatchCablesParameter = ~49; // host control 49 "PatchCables"

    // Tells the controller it is the main presenter. The layout comes from the bundle's
    // "gui.kx.json" unless a source is given; the registry is the process's unless given.
    explicit JsonDocPresenter(IGuiHost2* controller);
    JsonDocPresenter(IGuiHost2* controller, engine::CModuleFactory* registry, LayoutSource layout);
    ~JsonDocPresenter() override;

    void RefreshView() override;
    IPresenter* CreateSubPresenter(int32_t containerHandle) override;
    ModuleView* HandleToObject(int32_t handle) override;
    void InitializeGuiObjects() override;
    void ObjectClicked(int32_t handle, int32_t heldKeys) override;
    void populateContextMenu(ContextItemsSink2* sink, int32_t, int32_t) override;
    bool CanConnect(CableType type, int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin) override;
    bool AddPatchCable(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin, int32_t colour,
                       bool placeAtFront) override;
    void RemovePatchCable(int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin) override;
    void DragSelection(KxmpDrawing_API::MP1_SIZE offset) override;
    IGuiHost2* GetPatchManager() override { return controller_; }
    int32_t LoadPresetFile_DEPRECATED(const char*) override { return 0; }
    // Forgets the controller, and so does every patch automator of the panel.
    void OnControllerDeleted() override;

    void DisplayAboutMessage();
    const std::string& aboutText() const { return aboutText_; }
    const HandleMap& handleMap() const { return map_; }
    const std::vector<std::string>& layoutProblems() const { return layoutProblems_; }
    // The layout problems also go to the standard error stream (default on).
    static void setPrintLayoutProblems(bool print);

private:
    // The direction (0 in, 1 out) of a DSP pin of the module behind the handle; -1 for none.
    int32_t pinDirection(int32_t moduleHandle, int32_t pin);

    HandleMap map_;
    IGuiHost2* controller_;
    std::string aboutText_;
    KxmpGui::OkCancelDialog aboutDialog_;
    LayoutSource layoutSource_;
    Json::Value document_; // the checked layout, alive while the views refer to it
    std::vector<std::string> layoutProblems_;
};

class JsonSubPresenter : public JsonPresenterBase {
public:
    explicit JsonSubPresenter(JsonDocPresenter& parent);

    IPresenter* CreateSubPresenter(int32_t containerHandle) override { return parent_.CreateSubPresenter(containerHandle); }
    ModuleView* HandleToObject(int32_t handle) override { return parent_.HandleToObject(handle); }
    void populateContextMenu(ContextItemsSink2* sink, int32_t a, int32_t b) override;
    bool CanConnect(CableType type, int32_t fromModule, int32_t fromPin, int32_t toModule, int32_t toPin) override
    {
        return parent_.CanConnect(type, fromModule, fromPin, toModule, toPin);
    }
    IGuiHost2* GetPatchManager() override { return parent_.GetPatchManager(); }
    int32_t LoadPresetFile_DEPRECATED(const char* path) override { return parent_.LoadPresetFile_DEPRECATED(path); }

private:
    JsonDocPresenter& parent_;
};

} // namespace kx::gui
