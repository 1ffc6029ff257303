#pragma once
// ug_patch_param_watcher: "KX Patch Parameter Watcher", the hidden module whose input plugs
// watch module outputs bound to patch parameters or host controls (values born in the
// DSP). A change on such a plug goes to the parameter, which stores it, reports it to the
// controller ("ppc") and sends it out as MIDI automation.
//
//   module output ──cable──> watcher plug (3, 4, ...) ──> dsp_patch_parameter_base
//
// Plugs 0 to 2 are listed: "MIDI In", "MIDI Out" (an ordering-only cable to the MIDI
// Automator Output) and "Voice/VirtualVoiceId"; parameter i belongs to plug i + 3. In a
// polyphonic container each voice's clone keeps only the plugs fed from its own voice and
// reports them under the voice's id.
//
// Threads: plugs are made and pruned on the building thread; onSetPin runs on the audio
// thread.
#include <cstdint>
#include <vector>

#include "engine/IUgParameterSetter.h"
#include "engine/ug_base.h"

namespace kx::parameters {

class dsp_patch_parameter_base;

class ug_patch_param_watcher : public kx::engine::ug_base, public kx::engine::IUgParameterWatcher {
public:
    static constexpr int kVoiceIdPlug = 2;
    static constexpr int kFirstWatchedPlug = 3;

    ug_patch_param_watcher();

    static kx::engine::ug_base* CreateObject() { return new ug_patch_param_watcher; }
    kx::engine::ug_base* Create() override { return new ug_patch_param_watcher; }
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    void SetupDynamicPlugs() override;
    kx::engine::ug_base* Clone(kx::engine::CUGLookupList& list) override;
    void onSetPin(int64_t time, kx::engine::UPlug* plug, kx::engine::state_type state) noexcept override;

    // Build thread. A source that no parameter answers for is not watched.
    void CreatePlug(int hostControl, kx::engine::UPlug* source) override;
    void CreateParameterPlug(int moduleHandle, int moduleParamId, kx::engine::UPlug* source) override;
    void RemoveDuplicateConnections() override;

    const std::vector<dsp_patch_parameter_base*>& watchedParameters() const noexcept { return parameters_; }
    int32_t voiceId() const noexcept { return voiceId_; }

    // Audio thread. The plug's current value in the raw form of the parameter's type
    // (numbers converted between float, int, enum and bool; audio read as volts); false
    // when the two do not fit together (text into a number, MIDI, ...). `scratch` holds
    // converted numbers.
    static bool plugValueFor(const kx::engine::UPlug& plug, const dsp_patch_parameter_base& parameter, const void*& data,
                             int32_t& size, double& scratch) noexcept;

private:
    // Adds a watching input plug fed by `source`, and the ordering cable from "MIDI Out".
    kx::engine::UPlug* watch(kx::engine::UPlug* source);
    void unwatch(kx::engine::UPlug* plug);
    void update(int64_t time, int32_t voice, kx::engine::UPlug* plug) noexcept;

    std::vector<dsp_patch_parameter_base*> parameters_;
    int32_t voiceId_ = 0;
};

} // namespace kx::parameters
