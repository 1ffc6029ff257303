#pragma once
// MIDI 1.0 messages to 64-bit MIDI 2.0 packets (channel voice, message type 4, group 0)
// and SysEx to SysEx7 data packets (message type 3). Used where MIDI 1.0 bytes enter
// the engine's MIDI 2.0 world: the patch's MIDI towards the host, MIDI modules.
//
// State per MIDI channel: the selected RPN and NRPN numbers and the 14-bit data-entry
// value that controllers 6 and 38 build up. Data entry becomes a registered controller
// packet (RPN selected) or an assignable controller packet (NRPN selected); with
// nothing selected, or with the null parameter 127/127 selected, it is dropped.
#include "sdk/midi/message_view.h"

#include <array>
#include <cstdint>
#include <functional>

namespace kxmp::midi_2_0 {

class MidiConverter2
{
public:
    // Receives each packet (8 bytes, or the caller's own bytes when they were already a
    // packet) with the timestamp given to processMidi. Called on processMidi's thread;
    // must not throw.
    using Callback = std::function<void(kxmp::midi::message_view packet, std::int32_t timestamp)>;

    explicit MidiConverter2(Callback callback);
    MidiConverter2(const MidiConverter2&) = delete;
    MidiConverter2& operator=(const MidiConverter2&) = delete;

    // Audio thread (or the one thread that owns this converter). Converts one message:
    // a message of 4 bytes or more starting with 0x00-0x5F is already a packet and is
    // passed on unchanged; running-status data, system messages other than SysEx, and
    // messages shorter than their status requires produce nothing. Never reads past
    // the message; never allocates.
    void processMidi(kxmp::midi::message_view message, std::int32_t timestamp) noexcept;
    // The same for a raw pointer and count; a null pointer or a count below 1 does nothing.
    void processMidi(const std::uint8_t* bytes, std::int32_t count, std::int32_t timestamp) noexcept
    {
        processMidi(kxmp::midi::makeView(bytes, count), timestamp);
    }

private:
    void controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value,
                       std::int32_t timestamp) noexcept;
    void dataEntry(std::uint8_t channel, std::int32_t timestamp) noexcept;
    void sysEx(kxmp::midi::message_view message, std::int32_t timestamp) noexcept;
    void send(const std::uint8_t (&packet)[8], std::int32_t timestamp) noexcept;

    static constexpr std::uint16_t kNoneSelected = 0xFFFF;

    Callback callback_;
    std::array<std::uint16_t, 16> rpn_;
    std::array<std::uint16_t, 16> nrpn_;
    std::array<std::uint16_t, 16> dataEntry_{};
};

} // namespace kxmp::midi_2_0
