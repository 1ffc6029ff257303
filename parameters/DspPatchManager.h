#pragma once
// DspPatchManager: the engine-side owner of one container's patch parameters.
//
//   "dsp.kx.xml" PatchManager ──addParameterFromXml──> parameters (owned, creation order)
//        │                                               ├─ by handle / host index / host control
//        │                                               └─ automation map: id -> parameters
//   MIDI bytes ──OnMidi──> decoder ──vst_Automation(id, value)──> mapped parameters, MIDI learn
//   host time ──vst_Automation2──> mapped parameters (raw)
//   host ──setParameterNormalized(index)──> parameter
//   parameter change ──(IPatchParameterHost)──> SendValue: voices start/stop (gates),
//        setter plugs to module inputs, MIDI Automator Output, "ppc" turns, rebuilds
//
// Every question about containers, voices and the engine modules around the manager goes
// through IPatchManagerContainer (the real containers in the engine, a recording fake in
// tests). A polyphonic parameter holds one value per MIDI key; a per-voice automation id
// (kind 18 and above) carries the key in its low 7 bits, and polyphonic parameters are
// mapped under the id with the low 16 bits cleared.
//
// Threads: built and connected on the building thread; MIDI, automation, voice starts and
// controller messages on the audio thread, without allocation (the automation map and the
// data-entry table are sized while building). The preset state may be read or applied on
// the UI thread while the engine is not running.
//
// Files: DspPatchManager.cpp builds, maps, delivers and keeps the preset state;
// DspPatchManagerMidi.cpp decodes MIDI into automation ids (MidiAutomationIds.h).
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/IDspPatchManager.h"
#include "parameters/IPatchManagerContainer.h"
#include "parameters/IPatchParameterHost.h"
#include "parameters/PresetDocument.h"
#include "parameters/dsp_patch_parameter_base.h"

namespace kx::parameters {

class DspPatchManager : public kx::engine::IDspPatchManager, public IPatchParameterHost {
public:
    // Host indices above this are not host-automatable (the table is indexed by them).
    static constexpr int32_t kMaxHostIndex = 65535;
    // Unsent "lern" replies kept while the queue towards the controller is full.
    static constexpr int32_t kPendingLearnSlots = 16;

    // `container` is the owning container (identity only); `engine` answers for it.
    DspPatchManager(kx::engine::ug_container* container, std::unique_ptr<IPatchManagerContainer> engine);
    ~DspPatchManager() override;
    DspPatchManager(const DspPatchManager&) = delete;
    DspPatchManager& operator=(const DspPatchManager&) = delete;

    // ---- IDspPatchManager ------------------------------------------------------------------
    void InitializeAllParameters() override;
    void OnMidi(VoiceControlState* state, int64_t time, const uint8_t* data, int32_t size, bool midiCvMode) noexcept override;
    bool readsMidi(VoiceControlState* state, const uint8_t* data, int32_t size, bool midiCvMode) noexcept override;
    float InitializeVoiceParameters(kx::engine::ug_container* container, int64_t time, kx::engine::Voice* voice, bool trigger) noexcept override;
    void SendInitialUpdates() override;
    void OnUiMsg(int32_t id, kx::foundation::my_input_stream& stream) override;
    void vst_Automation(kx::engine::ug_container* container, int64_t time, int32_t automationId, float value, bool flag,
                        bool flag2) noexcept override;
    void vst_Automation2(int64_t time, int32_t automationId, const void* data, int32_t size) noexcept override;
    void setParameterNormalized(int64_t time, int32_t index, float normalised) noexcept override;
    void setPresetState(const std::string& xml, bool rebuilding) override;
    void getPresetState(std::string& xml, bool rebuilding) override;
    dsp_patch_parameter_base* GetHostControl(int32_t hostControl, int32_t moduleHandle) override;
    dsp_patch_parameter_base* createPatchParameter(int32_t persistenceId) override;
    dsp_patch_parameter_base* ConnectHostControl(kx::foundation::HostControls hostControl, kx::engine::UPlug* plug) override;
    void ConnectHostControl2(kx::foundation::HostControls hostControl, kx::engine::UPlug* plug) override;
    dsp_patch_parameter_base* ConnectParameter(int32_t handle, kx::engine::UPlug* plug) override;
    std::unique_ptr<kx::engine::FeedbackTrace> InitSetDownstream(kx::engine::ug_container* container) override;
    void setMidiChannel(int32_t channel) override { midiChannel_ = channel; }
    int32_t getMidiChannel() override { return midiChannel_; }
    void setMidiCvVoiceControl() override { midiCvVoiceControl_ = true; }
    void vst_setAutomationId(dsp_patch_parameter_base* parameter, int32_t automationId) noexcept override;
    kx::engine::ug_container* Container() override { return container_; }
    void setupContainerHandles(kx::engine::ug_container* container) override;
    dsp_patch_parameter_base* GetParameter(int32_t moduleHandle, int32_t moduleParamId) override;
    bool addParameterFromXml(int32_t persistenceId, TiXmlElement* element) override;
    bool hostControlValue(int32_t hostControl, std::string& rawBytes) override;
    bool containerHostControlValue(int32_t hostControl, int32_t containerHandle, std::string& rawBytes) override;

