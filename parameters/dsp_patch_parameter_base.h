#pragma once
// A patch parameter on the engine side: one value of the patch that lives outside the
// module graph (a knob of the instrument, a host control, a value a module publishes).
//
//   controller --"ppc"/"CCID"/"CCSX"/"GRAB"/"meta"--> OnUiMsg ---------.
//   host, MIDI, host time -----> vst_automate --> vst_automate2 ------+--> value per voice
//   presets, patch file -------> SetValueFromXml ---------------------'         |
//                                                                                v
//        IPatchParameterHost: modules (onValueChanged), MIDI out, queue turn, automation map
//                                                                                |
//   controller <--"ppc" (getQueMessage, at the parameter's queue turn), "lern"---'
//
// A polyphonic parameter holds one value per MIDI key (128 voices), any other one value.
// Each voice's value lives in a PatchStorageBase (one patch). The value type and its
// metadata are the concrete class's (dsp_patch_parameter.h); the engine around the
// parameter is reached only through its host, the patch manager that owns it.
//
// Audio thread, or the thread that builds the engine; the preset state may be read or
// written from the user-interface thread while the engine is not running.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/QueuedUsers.h"
#include "engine/dsp_msg_target.h"
#include "foundation/RawView.h"

class TiXmlElement;
namespace kx::engine {
class UPlug;
}
namespace kx::foundation {
class my_input_stream;
class my_output_stream;
}

namespace kx::parameters {

class IPatchParameterHost;
class PatchStorageBase;

class dsp_patch_parameter_base : public kx::engine::dsp_msg_target, public kx::engine::QueClient {
public:
    static constexpr int32_t kMaxVoices = 128;
    // Last MIDI value that has not been sent yet.
    static constexpr int32_t kNoMidiValue = 2147483647;

    dsp_patch_parameter_base();
    ~dsp_patch_parameter_base() override;
    dsp_patch_parameter_base(const dsp_patch_parameter_base&) = delete;
    dsp_patch_parameter_base& operator=(const dsp_patch_parameter_base&) = delete;

    // Messages from the controller: "ppc", "CCID", "CCSX", "GRAB", "meta". A message whose
    // payload does not have its layout's size is ignored whole.
    void OnUiMsg(int id, kx::foundation::my_input_stream& in) override;

    // A normalised value from the host (fromMidi false) or from MIDI.
    virtual void vst_automate(int64_t time, int32_t voice, float normalised, bool fromMidi) noexcept = 0;
    virtual bool typeIsVariableSize() const noexcept = 0;
    // Bytes of a fixed-size value; 0 for variable-size types.
    virtual int32_t typeSize() const noexcept = 0;
    virtual int32_t dataType() const noexcept = 0;
    // The persistence type id (the "DataType" of the patch file) of the concrete class.
    virtual int32_t persistenceId() const noexcept = 0;

    // Reads a "Parameter" element of the patch file (attributes, then the values).
    virtual void Initialize(const TiXmlElement* element);
    // Parses the text form and stores it in that voice and patch; answers whether the
    // stored bytes changed. False for a voice or patch that does not exist.
    virtual bool SetValueFromXml(const std::string& text, int32_t voice, int32_t patch) = 0;
    // Patch 0 of the voice in its text form; empty for a voice that does not exist.
    virtual std::string GetValueAsXml(int32_t voice) const = 0;
    // The value as it travels: a variable-size type writes an int32 count first.
    virtual void SerialiseValue(kx::foundation::my_output_stream& out, int32_t voice, int32_t patch) const;
    // Reads "meta" in the value type's form and applies it.
    virtual void SerialiseMetaData(kx::foundation::my_input_stream& in) = 0;
    // Reads a value in the form SerialiseValue writes; answers whether one was stored.
    virtual bool SerialiseValue(kx::foundation::my_input_stream& in, int32_t voice, int32_t patch);
    virtual float GetValueNormalised(int32_t voice) const noexcept = 0;
    virtual void setValueNormalised(float normalised) noexcept = 0;
    // Parses the default text and stores it in every patch of every voice.
    virtual void InitializePatchMemory(const wchar_t* defaultText) = 0;

    // Queue client (audio thread): payload bytes of the next "ppc", given the free space
    // of the queue less the header; then writing that frame, header included.
    int32_t queryQueMessageLength(int32_t freeSpace) noexcept override;
    void getQueMessage(kx::foundation::my_output_stream& out, int32_t length) noexcept override;

    // Metadata from the patch file; types without such metadata ignore them.
    virtual void setMetadataRangeMinimum(double) {}
    virtual void setMetadataRangeMaximum(double) {}
    virtual void setMetadataTextMetadata(const std::wstring&) {}

    // n voice values (clamped to 1-128), each one patch; last MIDI values reset.
    void createPatchMemory(int32_t voiceCount);
    // Adds a plug that carries the value to module inputs: output plugs only.
    void ConnectPin2(kx::engine::UPlug* plug);

