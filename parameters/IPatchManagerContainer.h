#pragma once
// What a patch manager needs of the engine around it: its container, the voice lists its
// polyphonic parameters serve, the parameter setters, the patch automator and MIDI
// Automator Output, the audio master and the queue towards the controller.
//
// The manager knows containers only as identities (ug_container pointers handed to it by
// the engine) and asks this interface every question about them, so it runs unchanged
// against the real containers (UgContainerPatchHost) and against a recording fake in
// tests. A null container stands for "none" and every operation on it does nothing.
//
// Threads as marked: "Build thread." runs while the engine is built or opened; "Audio
// thread." functions are noexcept and must not allocate or lock.
#include <cstdint>
#include <string>

#include "foundation/HostControls.h"
#include "foundation/RawView.h"

namespace kx::foundation {
class IWriteableQue;
}
namespace kx::engine {
class UPlug;
class Voice;
class dsp_msg_target;
class ug_container;
}

namespace kx::parameters {

class dsp_patch_parameter_base;

class IPatchManagerContainer {
public:
    virtual ~IPatchManagerContainer() = default;

    // ---- Build thread ----------------------------------------------------------------------
    // The container's handle (the "Module" attribute of the parameters it serves); -1 for null.
    virtual int32_t handleOf(const kx::engine::ug_container* container) const noexcept = 0;
    // Enters a parameter as the target of controller messages under its handle.
    virtual void registerMessageTarget(kx::engine::dsp_msg_target& target, int32_t handle) = 0;
    // The container that holds the plug's module; null when none.
    virtual kx::engine::ug_container* containerOfPlug(const kx::engine::UPlug* plug) = 0;
    // The first polyphonic container from `container` up, else the topmost.
    virtual kx::engine::ug_container* voiceControlContainerOf(kx::engine::ug_container* container) = 0;
    // Connects a host-control parameter to `plug` through `container`'s parameter setter.
    virtual void connectThroughSetter(kx::engine::ug_container* container, dsp_patch_parameter_base& parameter, kx::engine::UPlug* plug) = 0;
    // Hands an unserved host-control plug to the manager's container's parent container.
    // False when there is no parent (the plug stays unconnected).
    virtual bool passHostControlToParent(kx::foundation::HostControls hostControl, kx::engine::UPlug* plug) = 0;
    // This plug-in's id, for "pluginId" of the preset state.
    virtual int32_t pluginId() = 0;

    // ---- Audio thread ----------------------------------------------------------------------
    virtual bool isPolyphonic(const kx::engine::ug_container* container) noexcept = 0;
    // `time` on the manager's container clock, on `container`'s clock (oversampling).
    virtual int64_t timeOnClockOf(kx::engine::ug_container* container, int64_t time) noexcept = 0;
    // The start of the next global block: the time of "as soon as possible".
    virtual int64_t nextBlockStart() noexcept = 0;

    // Voices of a container (its voice list).
    virtual void noteOn(kx::engine::ug_container* voices, int64_t time, int32_t key) noexcept = 0;
    virtual void noteOff(kx::engine::ug_container* voices, int64_t time, int32_t key) noexcept = 0;
    virtual void killVoice(kx::engine::ug_container* voices, int64_t time, int32_t key) noexcept = 0;
    virtual void setHoldPedal(kx::engine::ug_container* voices, bool down) noexcept = 0;
    // The voice playing the key, or null.
    virtual kx::engine::Voice* voiceForKey(kx::engine::ug_container* voices, int32_t key) noexcept = 0;
    // A host control that shapes voice allocation changed (Portamento, VoiceAllocationMode).
    virtual void voiceControlChanged(kx::engine::ug_container* voices, int32_t hostControl, kx::foundation::RawView value) noexcept = 0;

    // Sends a parameter value to a module input through a setter plug: the time is put on
    // the plug's module's clock, a plug moved to the secondary setter runs one block late
    // unless `initial`, and a voice makes it a per-voice transmission.
    virtual void transmit(kx::engine::UPlug* plug, int64_t time, const kx::engine::Voice* voice, kx::foundation::RawView value, bool initial) noexcept = 0;

    // The patch automator starts sending tempo and transport (a parameter needs them).
    virtual void startTempoTransmission() noexcept = 0;
    // Program change 0 to the MIDI Automator Output and to the container's voices.
    virtual void sendInitialProgramChange() noexcept = 0;
    // The channel the patch automator and MIDI Automator Output listen on (-1 to 15).
    virtual void setAutomatorMidiChannel(int32_t channel) noexcept = 0;
    // A parameter value out as MIDI through the MIDI Automator Output, when there is one.
    virtual void sendMidiAutomation(float normalised, int32_t key, int32_t automationId, const std::wstring& sysexTemplate,
                                    bool flag, int32_t& lastMidiValue) noexcept = 0;
    // Host control "MpeMode".
    virtual void setMpeMode(int32_t mode) noexcept = 0;
    // An asynchronous engine rebuild (a host control that shapes the engine changed).
    virtual void requestRebuild() noexcept = 0;
    // A turn in the paced queue towards the controller for the parameter's "ppc".
    virtual void requestQue(dsp_patch_parameter_base& parameter, bool sdk2BackwardCompatibility) noexcept = 0;
    // The queue towards the controller, for unpaced frames ("lern"); may be null.
    virtual kx::foundation::IWriteableQue* queueToController() noexcept = 0;
    // The largest payload one frame of that queue can ever carry; 0 when not known.
    virtual int32_t largestPayload() noexcept = 0;
};

// ---- What the engine modules around a manager implement for it ---------------------------
// The adapter over real containers (UgContainerPatchHost) finds these by dynamic_cast on
// the container's engine modules and on its audio master; a module or master that does
// not implement one simply does not offer that service.

// "KX Patch Parameter Setter": delivers a host-control parameter to a module input.
class IUgHostParameterSetter {
public:
    virtual void ConnectHostParameter(dsp_patch_parameter_base* parameter, kx::engine::UPlug* destination) = 0;

protected:
    ~IUgHostParameterSetter() = default;
};

// "KX Patch Automator": sends host tempo and transport only once a parameter needs them.
class IUgTempoSource {
public:
    virtual void transmitTempo() noexcept = 0;

protected:
    ~IUgTempoSource() = default;
};

// "MIDI Automator Output": parameter values out as MIDI. Audio thread.
class IUgMidiAutomationOutput {
public:
    virtual void SendAutomation2(float normalised, int32_t key, int32_t automationId, const std::wstring& sysexTemplate,
                                 bool flag, int32_t& lastMidiValue) noexcept = 0;
    virtual void sendProgramChange(int32_t program) noexcept = 0;

protected:
    ~IUgMidiAutomationOutput() = default;
};

// The audio master's link to the runtime: rebuilds, the paced queue towards the
// controller, the plug-in's identity.
class IPatchManagerServices {
public:
    virtual void requestAsyncRestart() noexcept = 0;
    virtual void requestQue(dsp_patch_parameter_base& parameter, bool sdk2BackwardCompatibility) noexcept = 0;
    virtual kx::foundation::IWriteableQue* queueToController() noexcept = 0;
    virtual int32_t largestQueuePayload() noexcept = 0;
    virtual int32_t pluginId() noexcept = 0;

protected:
    ~IPatchManagerServices() = default;
};

} // namespace kx::parameters
