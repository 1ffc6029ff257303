/*
 * OnMidi appends each message to a public list and setMidiCvVoiceControl sets a public flag, so a
 * test runs its module and then reads both fields directly. The other overrides keep no state and
 * ignore their arguments. Nothing here clears the record, so it grows over all runs that share one
 * instance.
 */
#pragma once
// A patch manager that records the MIDI it is handed (for modules that feed MIDI to their
// container's manager) and answers everything else with nothing. Give it to a ModuleBench
// with setPatchManager.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/FeedbackTrace.h"
#include "engine/IDspPatchManager.h"

using namespace kx::parameters;
using namespace kx::engine;

namespace kxtest {

class RecordingPatchManager final : public IDspPatchManager {
public:
    struct Midi {
        int64_t time;
        std::vector<uint8_t> bytes;
        bool midiCvMode;
    };

    void OnMidi(VoiceControlState*, int64_t time, const uint8_t* data, int32_t size, bool midiCvMode) override
    {
        // The bytes are copied, so an entry stays valid after the caller reuses its buffer. A size
        // of 3 stores data[0] to data[2], and 0 stores an empty entry; a negative size would be an
        // invalid range.
        midi.push_back({time, std::vector<uint8_t>(data, data + size), midiCvMode});
    }
    void setMidiCvVoiceControl() override { midiCvVoiceControl = true; }

    void InitializeAllParameters() override {}
    float InitializeVoiceParameters(kx::engine::ug_container*, int64_t, kx::engine::Voice*, bool) override { return 0.0f; }
    void SendInitialUpdates() override {}
    void OnUiMsg(int32_t, kx::foundation::my_input_stream&) override {}
    void vst_Automation(kx::engine::ug_container*, int64_t, int32_t, float, bool, bool) override {}
    void vst_Automation2(int64_t, int32_t, const void*, int32_t) override {}
    void setParameterNormalized(int64_t, int32_t, float) override {}
    void setPresetState(const std::string&, bool) override {}
    // The caller's string is left as it was, not emptied.
    void getPresetState(std::string&, bool) override {}
    // Null here and in the lookups below means that a module under test gets no parameter object
    // to work with.
    dsp_patch_parameter_base* GetHostControl(int32_t, int32_t) override { return nullptr; }
    dsp_patch_parameter_base* createPatchParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* ConnectHostControl(kx::foundation::HostControls, UPlug*) override { return nullptr; }
    void ConnectHostControl2(kx::foundation::HostControls, UPlug*) override {}
    dsp_patch_parameter_base* ConnectParameter(int32_t, UPlug*) override { return nullptr; }
    std::unique_ptr<FeedbackTrace> InitSetDownstream(ug_container*) override { return nullptr; }
    void setMidiChannel(int32_t) override {}
    int32_t getMidiChannel() override { return -1; }
    void vst_setAutomationId(dsp_patch_parameter_base*, int32_t) override {}
    ug_container* Container() override { return nullptr; }
    void setupContainerHandles(ug_container*) override {}
    dsp_patch_parameter_base* GetParameter(int32_t, int32_t) override { return nullptr; }
    bool addParameterFromXml(int32_t, TiXmlElement*) override { return false; }
    bool hostControlValue(int32_t, std::string&) override { return false; }

    // Kept in call order, which need not be time order.
    std::vector<Midi> midi;
    // Stays true after the first call, so it can't tell how often the call came.
    bool midiCvVoiceControl = false;
};

} // namespace kxtest
