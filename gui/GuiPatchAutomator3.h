#pragma once
// The hidden module that binds panel controls to the controller's parameters ("PatchAutomator").
// Each (parameter handle, field) that some module pin needs gets one automator pin; the view
// tree wires the module pins to it like any GUI pins.
//
//   control ──pin──> automator setPin(p) ──setParameterValue──> controller
//   controller ──setParameter (observer)──> automator ──pinTransmit(p)──> every bound control
//
// Values that reach the automator before it is initialised are not passed to the controller:
// while the panel is built, pins receive layout defaults and zeros that are not the
// parameters' values. At initialisation the automator asks the controller for the real values
// instead, so opening the editor changes no parameter.
//
// If the controller goes first, the presenter calls OnControllerDeleted; the automator then
// neither calls nor unregisters from it.
//
// UI thread only.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "foundation/RawView.h"
#include "sdk/gui/MpGuiBase2.h"

namespace kx::engine {
class CModuleFactory;
}

namespace kx::gui {

class IGuiHost2;

class GuiPatchAutomator3 : public KxGuiInvisibleBase, public kxmp::IMpParameterObserver {
public:
    static constexpr const char* kModuleId = "PatchAutomator";

    // The registered factory: one reference for the caller.
    static kxmp::IMpUnknown* create();

    GuiPatchAutomator3() = default;

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return KxGuiInvisibleBase::addRef(); }
    int32_t release() override { return KxGuiInvisibleBase::release(); }

    // Stores the controller and registers with it as an observer (null stores nothing).
    void Sethost(IGuiHost2* controller);
    // The automator pin of a parameter field, made on first request; -1 when the
    // controller has no such parameter (or there is no controller).
    int32_t Register(int32_t moduleHandle, int32_t moduleParamId, int32_t field);
    // Asks the controller for the current value of every registered field.
    int32_t initialize() override;
    // A bound module pin sent a value: written to the parameter once initialised.
    int32_t setPin(int32_t pin, int32_t voice, int32_t size, const void* data) override;
    // Observer: a parameter field changed; sent out on its pin.
    int32_t setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size) override;
    // The controller is gone: forget it without calling it.
    void OnControllerDeleted() { controller_ = nullptr; }

    bool isInitialised() const { return initialised_; }
    const std::vector<std::pair<int32_t, int32_t>>& pinTable() const { return pinTable_; }
    IGuiHost2* controller() const { return controller_; }

protected:
    ~GuiPatchAutomator3() override;

private:
    std::map<std::pair<int32_t, int32_t>, int32_t> pinMap_;
    std::vector<std::pair<int32_t, int32_t>> pinTable_;
    int32_t nextPin_ = 0;
    IGuiHost2* controller_ = nullptr;
    bool initialised_ = false;
};

// Files the editor's own hidden modules with a registry ("PatchAutomator"). The process's
// registry gets them (and "KX PatchCableChangeNotifier", "ContainerX") from static registration; other registries (tests) call this.
void registerEditorModules(engine::CModuleFactory& registry);

} // namespace kx::gui
