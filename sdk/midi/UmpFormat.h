#pragma once
// Byte layout and value rules of the 64-bit MIDI 2.0 packets that travel inside the
// engine. A packet is stored as bytes in the order the packet format lists its fields:
//   byte 0     message type (high nibble) and group (low nibble)
//   byte 1     status (high nibble) and channel (low nibble)
//   byte 2     note number, controller index or bank
//   byte 3     attribute type or controller index
//   bytes 4-7  the 32-bit data word, most significant byte first.
// Used by the MIDI converters and by anything else that builds or reads such packets.
// Everything here is allocation-free and safe on any thread.
#include <cstdint>

namespace kxmp::midi_2_0 {

constexpr int kPacket64Bytes = 8;

// Byte 0 for group 0.
constexpr std::uint8_t kChannelVoice64 = 0x40; // message type 4: MIDI 2.0 channel voice
constexpr std::uint8_t kData64 = 0x30;         // message type 3: SysEx7 data

// Status nibbles of MIDI 2.0 channel-voice packets (byte 1, high nibble).
namespace status {
constexpr std::uint8_t kPerNoteRegisteredController = 0x0;
constexpr std::uint8_t kPerNoteAssignableController = 0x1;
constexpr std::uint8_t kRegisteredController = 0x2;
constexpr std::uint8_t kAssignableController = 0x3;
constexpr std::uint8_t kPerNotePitchBend = 0x6;
constexpr std::uint8_t kNoteOff = 0x8;
constexpr std::uint8_t kNoteOn = 0x9;
constexpr std::uint8_t kPolyPressure = 0xA;
constexpr std::uint8_t kControlChange = 0xB;
constexpr std::uint8_t kProgramChange = 0xC;
constexpr std::uint8_t kChannelPressure = 0xD;
constexpr std::uint8_t kPitchBend = 0xE;
} // namespace status

// Registered per-note controller index carrying a note's pitch, in semitones x 2^24.
constexpr std::uint8_t kPerNotePitchIndex = 3;

constexpr std::uint32_t readBig32(const std::uint8_t* p) noexcept
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

constexpr void writeBig32(std::uint8_t* p, std::uint32_t v) noexcept
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// A value from 0 to 1 as a 32-bit data word: g = trunc(x * 2^30) in single precision,
// at most 0x3FFFFFFF, then g << 2 with g's two low bits repeated below, so 0.5 gives
// 0x80000000 and 1.0 gives 0xFFFFFFFF. Below 0 (and NaN) gives 0. The float
// arithmetic is part of the wire format: keep it single precision.
constexpr std::uint32_t unitToValue32(float x) noexcept
{
    if (!(x > 0.0f))
        return 0;
    const float scaled = x * 1073741824.0f;
    const std::uint32_t g = scaled >= 1073741824.0f ? 0x3FFFFFFFu : std::uint32_t(scaled);
    return g << 2 | (g & 3u);
}

} // namespace kxmp::midi_2_0
