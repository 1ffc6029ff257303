#pragma once
// An editor for tests: a registry with the editor's and the test modules, a fake controller,
// a manual run loop and a headless editor view built from inline layout text.
#include <memory>
#include <string>

#include "engine/CModuleFactory.h"
#include "gui/ContainerView.h"
#include "gui/JsonDocPresenter.h"
#include "gui/ModuleView.h"
#include "os/ManualRunLoop.h"
#include "platform/editor/HeadlessEditorView.h"
#include "sdk/gui/TimerManager.h"
#include "support/FakeController.h"
#include "support/GuiProbe.h"

using namespace kx::engine;

namespace kxtest {

class EditorRig {
public:
    // Layout problems are not printed.
    explicit EditorRig(std::string layout = R"({"gui": {"width": 300, "height": 200}})");
    ~EditorRig();

    // Builds the editor from the layout (again: a new editor, the old one closed first).
    void open(std::string layout);
    void close() { view.reset(); }

    kx::platform::EditorView& editor() { return view->editor(); }
    kx::gui::ContainerView& root() { return *view->editor().rootView(); }
    kx::gui::JsonDocPresenter& presenter() { return *static_cast<kx::gui::JsonDocPresenter*>(root().Presenter()); }
    kx::gui::ModuleView* module(int32_t handle) { return presenter().HandleToObject(handle); }
    GuiProbe& probe(int32_t handle);

    // The root view's type for the next open (128 panel, 256 structure view).
    int32_t viewType = kx::gui::ViewBase::kPanelView;
    CModuleFactory registry;
    kx::os::ManualRunLoop loop;
    kx_sdk_timers::TimerManager timers{&loop};
    FakeController controller;
    std::unique_ptr<kx::platform::HeadlessEditorView> view;
};

} // namespace kxtest
