/*
 * Turns MPE member-channel messages into MIDI 2.0 packets, using a note table and three
 * per-channel arrays for bend, controller 74 and pressure. Expression messages update the arrays
 * and are passed on to that channel's sounding notes. A note-on claims a table entry and first
 * sends the stored values; a note-off finds the entry by its key and frees it. Entries are
 * identified by channel * 128 + note, so the same note on two channels stays two notes.
 */
#include "modules/MPEToMIDI2.h"

#include <algorithm>
#include <cmath>

#include "modules/MIDI2Converter.h"
#include "modules/ModuleRegistration.h"
#include "sdk/midi/UmpFormat.h"
#include "sdk/mp_registration.h"

namespace kx::modules {

namespace ump = kxmp::midi_2_0;

namespace {

constexpr const char* kXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="KX MPE to MIDI2" name="MPE to MIDI2" category="MIDI">
    <Audio>
      <Pin id="0" name="MIDI In" datatype="midi"/>
      <Pin id="1" name="MIDI Out" datatype="midi" direction="out"/>
      <Pin id="2" name="MPE Mode" datatype="enum" metadata="MPE Off, MPE On"/>
    </Audio>
  </Plugin>
</PluginList>)";

constexpr uint8_t kController74 = 74;
constexpr uint8_t kAttributePitch79 = 3;
// Pitch-bend sensitivity as registered controller 0 of bank 0, the value x 2^18.
constexpr uint32_t kSensitivity48 = 0x00C00000;
constexpr uint32_t kSensitivity2 = 0x00080000;

// Scales 0..127 to 0..65535, truncating: 127 gives 65535 and 64 gives 33025.
uint16_t velocity16(int velocity) noexcept
{
    return static_cast<uint16_t>(static_cast<double>(velocity) / 127.0 * 65535.0);
}

} // namespace

MPEToMIDI2::MPEToMIDI2()
{
    // 0.5 is the centre, meaning no bend; zero would start every note bent fully down.
    bend_.fill(0.5f);
    initializePin(midiIn_);
    initializePin(midiOut_);
    initializePin(mpeMode_);
}

int32_t MPEToMIDI2::open()
{
    setSubProcess(&MpBase2::subProcessNothing);
    return MpBase2::open();
}

void MPEToMIDI2::sendPacket(uint8_t status, uint8_t byte2, uint8_t byte3, uint32_t value) noexcept
{
    // Two 32-bit words: the header bytes, then the value in big-endian order.
    uint8_t packet[8] = {ump::kChannelVoice64, status, byte2, byte3, 0, 0, 0, 0};
    ump::writeBig32(packet + 4, value);
    midiOut_.send(packet, 8);
}

void MPEToMIDI2::onSetPins() noexcept
{
    if (!mpeMode_.isUpdated())
        return;
    const bool mpe = mpeMode_.getValue() != 0;
    for (int channel = 0; channel < 16; ++channel) {
        const uint32_t sensitivity = mpe && !isManagerChannel(channel) ? kSensitivity48 : kSensitivity2;
        sendPacket(static_cast<uint8_t>(ump::status::kRegisteredController << 4 | channel), 0, 0, sensitivity);
    }
}

void MPEToMIDI2::onMidiMessage(int32_t /*pinId*/, const unsigned char* data, int32_t size) noexcept
{
    if (!data || size < 1)
        return;
    const int channel = data[0] & 0x0F;
    // The manager entry -1 matches no channel, so only channel index 0 counts as manager.
    if (mpeMode_.getValue() == 0 || isMidi2Packet(data, size) || isManagerChannel(channel)) {
        midiOut_.send(data, size);
        return;
    }
    // Every status below needs its data bytes; a short message is dropped.
    const int status = data[0] & 0xF0;
    const int needed = status == 0xD0 ? 2 : 3;
    if (size < needed)
        return;
    const int d1 = data[1] & 0x7F;
    const int d2 = needed > 2 ? data[2] & 0x7F : 0;
    switch (status) {
    case 0x90:
        // A note-on with velocity 0 is a note-off in MIDI 1.0, so it falls through to that case.
        if (d2 > 0) {
            noteOn(channel, d1, d2);
            break;
        }
        [[fallthrough]];
    case 0x80:
        noteOff(channel, d1, d2);
        break;
    case 0xB0:
        if (d1 == kController74) {
            // Stored even when nothing sounds on the channel, because the next noteOn sends it.
            controller74_[static_cast<size_t>(channel)] = static_cast<float>(d2) / 127.0f;
            sendToChannelNotes(channel, ump::status::kPerNoteRegisteredController, kController74,
                               controller74_[static_cast<size_t>(channel)]);
        }
        break;
    case 0xD0:
        pressure_[static_cast<size_t>(channel)] = static_cast<float>(d1) / 127.0f;
        sendToChannelNotes(channel, ump::status::kPolyPressure, 0, pressure_[static_cast<size_t>(channel)]);
        break;
    case 0xE0: {
        const int data14 = d2 * 128 + d1;
        // The centre 8192 gives exactly 0.5 and 16383 just under 1 before the float cast. The
        // scale is slightly steeper than 1/16384, so 0 gives about -0.00006, which the clamp below
        // lifts to 0.
        const double bend = (data14 - 8192) * 8193.0 / 134217728.0 + 0.5;
        bend_[static_cast<size_t>(channel)] = static_cast<float>(std::max(0.0, bend));
        sendToChannelNotes(channel, ump::status::kPerNotePitchBend, 0, bend_[static_cast<size_t>(channel)]);
        break;
    }
    default:
        break;
    }
}

