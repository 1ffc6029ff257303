#pragma once
// What a patch parameter asks of the engine around it. The patch manager that owns the
// parameter implements this and passes the calls on to its container, the parameter
// setter, the MIDI Automator Output, the queue pacing and the audio master; a parameter
// without a host keeps its values and messages to itself (tests, tools).
//
// Audio thread (or the thread that builds the engine), like the parameter itself.
#include <cstdint>

namespace kx::foundation {
class IWriteableQue;
}

namespace kx::parameters {

class dsp_patch_parameter_base;

class IPatchParameterHost {
public:
    virtual ~IPatchParameterHost() = default;

    // The manager's automation map: id >= 0 maps the parameter under id, -2 makes it the
    // one parameter waiting for MIDI learn, any other negative id unmaps it.
    virtual void setAutomationId(dsp_patch_parameter_base& parameter, int32_t automationId) noexcept = 0;
    // The value of `voice` changed: send it to the modules (at `time`; a negative time
    // means the start of the next block) and, for the host controls that need one, ask
    // for an engine rebuild unless noRestart.
    virtual void onValueChanged(dsp_patch_parameter_base& parameter, int32_t voice, int64_t time, bool noRestart) noexcept = 0;
    // A fixed-size value of `voice` for the MIDI Automator Output, when the container has
    // one; flag as the controller gave it (false for changes from the engine).
    virtual void sendMidiAutomation(dsp_patch_parameter_base& parameter, int32_t voice, bool flag) noexcept = 0;
    // A turn in the queue towards the controller (the parameter then writes "ppc"), after a
    // change of `voice`'s value; -1 when any voice may have changed.
    virtual void requestQue(dsp_patch_parameter_base& parameter, int32_t voice) noexcept = 0;
    // The queue towards the controller, for messages outside the pacing ("lern"); may be null.
    virtual kx::foundation::IWriteableQue* queueToController() noexcept = 0;
};

} // namespace kx::parameters
