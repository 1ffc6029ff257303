// The patch-cable list as the editor receives it from presets and host state: the bytes are
// the value of host control "PatchCables" when a headless editor opens (its notifier rebuilds
// the cable views), and again while the user drags a cable end, after which the gesture ends.
// The panel has patch points on the panel and inside a container.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "foundation/PatchCables.h"
#include "gui/IGuiHost2.h"
#include "gui/JsonDocPresenter.h"
#include "platform/editor/HeadlessEditorView.h"
#include "support/font_library_leaks.h"

using namespace kx::foundation;

namespace {

constexpr int32_t kCables = 50;

// Only the "PatchCables" parameter exists.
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
    RawView getParameterValue(int32_t, int32_t, int32_t) override
    {
        scratch = value;
        return RawView(scratch);
    }
    void setParameterValue(RawView v, int32_t handle, int32_t field, int32_t voice) override
    {
        value = v.toString();
        if (observer != nullptr)
            observer->setParameter(handle, field, voice, v.data, v.size);
    }
    void initializeGui(kxmp::IMpParameterObserver* o, int32_t handle, int32_t field) override
    {
        const std::string v = value;
        o->setParameter(handle, field, 0, v.data(), static_cast<int32_t>(v.size()));
    }
    int32_t sendSdkMessageToAudio(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t getParameterHandle(int32_t module, int32_t id) override { return module == -1 && id == -50 ? kCables : -1; }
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

    std::string value;
    std::string scratch;
    kxmp::IMpParameterObserver* observer = nullptr;
    int observers = 0;
};

// Outputs 1 (10, 10) and 3 (in the container, shown at 10, 110); input 2 (110, 10).
constexpr const char* kPanel = R"({"gui": {"width": 160, "height": 160, "modules": [
  {"type": "KX Patch Point out", "handle": 1, "pl": 0, "pt": 0, "pr": 20, "pb": 20},
  {"type": "KX Patch Point in", "handle": 2, "pl": 100, "pt": 0, "pr": 120, "pb": 20},
  {"type": "Container", "handle": 4, "pl": 0, "pt": 100, "pr": 40, "pb": 140, "Pins": [{"Id": 2, "default": "1"}],
   "modules": [{"type": "KX Patch Point out", "handle": 3, "pl": 0, "pt": 0, "pr": 20, "pb": 20}]}
]}})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kx::gui::JsonDocPresenter::setPrintLayoutProblems(false);
    const std::string list(reinterpret_cast<const char*>(data), size);
    Controller controller;
    controller.value = list;
    {
        kx::platform::EditorView::Options options;
        options.layout = [] { return std::string(kPanel); };
        kx::platform::HeadlessEditorView view(&controller, options);
        kx::platform::EditorView& editor = view.editor();
        // Pick up whatever lies at an input's patch point, drag it, let the list change
        // meanwhile, then finish the gesture and draw a new cable.
        editor.mouseMoved({110.0f, 10.0f}, 0);
        editor.mouseDown({110.0f, 10.0f}, 0);
        editor.mouseDragged({60.0f, 60.0f}, 0);
        controller.setParameterValue(RawView(list), kCables, 0, 0);
        editor.mouseDragged({12.0f, 108.0f}, 0);
        editor.mouseUp({12.0f, 108.0f}, 0);
        editor.mouseDown({10.0f, 110.0f}, 0);
        editor.mouseUp({10.0f, 110.0f}, 0);
        editor.mouseDown({108.0f, 12.0f}, 0);
        editor.mouseUp({108.0f, 12.0f}, 0);
        view.render();
        // What the editor wrote is a list that reads back whole.
        const std::string once = RawView(kx::foundation::PatchCables(RawView(controller.value)).Serialise()).toString();
        const std::string twice = RawView(kx::foundation::PatchCables(RawView(once)).Serialise()).toString();
        if (once != twice)
            std::abort();
    }
    if (controller.observers != 0)
        std::abort();
    return 0;
}
