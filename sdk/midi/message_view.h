#pragma once
// One MIDI message as borrowed bytes: a MIDI 1.0 message (status byte first) or a
// Universal MIDI Packet stored byte by byte, most significant byte of each 32-bit word
// first. The view never owns; it is valid only for the call that receives it.
#include <cstdint>
#include <span>

namespace kxmp::midi {

using message_view = std::span<const std::uint8_t>;

} // namespace kxmp::midi
