// DspPatchManager, MIDI decoding: MIDI 1.0, MIDI 2.0 packets, SysEx (with the wrapped per-voice
// controllers) and tuning, turned into automation ids and delivered to the mapped parameters.
#include "parameters/DspPatchManager.h"

#include <algorithm>
#include <cstring>

#include "engine/Voice.h"
#include "parameters/ControllerType.h"
#include "parameters/MidiAutomationIds.h"
#include "parameters/VoiceControlState.h"

namespace kx::parameters {

namespace {

using namespace midi_automation;

// Callers mask the byte to 7 bits first, so the result stays within 0 to 1; 64 gives about 0.504,
// not 0.5.
float seven(int32_t dataByte) noexcept { return static_cast<float>(dataByte) / 127.0f; }

// A 7-bit controller value as 14 bits over 16256 (127 x 128): 127 reaches exactly 1.0.
float controllerValue(int32_t dataByte) noexcept { return std::min(1.0f, static_cast<float>(dataByte << 7) / 16256.0f); }

} // namespace

// Container and time come from the context, so everything decoded from one message carries the
// same time stamp, and the order of the calls is the order of delivery.
void DspPatchManager::deliver(const MidiContext& m, int32_t id, float value, bool flag, bool flag2) noexcept
{
    vst_Automation(m.container, m.time, id, value, flag, flag2);
}

void DspPatchManager::OnMidi(VoiceControlState* state, int64_t time, const uint8_t* data, int32_t size, bool midiCvMode) noexcept
{
    // This comes before the size check, so a call without data still flushes what is pending.
    flushPendingMessages();
    if (data == nullptr || size <= 0) return;
    MidiContext m{};
    m.container = state != nullptr ? state->container() : container_;
    m.state = state;
    m.time = time;
    m.midiCvMode = midiCvMode;
    // In MIDI-CV mode voice messages are always taken; otherwise the container must be polyphonic
    // and voice control must not have been handed to MIDI-CV. readsMidi repeats this condition and
    // has to change with it.
    m.voiceMessages = midiCvMode || (!midiCvVoiceControl_ && engine_->isPolyphonic(m.container));
    // The first byte tells the formats apart: a MIDI 1.0 status is 0x80 or more, a MIDI 2.0
    // channel-voice packet starts with 0x40 to 0x4F. Longer data starting with any other value up
    // to 0x5F matches neither branch and is dropped.
    if (size < 4 || data[0] > 0x5F)
        onMidi1(m, data, size);
    else if ((data[0] & 0xF0) == 0x40)
        onMidi2(m, data, size);
}

// Tells the caller whether OnMidi has to see this message. In doubt the answer is true, because a
// false means the message may be skipped.
bool DspPatchManager::readsMidi(VoiceControlState* state, const uint8_t* data, int32_t size, bool midiCvMode) noexcept
{
    // Two kinds of MIDI 2.0 channel-voice packet change nothing here: any but a controller or
    // pitch bend while the container takes no voice messages (onMidi2 drops it first), and
    // a per-note value no parameter is mapped to (the resets that precede each note). A
    // pending learn reply waits for the next OnMidi, so nothing is skipped then.
    if (pendingLearnCount_ != 0 || !engine::mayBeUnreadMidi(data, size, midiCvMode)) return true;
    kx::engine::ug_container* container = state != nullptr ? state->container() : container_;
    if (!midiCvMode && (midiCvVoiceControl_ || !engine_->isPolyphonic(container))) return false;
    // A negative id means the packet is not a plain per-note value (a note or a retune, for
    // example), so it must be read. While learning_ is set the table is not consulted, and
    // unmapped values get through as well.
    const int32_t id = perNoteValueId(data);
    if (id < 0 || learning_ != nullptr) return true;
    const int32_t key = id & 0x7F;
    // perNoteValueId builds its ids from the same five kinds that perNoteKind knows, so the row
    // index is not -1 here. A kind added to one needs adding to the other and to the table.
    return perNoteMapped_[static_cast<size_t>(perNoteKind(id))][static_cast<size_t>(key)];
}

// Masks off the key in the low 16 bits and turns the kind into a row of perNoteMapped_: kVoicePan
// | 60 gives 1. The numbers are the table's layout, so they must not be reordered on their own.
int32_t DspPatchManager::perNoteKind(int32_t id) noexcept
{
    switch (static_cast<int32_t>(static_cast<uint32_t>(id) & 0xFFFF0000u)) {
    case kVoiceVolume: return 0;
    case kVoicePan: return 1;
    case kVoiceBender: return 2;
    case kVoiceBrightness: return 3;
    case kAftertouch: return 4;
    default: return -1;
    }
}

// Gives the id that onMidi2 would deliver for the same packet, so the two must stay in step. It
// reads up to packet[3] and leaves the size to the caller. A second byte of 0x60 with key 60 gives
// kVoiceBender | 60.
int32_t DspPatchManager::perNoteValueId(const uint8_t* packet) noexcept
{
    const int32_t index = packet[2];
    const int32_t attribute = packet[3];
    if (index >= kKeys) return -1;
    switch (packet[1] >> 4) {
    case 0x0:
        if (attribute == 3) return -1; // per-note pitch retunes the key
        return (attribute == 74 ? kVoiceBrightness : attribute == 10 ? kVoicePan : kVoiceVolume) | index;
    case 0x6:
        return kVoiceBender | index;
    case 0xA:
        return kAftertouch | index;
    default:
        return -1;
    }
}

// The gate goes last, so the velocity and the cleared aftertouch have already been delivered when
// it opens.
void DspPatchManager::noteOn(const MidiContext& m, int32_t key, float velocity) noexcept
{
    deliver(m, kVelocityOn | key, velocity);
    deliver(m, kAftertouch | key, 0.0f);
    deliver(m, kGate | key, 1.0f);
}

void DspPatchManager::noteOff(const MidiContext& m, int32_t key, float velocity) noexcept
{
    deliver(m, kGate | key, 0.0f);
    deliver(m, kVelocityOff | key, velocity);
}

// No list of sounding keys is kept here, so each key gets a release, whether it plays or not.
void DspPatchManager::allNotesOff(const MidiContext& m, float velocity) noexcept
{
    for (int32_t key = 0; key < kKeys; ++key) {
        deliver(m, kVelocityOff | key, velocity);
        deliver(m, kGate | key, 0.0f);
    }
}

// Besides closing the gate, this kills the voice of each key, where allNotesOff sends no kill.
void DspPatchManager::allSoundOff(const MidiContext& m) noexcept
{
    for (int32_t key = 0; key < kKeys; ++key) {
        deliver(m, kGate | key, 0.0f);
        engine_->killVoice(m.container, m.time, key);
    }
}

// The tuning is in 1/16384 semitone, so key 60 at its normal pitch is 60 x 16384 = 983040. The
// state is updated before the change is announced, and the time is moved to the container's own
// clock. Without a state there is nothing to tune.
void DspPatchManager::retune(const MidiContext& m, int32_t key, int32_t tuning) noexcept
{
    if (m.state == nullptr) return;
    m.state->setKeyTuning(key, tuning);
    m.state->OnKeyTuningChangedA(engine_->timeOnClockOf(m.container, m.time), key, tuning);
}

void DspPatchManager::onMidi1(const MidiContext& m, const uint8_t* data, int32_t size) noexcept
{
    const int32_t status = data[0];
    if (status < 0x80) return; // a data byte where a status belongs
    const int32_t type = status & 0xF0;
    if (status == 0xF0) {
        onSysex(m, data, size);
        return;
    }
    // Every channel message but program change and channel pressure has two data bytes.
    const int32_t needed = (type == 0xC0 || type == 0xD0) ? 2 : 3;
    // System messages other than SysEx end here, as do truncated channel messages, so the data
    // bytes read below exist.
    if (type == 0xF0 || size < needed) return;
    const int32_t d1 = data[1] & 0x7F;
    const int32_t d2 = needed == 3 ? data[2] & 0x7F : 0;
    switch (type) {
    case 0x80:
        if (m.voiceMessages) noteOff(m, d1, seven(d2));
        break;
    case 0x90:
        if (!m.voiceMessages) break;
        // In MIDI 1.0 a note-on with velocity 0 is a note-off.
        if (d2 == 0) {
            noteOff(m, d1, 0.0f);
        } else {
            // Controller 88 may have sent the low 7 bits ahead of the note. 127 with a low part of
            // 127 gives 16383 / 16383 = 1.0; 100 with none gives 12800 / 16383, about 0.781. The
            // low part is cleared afterwards so that it counts for one note.
            const float velocity = static_cast<float>((d2 << 7) + velocityLowPart_) / 16383.0f;
            velocityLowPart_ = 0;
            noteOn(m, d1, velocity);
        }
        break;
    case 0xA0:
        if (m.voiceMessages) deliver(m, kAftertouch | d1, seven(d2));
        break;
    case 0xB0:
        onControlChange(m, status, d1, d2);
        break;
    case 0xD0:
        if (m.voiceMessages) deliver(m, kChannelPressure, seven(d1));
        break;
    case 0xE0: {
        // Centre 8192 lands exactly on 0.5 and the top, 16383, on 8191 / 16382 + 0.5 = 1.0. The
        // bottom falls just below zero, since there is one more step down than up, hence the
        // clamp.
        const float bend = static_cast<float>((d2 << 7) + d1 - 8192) / 16382.0f + 0.5f;
        deliver(m, kBender, std::max(0.0f, bend), m.voiceMessages, !m.midiCvMode);
        break;
    }
    default:
        break;
    }
}

void DspPatchManager::onControlChange(const MidiContext& m, int32_t status, int32_t c, int32_t v) noexcept
{
    // Selecting an NRPN deselects the RPN and the other way round, so at most one of them is the
    // target of data entry. The selecting controllers return here and are not delivered as
    // controllers themselves.
    switch (c) {
    case 99:
        cntrl_update_msb(nrpn_, static_cast<int16_t>(v));
        rpn_ = kNoneSelected;
        return;
    case 98:
        cntrl_update_lsb(nrpn_, static_cast<int16_t>(v));
        rpn_ = kNoneSelected;
        return;
    case 101:
        cntrl_update_msb(rpn_, static_cast<int16_t>(v));
        nrpn_ = kNoneSelected;
        return;
    case 100:
        cntrl_update_lsb(rpn_, static_cast<int16_t>(v));
        nrpn_ = kNoneSelected;
        return;
    default:
        break;
    }

    int32_t id = kCc | c;
    float value = controllerValue(v);
    if (c == 6 || c == 38) {
        // The 0x4000 bit keeps the two number ranges apart: NRPNs use slots 0 to 0x3FFF, RPNs
        // start at 0x4000, so RPN 1 is slot 0x4001.
        const int32_t key = nrpn_ != kNoneSelected ? nrpn_ : (0x4000 | rpn_);
        // RPN and NRPN numbers are 14-bit once selected; "none" gets the last slot.
        const size_t slot = key == 0xFFFF ? kDataEntrySlots - 1 : static_cast<size_t>(key & 0x7FFF);
        // The value is kept per number because its two halves arrive as separate messages (6
        // coarse, 38 fine). Each half is delivered at once, combined with the stored other half.
        int16_t& stored = dataEntry_[slot];
        if (c == 6)
            cntrl_update_msb(stored, static_cast<int16_t>(v));
        else
            cntrl_update_lsb(stored, static_cast<int16_t>(v));
        value = static_cast<float>(stored) / 16383.0f;
        // With nothing selected, both halves go out as controller 6.
        id = rpn_ != kNoneSelected ? (kRpn | rpn_) : nrpn_ != kNoneSelected ? (kNrpn | nrpn_) : (kCc | 6);
    }
    if (!m.midiCvMode) deliver(m, id, value);
    // kRpn on its own is RPN 0, the pitch bend range. It goes out a second time flagged for
    // voices, and in MIDI-CV mode this is its one delivery.
    if (id == kRpn && m.voiceMessages) deliver(m, id, value, true, !m.midiCvMode);

    switch (c) {
    case 64:
    case 69:
        // The pedals are delivered again with the voice flag, this time scaled over 127. The
        // engine's hold state is separate from any mapping and counts as down from 64 up.
        deliver(m, kCc | c, seven(v), m.voiceMessages, !m.midiCvMode);
        if (m.voiceMessages) engine_->setHoldPedal(m.container, v >= 64);
        break;
    case 88:
        velocityLowPart_ = v;
        break;
    case 120:
        if (m.voiceMessages) allSoundOff(m);
        break;
    case 121:
        velocityLowPart_ = 0;
        // The loop stops at 119 because 120 to 127 are channel mode messages, not controllers with
        // a value to reset.
        if (!m.midiCvMode)
            for (int32_t n = 0; n < 120; ++n) deliver(m, kCc | n, 0.0f);
        break;
    case 123:
        if (m.voiceMessages) allNotesOff(m, 64.0f / 127.0f);
        break;
    case 126:
    case 127:
        // The mode change is accepted on the first channel alone (low status nibble 0); 126
        // selects mono and 127 poly.
        if (m.voiceMessages && (status & 0x0F) == 0) MidiSetMonoMode(m.time, c == 126);
        break;
    default:
        break;
    }
}

void DspPatchManager::onSysex(const MidiContext& m, const uint8_t* data, int32_t size) noexcept
{
    // This test must come first: the wrapped packet also starts with 0x7F and would otherwise be
    // taken for a universal message below. The exact size of 20 lets onWrappedMidi2 read its bytes
    // without a check of its own.
    if (size == 20 && data[1] == 0x7F && data[2] == 0x00 && data[3] == 0x70 && data[4] == 0x00) {
        onWrappedMidi2(m, data);
        return;
    }
    if (size < 4) return;
    // A zero first byte announces a longer id held in the next two bytes, so 00 20 33 becomes
    // 0x2033.
    const int32_t maker = data[1] != 0 ? data[1] : (data[2] << 8 | data[3]);
    if (maker == 0x41) {
        // The value sits third from the end, whatever the length. This is delivered before the
        // voice check, so it also works in a container that takes no voice messages.
        deliver(m, kSysexMaker41, seven(data[size - 3] & 0x7F));
        return;
    }
    if (!m.voiceMessages) return;
    if ((maker == 0x7E || maker == 0x7F) && data[3] == 0x08) {
        if (m.state != nullptr) m.state->OnMidiTuneMessageA(engine_->timeOnClockOf(m.container, m.time), data, size);
        return;
    }
    // Key-based control carries the key in byte 6, the controller in byte 7 and its value in byte
    // 8, which is why 9 bytes are needed. Key 60, controller 10, value 64 delivers kVoicePan | 60
    // at about 0.504. Controllers without an id return before the delivery, so the initial -1 is
    // never sent.
    if (maker == 0x7F && data[3] == 0x0A && size >= 9) {
        const int32_t key = data[6];
        if (key >= kKeys) return;
        const float value = seven(data[8] & 0x7F);
        int32_t id = -1;
        switch (data[7]) {
        case 1: id = kVoiceExpression; break;
        case 7: id = kVoiceVolume; break;
        case 10: id = kVoicePan; break;
        case 65: id = kPortamentoEnable; break;
        case 74: id = kVoiceBrightness; break;
        case 77: id = kVoiceVibrato; break;
        case 120:
            engine_->killVoice(m.container, m.time, key);
            return;
        default:
            return;
        }
        deliver(m, id | key, value);
    }
}

void DspPatchManager::onWrappedMidi2(const MidiContext& m, const uint8_t* data) noexcept
{
    const int32_t status = data[8] & 0xF0;
    const int32_t index = data[10];
    // The word is little-endian, unlike the one in onMidi2. Its top 12 bits and bottom 12 bits are
    // two separate numbers and the 8 bits between are ignored: bytes FF 0F A0 00 give hi 10 and lo
    // 4095, which is 1.0.
    const uint32_t word = static_cast<uint32_t>(data[12]) | static_cast<uint32_t>(data[13]) << 8 |
                          static_cast<uint32_t>(data[14]) << 16 | static_cast<uint32_t>(data[15]) << 24;
    const int32_t hi = static_cast<int32_t>(word >> 20);
    const int32_t lo = static_cast<int32_t>(word & 0xFFF);
    const float hiValue = static_cast<float>(hi) / 4095.0f;
    const float loValue = static_cast<float>(lo) / 4095.0f;

    // Index 0xFF marks a controller for no particular key, with its number in hi. It has to be
    // handled before the key range check, which would drop it.
    if (status == 0xB0 && index == 0xFF) {
        if (!m.midiCvMode) deliver(m, kCc | hi, loValue);
        return;
    }
    if (!m.voiceMessages || index >= kKeys) return;
    switch (status) {
    case 0x90:
        noteOn(m, index, hiValue);
        break;
    case 0x80:
        noteOff(m, index, hiValue);
        break;
    case 0xB0:
        if (hi == 300) {
            // The value itself, unscaled.
            const float raw = static_cast<float>(lo);
            // This value bypasses deliver: it goes straight to the parameters mapped to
            // kVoiceUserControl2, limited to polyphonic ones that belong to this container.
            const int32_t handle = engine_->handleOf(m.container);
            const auto [first, last] = mapped(kVoiceUserControl2);
            for (const MapEntry* e = first; e != last; ++e) {
                if (e->parameter->isPolyphonic() && e->parameter->moduleHandle() == handle)
                    e->parameter->vst_automate2(m.time, index, &raw, sizeof raw, true);
            }
        } else if (hi <= 0xFF) {
            // Bits 16-23 hold the per-voice controller; a larger number would change the kind.
            deliver(m, kVoiceVolume | hi << 16 | index, loValue);
        }
        break;
    default:
        break;
    }
}

void DspPatchManager::onMidi2(const MidiContext& m, const uint8_t* data, int32_t size) noexcept
{
    if (size < 8) return; // a channel-voice packet is two words
    const int32_t opcode = data[1] >> 4;
    // Without voice messages only controllers and pitch bend are read: the per-note packets
    // of a burst pass an automator of a container without voices at no further cost.
    if (!m.voiceMessages && opcode != 0xB && opcode != 0xE) return;
    const int32_t channel = data[1] & 0x0F;
    const int32_t index = data[2];
    const int32_t attribute = data[3];
    // The top 24 bits are used because a float holds 24 bits exactly, so 0xFFFFFF gives precisely
    // 1.0; the last byte is dropped.
    const float value24 = static_cast<float>(data[4] << 16 | data[5] << 8 | data[6]) / 16777215.0f;
    const float velocity16 = static_cast<float>(data[4] << 8 | data[5]) / 65535.0f;
    const uint32_t word = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
                          static_cast<uint32_t>(data[6]) << 8 | static_cast<uint32_t>(data[7]);
    const bool notMidiCv = !m.midiCvMode;

    // The first switch delivers what does not depend on a key; the second, after the voice check,
    // drives notes and voices. Controllers pass through both.
    switch (opcode) {
    case 0x2:
        // Of the registered controllers, bank 0 index 0 (RPN 0) is read here. Its top 14 bits give
        // the same scale as MIDI 1.0 data entry: FF FF becomes 16383 / 16383 = 1.0.
        if (index == 0 && attribute == 0 && m.voiceMessages)
            deliver(m, kRpn, static_cast<float>(data[4] << 6 | data[5] >> 2) / 16383.0f, true, notMidiCv);
        break;
    case 0xE:
        deliver(m, kBender, value24, m.voiceMessages, notMidiCv);
        break;
    case 0xB:
        if (index >= kKeys) return;
        if (notMidiCv) deliver(m, kCc | index, value24);
        if (index == 64 || index == 69) deliver(m, kCc | index, value24, m.voiceMessages, notMidiCv);
        if (index == 121 && notMidiCv) {
            velocityLowPart_ = 0;
            for (int32_t n = 0; n < 120; ++n) {
                // A reset spares bank select (0 and 32), volume, pan, the sound controllers 70 to
                // 79 and the effect depths 91 to 95. Pressure then returns to 0 and the bend to
                // its centre, 0.5.
                const bool kept = n == 0 || n == 7 || n == 10 || n == 32 || (n >= 70 && n <= 79) || (n >= 91 && n <= 95);
                if (!kept) deliver(m, kCc | n, 0.0f);
            }
            deliver(m, kChannelPressure, 0.0f, m.voiceMessages, notMidiCv);
            deliver(m, kBender, 0.5f, m.voiceMessages, notMidiCv);
        }
        break;
    default:
        break;
    }

    if (!m.voiceMessages) return;
    const bool perNote = opcode == 0x0 || opcode == 0x6 || opcode == 0x8 || opcode == 0x9 || opcode == 0xA;
    // For these opcodes the index is a key, so it is checked before it is merged into an id or
    // used for a tuning.
    if (perNote && index >= kKeys) return;
    switch (opcode) {
    case 0x0:
        if (attribute == 3) {
            // Semitones x 2^24 in the whole word: the top 22 bits are 1/16384 semitone.
            retune(m, index, static_cast<int32_t>(word >> 10));
        } else {
            const int32_t id = attribute == 74 ? kVoiceBrightness : attribute == 10 ? kVoicePan : kVoiceVolume;
            deliver(m, id | index, value24);
        }
        break;
    case 0x6:
        deliver(m, kVoiceBender | index, value24);
        break;
    case 0x8:
        noteOff(m, index, velocity16);
        break;
    case 0x9:
        // The key is retuned before the note starts, so the new voice can begin at its pitch.
        // Semitone 60 arrives as 60 x 512 = 30720, and times 32 that is 983040. A note without
        // this attribute leaves the key's tuning as it is.
        if (attribute == 3) {
            // Pitch 7.9: semitones with 9 fractional bits, so 1/512 semitone = 32 units.
            retune(m, index, (data[6] << 8 | data[7]) * 32);
        }
        noteOn(m, index, velocity16);
        break;
    case 0xA:
        deliver(m, kAftertouch | index, value24);
        break;
    case 0xB:
        if (index == 64 || index == 69) {
            // Half of the range is the threshold, the counterpart of 64 in MIDI 1.0.
            engine_->setHoldPedal(m.container, value24 >= 0.5f);
        } else if (index == 120) {
            allSoundOff(m);
        } else if (index == 123) {
            allNotesOff(m, 0.5f);
        } else if ((index == 126 || index == 127) && channel == 0) {
            MidiSetMonoMode(m.time, index == 126);
        }
        break;
    case 0xD:
        deliver(m, kChannelPressure, value24, true, notMidiCv);
        break;
    default:
        break;
    }
}

} // namespace kx::parameters
