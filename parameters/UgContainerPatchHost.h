#pragma once
// IPatchManagerContainer over the real engine: a patch manager's container, the voice
// lists and setters of the containers it is asked about, the container's patch automator
// and MIDI Automator Output, and the audio master (with the runtime's services when the
// master offers IPatchManagerServices, or the engine's own IMasterServices: there a
// parameter is itself the queue client that writes its "ppc").
//
// Threads as in IPatchManagerContainer.
#include "parameters/IPatchManagerContainer.h"

class IUgMidiAutomationOutput;
namespace kx::engine {
class IKxAudioMaster;
class IMasterServices;
class ug_base;
}

namespace kx::parameters {

class IUgMidiAutomationOutput;

class UgContainerPatchHost final : public IPatchManagerContainer {
public:
    explicit UgContainerPatchHost(kx::engine::ug_container* container) noexcept : container_(container) {}

    int32_t handleOf(const kx::engine::ug_container* container) const noexcept override;
    void registerMessageTarget(kx::engine::dsp_msg_target& target, int32_t handle) override;
    kx::engine::ug_container* containerOfPlug(const kx::engine::UPlug* plug) override;
    kx::engine::ug_container* voiceControlContainerOf(kx::engine::ug_container* container) override;
    void connectThroughSetter(kx::engine::ug_container* container, dsp_patch_parameter_base& parameter, kx::engine::UPlug* plug) override;
    bool passHostControlToParent(kx::foundation::HostControls hostControl, kx::engine::UPlug* plug) override;
    int32_t pluginId() override;

    bool isPolyphonic(const kx::engine::ug_container* container) noexcept override;
    int64_t timeOnClockOf(kx::engine::ug_container* container, int64_t time) noexcept override;
    int64_t nextBlockStart() noexcept override;
    void noteOn(kx::engine::ug_container* voices, int64_t time, int32_t key) noexcept override;
    void noteOff(kx::engine::ug_container* voices, int64_t time, int32_t key) noexcept override;
    void killVoice(kx::engine::ug_container* voices, int64_t time, int32_t key) noexcept override;
    void setHoldPedal(kx::engine::ug_container* voices, bool down) noexcept override;
    kx::engine::Voice* voiceForKey(kx::engine::ug_container* voices, int32_t key) noexcept override;
    void voiceControlChanged(kx::engine::ug_container* voices, int32_t hostControl, kx::foundation::RawView value) noexcept override;
    void transmit(kx::engine::UPlug* plug, int64_t time, const kx::engine::Voice* voice, kx::foundation::RawView value, bool initial) noexcept override;
    void startTempoTransmission() noexcept override;
    void sendInitialProgramChange() noexcept override;
    void setAutomatorMidiChannel(int32_t channel) noexcept override;
    void sendMidiAutomation(float normalised, int32_t key, int32_t automationId, const std::wstring& sysexTemplate, bool flag,
                            int32_t& lastMidiValue) noexcept override;
    void setMpeMode(int32_t mode) noexcept override;
    void requestRebuild() noexcept override;
    void requestQue(dsp_patch_parameter_base& parameter, bool sdk2BackwardCompatibility) noexcept override;
    kx::foundation::IWriteableQue* queueToController() noexcept override;
    int32_t largestPayload() noexcept override;

private:
    kx::engine::IKxAudioMaster* master() const noexcept;
    // Found once per audio master and kept: they are asked for on every message.
    IPatchManagerServices* services() const noexcept;
    // The real audio master's services (engine side); the above take precedence.
    kx::engine::IMasterServices* engineServices() const noexcept;
    void findServices() const noexcept;
    IUgMidiAutomationOutput* midiAutomationOutput() const noexcept;

    kx::engine::ug_container* container_;
    mutable kx::engine::IKxAudioMaster* servicesOf_ = nullptr;  // the master the two below were found for
    mutable IPatchManagerServices* services_ = nullptr;
    mutable kx::engine::IMasterServices* engineServices_ = nullptr;
    mutable kx::engine::ug_base* outputModule_ = nullptr;  // the MIDI Automator Output the one below was cast from
    mutable IUgMidiAutomationOutput* output_ = nullptr;
};

} // namespace kx::parameters
