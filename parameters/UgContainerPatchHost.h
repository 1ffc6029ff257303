#pragma once
// IPatchManagerContainer over the real engine: a patch manager's container, the voice
// lists and setters of the containers it is asked about, the container's patch automator
// and MIDI Automator Output, and the audio master (with the runtime's services when the
// master offers IPatchManagerServices, or the engine's own IMasterServices: there a
// parameter is itself the queue client that writes its "ppc").
//
// Threads as in IPatchManagerContainer.
#include "parameters/IPatchManagerContainer.h"

class IKxAudioMaster;
class IMasterServices;
class ug_base;

namespace kx::parameters {

class IUgMidiAutomationOutput;

class UgContainerPatchHost final : public IPatchManagerContainer {
public:
    explicit UgContainerPatchHost(ug_container* container) noexcept : container_(container) {}

    int32_t handleOf(const ug_container* container) const noexcept override;
    void registerMessageTarget(dsp_msg_target& target, int32_t handle) override;
    ug_container* containerOfPlug(const UPlug* plug) override;
    ug_container* voiceControlContainerOf(ug_container* container) override;
    void connectThroughSetter(ug_container* container, dsp_patch_parameter_base& parameter, UPlug* plug) override;
    bool passHostControlToParent(kx::foundation::HostControls hostControl, UPlug* plug) override;
    int32_t pluginId() override;

    bool isPolyphonic(const ug_container* container) noexcept override;
    int64_t timeOnClockOf(ug_container* container, int64_t time) noexcept override;
    int64_t nextBlockStart() noexcept override;
    void noteOn(ug_container* voices, int64_t time, int32_t key) noexcept override;
    void noteOff(ug_container* voices, int64_t time, int32_t key) noexcept override;
    void killVoice(ug_container* voices, int64_t time, int32_t key) noexcept override;
    void setHoldPedal(ug_container* voices, bool down) noexcept override;
    Voice* voiceForKey(ug_container* voices, int32_t key) noexcept override;
    void voiceControlChanged(ug_container* voices, int32_t hostControl, kx::foundation::RawView value) noexcept override;
    void transmit(UPlug* plug, int64_t time, const Voice* voice, kx::foundation::RawView value, bool initial) noexcept override;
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
    IKxAudioMaster* master() const noexcept;
    // Found once per audio master and kept: they are asked for on every message.
    IPatchManagerServices* services() const noexcept;
    // The real audio master's services (engine side); the above take precedence.
    IMasterServices* engineServices() const noexcept;
    void findServices() const noexcept;
    IUgMidiAutomationOutput* midiAutomationOutput() const noexcept;

    ug_container* container_;
    mutable IKxAudioMaster* servicesOf_ = nullptr;  // the master the two below were found for
    mutable IPatchManagerServices* services_ = nullptr;
    mutable IMasterServices* engineServices_ = nullptr;
    mutable ug_base* outputModule_ = nullptr;  // the MIDI Automator Output the one below was cast from
    mutable IUgMidiAutomationOutput* output_ = nullptr;
};

} // namespace kx::parameters
