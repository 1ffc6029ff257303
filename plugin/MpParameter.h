#pragma once
// The controller's parameters. One object per "Parameter" of "parameters.kx.xml" and per
// host control that something asked for; MpController owns them all.
//
//   MpParameter                    fields, grab emulation, the fields that are not values
//   └ MpParameter_base             raw values per voice, conversions, values from the DSP
//     ├ MpParameter_native         seen by the host (the VST3 controller makes its kind)
//     └ MpParameter_private        hidden from the host; edits go to the DSP as "ppc"
//       └ KxParameter_vst3_hostControl   a host control made on demand; sends nothing
//
// A changed value of any parameter that stands for a host control goes to the controller
// (OnSetHostControl): "Program" and "PatchCommands" are commands.
//
// A parameter stores raw bytes per voice (foundation/RawConversions.h layouts; enum as
// four bytes, the queue form). Every change of field 0 reaches every observer of the
// controller as fields 0 and 15, each handed a copy of the bytes.
//
// UI thread (or under the controller's lock), like the controller.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/RawView.h"
#include "foundation/my_msg_que_stream.h"
#include "sdk/gui/TimerManager.h"

namespace kx::plugin {

class MpController;

class MpParameter : public kx_sdk_timers::TimerClient {
public:
    // Ticks of the grab that a value from the DSP shows the editor, 50 ms apart.
    static constexpr int32_t kEmulatedGrabTicks = 4;
    static constexpr int32_t kGrabTimerPeriodMs = 50;

    explicit MpParameter(MpController& controller);
    ~MpParameter() override;

    // Ends an emulated grab once its countdown has run out; false stops the timer.
    bool OnTimer() override;

    // The bytes of a field for a voice, valid until the next call on this parameter.
    virtual foundation::RawView getValueRaw(int32_t field, int32_t voice);
    // Sets a field; true when it changed. Observers hear of the change.
    virtual bool setParameterRaw(int32_t field, int32_t size, const void* data, int32_t voice);
    // A message from the DSP addressed to this parameter's handle.
    virtual void updateFromDsp(int32_t messageId, foundation::my_input_stream& stream) = 0;
    // The host's id of the parameter; -1 for one the host does not see.
    virtual int32_t getNativeTag() const = 0;
    virtual bool isPolyPhonic() const = 0;
    virtual int32_t getHostControl() const = 0;
    virtual float getNormalized() const = 0;
    virtual double getValueReal() const = 0;
    virtual std::wstring normalisedToString(double normalised) const = 0;
    virtual double stringToNormalised(const std::wstring& text) const = 0;
    virtual double normalisedToReal(double normalised) const = 0;
    virtual double RealToNormalized(double real) const = 0;
    // Passes a change made inside the plug-in on: to the host, the DSP or the controller.
    virtual void updateProcessor(int32_t field, int32_t voice) = 0;
    virtual void upDateImmediateValue() {}
    virtual int32_t getVoiceCount() const = 0;

    // The grab step of a value from the DSP, on its own.
    void emulateMouseDown();

    int32_t handle() const noexcept { return handle_; }
    int32_t datatype() const noexcept { return datatype_; }
    int32_t moduleHandle() const noexcept { return moduleHandle_; }
    int32_t moduleParameterId() const noexcept { return moduleParameterId_; }
    bool isPersistent() const noexcept { return persistent_ != 0; }
    bool ignoresProgramChange() const noexcept { return ignoreProgramChange_; }
    bool isGrabbed() const noexcept { return grabbed_; }
    // True while the grab is the emulated one of a value from the DSP.
    bool isGrabEmulated() const noexcept { return grabbed_ && grabCountdown_ > 0; }
    const std::wstring& name() const noexcept { return name_; }
    const std::wstring& metadata() const noexcept { return metadata_; }
    int32_t midiLearnId() const noexcept { return midiLearnId_; }
    const std::wstring& sysexTemplate() const noexcept { return sysexTemplate_; }
    double rangeMinimum() const noexcept { return rangeMinimum_; }
    double rangeMaximum() const noexcept { return rangeMaximum_; }

    // Set up by the controller while it builds the parameter.
    void setHandle(int32_t handle) noexcept { handle_ = handle; }
    void setDatatype(int32_t datatype) noexcept { datatype_ = datatype; }
    void setModule(int32_t moduleHandle, int32_t moduleParameterId) noexcept
    {
        moduleHandle_ = moduleHandle;
        moduleParameterId_ = moduleParameterId;
    }
    void setPersistent(int32_t persistent) noexcept { persistent_ = persistent; }
    void setIgnoreProgramChange(bool ignore) noexcept { ignoreProgramChange_ = ignore; }
    void setName(std::wstring name) { name_ = std::move(name); }
    void setMetadata(std::wstring metadata) { metadata_ = std::move(metadata); }
    void setMidiLearnId(int32_t id) noexcept { midiLearnId_ = id; }
    void setSysexTemplate(std::wstring sysex) { sysexTemplate_ = std::move(sysex); }
    void setRange(double minimum, double maximum) noexcept
    {
        rangeMinimum_ = minimum;
        rangeMaximum_ = maximum;
    }
    void setHostControl(int32_t hostControl) noexcept { hostControl_ = hostControl; }
    void setPolyphonic(bool polyphonic) noexcept { polyphonic_ = polyphonic; }
    // Appends the value of the next voice.
    void appendValue(std::string raw) { values_.push_back(std::move(raw)); }