int MPEToMIDI2::allocate(int32_t key, int note) noexcept
{
    // An entry already carrying this key is reused, sounding or not, so a repeated note keeps its
    // mapped number.
    for (size_t i = 0; i < noteIds.size(); ++i)
        if (noteIds[i].noteId == key)
            return static_cast<int>(i);
    // Otherwise the entry whose index equals the note number is preferred, leaving lastAllocated
    // alone.
    if (!noteIds[static_cast<size_t>(note)].inUse)
        return note;
    // Searches round from the entry after the last one found here; the mask wraps 128 to 0, and
    // 128 tries visit every index.
    for (int tries = 1; tries <= 128; ++tries) {
        const int i = (lastAllocated + tries) & 0x7F;
        if (!noteIds[static_cast<size_t>(i)].inUse) {
            lastAllocated = static_cast<uint8_t>(i);
            return i;
        }
    }
    // Every entry sounds: take over the one after the last allocated, ending its note first.
    const int i = (lastAllocated + 1) & 0x7F;
    lastAllocated = static_cast<uint8_t>(i);
    // Must go out before noteOn overwrites the entry, or the old note would never get its
    // note-off.
    sendPacket(ump::status::kNoteOff << 4, noteIds[static_cast<size_t>(i)].mappedNote, 0, 0);
    noteIds[static_cast<size_t>(i)].inUse = 0;
    return i;
}

void MPEToMIDI2::noteOn(int channel, int note, int velocity) noexcept
{
    // Channel 3, note 60 gives 444; dividing by 128 returns channel 3 in sendToChannelNotes.
    const int32_t key = channel * 128 + note;
    NoteInfo& entry = noteIds[static_cast<size_t>(allocate(key, note))];
    entry.inUse = 1;
    entry.noteId = key;
    const uint8_t mapped = entry.mappedNote;
    const size_t c = static_cast<size_t>(channel);
    // The three expression values precede the note-on, so the note starts with its channel's
    // current state and not with values left by the mapped number's last use.
    sendPacket(ump::status::kPerNotePitchBend << 4, mapped, 0, ump::unitToValue32(bend_[c]));
    sendPacket(ump::status::kPerNoteRegisteredController << 4, mapped, kController74, ump::unitToValue32(controller74_[c]));
    sendPacket(ump::status::kPolyPressure << 4, mapped, 0, ump::unitToValue32(pressure_[c]));

    uint8_t attribute = 0;
    uint16_t attributeData = 0;
    // The pitch is attached only when this entry last played a different source note. It has 7
    // integer and 9 fraction bits: note 60 gives 60 * 512 = 30720, and 127 still fits in 16 bits.
    if (entry.lastSourceNote != note) {
        entry.lastSourceNote = static_cast<int16_t>(note);
        attribute = kAttributePitch79;
        attributeData = static_cast<uint16_t>(note * 512);
    }
    // Velocity fills the upper 16 bits, the attribute data the lower.
    sendPacket(ump::status::kNoteOn << 4, mapped, attribute,
               static_cast<uint32_t>(velocity16(velocity)) << 16 | attributeData);
}

void MPEToMIDI2::noteOff(int channel, int note, int velocity) noexcept
{
    const int32_t key = channel * 128 + note;
    for (NoteInfo& entry : noteIds) {
        // A note whose entry was taken over no longer matches, so its late note-off sends nothing
        // and cannot end the newer note.
        if (entry.inUse && entry.noteId == key) {
            entry.inUse = 0;
            sendPacket(ump::status::kNoteOff << 4, entry.mappedNote, 0, static_cast<uint32_t>(velocity16(velocity)) << 16);
            return;
        }
    }
}

void MPEToMIDI2::sendToChannelNotes(int channel, uint8_t opcode, uint8_t index, float value) noexcept
{
    const uint32_t word = ump::unitToValue32(value);
    // Released entries keep their noteId, hence the inUse test.
    for (const NoteInfo& entry : noteIds)
        if (entry.inUse && entry.noteId / 128 == channel)
            sendPacket(static_cast<uint8_t>(opcode << 4), entry.mappedNote, index, word);
}

namespace {
// Registration is the side effect of initialising this constant.
const bool registered = kxmp::Register<MPEToMIDI2>::withXml(kXml);
}

KX_MODULE_LINK_KEEPER(MPEToMIDI2)

} // namespace kx::modules
