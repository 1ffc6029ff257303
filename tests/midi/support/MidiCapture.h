#pragma once
// Test helpers for the MIDI converters: a callback target that records messages, and
// feeding through exact-size heap copies so that AddressSanitizer reports any read past
// the end of a message.
#include "sdk/midi/message_view.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kx_midi_test {

using Bytes = std::vector<std::uint8_t>;

// Records every message it receives. Recording into reserved space does not allocate.
class MidiCapture
{
public:
    static constexpr std::size_t kMaxBytes = 16;

    void reserve(std::size_t messages) { slots_.reserve(messages); }
    void clear() { slots_.clear(); }
    void operator()(kxmp::midi::message_view message, std::int32_t timestamp);

    std::size_t size() const { return slots_.size(); }
    std::vector<Bytes> messages() const;
    std::vector<std::int32_t> timestamps() const;

private:
    struct Slot
    {
        std::array<std::uint8_t, kMaxBytes> bytes;
        std::size_t size;
        std::int32_t timestamp;
    };
    std::vector<Slot> slots_;
};

// A heap copy of exactly these bytes.
std::unique_ptr<std::uint8_t[]> exactCopy(const Bytes& bytes);

// Feeds bytes to converter.processMidi through an exact-size heap copy.
template <typename Converter>
void feed(Converter& converter, const Bytes& bytes, std::int32_t timestamp = 0)
{
    const auto copy = exactCopy(bytes);
    converter.processMidi(kxmp::midi::message_view(copy.get(), bytes.size()), timestamp);
}

// An 8-byte channel-voice packet with its data word written most significant byte first.
Bytes packet(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint32_t data);

} // namespace kx_midi_test
