#pragma once
// The controller as the editor sees it: parameter values by handle and field, observers
// of parameter changes, module messages to the DSP, child controllers and file names.
// The controller-side patch manager (plugin/MpController.h) implements it.
//
// UI thread (or, where the host gives no run loop, under the controller's own lock, which
// every implementation takes itself).
#include <cstdint>

#include "foundation/RawView.h"
#include "sdk/mp_api.h"
#include "sdk/mp_controller.h"

namespace kx::gui {

class IPresenter;

class IGuiHost2 {
public:
    // Appends an observer (not reference-counted); 0.
    virtual int32_t RegisterGui2(kxmp::IMpParameterObserver* observer) = 0;
    // Removes its first occurrence; 0. Safe from inside an observer's callback.
    virtual int32_t UnRegisterGui2(kxmp::IMpParameterObserver* observer) = 0;
    // Voice 0's value of a field; empty when no parameter has the handle. The view is
    // valid until the next call on the same parameter.
    virtual foundation::RawView getParameterValue(int32_t handle, int32_t field, int32_t voice = 0) = 0;
    // Sets one field of one parameter, as an edit from the editor.
    virtual void setParameterValue(foundation::RawView value, int32_t handle, int32_t field = 0, int32_t voice = 0) = 0;
    // Hands the observer every voice's value of the field.
    virtual void initializeGui(kxmp::IMpParameterObserver* observer, int32_t handle, int32_t field) = 0;
    // An "sdk" message to the module's DSP part: 0, or -1 when refused.
    virtual int32_t sendSdkMessageToAudio(int32_t moduleHandle, int32_t id, int32_t size, const void* data) = 0;
    // A negative module parameter id names host control ~id. -1 when there is none.
    virtual int32_t getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId) = 0;
    // 0, or -1 (nothing written) for an unknown handle.
    virtual int32_t getParameterModuleAndParamId(int32_t handle, int32_t* moduleHandle, int32_t* moduleParameterId) = 0;
    // A resource name made a full path in out[capacity]: 0, or -1 (out emptied).
    virtual int32_t resolveFilename(const wchar_t* name, int32_t capacity, wchar_t* out) = 0;
    // The first child controller of the module, borrowed (no reference added); out is
    // left alone when there is none. 0.
    virtual int32_t getController(int32_t moduleHandle, kxmp::IMpController** out) = 0;
    // Reads the messages waiting from the processor.
    virtual void serviceGuiQueue() = 0;
    virtual void LoadNativePresetFile(const char* path) = 0;
    // Null clears it. The presenter is not owned.
    virtual void setMainPresenter(IPresenter* presenter) = 0;

protected:
    ~IGuiHost2() = default;
};

} // namespace kx::gui
