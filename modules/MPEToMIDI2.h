#pragma once
// "KX MPE to MIDI2": MPE (per-note expression on MIDI 1.0 member channels) to MIDI 2.0 notes
// with per-note controllers on one channel. Each member-channel note gets an entry of the
// note table, whose note number it is sent as; its channel's bend, controller 74 and pressure
// become the note's per-note pitch bend, per-note controller 74 and poly pressure, sent before
// the note-on and again whenever the channel's value changes. Manager-channel messages (channel
// 1), MIDI 2.0 packets and everything while MPE is off pass unchanged. Switching the mode sends
// every channel its pitch-bend sensitivity (48 semitones on member channels while MPE is on,
// else 2).
//
// When all 128 entries sound, the next note takes over the oldest allocation and ends its
// note first.
#include <array>
#include <cstdint>

#include "sdk/MpPins.h"
#include "sdk/MpPluginBase.h"
#include "sdk/midi/NoteMapper.h"

namespace kx::modules {

class MPEToMIDI2 : public MpBase2, public kxmp::midi_2_0::NoteMapper {
public:
    MPEToMIDI2();
    int32_t open() override;
    void onMidiMessage(int32_t pinId, const unsigned char* data, int32_t size) noexcept override;
    void onSetPins() noexcept override;

private:
    void noteOn(int channel, int note, int velocity) noexcept;
    void noteOff(int channel, int note, int velocity) noexcept;
    // The entry for a new note of `key`; ends the note of an entry that is taken over.
    int allocate(int32_t key, int note) noexcept;
    // Sends a packet of status `opcode` on channel 0 to every sounding note of `channel`.
    void sendToChannelNotes(int channel, uint8_t opcode, uint8_t index, float value) noexcept;
    void sendPacket(uint8_t opcode, uint8_t byte2, uint8_t byte3, uint32_t value) noexcept;
    bool isManagerChannel(int channel) const noexcept { return channel == managerChannels_[0] || channel == managerChannels_[1]; }

    MidiInPin midiIn_;
    MidiOutPin midiOut_;
    IntInPin mpeMode_;

    std::array<float, 16> bend_;
    std::array<float, 16> controller74_{};
    std::array<float, 16> pressure_{};
    const std::array<int, 2> managerChannels_{0, -1};
};

} // namespace kx::modules
