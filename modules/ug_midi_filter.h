#pragma once
// "MIDI Filter": passes MIDI by channel range, note range, velocity range and program change
// on "MIDI Out"; everything else leaves on "MIDI Excluded". MIDI 1.0 arrives converted, so
// both outputs carry MIDI 2.0 packets. A note-off follows the decision taken for its note-on:
// the note-on's velocity is remembered per channel and note.
#include <array>
#include <cstdint>

#include "engine/ug_midi_device.h"
#include "sdk/midi/MidiConverter2.h"
#include "sdk/midi/message_view.h"

namespace kx::modules {

class ug_midi_filter : public engine::ug_midi_device {
public:
    ug_midi_filter();
    static engine::ug_base* CreateObject() { return new ug_midi_filter; }
    engine::ug_base* Create() override { return new ug_midi_filter; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    void OnMidiData(int size, unsigned char* bytes) noexcept override;

    // The MIDI velocity (1 to 127) a 16-bit note-on velocity stands for; 0 counts as 1.
    static int NoteOnVelocity(uint16_t velocity16) noexcept;

private:
    void onMidi2Message(kxmp::midi::message_view message) noexcept;
    bool passes(kxmp::midi::message_view message) noexcept;

    kxmp::midi_2_0::MidiConverter2 converter_;
    std::array<std::array<uint8_t, 128>, 16> noteOnVelocity_{};
    int16_t channelLo_ = 1;
    int16_t channelHi_ = 16;
    int16_t noteLo_ = 0;
    int16_t noteHi_ = 127;
    int16_t velocityLo_ = 0;
    int16_t velocityHi_ = 127;
    int16_t programChange_ = 1;
};

} // namespace kx::modules
