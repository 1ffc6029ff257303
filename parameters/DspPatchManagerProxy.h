#pragma once
// The patch manager of an oversampled container that has no parameters of its own: MIDI,
// voice starts, automation and connections go to the manager that serves the oversampler
// (looked up at each call), with times moved from the inner clock to the outer one;
// everything about parameters of its own does nothing.
//
//   inner time = outer time x factor + offset, so outer = (inner - offset) / factor,
//   truncated toward zero (signed 64-bit division).
//
// Threads as IDspPatchManager.
#include <cstdint>

#include "engine/IDspPatchManager.h"

namespace kx::parameters {

// What the proxy needs of its oversampler.
class IOversamplerClock {
public:
    // The manager that serves the oversampler module itself; may be null.
    virtual kx::engine::IDspPatchManager* outerPatchManager() = 0;
    virtual int32_t oversamplingFactor() const noexcept = 0;
    virtual int64_t oversamplingOffset() const noexcept = 0;

protected:
    ~IOversamplerClock() = default;
};

class DspPatchManagerProxy final : public kx::engine::IDspPatchManager {
public:
    explicit DspPatchManagerProxy(IOversamplerClock* oversampler) noexcept : oversampler_(oversampler) {}

    // An inner time on the outer clock. A factor below 1 counts as 1.
    int64_t toOuterTime(int64_t innerTime) const noexcept;

    void InitializeAllParameters() override {}
    void OnMidi(VoiceControlState* state, int64_t time, const uint8_t* data, int32_t size, bool midiCvMode) override;
    bool readsMidi(VoiceControlState* state, const uint8_t* data, int32_t size, bool midiCvMode) override;
    float InitializeVoiceParameters(kx::engine::ug_container* container, int64_t time, kx::engine::Voice* voice, bool trigger) override;
    void SendInitialUpdates() override {}
    void OnUiMsg(int32_t, kx::foundation::my_input_stream&) override {}
    void vst_Automation(kx::engine::ug_container* container, int64_t time, int32_t automationId, float value, bool flag, bool flag2) override;
    void vst_Automation2(int64_t, int32_t, const void*, int32_t) override {}
    void setParameterNormalized(int64_t, int32_t, float) override {}
    void setPresetState(const std::string&, bool) override {}
    void getPresetState(std::string&, bool) override {}
    dsp_patch_parameter_base* GetHostControl(int32_t hostControl, int32_t moduleHandle) override;
    dsp_patch_parameter_base* createPatchParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* ConnectHostControl(kx::foundation::HostControls hostControl, kx::engine::UPlug* plug) override;
    void ConnectHostControl2(kx::foundation::HostControls hostControl, kx::engine::UPlug* plug) override;
    dsp_patch_parameter_base* ConnectParameter(int32_t handle, kx::engine::UPlug* plug) override;
    std::unique_ptr<kx::engine::FeedbackTrace> InitSetDownstream(kx::engine::ug_container* container) override;
    void setMidiChannel(int32_t) override {}
    int32_t getMidiChannel() override { return 0; }
    void setMidiCvVoiceControl() override {}
    void vst_setAutomationId(dsp_patch_parameter_base*, int32_t) override {}
    kx::engine::ug_container* Container() override { return nullptr; }
    void setupContainerHandles(kx::engine::ug_container* container) override;
    dsp_patch_parameter_base* GetParameter(int32_t moduleHandle, int32_t moduleParamId) override;
    bool addParameterFromXml(int32_t, TiXmlElement*) override { return false; }
    bool hostControlValue(int32_t, std::string&) override { return false; }
    bool isProxy() const override { return true; }

private:
    kx::engine::IDspPatchManager* outer() const;

    IOversamplerClock* oversampler_;
};

} // namespace kx::parameters
