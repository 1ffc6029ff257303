/*
 * Holds one headless editor for a test: the constructor registers the module types before it opens
 * a layout that may name them. A later open applies the viewType set by then.
 */
#include "support/EditorRig.h"

#include <gtest/gtest.h>

#include "gui/GuiPatchAutomator3.h"

namespace kxtest {

EditorRig::EditorRig(std::string layout)
{
    kx::gui::registerEditorModules(registry);
    GuiProbe::registerWith(registry);
    kx::gui::JsonDocPresenter::setPrintLayoutProblems(false);
    open(std::move(layout));
}

EditorRig::~EditorRig()
{
    view.reset();
}

void EditorRig::open(std::string layout)
{
    // The old editor must go first; assignment alone would build the new one while the old still
    // used the same controller and timers.
    view.reset();
    kx::platform::EditorView::Options options;
    options.registry = &registry;
    options.layout = [layout] { return layout; };
    options.timers = &timers;
    options.viewType = viewType;
    view = std::make_unique<kx::platform::HeadlessEditorView>(&controller, std::move(options));
}

GuiProbe& EditorRig::probe(int32_t handle)
{
    GuiProbe* p = GuiProbe::find(handle);
    if (p == nullptr) {
        ADD_FAILURE() << "no probe with handle " << handle;
        static GuiProbe none;
        return none;
    }
    return *p;
}

} // namespace kxtest