    // Fixed byte size of a datatype's value; -1 for the variable-size ones.
    static int32_t fixedSize(int32_t datatype) noexcept;

protected:
    // Tells every observer of the controller about the field of a voice.
    void notifyObservers(int32_t field, int32_t voice, foundation::RawView value);
    // A user's grab or release (field 14 from the editor): ends an emulated grab.
    bool setGrab(bool grabbed, int32_t voice);
    // The grab step of a value from the DSP.
    void emulateGrab();
    foundation::RawView scratch(std::string bytes);

    MpController& controller_;
    int32_t handle_ = -1;
    int32_t datatype_ = -1;
    int32_t moduleHandle_ = -1;
    int32_t moduleParameterId_ = -1;
    int32_t persistent_ = 0;
    bool ignoreProgramChange_ = false;
    std::wstring name_;
    std::wstring metadata_;
    int32_t midiLearnId_ = -1;
    std::wstring sysexTemplate_;
    std::string scratch_;
    std::vector<std::string> values_; // index = voice
    double rangeMinimum_ = 0.0;
    double rangeMaximum_ = 1.0;
    int32_t hostControl_ = -1;
    bool polyphonic_ = false;

private:
    bool grabbed_ = false;
    int32_t grabCountdown_ = 0;
};

class MpParameter_base : public MpParameter {
public:
    using MpParameter::MpParameter;

    foundation::RawView getValueRaw(int32_t field, int32_t voice) override;
    bool setParameterRaw(int32_t field, int32_t size, const void* data, int32_t voice) override;
    void updateFromDsp(int32_t messageId, foundation::my_input_stream& stream) override;
    int32_t getNativeTag() const override { return -1; }
    bool isPolyPhonic() const override { return polyphonic_; }
    int32_t getHostControl() const override { return hostControl_; }
    float getNormalized() const override;
    double getValueReal() const override;
    std::wstring normalisedToString(double normalised) const override;
    double stringToNormalised(const std::wstring& text) const override;
    double normalisedToReal(double normalised) const override;
    double RealToNormalized(double real) const override;
    int32_t getVoiceCount() const override { return static_cast<int32_t>(values_.size()); }

    // Raw bytes of voice 0 as stored (no size check).
    const std::string& storedValue(int32_t voice) const;

protected:
    // Stores a value for a voice, growing the list; true when the bytes differ.
    bool storeValue(int32_t voice, foundation::RawView value);
    // Observers hear of field 0 and 15 of the voice.
    void notifyValueChanged(int32_t voice);
    bool hasEnumList() const;
};

// A parameter the host sees; its native tag is the host's parameter id.
class MpParameter_native : public MpParameter_base {
public:
    MpParameter_native(MpController& controller, int32_t nativeId) : MpParameter_base(controller), nativeId_(nativeId) {}

    int32_t getNativeTag() const override { return nativeId_; }
    bool isPolyPhonic() const override { return false; }

private:
    int32_t nativeId_;
};

// A parameter the host does not see: its edits go to the DSP as "ppc".
class MpParameter_private : public MpParameter_base {
public:
    using MpParameter_base::MpParameter_base;

    void updateProcessor(int32_t field, int32_t voice) override;
};

// Stands for a host control: sends nothing to the DSP; a changed value is a command to
// the controller (as for every parameter of a host control, MpParameter_base).
class KxParameter_vst3_hostControl : public MpParameter_private {
public:
    using MpParameter_private::MpParameter_private;

    void updateProcessor(int32_t, int32_t) override {}
};

// Fixed-point text of a slider value. decimals < 0 chooses 3 to 8 from the magnitude, so
// small values keep two significant digits; "-0.000" is shown as "0.000".
std::wstring SliderFloatToString(float value, int32_t decimals);
// A value's raw bytes from its text; enum and int64 values take their full width.
std::string controllerParseToRaw(int32_t datatype, const std::string& text);
// A value's text, read back bit for bit by controllerParseToRaw (floats as presets write
// them: the fewest of 6 to 9 digits that do); empty for a value of the wrong size.
std::string controllerRawToText(int32_t datatype, foundation::RawView raw);

} // namespace kx::plugin
