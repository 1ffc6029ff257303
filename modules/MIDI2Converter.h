#pragma once
// "KX MIDI2 Converter": makes a MIDI stream all MIDI 1.0 or all MIDI 2.0. Messages already in
// the chosen protocol pass unchanged; the others go through the system's converters.
#include <cstdint>

#include "sdk/MpPins.h"
#include "sdk/MpPluginBase.h"
#include "sdk/midi/MidiConverter1.h"
#include "sdk/midi/MidiConverter2.h"

namespace kx::modules {

class MIDI2Converter : public MpBase2 {
public:
    enum OutputMode : int32_t { kMidi1 = 0, kMidi2 = 1 };

    MIDI2Converter();
    int32_t open() override;
    void onMidiMessage(int32_t pinId, const unsigned char* data, int32_t size) noexcept override;

private:
    void send(kxmp::midi::message_view message, int32_t timestamp) noexcept;

    MidiInPin midiIn_;
    MidiOutPin midiOut_;
    IntInPin outputMode_;
    kxmp::midi_2_0::MidiConverter1 toMidi1_;
    kxmp::midi_2_0::MidiConverter2 toMidi2_;
};

// A message is a MIDI 2.0 packet when it has at least 4 bytes and its first byte is at most
// 0x5F (packet types 0 to 5).
inline bool isMidi2Packet(const unsigned char* data, int32_t size) noexcept
{
    return size >= 4 && data[0] <= 0x5F;
}

} // namespace kx::modules
