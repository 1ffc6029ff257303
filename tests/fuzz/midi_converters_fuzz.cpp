// The two MIDI converters between the host's and the modules' MIDI 1.0 bytes and the engine's
// MIDI 2.0 packets, fed messages of any length and content (cut packets, running status,
// SysEx, lone data bytes), each converter keeping its state across the messages of an input.
// A message passed on unchanged is the caller's own bytes; anything made is a whole MIDI 1.0
// message (status, then data bytes below 0x80) or a whole 8-byte packet.
//
// Input: byte 0 picks the converter (bit 0) and whether the other converter's output is fed
// back through the first (bit 1); then messages, each a length byte (0-31) and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "sdk/midi/MidiConverter1.h"
#include "sdk/midi/MidiConverter2.h"
#include "support/fuzz_input.h"

using kxmp::midi::message_view;

namespace {

const uint8_t* currentBegin = nullptr;
const uint8_t* currentEnd = nullptr;

bool isPassedOn(message_view out)
{
    return out.data() >= currentBegin && out.data() + out.size() <= currentEnd;
}

// MIDI 1.0 out of converter 1: 2 or 3 bytes, a channel status and data bytes.
void checkMidi1(message_view out)
{
    if (out.empty())
        std::abort();
    if (isPassedOn(out))
        return;
    if (out.size() < 2 || out.size() > 3 || out[0] < 0x80 || out[0] >= 0xF0)
        std::abort();
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] >= 0x80)
            std::abort();
}

// Packets out of converter 2: 8 bytes, channel voice (type 4) or SysEx7 data (type 3), group 0.
void checkMidi2(message_view out)
{
    if (out.empty())
        std::abort();
    if (isPassedOn(out))
        return;
    if (out.size() != 8 || (out[0] != 0x40 && (out[0] & 0xF0) != 0x30))
        std::abort();
    if ((out[0] & 0xF0) == 0x30 && (out[1] & 0x0F) > 6) // at most six SysEx bytes a packet
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kxfuzz::FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    const bool feedBack = (mode & 2) != 0;

    std::vector<std::vector<uint8_t>> madeBy2;
    kxmp::midi_2_0::MidiConverter1 toMidi1([](message_view m, int32_t) { checkMidi1(m); });
    kxmp::midi_2_0::MidiConverter2 toMidi2([&](message_view m, int32_t) {
        checkMidi2(m);
        if (feedBack)
            madeBy2.emplace_back(m.begin(), m.end());
    });

    int32_t time = 0;
    while (!in.empty()) {
        const std::string_view bytes = in.bytes(in.byte() & 31);
        const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
        currentBegin = begin;
        currentEnd = begin + bytes.size();
        const message_view message(begin, bytes.size());
        if (mode & 1) {
            toMidi1.processMidi(message, time);
        } else {
            toMidi2.processMidi(message, time);
            // The engine's packets going back out to MIDI 1.0.
            for (const std::vector<uint8_t>& packet : madeBy2) {
                currentBegin = packet.data();
                currentEnd = packet.data() + packet.size();
                toMidi1.processMidi(message_view(packet.data(), packet.size()), time);
            }
            madeBy2.clear();
        }
        // The same bytes one short, through the raw-pointer form.
        currentBegin = begin;
        currentEnd = begin + bytes.size();
        toMidi1.processMidi(begin, static_cast<int32_t>(bytes.size()) - 1, time);
        ++time;
    }
    toMidi2.processMidi(nullptr, 5, 0);
    return 0;
}
