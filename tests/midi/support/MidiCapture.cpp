/*
 * Stores each received message in a fixed-size slot and hands the recording back as vectors, next
 * to helpers that build test input. messages() and timestamps() walk the same slots in arrival
 * order, so index i in one belongs to index i in the other. Both allocate their results, so call
 * them outside a section that counts allocations.
 */
#include "MidiCapture.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kx_midi_test {

void MidiCapture::operator()(kxmp::midi::message_view message, std::int32_t timestamp)
{
    Slot slot{};
    // ADD_FAILURE does not stop the test, so the return is what keeps the copy inside the slot's
    // array; the message is dropped.
    if (message.size() > kMaxBytes) {
        ADD_FAILURE() << "message of " << message.size() << " bytes is longer than the capture holds";
        return;
    }
    std::copy(message.begin(), message.end(), slot.bytes.begin());
    slot.size = message.size();
    slot.timestamp = timestamp;
    slots_.push_back(slot);
}

std::vector<Bytes> MidiCapture::messages() const
{
    std::vector<Bytes> out;
    for (const Slot& s : slots_)
        out.emplace_back(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(s.size));
    return out;
}

std::vector<std::int32_t> MidiCapture::timestamps() const
{
    std::vector<std::int32_t> out;
    for (const Slot& s : slots_)
        out.push_back(s.timestamp);
    return out;
}

std::unique_ptr<std::uint8_t[]> exactCopy(const Bytes& bytes)
{
    // At least one byte so an empty message still has a distinct, valid pointer.
    auto copy = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(bytes.size(), 1));
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

Bytes packet(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint32_t data)
{
    // Each cast keeps the low byte: data 0x12345678 ends the packet with 0x12, 0x34, 0x56, 0x78.
    return {b0, b1, b2, b3, std::uint8_t(data >> 24), std::uint8_t(data >> 16), std::uint8_t(data >> 8),
            std::uint8_t(data)};
}

} // namespace kx_midi_test
