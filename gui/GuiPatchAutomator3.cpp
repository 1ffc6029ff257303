/*
 * Relays values between panel pins and controller parameters, a pin number standing for one
 * (parameter handle, field) pair. Register fills two tables that must stay in step: pinMap_ leads
 * from pair to pin when a parameter changes, pinTable_ from pin to pair when a control sends a
 * value. Sethost has to come before Register, which needs the controller to find handles, and
 * Register before initialize, which asks only for the pairs known by then.
 */
#include "gui/GuiPatchAutomator3.h"

#include "engine/CModuleFactory.h"
#include "gui/IGuiHost2.h"
#include "gui/PatchCableChangeNotifier.h"
#include "gui/SubView.h"
#include "sdk/gui/mp_gui_api.h"
#include "sdk/mp_registration.h"

namespace kx::gui {
using namespace foundation;
using namespace engine;

namespace {

// The automator declares no pins: its pin numbers exist only at run time.
constexpr const char* kXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="PatchAutomator" name="PatchAutomator3" category="Debug">
    <GUI/>
  </Plugin>
</PluginList>)";

} // namespace

kxmp::IMpUnknown* GuiPatchAutomator3::create()
{
    return static_cast<kxmp::IMpUserInterface2B*>(new GuiPatchAutomator3);
}

GuiPatchAutomator3::~GuiPatchAutomator3()
{
    // The controller keeps a bare observer pointer, so it must drop it before this object is gone.
    if (controller_ != nullptr)
        controller_->UnRegisterGui2(this);
}

int32_t GuiPatchAutomator3::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (iid == kxmp::MP_IID_PARAMETER_OBSERVER) {
        *out = static_cast<kxmp::IMpParameterObserver*>(this);
        addRef();
        return kxmp::MP_OK;
    }
    // The controller finds the editor's dialogs through its observers: the automator answers
    // with its module view's graphics host.
    if (iid == kxmp_gui::KX_IID_GRAPHICS_HOST || iid == kxmp_gui::KX_IID_GRAPHICS_HOST_BASE) {
        // The request is passed on whole: out and the result are the host's, and this object's
        // count stays untouched.
        kxmp::IMpUserInterfaceHost2* host = getHost2();
        return host != nullptr ? host->queryInterface(iid, out) : kxmp::MP_NOSUPPORT;
    }
    return KxGuiInvisibleBase::queryInterface(iid, out);
}

void GuiPatchAutomator3::Sethost(IGuiHost2* controller)
{
    // Leaving first means that setting the same controller twice still ends with one registration.
    if (controller_ != nullptr)
        controller_->UnRegisterGui2(this);
    controller_ = controller;
    if (controller_ != nullptr)
        controller_->RegisterGui2(this);
}

int32_t GuiPatchAutomator3::Register(int32_t moduleHandle, int32_t moduleParamId, int32_t field)
{
    if (controller_ == nullptr)
        return -1;
    const int32_t handle = controller_->getParameterHandle(moduleHandle, moduleParamId);
    if (handle == -1)
        return -1;
    // Controls on the same field share a pin: the first pair gets 0, the next 1, and asking for
    // the first again gives 0.
    const auto key = std::make_pair(handle, field);
    const auto found = pinMap_.find(key);
    if (found != pinMap_.end())
        return found->second;
    // The number must equal the pair's index in pinTable_, because setPin looks it up by position.
    const int32_t pin = nextPin_++;
    pinMap_.emplace(key, pin);
    pinTable_.push_back(key);
    return pin;
}

int32_t GuiPatchAutomator3::initialize()
{
    const int32_t result = KxGuiInvisibleBase::initialize();
    // Set before the values are requested, so a pin value arriving during the answers already
    // reaches the controller.
    initialised_ = true;
    if (controller_ != nullptr) {
        // A copy: the answers travel through the panel, which may not touch the map, but
        // nothing here depends on that.
        const auto entries = pinMap_;
        for (const auto& [key, pin] : entries) {
            // OnControllerDeleted or Sethost may clear the pointer while an answer is being
            // delivered.
            if (controller_ == nullptr)
                break;
            controller_->initializeGui(this, key.first, key.second);
        }
    }
    return result;
}

int32_t GuiPatchAutomator3::setPin(int32_t pin, int32_t voice, int32_t size, const void* data)
{
    // Before initialisation the panel is still handing out layout defaults and zeros.
    if (initialised_ && controller_ != nullptr && pin >= 0 && static_cast<std::size_t>(pin) < pinTable_.size()) {
        // Copies the pair, so a Register call during the write may grow the table without harm.
        const auto [handle, field] = pinTable_[static_cast<std::size_t>(pin)];
        controller_->setParameterValue(RawView(data, size), handle, field, voice);
    }
    return KxGuiInvisibleBase::setPin(pin, voice, size, data);
}

int32_t GuiPatchAutomator3::setParameter(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size)
{
    // Observers are not registered per field, so changes without a pin are ignored.
    const auto found = pinMap_.find({handle, field});
    if (found != pinMap_.end())
        pinTransmit(found->second, size, data, voice);
    return kxmp::MP_OK;
}

void registerEditorModules(CModuleFactory& registry)
{
    registry.RegisterPluginWithXml(kxmp::kSideGui2, kXml, &GuiPatchAutomator3::create);
    PatchCableChangeNotifier::registerWith(registry);
    SubView::registerWith(registry);
}

namespace {
const bool registered = RegisterPluginWithXml(kxmp::kSideGui2, kXml, &GuiPatchAutomator3::create) == kxmp::MP_OK;
} // namespace

} // namespace kx::gui
