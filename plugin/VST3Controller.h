#pragma once
// VST3Controller: the VST3 edit controller, as far as the shell needs one: the host creates
// it, initialises it, connects it to the processor and hands it the processor's state. It
// owns the controller's end of the link (KxControllerLink); the parameters, presets,
// editor and the 35 ms timer that flushes the link are the controller-side patch
// manager's, built on this class.
//
// Threads: the host's UI thread, except notify (wherever the host delivers messages).
#include <string>

#include "plugin/KxControllerLink.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace kx::plugin {

class VST3Controller : public Steinberg::Vst::EditController {
public:
    VST3Controller();

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) SMTG_OVERRIDE;

    // The processor's state blob; a malformed one answers kResultFalse and changes nothing.
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* stream) SMTG_OVERRIDE;
    // The controller keeps nothing of its own in the host's project.
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream*) SMTG_OVERRIDE { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream*) SMTG_OVERRIDE { return Steinberg::kResultOk; }

    // Sends the staged frames to the processor (the timer's first duty).
    void flushLink() { link_.flush(getHostContext(), getPeer()); }

    KxControllerLink& link() noexcept { return link_; }
    bool isInitialised() const noexcept { return initialised_; }
    bool isConnected() const noexcept { return connected_; }
    // The preset text of the last state the host handed over.
    const std::string& componentPresetText() const noexcept { return componentPreset_; }

private:
    KxControllerLink link_;
    std::string componentPreset_;
    bool initialised_ = false;
    bool connected_ = false;
};

} // namespace kx::plugin
