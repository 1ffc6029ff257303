#pragma once
// 64-bit MIDI 2.0 channel-voice packets back to MIDI 1.0 messages of 2 or 3 bytes.
// Used where the engine's MIDI 2.0 leaves for MIDI 1.0 (the MIDI 2.0 converter module).
//
// State per MIDI channel:
// - per-note pitch (semitones) from registered per-note controller 3, which chooses the
//   MIDI 1.0 note number of the next note-on for that note;
// - the MIDI 1.0 note each note last went out as, so that poly pressure and the note-off
//   reach the note that actually sounds;
// - per controller the last fine value and 7-bit value sent, so that changes finer than
//   7 bits do not repeat the same MIDI 1.0 value.
#include "sdk/midi/message_view.h"

#include <array>
#include <cstdint>
#include <functional>

namespace kxmp::midi_2_0 {

class MidiConverter1
{
public:
    // Receives each MIDI 1.0 message (2 or 3 bytes, or the caller's own bytes when they
    // were MIDI 1.0 already) with the timestamp given to processMidi. Called on
    // processMidi's thread; must not throw.
    using Callback = std::function<void(kxmp::midi::message_view message, std::int32_t timestamp)>;

    explicit MidiConverter1(Callback callback);
    MidiConverter1(const MidiConverter1&) = delete;
    MidiConverter1& operator=(const MidiConverter1&) = delete;

    // Audio thread (or the one thread that owns this converter). A message shorter than
    // 4 bytes, or starting with 0x60 or above (MIDI 1.0, SysEx included), is passed on
    // unchanged. A MIDI 2.0 channel-voice packet of 8 bytes or more is converted; a
    // shorter one, a note number above 127 and every other packet type produce nothing.
    // Never reads past the message; never allocates.
    void processMidi(kxmp::midi::message_view message, std::int32_t timestamp) noexcept;
    // The same for a raw pointer and count; a null pointer or a count below 1 does nothing.
    void processMidi(const std::uint8_t* bytes, std::int32_t count, std::int32_t timestamp) noexcept
    {
        processMidi(kxmp::midi::makeView(bytes, count), timestamp);
    }

private:
    struct ControllerState
    {
        float lastValue = -1.0f;
        std::uint8_t lastSent = 255; // no 7-bit value sent yet
    };
    struct ChannelState
    {
        std::array<float, 128> notePitch;        // semitones
        std::array<std::uint8_t, 128> outputNote; // MIDI 1.0 note last used for the note
        std::array<ControllerState, 128> controllers;
    };

    void send(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::int32_t timestamp) noexcept;
    void send(std::uint8_t status, std::uint8_t d1, std::int32_t timestamp) noexcept;

    Callback callback_;
    std::array<ChannelState, 16> channels_;
};

} // namespace kxmp::midi_2_0
