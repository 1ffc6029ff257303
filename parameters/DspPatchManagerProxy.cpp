/*
 * Passes calls made inside an oversampled container on to the patch manager outside it. Each
 * method asks outer() for that manager afresh and keeps no copy, so a change shows at the next
 * call. Methods that take a time convert it with toOuterTime first, while container, voice, state
 * and plug pointers go through unchanged. When there is no outer manager, a call does nothing and
 * returns a neutral result.
 */
#include "parameters/DspPatchManagerProxy.h"

#include "engine/FeedbackTrace.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

// Null covers three cases: no oversampler, no manager around it, or this proxy itself. Callers
// therefore test the result each time.
IDspPatchManager* DspPatchManagerProxy::outer() const
{
    IDspPatchManager* manager = oversampler_ != nullptr ? oversampler_->outerPatchManager() : nullptr;
    // Never ourselves: that would forward forever.
    return manager != this ? manager : nullptr;
}

// With factor 4 and offset 8, inner times 108 to 111 all become 25, so several inner samples share
// one outer time. Without an oversampler the time is returned as it is.
int64_t DspPatchManagerProxy::toOuterTime(int64_t innerTime) const noexcept
{
    if (oversampler_ == nullptr) return innerTime;
    const int64_t factor = oversampler_->oversamplingFactor() > 1 ? oversampler_->oversamplingFactor() : 1;
    return (innerTime - oversampler_->oversamplingOffset()) / factor;
}

void DspPatchManagerProxy::OnMidi(VoiceControlState* state, int64_t time, const uint8_t* data, int32_t size, bool midiCvMode)
{
    if (IDspPatchManager* m = outer()) m->OnMidi(state, toOuterTime(time), data, size, midiCvMode);
}

// Without an outer manager the answer is true, the cautious one: the message is then sent to
// OnMidi, which drops it.
bool DspPatchManagerProxy::readsMidi(VoiceControlState* state, const uint8_t* data, int32_t size, bool midiCvMode)
{
    IDspPatchManager* m = outer();
    return m == nullptr || m->readsMidi(state, data, size, midiCvMode);
}

float DspPatchManagerProxy::InitializeVoiceParameters(ug_container* container, int64_t time, Voice* voice, bool trigger)
{
    IDspPatchManager* m = outer();
    return m != nullptr ? m->InitializeVoiceParameters(container, toOuterTime(time), voice, trigger) : 0.0f;
}

void DspPatchManagerProxy::vst_Automation(ug_container* container, int64_t time, int32_t automationId, float value, bool flag,
                                          bool flag2)
{
    if (IDspPatchManager* m = outer()) m->vst_Automation(container, toOuterTime(time), automationId, value, flag, flag2);
}

dsp_patch_parameter_base* DspPatchManagerProxy::GetHostControl(int32_t hostControl, int32_t moduleHandle)
{
    IDspPatchManager* m = outer();
    return m != nullptr ? m->GetHostControl(hostControl, moduleHandle) : nullptr;
}

dsp_patch_parameter_base* DspPatchManagerProxy::ConnectHostControl(HostControls hostControl, UPlug* plug)
{
    IDspPatchManager* m = outer();
    return m != nullptr ? m->ConnectHostControl(hostControl, plug) : nullptr;
}

void DspPatchManagerProxy::ConnectHostControl2(HostControls hostControl, UPlug* plug)
{
    if (IDspPatchManager* m = outer()) m->ConnectHostControl2(hostControl, plug);
}

dsp_patch_parameter_base* DspPatchManagerProxy::ConnectParameter(int32_t handle, UPlug* plug)
{
    IDspPatchManager* m = outer();
    return m != nullptr ? m->ConnectParameter(handle, plug) : nullptr;
}

std::unique_ptr<FeedbackTrace> DspPatchManagerProxy::InitSetDownstream(ug_container* container)
{
    IDspPatchManager* m = outer();
    return m != nullptr ? m->InitSetDownstream(container) : nullptr;
}

void DspPatchManagerProxy::setupContainerHandles(ug_container* container)
{
    if (IDspPatchManager* m = outer()) m->setupContainerHandles(container);
}

dsp_patch_parameter_base* DspPatchManagerProxy::GetParameter(int32_t moduleHandle, int32_t moduleParamId)
{
    IDspPatchManager* m = outer();
    return m != nullptr ? m->GetParameter(moduleHandle, moduleParamId) : nullptr;
}

} // namespace kx::parameters
