/*
 * Turns parameter values into MIDI messages for the patch automator's output module.
 * SendAutomation2 is the hub: it reads the kind from the automation id, scales the value to 7 or
 * 14 bits, compares it with the caller's lastSent and transmits through the plug found in Open.
 * Voice pitch and velocity values are only stored, for the gate that reads them later, so they
 * have to arrive before it. SysEx goes through buildFromTemplate and then isWellFormedMessage. The
 * second module only lists pins and sleeps.
 */
#include "parameters/ug_midi_automator.h"

#include <algorithm>
#include <cmath>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"
#include "parameters/HostIoModules.h"

namespace kx::parameters {
using namespace foundation;
using namespace engine;

namespace {

// One entry for all channels and sixteen for the single ones: the same seventeen settings that
// setMidiChannel keeps as -1 to 15.
constexpr const wchar_t* kChannelList = L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

// Controller kinds (the top 8 bits of an automation id).
enum Kind : int32_t {
    // The numbers are part of stored ids and must not be renumbered. Ids with kinds 8 to 18 have
    // no entry here, and SendAutomation2 drops them.
    kCC = 2,
    kRpn = 3,
    kNrpn = 4,
    kSysex = 5,
    kBender = 6,
    kChannelPressure = 7,
    kVoicePitch = 19,
    kVoiceGate = 20,
    kVoiceVelocityOn = 21,
    kVoiceVelocityOff = 22,
    kVoiceAftertouch = 23,
};

// round(value x scale), the value clamped to 0..1 first (NaN reads as 0) so that a bad
// value cannot leave the 7- or 14-bit range.
int scaled(float value, float scale) noexcept
{
    // Every comparison with NaN is false, so testing value >= 0 sends NaN to the zero branch;
    // std::min alone would let it through.
    const float v = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
    // Adding a half and truncating rounds correctly because v is not negative: 0.5 gives 63.5 +
    // 0.5 = 64 on 7 bits and 8191.5 + 0.5 = 8192 on 14.
    return static_cast<int>(v * scale + 0.5f);
}

// The nibble a template character gives, high or low position; -1 for characters skipped.
int nibbleOf(wchar_t c, bool high, int channel, int u, int v, int checksum) noexcept
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    switch (c) {
    case L'm':
        return channel & 0xF;
    // The high position keeps only three bits, so the finished byte stays below 0x80 and is a
    // valid data byte. For u = 8192 the pair LL gives 00, and MM gives 4 and 0, the byte 0x40.
    case L'L':
        return high ? (u >> 4) & 7 : u & 0xF;
    case L'M':
        return high ? (u >> 11) & 7 : (u >> 7) & 0xF;
    case L'v':
        return high ? (v >> 4) & 7 : v & 0xF;
    case L'S':
        return high ? (checksum >> 4) & 7 : checksum & 0xF;
    default:
        return -1;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// SysEx templates and message checks

namespace midi_automation {

// Reads the template once, left to right, and writes a byte whenever a second nibble completes it.
// A last nibble without a partner is dropped. The result may still be malformed, so the caller
// checks it before sending.
TemplateMessage buildFromTemplate(std::wstring_view sysexTemplate, int channel, int value14, int value7) noexcept
{
    TemplateMessage m;
    int highNibble = -1;  // pending high nibble, -1 when the next nibble is a high one
    for (wchar_t c : sysexTemplate) {
        // Guards the fixed array. A SysEx cut off here before its F7 is later refused by
        // isWellFormedMessage.
        if (m.size >= kMaxSysexBytes)
            break;
        int checksum = 0;
        // Both S characters of a pair see the same sum, because no byte is completed between them.
        // With 40 00 7F (hex) from index 5 on, the sum is 191, the low seven bits are 63 and the
        // checksum is 65, written as 4 then 1.
        if (c == L'S') {
            int sum = 0;  // bytes from index 5 on; none before the sixth byte is complete
            for (int i = 5; i < m.size; ++i)
                sum += m.bytes[static_cast<size_t>(i)];
            checksum = 128 - (sum & 0x7F);
        }
        const bool high = highNibble < 0;
        const int nibble = nibbleOf(c, high, channel, value14, value7, checksum);
        // A skipped character leaves a pending high nibble alone, so "F 0" still makes the one
        // byte F0.
        if (nibble < 0)
            continue;
        if (c == L'L' || c == L'M') {
            m.usesValue = true;
            m.remembered = value14;
        } else if (c == L'v') {
            m.usesValue = true;
            m.remembered = value7;
        }
        if (high) {
            highNibble = nibble;
        } else {
            m.bytes[static_cast<size_t>(m.size++)] = static_cast<unsigned char>((highNibble << 4) | nibble);
            highNibble = -1;
        }
    }
    return m;
}

bool isWellFormedMessage(const unsigned char* bytes, int size) noexcept
{
    if (!bytes || size <= 0 || bytes[0] < 0x80)
        return false;
    const unsigned char status = bytes[0];
    const auto dataBytesBetween = [&](int from, int to) {
        return std::all_of(bytes + from, bytes + to, [](unsigned char b) { return b < 0x80; });
    };
    // For F0 F7 alone the range between is empty, which counts as all data bytes, so the two-byte
    // message passes.
    if (status == 0xF0)
        return size >= 2 && bytes[size - 1] == 0xF7 && dataBytesBetween(1, size - 1);
    int length = 0;
    if (status < 0xF0) {
        const int high = status & 0xF0;
        // Program change and channel pressure carry one data byte; the other channel messages
        // carry two.
        length = high == 0xC0 || high == 0xD0 ? 2 : 3;
    } else {
        switch (status) {
        case 0xF1:
        case 0xF3:
            length = 2;
            break;
        case 0xF2:
            length = 3;
            break;
        case 0xF6:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
            length = 1;
            break;
        default:
            return false;  // F4, F5, F9, FD are undefined; a lone F7 ends nothing
        }
    }
    // The length is compared first, so the data check covers exactly the bytes the message owns.
    return size == length && dataBytesBetween(1, size);
}

} // namespace midi_automation

// ---------------------------------------------------------------------------------------
// MIDI Automator Output

ug_patch_automator_out::ug_patch_automator_out()
{
    // Until a pitch arrives, entry k scales back to key k: 60 / 127 x 127 is 60 again. The
    // velocity default of 0.5 comes out as 64.
    for (int k = 0; k < kVoiceTableSize; ++k)
        pitch_[static_cast<size_t>(k)] = static_cast<float>(k) / 127.0f;
    velocityOn_.fill(0.5f);
    velocityOff_.fill(0.5f);
    SetSubProcess(&ug_base::process_sleep);
}

// The order matters: kMidiOutPin is 2, so "MIDI Out" must stay the third pin listed.
void ug_patch_automator_out::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Channel", DR_IN, DT_ENUM, L"0", kChannelList, 3, L"MIDI Channel selection", nullptr);
    ListPin(list, nullptr, L"Hidden Input", DR_IN, DT_MIDI2, L"0", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"", L"", 0, L"", nullptr);
    ListPin(list, nullptr, L"Hidden Output", DR_OUT, DT_MIDI2, L"0", L"", 0x100, L"", nullptr);
    ListPin(list, nullptr, L"Send All On Patch Change", DR_IN, DT_BOOL, L"0", L"", 0x40000, L"", nullptr);
}

int ug_patch_automator_out::Open()
{
    midiOut_ = plugAt(kMidiOutPin);
    if (!patchAutomator_)
        patchAutomator_ = Owner();
    // The cast gives null when the partner lacks the switch or there is no partner; sendAllAllowed
    // then answers false.
    sendAllSwitch_ = dynamic_cast<const IUgSendAllSwitch*>(patchAutomator_);
    return ug_base::Open();
}

void ug_patch_automator_out::setMidiChannel(int channel) noexcept
{
    channel_ = static_cast<int16_t>(std::clamp(channel, -1, 15));
}

bool ug_patch_automator_out::sendAllAllowed() const noexcept
{
    return sendAllSwitch_ && sendAllSwitch_->sendAllOnPatchChange();
}

int64_t ug_patch_automator_out::wakeAndStamp() noexcept
{
    // The clock is read after waking, so that the stamp is the woken module's time. lastSendTime_
    // is shared with the controller path, which refuses to send at an earlier time.
    Wake();
    lastSendTime_ = sampleClock;
    return sampleClock;
}

void ug_patch_automator_out::send(const unsigned char* bytes, int size) noexcept
{
    if (midiOut_)
        midiOut_->Transmit(sampleClock, size, bytes);
}

// Controllers 101, 99 and 6 are sent as a pair, high seven bits first, then the low seven on the
// partner controller. Value 8192 on controller 6 gives 64 on 6 and 0 on 38. Any other controller
// sends just the high seven bits.
void ug_patch_automator_out::SendController(int64_t time, int controller, int value14) noexcept
{
    if (!midiOut_)
        return;
    const auto status = static_cast<unsigned char>(0xB0 | std::max<int>(channel_, 0));
    const unsigned char first[3] = {status, static_cast<unsigned char>(controller & 0x7F),
                                    static_cast<unsigned char>((value14 >> 7) & 0x7F)};
    midiOut_->Transmit(time, 3, first);
    int second = -1;
    switch (controller) {
    case 101:
        second = 100;
        break;
    case 99:
        second = 98;
        break;
    case 6:
        second = 38;
        break;
    default:
        return;
    }
    const unsigned char low[3] = {status, static_cast<unsigned char>(second), static_cast<unsigned char>(value14 & 0x7F)};
    midiOut_->Transmit(time, 3, low);
}

// There is no comparison with an earlier program, so repeating a program sends it again.
void ug_patch_automator_out::sendProgramChange(int32_t program) noexcept
{
    wakeAndStamp();
    const unsigned char bytes[2] = {static_cast<unsigned char>(0xC0 | std::max<int>(channel_, 0)),
                                    static_cast<unsigned char>(program & 0x7F)};
    send(bytes, 2);
}

// lastSent belongs to the caller and is changed only when a message goes out, or to forget the
// value when a SysEx template is empty. A value refused on the way is therefore not taken for one
// already sent.
void ug_patch_automator_out::SendAutomation2(float value, int32_t voice, int32_t automationId, const std::wstring& sysexTemplate,
                                             bool initialUpdate, int32_t& lastSent) noexcept
{
    if (initialUpdate && !sendAllAllowed())
        return;
    // An id of 0x02000007 has kind 2 and controller number 7. A negative id gives a negative kind
    // and is dropped by the range test.
    const int32_t kind = automationId >> 24;
    if (kind < kCC || kind > kVoiceAftertouch || (kind >= 8 && kind <= 18))
        return;
    const int ch = std::max<int>(channel_, 0);
    const int u = scaled(value, 16383.0f);
    const int v = scaled(value, 127.0f);
    const bool voiceInRange = voice >= 0 && voice < kVoiceTableSize;
    // Slot 0 merely keeps the index valid for voices outside the table; the voice cases test
    // voiceInRange before they use it.
    const auto slot = static_cast<size_t>(voiceInRange ? voice : 0);

    int controller = 0;
    int w = 0;
    switch (kind) {
    case kCC:
        controller = automationId & 0x7F;
        // SendController transmits bits 7 to 13, so the 7-bit value is moved up there: 64 becomes
        // 8192 and goes out as 64.
        w = v << 7;
        break;
    case kRpn:
    case kNrpn:
        controller = 6;
        w = u;
        break;
    case kSysex: {
        // kNoValue lies outside the 14-bit range, so the first value after a template is filled in
        // differs from it and is sent.
        if (sysexTemplate.empty()) {
            lastSent = kNoValue;
            return;
        }
        const midi_automation::TemplateMessage m = midi_automation::buildFromTemplate(sysexTemplate, ch, u, v);
        // A template without value characters skips this comparison and is sent on every call.
        if (m.usesValue && m.remembered == lastSent)
            return;
        if (!midi_automation::isWellFormedMessage(m.bytes.data(), m.size))
            return;
        lastSent = m.remembered;
        wakeAndStamp();
        send(m.bytes.data(), m.size);
        return;
    }
    case kBender: {
        if (u == lastSent)
            return;
        // Pitch bend sends the low seven bits first, unlike the controller pairs: 0.5 gives 8192,
        // sent as 00 40 (hex), the centre position.
        lastSent = u;
        wakeAndStamp();
        const unsigned char bytes[3] = {static_cast<unsigned char>(0xE0 | ch), static_cast<unsigned char>(u & 0x7F),
                                        static_cast<unsigned char>((u >> 7) & 0x7F)};
        send(bytes, 3);
        return;
    }
    case kChannelPressure: {
        if (v == lastSent)
            return;
        lastSent = v;
        wakeAndStamp();
        const unsigned char bytes[2] = {static_cast<unsigned char>(0xD0 | ch), static_cast<unsigned char>(v)};
        send(bytes, 2);
        return;
    }
    case kVoicePitch:
        if (voiceInRange)
            pitch_[slot] = value;
        return;
    case kVoiceVelocityOn:
        if (voiceInRange)
            velocityOn_[slot] = value;
        return;
    case kVoiceVelocityOff:
        if (voiceInRange)
            velocityOff_[slot] = value;
        return;
    case kVoiceGate: {
        if (!voiceInRange)
            return;
        const bool on = value > 0.0f;
        // Only on and off are remembered, as 127 and 0, so a gate going from 0.3 to 0.8 does not
        // start a second note.
        const int t = on ? 127 : 0;
        if (t == lastSent)
            return;
        // The key comes from a pitch value that may lie outside 0..1: bounded to 0..127.
        const int key = scaled(pitch_[slot], 127.0f);
        const int velocity = scaled(on ? velocityOn_[static_cast<size_t>(key)] : velocityOff_[static_cast<size_t>(key)], 127.0f);
        lastSent = t;
        wakeAndStamp();
        const unsigned char bytes[3] = {static_cast<unsigned char>((on ? 0x90 : 0x80) | ch), static_cast<unsigned char>(key),
                                        static_cast<unsigned char>(velocity)};
        send(bytes, 3);
        return;
    }
    case kVoiceAftertouch: {
        if (!voiceInRange || v == lastSent)
            return;
        lastSent = v;
        wakeAndStamp();
        const unsigned char bytes[3] = {static_cast<unsigned char>(0xA0 | ch), static_cast<unsigned char>(voice),
                                        static_cast<unsigned char>(v)};
        send(bytes, 3);
        return;
    }
    default:
        return;
    }

    // Controllers, RPN and NRPN.
    if (!midiOut_ || midiOut_->connections.empty() || !hasFlags(ugflag::kOpen))
        return;
    Wake();
    // Keeps controller messages from being stamped earlier than the last one sent. lastSent stays
    // as it was.
    if (lastSendTime_ > sampleClock)
        return;
    lastSendTime_ = sampleClock;
    // The receiver keeps the last selected parameter number, so it is sent only when the id
    // changes. The whole id is compared, which tells RPN 5 from NRPN 5. NRPN 129 is selected as 99
    // = 1 and 98 = 1.
    if (kind != kCC && automationId != lastParameterNumberId_) {
        SendController(sampleClock, kind == kRpn ? 101 : 99, automationId & 0x3FFF);
        lastParameterNumberId_ = automationId;
    }
    // Tested after the selection, so a parameter change can send its number even when the value
    // itself is unchanged.
    if (w == lastSent)
        return;
    lastSent = w;
    SendController(sampleClock, controller, w);
}

// ---------------------------------------------------------------------------------------
// MIDI Automator (in patches): the pins of the patch automator, and silence.

ug_midi_automator::ug_midi_automator() { SetSubProcess(&ug_base::process_sleep); }

// The pins come in the same order as those of the output module above, though here Channel starts
// at all channels rather than the first.
void ug_midi_automator::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, &midiChannel, L"Channel", DR_IN, DT_ENUM, L"-1", kChannelList, 3, L"MIDI Channel selection", nullptr);
    ListPin(list, nullptr, L"MIDI In", DR_IN, DT_MIDI2, L"0", L"", 0, L"Use this to automate the controls from a MIDI sequence",
            nullptr);
    ListPin(list, nullptr, L"MIDI Out", DR_OUT, DT_MIDI2, L"", L"", 0, L"Sends MIDI controller messages when control is changed",
            nullptr);
    ListPin(list, nullptr, L"Hidden Output", DR_OUT, DT_MIDI2, L"0", L"", 0x100,
            L"Allows routing setup to position this ug correctly in sortorder", nullptr);
    ListPin(list, &sendAll_, L"Send All On Patch Change", DR_IN, DT_BOOL, L"0", L"", 0x40000,
            L"Sends all MIDI Controllers when patch changes, usefull when using KX as a front-end for imbedded VSTs", nullptr);
}

namespace {
// The initialiser registers both modules during static initialisation, before anything can ask the
// factory for them by name.
[[maybe_unused]] const bool registered = [] {
    CModuleFactory& registry = CModuleFactory::Instance();
    registry.RegisterModule(new Module_Info(L"MIDI Automator", 490, 32829, nullptr, &ug_midi_automator::CreateObject, 0x140));
    registry.RegisterModule(
        new Module_Info(L"MIDI Automator Output", 491, 32829, nullptr, &ug_patch_automator_out::CreateObject, 0));
    return true;
}();
} // namespace

// Calling this from elsewhere makes the linker keep this object file, and with it the
// registration, when it sits in a static library.
void linkMidiAutomatorModules() { (void)registered; }

} // namespace kx::parameters
