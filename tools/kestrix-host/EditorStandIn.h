#pragma once
// Stands in for the plug-in's editor where there is none: it reaches the controller the
// way the editor does (IGuiHost2, asked of the controller through IKxControllerAccess),
// observes every parameter change, and offers the controller a graphics host whose
// dialogs answer from a script (platform/HeadlessDialogs), so the preset commands' file
// and OK/Cancel dialogs can be driven by kestrix-host scripts and by tests.
//
//   EditorStandIn editor(controller);     // null controller(): the plug-in has no access
//   editor.dialogs().answerFile(0, path); // the file the user picks
//   editor.setInt(editor.hostControlHandle(HC_PATCH_COMMANDS), 3);  // "Save Preset"
//   editor.deliverDialogs();              // the dialog completes, the preset is written
//
// Any thread: every call into the controller holds its entry lock, so the stand-in may be
// driven beside the controller's own timer thread and an X11 editor's event thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gui/IGuiHost2.h"
#include "platform/HeadlessDialogs.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "sdk/gui/DialogSource.h"

namespace kx::host {

class EditorStandIn final : public kxmp::IMpParameterObserver, public kxmp_gui::GraphicsHostDialogs {
public:
    // Registers as an observer of the controller, when it offers IKxControllerAccess.
    explicit EditorStandIn(Steinberg::Vst::IEditController* controller);
    ~EditorStandIn();
    EditorStandIn(const EditorStandIn&) = delete;
    EditorStandIn& operator=(const EditorStandIn&) = delete;

    gui::IGuiHost2* controller() const { return host_; }
    // Whether the controller finds a graphics host here (an editor that can show dialogs).
    void offerDialogs(bool offer) { offersDialogs_ = offer; }
    platform::HeadlessDialogs& dialogs() { return dialogs_; }

    // The handle of host control `hostControl`'s parameter (made on demand, as the editor's
    // controls ask for it); -1 when there is none.
    int32_t hostControlHandle(int32_t hostControl);
    // Edits field 0 of a voice, as the editor's controls do.
    void setRaw(int32_t handle, const std::string& raw, int32_t voice = 0);
    void setInt(int32_t handle, int32_t value) { setRaw(handle, std::string(reinterpret_cast<const char*>(&value), 4)); }
    // Every voice's raw value, as the controller hands them to a new view.
    std::vector<std::string> voices(int32_t handle);
    std::string value(int32_t handle, int32_t field = 0);
    // Runs the dialogs' completions until none is left; how many ran.
    int deliverDialogs();

    // ---- IMpUnknown: held by value, counts nothing ----------------------------------------
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    // ---- IMpParameterObserver ----------------------------------------------------------------
    int32_t setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size) override;
    // ---- IMpGraphicsHost: dialogs from the script (dialogSource); nothing is drawn ----------
    int32_t GetDrawingFactory(KxmpDrawing_API::IMpFactory** returnFactory) override;
    int32_t invalidateRect(const KxmpDrawing_API::MP1_RECT*) override { return kxmp::MP_OK; }
    int32_t invalidateMeasure() override { return kxmp::MP_OK; }
    int32_t setCapture() override { return kxmp::MP_OK; }
    int32_t getCapture(int32_t& returnValue) override;
    int32_t releaseCapture() override { return kxmp::MP_OK; }

private:
    kxmp_gui::IDialogSource& dialogSource() override { return dialogs_; }

    // Held around every call into host_ (null with host_).
    std::unique_lock<std::recursive_mutex> hold() const
    {
        return lock_ != nullptr ? std::unique_lock<std::recursive_mutex>(*lock_) : std::unique_lock<std::recursive_mutex>();
    }

    gui::IGuiHost2* host_ = nullptr;
    std::recursive_mutex* lock_ = nullptr;
    platform::HeadlessDialogs dialogs_;
    bool offersDialogs_ = true;
    // Filled by setParameter while voices() asks.
    std::vector<std::string>* collecting_ = nullptr;
    int32_t collectingHandle_ = -1;
};

} // namespace kx::host
