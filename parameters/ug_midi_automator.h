#pragma once
// The MIDI automators.
//
//   ug_patch_automator_out  "MIDI Automator Output": built by the container next to its
//                           patch automator; turns patch-parameter changes into MIDI on
//                           "MIDI Out": controllers (14-bit pairs for 6, 99 and 101), RPN and
//                           NRPN with their parameter-number selection, pitch bend, channel
//                           pressure, notes and polyphonic aftertouch from the per-voice host
//                           controls, SysEx from a per-parameter template, program changes.
//   ug_midi_automator       "MIDI Automator": the module patches may contain; the same pins,
//                           and it never sends.
//
// Values: u = round(value x 16383) (14 bits), v = round(value x 127) (7 bits). Messages go
// out on channel max(channel, 0) ("all" sends on MIDI channel 1), stamped with the module's
// clock after waking it. Each parameter remembers the last value sent per voice (lastSent),
// so an unchanged value sends nothing.
//
// SysEx templates are read a character at a time into nibbles, high nibble first:
// "0"-"9" and "A"-"F" as hex digits, "m" the channel, "LL"/"MM" the low/high seven bits of u,
// "vv" v, "SS" a checksum (128 - sum of bytes from index 5, & 0x7F); anything else is
// skipped. At most 64 bytes. A built message that is not well-formed MIDI (a SysEx must run
// from F0 to F7 with data bytes between; other messages need a status byte, data bytes and
// their exact length) is not sent.
//
// Threads: set-up and Open on the building thread; everything else on the audio thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/IUgParameterSetter.h"
#include "engine/ug_midi_device.h"
#include "parameters/IPatchManagerContainer.h"

namespace kx::parameters {

// The patch automator's "Send All On Patch Change" switch. The patch automator implements
// it; the output module asks its partner automator (its owner) through dynamic_cast at Open.
// Without one, the re-send of all values sends no MIDI.
class IUgSendAllSwitch {
public:
    // Audio thread.
    virtual bool sendAllOnPatchChange() const noexcept = 0;

protected:
    ~IUgSendAllSwitch() = default;
};

namespace midi_automation {

inline constexpr int kMaxSysexBytes = 64;

struct TemplateMessage {
    std::array<unsigned char, kMaxSysexBytes> bytes{};
    int size = 0;
    bool usesValue = false;             // the template read "L", "M" or "v"
    int32_t remembered = INT32_MAX;     // u or v of the last such character
};

// Builds the bytes of a SysEx template (see above) for channel ch (0-15), u and v.
TemplateMessage buildFromTemplate(std::wstring_view sysexTemplate, int channel, int value14, int value7) noexcept;

// True for one complete MIDI 1.0 message: a SysEx F0 ... F7 with data bytes between, a
// channel message with its exact number of data bytes, or a system common or real-time
// message of its length.
bool isWellFormedMessage(const unsigned char* bytes, int size) noexcept;

} // namespace midi_automation

class ug_patch_automator_out : public kx::engine::ug_base, public IUgMidiAutomationOutput, public kx::engine::IUgMidiChannelTarget {
public:
    static constexpr int kMidiOutPin = 2;
    static constexpr int kVoiceTableSize = 128;
    static constexpr int32_t kNoValue = INT32_MAX;

    ug_patch_automator_out();
    static kx::engine::ug_base* CreateObject() { return new ug_patch_automator_out; }
    kx::engine::ug_base* Create() override { return new ug_patch_automator_out; }
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;
    int Open() override;

    // The partner whose send-all switch gates the initial updates. Build thread; when never
    // set, Open takes the module's owner.
    void setPatchAutomator(kx::engine::ug_base* automator) noexcept { patchAutomator_ = automator; }

    // Audio thread. One parameter value out as MIDI. voice: 0-127 (a monophonic parameter
    // passes the low seven bits of the automation id); voices outside it send nothing.
    void SendAutomation2(float value, int32_t voice, int32_t automationId, const std::wstring& sysexTemplate, bool initialUpdate,
                         int32_t& lastSent) noexcept override;
    // Audio thread. Program change on the configured channel (two bytes).
    void sendProgramChange(int32_t program) noexcept override;
    // Audio thread. -1 (all) or 0-15; other values are clamped.
    void setMidiChannel(int channel) noexcept override;
    // Audio thread. B0+ch c (w >> 7); for c = 101, 99, 6 then B0+ch 100/98/38 (w & 0x7F).
    void SendController(int64_t time, int controller, int value14) noexcept;

    int midiChannel() const noexcept { return channel_; }

private:
    void send(const unsigned char* bytes, int size) noexcept;
    // Wakes the module and stamps now.
    int64_t wakeAndStamp() noexcept;
    bool sendAllAllowed() const noexcept;

    kx::engine::UPlug* midiOut_ = nullptr;
    kx::engine::ug_base* patchAutomator_ = nullptr;
    const IUgSendAllSwitch* sendAllSwitch_ = nullptr;
    int64_t lastSendTime_ = 0;
    int16_t channel_ = -1;
    int32_t lastParameterNumberId_ = INT32_MAX;
    std::array<float, kVoiceTableSize> pitch_{};
    std::array<float, kVoiceTableSize> velocityOn_{};
    std::array<float, kVoiceTableSize> velocityOff_{};
};

class ug_midi_automator : public kx::engine::ug_midi_device {
public:
    ug_midi_automator();
    static kx::engine::ug_base* CreateObject() { return new ug_midi_automator; }
    kx::engine::ug_base* Create() override { return new ug_midi_automator; }
    void ListInterface2(std::vector<kx::engine::InterfaceObject*>& list) override;

private:
    bool sendAll_ = false;  // "Send All On Patch Change": read by nothing here
};

} // namespace kx::parameters
