// "gui.kx.json" as a host's editor reads it: the bytes become the layout of a headless editor,
// which builds its whole view tree (panel sliders, hidden automator and cable notifier, pin
// wiring with layout defaults and zeros, parameter bindings on a small controller), then
// takes a press, a drag and a release, and draws itself when it is small enough; once as the
// panel and once as the structure view (module blocks with their pin lists, wires).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/CModuleFactory.h"
#include "gui/GuiPatchAutomator3.h"
#include "gui/IGuiHost2.h"
#include "gui/JsonDocPresenter.h"
#include "gui/LayoutJson.h"
#include "modules/PanelSliderGui.h"
#include "platform/editor/HeadlessEditorView.h"
#include "support/font_library_leaks.h"

using namespace kx::engine;
using namespace kx::foundation;

using namespace kx::modules;

namespace {

// Parameter 0 of modules 0 to 99 exists; values are kept per handle and field.
class Controller final : public kx::gui::IGuiHost2 {
public:
    int32_t RegisterGui2(kxmp::IMpParameterObserver* o) override
    {
        ++observers;
        observer = o;
        return 0;
    }
    int32_t UnRegisterGui2(kxmp::IMpParameterObserver*) override
    {
        --observers;
        observer = nullptr;
        return 0;
    }
    RawView getParameterValue(int32_t handle, int32_t field, int32_t) override
    {
        scratch = values[{handle, field}];
        return RawView(scratch);
    }
    void setParameterValue(RawView value, int32_t handle, int32_t field, int32_t voice) override
    {
        values[{handle, field}] = value.toString();
        if (observer != nullptr)
            observer->setParameter(handle, field, voice, value.data, value.size);
    }
    void initializeGui(kxmp::IMpParameterObserver* o, int32_t handle, int32_t field) override
    {
        const std::string v = values[{handle, field}];
        o->setParameter(handle, field, 0, v.data(), static_cast<int32_t>(v.size()));
    }
    int32_t sendSdkMessageToAudio(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t getParameterHandle(int32_t module, int32_t id) override { return module >= 0 && module < 100 && id == 0 ? 1000 + module : -1; }
    int32_t getParameterModuleAndParamId(int32_t, int32_t*, int32_t*) override { return -1; }
    int32_t resolveFilename(const wchar_t*, int32_t capacity, wchar_t* out) override
    {
        if (out != nullptr && capacity > 0)
            out[0] = 0;
        return -1;
    }
    int32_t getController(int32_t, kxmp::IMpController**) override { return 0; }
    void serviceGuiQueue() override {}
    void LoadNativePresetFile(const char*) override {}
    void setMainPresenter(kx::gui::IPresenter*) override {}

    std::map<std::pair<int32_t, int32_t>, std::string> values;
    std::string scratch;
    kxmp::IMpParameterObserver* observer = nullptr;
    int observers = 0;
};

CModuleFactory& registry()
{
    static CModuleFactory* r = [] {
        auto* made = new CModuleFactory;
        kx::gui::registerEditorModules(*made);
        PanelSliderGui::registerWith(*made);
        return made;
    }();
    return *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kx::gui::JsonDocPresenter::setPrintLayoutProblems(false);
    const std::string text(reinterpret_cast<const char*>(data), size);
    Controller controller;
    // Both views read the layout: the panel and the structure view (blocks, pins, wires).
    for (const int32_t viewType : {kx::gui::ViewBase::kPanelView, kx::gui::ViewBase::kStructureView}) {
        kx::platform::EditorView::Options options;
        options.registry = &registry();
        options.layout = [&text] { return text; };
        options.viewType = viewType;
        kx::platform::HeadlessEditorView view(&controller, options);
        kx::platform::EditorView& editor = view.editor();
        // Whatever the file says, the size stays within the limit.
        if (editor.width() < 0 || editor.height() < 0 || editor.width() > kx::gui::layout::kMaxEditorSize ||
            editor.height() > kx::gui::layout::kMaxEditorSize)
            std::abort();
        const float x = static_cast<float>(size % 97);
        editor.mouseMoved({x, 30.0f}, 0);
        editor.mouseDown({x, 40.0f}, 0);
        editor.mouseDragged({x, 10.0f}, 0);
        editor.mouseUp({x, 10.0f}, 0);
        editor.mouseWheel({x, 40.0f}, 120, 0);
        editor.rightMouseDown({x, 40.0f}, 0);
        if (editor.width() * editor.height() <= 160 * 160)
            view.render();
    }
    // The editor is gone: nothing of it may still observe the controller.
    if (controller.observers != 0)
        std::abort();
    return 0;
}