    // ---- Own operations --------------------------------------------------------------------
    dsp_patch_parameter_base* GetParameter(int32_t handle);
    // Takes ownership; the parameter's host becomes this manager. Build thread.
    dsp_patch_parameter_base* AddParam(std::unique_ptr<dsp_patch_parameter_base> parameter);
    // Audio thread: "VoiceAllocationMode" parameters switched to mono or back to poly.
    void MidiSetMonoMode(int64_t time, bool mono) noexcept;
    // setPresetState with its outcome: a malformed document, or one naming another
    // plug-in, applies nothing and says so.
    PresetStatus applyPresetState(const std::string& xml, bool rebuilding);
    PresetStatus lastPresetStatus() const noexcept { return lastPresetStatus_; }
    // Audio thread: writes the "lern" replies that did not fit into the queue before. Runs
    // by itself at each MIDI message; the patch automator may also call it at its service.
    void flushPendingMessages() noexcept;

    const PatchParameterList& parameters() const noexcept { return parameters_; }
    dsp_patch_parameter_base* learningParameter() const noexcept { return learning_; }
    // Parameters mapped under exactly this id, in map order (tests, tools). Allocates.
    std::vector<dsp_patch_parameter_base*> mappedUnder(int32_t automationId) const;
    bool ignoreProgramChangeEmulation() const noexcept { return ignoreProgramChange_; }
    bool midiCvVoiceControl() const noexcept { return midiCvVoiceControl_; }
    int32_t pendingLearnReplies() const noexcept { return pendingLearnCount_; }
    // Values that could never fit one frame of the queue towards the controller: each
    // was reported here once and not offered again.
    int32_t oversizeValuesDropped() const noexcept { return oversizeValuesDropped_; }

    // ---- IPatchParameterHost ---------------------------------------------------------------
    void setAutomationId(dsp_patch_parameter_base& parameter, int32_t automationId) noexcept override;
    void onValueChanged(dsp_patch_parameter_base& parameter, int32_t voice, int64_t time, bool noRestart) noexcept override;
    void sendMidiAutomation(dsp_patch_parameter_base& parameter, int32_t voice, bool flag) noexcept override;
    void requestQue(dsp_patch_parameter_base& parameter, int32_t voice) noexcept override;
    kx::foundation::IWriteableQue* queueToController() noexcept override;

private:
    struct MapEntry {
        int32_t id;
        dsp_patch_parameter_base* parameter;
    };
    struct PendingLearn {
        int32_t handle;
        int32_t automationId;
    };
    // The MIDI decoding of one message, with what it needs of its caller.
    struct MidiContext {
        kx::engine::ug_container* container;
        VoiceControlState* state;
        int64_t time;
        bool voiceMessages; // notes and per-key messages drive voices
        bool midiCvMode;
    };

