#pragma once
// The patch manager as the engine sees it: the owner of a container's patch parameters,
// built by the container from its "PatchManager" element. The class itself lives with the
// patch parameters (above the engine), which registers a factory for it here; the engine
// only calls through this interface.
//
// Threads: built and connected on the building thread; MIDI, automation, voice starts and
// messages on the audio thread.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/HostControls.h"

class TiXmlElement;
namespace kx::foundation {
class my_input_stream;
}
namespace kx::parameters {
class VoiceControlState;
class dsp_patch_parameter_base;
}

namespace kx::engine {

class FeedbackTrace;
class UPlug;
class Voice;
class ug_container;

class IDspPatchManager {
public:
    virtual ~IDspPatchManager() = default;

    virtual void InitializeAllParameters() = 0;
    virtual void OnMidi(kx::parameters::VoiceControlState* state, int64_t time, const uint8_t* data, int32_t size,
                        bool midiCvMode) = 0;
    // False when OnMidi(state, time, data, size, midiCvMode) would do nothing at all: the
    // caller need not keep the bytes for it.
    virtual bool readsMidi(kx::parameters::VoiceControlState* /*state*/, const uint8_t* /*data*/, int32_t /*size*/,
                           bool /*midiCvMode*/)
    {
        return true;
    }
    // A voice starts a note: its per-voice values go out; returns the note's pitch.
    virtual float InitializeVoiceParameters(ug_container* container, int64_t time, Voice* voice, bool trigger) = 0;
    virtual void SendInitialUpdates() = 0;
    virtual void OnUiMsg(int32_t id, kx::foundation::my_input_stream& stream) = 0;
    virtual void vst_Automation(ug_container* container, int64_t time, int32_t automationId, float value, bool flag,
                                bool flag2) = 0;
    virtual void vst_Automation2(int64_t time, int32_t automationId, const void* data, int32_t size) = 0;
    virtual void setParameterNormalized(int64_t time, int32_t index, float normalised) = 0;
    virtual void setPresetState(const std::string& xml, bool rebuilding) = 0;
    virtual void getPresetState(std::string& xml, bool rebuilding) = 0;
    virtual kx::parameters::dsp_patch_parameter_base* GetHostControl(int32_t hostControl, int32_t moduleHandle) = 0;
    virtual kx::parameters::dsp_patch_parameter_base* createPatchParameter(int32_t persistenceId) = 0;
    virtual kx::parameters::dsp_patch_parameter_base* ConnectHostControl(kx::foundation::HostControls hostControl, UPlug* plug) = 0;
    virtual void ConnectHostControl2(kx::foundation::HostControls hostControl, UPlug* plug) = 0;
    virtual kx::parameters::dsp_patch_parameter_base* ConnectParameter(int32_t handle, UPlug* plug) = 0;
    // Spreads polyphony downstream from the container's per-voice parameters; the trace of
    // a per-voice signal reaching a polyphonic source, or null.
    virtual std::unique_ptr<FeedbackTrace> InitSetDownstream(ug_container* container) = 0;
    virtual void setMidiChannel(int32_t channel) = 0;
    virtual int32_t getMidiChannel() = 0;
    virtual void setMidiCvVoiceControl() = 0;
    virtual void vst_setAutomationId(kx::parameters::dsp_patch_parameter_base* parameter, int32_t automationId) = 0;
    virtual ug_container* Container() = 0;
    virtual void setupContainerHandles(ug_container* container) = 0;
    virtual kx::parameters::dsp_patch_parameter_base* GetParameter(int32_t moduleHandle, int32_t moduleParamId) = 0;

    // What the container needs beyond the parameter objects it cannot see:
    // A "Parameter" element of "PatchManager": creates the parameter of that persistence
    // type and lets it read the element. False when the type is unknown (skipped).
    virtual bool addParameterFromXml(int32_t persistenceId, TiXmlElement* element) = 0;
    // The raw value bytes of the global parameter bound to a host control (voice 0).
    // False when there is none.
    virtual bool hostControlValue(int32_t hostControl, std::string& rawBytes) = 0;
    // The same for the parameter that serves one container (its "Module" handle), falling
    // back to the global one: a container's polyphony and oversampling are its own.
    virtual bool containerHostControlValue(int32_t hostControl, int32_t containerHandle, std::string& rawBytes)
    {
        (void)containerHandle;
        return hostControlValue(hostControl, rawBytes);
    }
    // True for a forwarding proxy (an oversampled container without parameters).
    virtual bool isProxy() const { return false; }
};

// A MIDI 2.0 channel-voice packet other than a controller or pitch bend (and, in MIDI-CV
// mode, other than a note): the only kind a manager may leave unread (readsMidi), told
// apart without asking it.
inline bool mayBeUnreadMidi(const void* data, int size, bool midiCvMode) noexcept
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || size < 8 || (bytes[0] & 0xF0) != 0x40)
        return false;
    const int opcode = bytes[1] >> 4;
    return opcode != 0xB && opcode != 0xE && !(midiCvMode && (opcode == 0x8 || opcode == 0x9));
}

// The patch-parameter layer registers how a container's manager is made.
using PatchManagerFactory = std::unique_ptr<IDspPatchManager> (*)(ug_container* container);
void setPatchManagerFactory(PatchManagerFactory factory);
PatchManagerFactory patchManagerFactory();

} // namespace kx::engine
