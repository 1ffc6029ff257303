// MIDI of any length and content (MIDI 1.0 bytes, MIDI 2.0 packets, cut or overlong ones, empty
// ones) into the modules that read MIDI: "Controllers", "MIDI Filter", "KX MIDI2 Converter"
// (either mode) and "KX MPE to MIDI2" (MPE on), each run on the module bench with settings
// taken from the input. Sanitizer reports are the findings; besides, a Controllers output must
// stay within -1..1 and every MIDI message a module sends must have bytes.
//
// Input: five setting bytes, then messages, each a header byte (low nibble: length 0-15; high
// nibble: samples since the previous message) and that many bytes (fewer at the end). The
// converter's mode is bit 1 of the first setting byte.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/ModuleBench.h"

namespace {

struct Message {
    int64_t time;
    std::vector<uint8_t> bytes;
};

constexpr int kFrames = 128;

std::vector<Message> messagesOf(const uint8_t* data, size_t size)
{
    std::vector<Message> out;
    int64_t time = 1;
    size_t i = 0;
    while (i < size && time < kFrames) {
        const uint8_t header = data[i++];
        time += header >> 4;
        const size_t length = std::min<size_t>(header & 0x0F, size - i);
        out.push_back({std::min<int64_t>(time, kFrames - 1), std::vector<uint8_t>(data + i, data + i + length)});
        i += length;
    }
    return out;
}

void feed(kxtest::ModuleBench& bench, const std::vector<Message>& messages)
{
    for (const Message& m : messages)
        bench.sendMidi(L"MIDI In", m.bytes, m.time);
    bench.run(kFrames, 64);
}

// Every MIDI message sent on the module's MIDI outputs has bytes.
void checkSent(const kxtest::ModuleBench& bench, kxtest::Pin output)
{
    for (const kxtest::ValueSent& v : bench.values(std::move(output)))
        if (!v.isMidi || v.bytes.empty())
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t* settings = data;
    const std::vector<Message> messages = messagesOf(data + 5, size - 5);

    {
        kxtest::ModuleBench bench(L"Controllers", {.sampleRate = 6000.0f});
        bench.setValue(L"Channel", static_cast<int>(settings[0] % 18) - 1);
        bench.setValue(2, settings[4] & 0x7F);
        feed(bench, messages);
        for (int out = 6; out <= 11; ++out)
            for (float v : bench.output(out))
                if (!(std::fabs(v) <= 1.0f))
                    std::abort();
    }
    {
        kxtest::ModuleBench bench(L"MIDI Filter");
        bench.setValue(L"Channel Lo", 1 + settings[1] % 16);
        bench.setValue(L"Channel Hi", 1 + (settings[1] >> 4));
        bench.setValue(L"Note Lo", settings[2] & 0x7F);
        bench.setValue(L"Velocity Lo", settings[3] & 0x7F);
        bench.setValue(L"Program Change", settings[0] & 1);
        feed(bench, messages);
        checkSent(bench, L"MIDI Out");
        checkSent(bench, L"MIDI Excluded");
    }
    {
        kxtest::ModuleBench bench(L"KX MIDI2 Converter");
        bench.setValue(L"Output Mode", (settings[0] >> 1) & 1);
        feed(bench, messages);
        checkSent(bench, L"MIDI Out");
    }
    {
        kxtest::ModuleBench bench(L"KX MPE to MIDI2");
        bench.setValue(L"MPE Mode", 1);
        feed(bench, messages);
        checkSent(bench, L"MIDI Out");
    }
    return 0;
}
