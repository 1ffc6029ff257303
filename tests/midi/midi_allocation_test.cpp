// The converters run on the audio thread: converting must not allocate.
#include "sdk/midi/MidiConverter1.h"
#include "sdk/midi/MidiConverter2.h"

#include "common/AllocationCounter.h"
#include "support/MidiCapture.h"

#include <gtest/gtest.h>

namespace {

using kx_midi_test::Bytes;
using kx_midi_test::MidiCapture;

// Chains both converters: each input goes through up, whose output is recorded and fed to down,
// whose output lands in the same capture.
TEST(MidiConverters, ConvertWithoutAllocating)
{
    MidiCapture out;
    kxmp::midi_2_0::MidiConverter1 down{[&out](kxmp::midi::message_view m, std::int32_t t) { out(m, t); }};
    // The callback holds down by reference, so down must be declared before up and outlive it.
    kxmp::midi_2_0::MidiConverter2 up{[&down, &out](kxmp::midi::message_view m, std::int32_t t) {
        out(m, t);
        down.processMidi(m, t);
    }};

    std::vector<Bytes> traffic = {
        {0x90, 60, 100}, {0x80, 60, 0}, {0xA0, 60, 5}, {0xB0, 7, 64}, {0xB0, 101, 0}, {0xB0, 100, 0},
        {0xB0, 6, 2},    {0xB0, 38, 1}, {0xC0, 3},     {0xD0, 9},     {0xE0, 0, 64},  {0xF8},
        {0x40, 0x00, 60, 3, 0x3D, 0, 0, 0}, // per-note pitch, passed through as a packet
        {0x40, 0xC0, 0, 1, 5, 0, 1, 2},     // program change with bank
    };
    // A 42-byte SysEx: 0xF0, data bytes 0 to 39, then 0xF7. The data stays below 0x80, so none of
    // it reads as a status byte.
    Bytes sysEx{0xF0};
    for (int i = 0; i < 40; ++i)
        sysEx.push_back(std::uint8_t(i));
    sysEx.push_back(0xF7);
    traffic.push_back(sysEx);

    // Reserved before the baseline is read, otherwise growth of the capture itself would be
    // counted.
    out.reserve(1000);
    const std::size_t before = alloc_counter::count();
    {
        alloc_counter::AudioThreadScope audio;
        for (int repeat = 0; repeat < 10; ++repeat)
            for (const Bytes& m : traffic)
                up.processMidi(m.data(), std::int32_t(m.size()), repeat);
    }
    EXPECT_EQ(alloc_counter::count() - before, 0u);
    // 15 messages fed 10 times make 150 inputs; this shows the zero above was not reached by
    // converting nothing.
    EXPECT_GT(out.size(), 100u);

    // The counter itself sees an allocation.
    const std::size_t start = alloc_counter::count();
    alloc_counter::AudioThreadScope audio;
    alloc_counter::allocateOnce();
    EXPECT_EQ(alloc_counter::count() - start, 1u);
}

} // namespace
