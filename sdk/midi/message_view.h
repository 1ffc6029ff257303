#pragma once
// One MIDI message as borrowed bytes: a MIDI 1.0 message (status byte first) or a
// Universal MIDI Packet stored byte by byte, most significant byte of each 32-bit word
// first. The view never owns; it is valid only for the call that receives it.
#include <cstdint>
#include <span>

namespace kxmp::midi {

using message_view = std::span<const std::uint8_t>;

// A view of count bytes from a raw pointer; empty for a null pointer or a count below 1.
inline message_view makeView(const std::uint8_t* bytes, std::int32_t count) noexcept
{
    if (bytes == nullptr || count < 1)
        return {};
    return message_view(bytes, std::size_t(count));
}

} // namespace kxmp::midi
