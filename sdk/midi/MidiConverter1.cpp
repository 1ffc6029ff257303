#include "sdk/midi/MidiConverter1.h"

#include "sdk/midi/UmpFormat.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kxmp::midi_2_0 {

namespace {

// The fraction of full scale that the 24 most significant data bits carry.
float value24ToUnit(std::uint32_t d24) noexcept
{
    return float(d24) / 16777216.0f;
}

// unit x 127 + 0.5, truncated, in single precision.
std::uint8_t unitTo7(float unit) noexcept
{
    return std::uint8_t(std::min(unit * 127.0f + 0.5f, 127.0f));
}

std::uint8_t velocity7(std::uint32_t d16) noexcept
{
    return unitTo7(float(d16) / 65535.0f);
}

// A per-note pitch in semitones to the nearest MIDI 1.0 note. Pitches above the MIDI
// range play the top note rather than wrapping round to the bottom of the keyboard.
std::uint8_t nearestNote(float semitones) noexcept
{
    return std::uint8_t(std::clamp(std::floor(semitones + 0.5f), 0.0f, 127.0f));
}

} // namespace

MidiConverter1::MidiConverter1(Callback callback) : callback_(std::move(callback))
{
    for (ChannelState& channel : channels_) {
        for (int k = 0; k < 128; ++k) {
            channel.notePitch[k] = float(k);
            channel.outputNote[k] = std::uint8_t(k);
        }
        channel.controllers.fill(ControllerState{});
    }
}

void MidiConverter1::processMidi(kxmp::midi::message_view message, std::int32_t timestamp) noexcept
{
    if (message.empty())
        return;
    if (message.size() < 4 || message[0] >= 0x60) {
        if (callback_)
            callback_(message, timestamp);
        return;
    }
    if ((message[0] & 0xF0) != kChannelVoice64 || message.size() < std::size_t(kPacket64Bytes))
        return;

    const std::uint8_t opcode = message[1] >> 4;
    const std::uint8_t channel = message[1] & 0x0F;
    const std::uint8_t note = message[2]; // or controller index
    const std::uint32_t d16 = std::uint32_t(message[4]) << 8 | message[5];
    const std::uint32_t d24 = readBig32(message.data() + 4) >> 8;
    ChannelState& state = channels_[channel];

    switch (opcode) {
    case status::kPerNoteRegisteredController:
        if (note < 128 && message[3] == kPerNotePitchIndex)
            state.notePitch[note] = float(d24) / 65536.0f; // 32-bit value = semitones x 2^24
        return;
    case status::kNoteOff:
        if (note > 127)
            return;
        send(0x80 | channel, state.outputNote[note], velocity7(d16), timestamp);
        state.outputNote[note] = note;
        return;
    case status::kNoteOn: {
        if (note > 127)
            return;
        const std::uint8_t played = nearestNote(state.notePitch[note]);
        state.outputNote[note] = played;
        // A MIDI 1.0 note-on of velocity 0 would be a note-off.
        send(0x90 | channel, played, std::max<std::uint8_t>(velocity7(d16), 1), timestamp);
        return;
    }
    case status::kPolyPressure:
        if (note > 127)
            return;
        send(0xA0 | channel, state.outputNote[note], unitTo7(value24ToUnit(d24)), timestamp);
        return;
    case status::kControlChange: {
        if (note > 127)
            return;
        const float fine = value24ToUnit(d24);
        const std::uint8_t coarse = unitTo7(fine);
        ControllerState& controller = state.controllers[note];
        // Same 7-bit value from a different fine value: nothing new for MIDI 1.0.
        // An identical value is a deliberate repeat and goes out again.
        if (coarse != controller.lastSent || fine == controller.lastValue) {
            controller.lastSent = coarse;
            controller.lastValue = fine;
            send(0xB0 | channel, note, coarse, timestamp);
        }
        return;
    }
    case status::kProgramChange:
        if (message[3] & 0x01) { // bank valid
            send(0xB0 | channel, 0, message[6] & 0x7F, timestamp);
            send(0xB0 | channel, 32, message[7] & 0x7F, timestamp);
        }
        send(0xC0 | channel, message[4] & 0x7F, timestamp);
        return;
    case status::kChannelPressure:
        send(0xD0 | channel, unitTo7(value24ToUnit(d24)), timestamp);
        return;
    case status::kPitchBend: {
        const float scaled = value24ToUnit(d24) * 16383.0f + 0.5f;
        const auto bend = std::uint16_t(std::min(scaled, 16383.0f));
        send(0xE0 | channel, bend & 0x7F, (bend >> 7) & 0x7F, timestamp);
        return;
    }
    default:
        return;
    }
}

void MidiConverter1::send(std::uint8_t status, std::uint8_t d1, std::uint8_t d2,
                          std::int32_t timestamp) noexcept
{
    const std::uint8_t bytes[3] = {status, d1, d2};
    if (callback_)
        callback_(kxmp::midi::message_view(bytes), timestamp);
}

void MidiConverter1::send(std::uint8_t status, std::uint8_t d1, std::int32_t timestamp) noexcept
{
    const std::uint8_t bytes[2] = {status, d1};
    if (callback_)
        callback_(kxmp::midi::message_view(bytes), timestamp);
}

} // namespace kxmp::midi_2_0
