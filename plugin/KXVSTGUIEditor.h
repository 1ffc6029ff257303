#pragma once
// The plug-in's editor view for the host (IPlugView): a thin adapter that makes the native
// editor view (platform/editor) when the host attaches it and closes it when the host removes
// it. The host meets it as the answer of createView("editor").
//
//   attached(parent, type): only the types the platform supports ("KestrixHeadless", and
//       "X11EmbedWindowID" with the host's window id as parent); a second attach without
//       removed is refused; the plug frame's run loop, when it offers one, runs the
//       controller's timers; the X11 window's events run on the host's run loop (plug frame
//       or host context) as an event handler, else on a thread of our own under the lock
//   removed(): closes the native view; the destructor does too if the host never removed it
//   IKxHeadlessEditor: the headless view's pointer events, pictures and scripted dialogs
//
// The view holds a reference to its controller (the SDK's editor view does), so the
// controller never goes before its editor. Every call takes the controller's lock.
// The host's UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/editor/NativeEditorView.h"
#include "plugin/KxHeadlessEditor.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace kx::gui {
class IGuiHost2;
}
namespace kx::engine {
class CModuleFactory;
}

namespace kx::plugin {

class VST3Controller;
}

namespace kx::platform {
class HeadlessEditorView;
}

namespace kx::plugin {

class KXVSTGUIEditor : public Steinberg::Vst::EditorView, public IKxHeadlessEditor {
public:
    struct Setup {
        gui::IGuiHost2* host = nullptr;
        std::recursive_mutex* lock = nullptr;
        kx_sdk_timers::TimerManager* timers = nullptr;
        engine::CModuleFactory* registry = nullptr;
        // The bundle's "gui.kx.json".
        std::function<std::string()> layout;
    };

    KXVSTGUIEditor(VST3Controller* controller, Setup setup);
    ~KXVSTGUIEditor() override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API removed() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect*) SMTG_OVERRIDE { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API canResize() SMTG_OVERRIDE { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect*) SMTG_OVERRIDE { return Steinberg::kResultFalse; }

    // IKxHeadlessEditor
    Steinberg::tresult PLUGIN_API pointer(Steinberg::int32 kind, float x, float y, Steinberg::int32 modifiers) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API wheel(float x, float y, Steinberg::int32 delta, Steinberg::int32 modifiers) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API writePng(const char* path) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API toolTipAt(float x, float y, char* text, Steinberg::int32 capacity) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API answerMenu(Steinberg::int32 id) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API answerOkCancel(Steinberg::int32 result) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API deliverDialogs() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API shownDialogs(char* text, Steinberg::int32 capacity) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API answerFile(Steinberg::int32 result, const char* path) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API showView(Steinberg::int32 viewType) SMTG_OVERRIDE;

    OBJ_METHODS(KXVSTGUIEditor, Steinberg::Vst::EditorView)
    DEFINE_INTERFACES
        DEF_INTERFACE(IKxHeadlessEditor)
    END_DEFINE_INTERFACES(Steinberg::Vst::EditorView)
    REFCOUNT_METHODS(Steinberg::Vst::EditorView)

    bool isOpen() const { return native_ != nullptr; }

private:
    // The native view when it is the headless one, else null.
    platform::HeadlessEditorView* headless() const;
    std::unique_lock<std::recursive_mutex> lock() const;
    void closeNative();

    VST3Controller* owner_;
    Setup setup_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::recursive_mutex ownLock_; // when the setup gives none
    std::unique_ptr<os::FdWatcher> watcher_;
    std::unique_ptr<platform::NativeEditorView> native_;
    bool usesFrameRunLoop_ = false;
    int32_t viewType_ = 128; // the headless editor's; a window always shows the panel
};

} // namespace kx::plugin