    // Stores a raw value of host, MIDI or host time and passes it on. voice is the key of
    // a polyphonic parameter and ignored otherwise.
    void vst_automate2(int64_t time, int32_t voice, const void* data, int32_t size, bool fromMidi) noexcept;
    void OnValueChanged(int32_t voice, int64_t time, bool flag, bool noRestart) noexcept;
    // A change the controller side made (presets, host controls): MIDI out, then modules.
    void OnValueChangedFromGUI(bool flag, int32_t voice, bool noRestart) noexcept;
    // Maps the parameter in its manager; notify sends "lern" to the controller.
    void setAutomation(int32_t automationId, bool notify) noexcept;

    // Raw value access by voice index (not by key mapping). Out of range: empty, false.
    kx::foundation::RawView GetValueRaw2(int32_t patch, int32_t voice) const noexcept;
    bool SetValueRaw2(const void* data, int32_t size, int32_t patch, int32_t voice);
    const void* SerialiseForEvent(int32_t voice, int32_t& size) const noexcept;
    // Tempo, transport and song position (automation ids 0x08000000 to 0x0A000000).
    bool isTiming() const noexcept;

    int32_t voiceCount() const noexcept { return static_cast<int32_t>(voices_.size()); }
    bool hasVoice(int32_t voice) const noexcept { return voice >= 0 && voice < voiceCount(); }
    bool isChanged(int32_t voice) const noexcept;
    void setChanged(int32_t voice, bool changed) noexcept;

    IPatchParameterHost* host() const noexcept { return host_; }
    void setHost(IPatchParameterHost* host) noexcept { host_ = host; }

    int32_t hostIndex() const noexcept { return hostIndex_; }
    void setHostIndex(int32_t index) noexcept { hostIndex_ = index; }
    int32_t automationId() const noexcept { return automationId_; }
    const std::wstring& sysexTemplate() const noexcept { return sysexTemplate_; }
    void setSysexTemplate(std::wstring sysex) { sysexTemplate_ = std::move(sysex); }
    bool isGrabbed() const noexcept { return grabbed_; }
    bool isPolyphonic() const noexcept { return isPolyphonic_; }
    void setPolyphonic(bool polyphonic) noexcept { isPolyphonic_ = polyphonic; }
    bool isPolyphonicGate() const noexcept { return isPolyphonicGate_; }
    int32_t hostControl() const noexcept { return hostControl_; }
    void setHostControl(int32_t hostControl) noexcept { hostControl_ = hostControl; }
    bool dspChangePending() const noexcept { return dspChangePending_; }
    bool sdk2BackwardCompatibility() const noexcept { return sdk2BackwardCompatibility_; }
    const std::vector<kx::engine::UPlug*>& plugs() const noexcept { return plugs_; }
    int32_t moduleHandle() const noexcept { return moduleHandle_; }
    void setModuleHandle(int32_t handle) noexcept { moduleHandle_ = handle; }
    int32_t moduleParameterId() const noexcept { return moduleParameterId_; }
    bool isPersistant() const noexcept { return persistant_; }
    void setPersistant(bool persistant) noexcept { persistant_ = persistant; }
    bool ignoreProgramChange() const noexcept { return ignoreProgramChange_; }
    void setIgnoreProgramChange(bool ignore) noexcept { ignoreProgramChange_ = ignore; }
    // The last value sent as MIDI for a voice (kept for the MIDI Automator Output).
    int32_t& lastMidiValue(int32_t voice) noexcept;

protected:
    PatchStorageBase* storage(int32_t voice) const noexcept;
    // Audio thread: after setValueNormalised changed voice 0.
    void afterNormalisedChange() noexcept;

private:
    void handlePpc(kx::foundation::my_input_stream& in);
    int32_t fixedWireBytes() const noexcept;

    IPatchParameterHost* host_ = nullptr;
    int32_t hostIndex_ = -1;
    int32_t automationId_ = -1;
    std::wstring sysexTemplate_;
    bool grabbed_ = false;
    bool isPolyphonic_ = false;
    bool isPolyphonicGate_ = false;
    int32_t hostControl_ = -1;
    std::vector<std::unique_ptr<PatchStorageBase>> voices_;
    bool dspChangePending_ = false;
    bool sdk2BackwardCompatibility_ = false;
    std::vector<kx::engine::UPlug*> plugs_;
    std::vector<int32_t> lastMidiValues_;
    int32_t moduleHandle_ = -1;
    int32_t moduleParameterId_ = 0;
    bool persistant_ = true;
    bool ignoreProgramChange_ = false;
};

// A patch manager's parameters, in creation order; the manager owns them.
using PatchParameterList = std::vector<std::unique_ptr<dsp_patch_parameter_base>>;

} // namespace kx::parameters