    void onMidi1(const MidiContext& m, const uint8_t* data, int32_t size) noexcept;
    void onControlChange(const MidiContext& m, int32_t status, int32_t controller, int32_t value) noexcept;
    void onSysex(const MidiContext& m, const uint8_t* data, int32_t size) noexcept;
    void onWrappedMidi2(const MidiContext& m, const uint8_t* data) noexcept;
    void onMidi2(const MidiContext& m, const uint8_t* data, int32_t size) noexcept;
    // The automation id a MIDI 2.0 per-note value packet delivers to (per-note controller but
    // pitch, per-note pitch bend, poly pressure), else -1.
    static int32_t perNoteValueId(const uint8_t* packet) noexcept;
    // The place of a per-note value kind (the top 16 bits of its id) in perNoteMapped_, or -1.
    static int32_t perNoteKind(int32_t id) noexcept;
    void refreshPerNoteMapped() noexcept;
    void noteOn(const MidiContext& m, int32_t key, float velocity) noexcept;
    void noteOff(const MidiContext& m, int32_t key, float velocity) noexcept;
    void allNotesOff(const MidiContext& m, float velocity) noexcept;
    void allSoundOff(const MidiContext& m) noexcept;
    void retune(const MidiContext& m, int32_t key, int32_t tuning) noexcept;
    void deliver(const MidiContext& m, int32_t id, float value, bool flag = true, bool flag2 = true) noexcept;

    void sendValue(dsp_patch_parameter_base& parameter, int64_t time, int32_t voice) noexcept;
    void sendValuePt2(dsp_patch_parameter_base& parameter, int64_t time, kx::engine::Voice* voice, bool initial) noexcept;
    kx::engine::ug_container* voiceListOf(const dsp_patch_parameter_base& parameter) const noexcept;
    // The parameter's entries in the automation map [first, last).
    std::pair<const MapEntry*, const MapEntry*> mapped(int32_t id) const noexcept;
    void queueLearnReply(int32_t handle, int32_t automationId) noexcept;
    int32_t indexOf(const dsp_patch_parameter_base* parameter) const noexcept;

    kx::engine::ug_container* container_;
    std::unique_ptr<IPatchManagerContainer> engine_;

    PatchParameterList parameters_;
    std::vector<dsp_patch_parameter_base*> polyphonic_;
    dsp_patch_parameter_base* learning_ = nullptr;
    // Sorted by id; equal ids keep insertion order. Room for one entry per parameter is
    // reserved while building, so mapping on the audio thread does not allocate.
    std::vector<MapEntry> automationMap_;
    // Per per-note value kind (perNoteKind), the keys some parameter is mapped to: what
    // readsMidi looks up. Rebuilt whenever the map changes.
    std::array<std::bitset<128>, 5> perNoteMapped_{};
    // The kinds (top 8 bits of an id) some plain or some polyphonic parameter is mapped under:
    // a delivery skips the map lookup that could find nothing. Rebuilt with the above.
    std::bitset<256> plainKinds_;
    std::bitset<256> voiceKinds_;
    static bool hasKind(const std::bitset<256>& kinds, int32_t kind) noexcept { return kinds[static_cast<size_t>(kind & 0xFF)]; }
    int32_t midiChannel_ = -1;
    int32_t triggerCounter_ = 1;
    std::vector<dsp_patch_parameter_base*> hostIndexTable_;
    // The container whose voices each parameter serves (setupContainerHandles), by index.
    std::vector<kx::engine::ug_container*> voiceLists_;

    // MIDI decoding state, shared by all channels.
    uint16_t rpn_ = 0xFFFF;
    uint16_t nrpn_ = 0xFFFF;
    int32_t velocityLowPart_ = 0;
    // 14-bit data-entry values: NRPN numbers 0-0x3FFF, 0x4000 | RPN number, and one slot
    // for "none selected".
    std::vector<int16_t> dataEntry_;

    bool midiCvVoiceControl_ = false;
    bool ignoreProgramChange_ = false;
    PresetStatus lastPresetStatus_ = PresetStatus::ok;

    std::array<PendingLearn, kPendingLearnSlots> pendingLearn_{};
    int32_t pendingLearnCount_ = 0;
    int32_t oversizeValuesDropped_ = 0;
};

// Makes the manager of a real container (registered with the engine as its factory).
std::unique_ptr<kx::engine::IDspPatchManager> makeDspPatchManager(kx::engine::ug_container* container);
// Registers makeDspPatchManager with the engine; done at load as well, but a program that
// links the library statically without naming this file calls it to be sure.
void registerDspPatchManagerFactory();

} // namespace kx::parameters
