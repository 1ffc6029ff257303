// The MIDI modules chained in the real engine: host MIDI through "MIDI Filter", "KX MPE to
// MIDI2", "KX MIDI2 Converter" (to MIDI 1.0 and back) into "Controllers", whose mod-wheel
// output is the patch's output. Once running, none of it allocates on the audio thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/AllocationCounter.h"
#include "support/EnginePatches.h"
#include "support/e2e_engine.h"

namespace {

const std::string kChain = kxtest::ioPatch({}, R"(
      <Module Type="MIDI Filter" Id="20"/>
      <Module Type="KX MPE to MIDI2" Id="21"/>
      <Module Type="KX MIDI2 Converter" Id="22"/>
      <Module Type="Controllers" Id="23"/>)",
                                            R"(
      <Line From="10" FromPin="0" To="20" ToPin="0"/>
      <Line From="20" FromPin="1" To="21" ToPin="0"/>
      <Line From="21" FromPin="1" To="22" ToPin="0"/>
      <Line From="22" FromPin="1" To="23" ToPin="0"/>
      <Line From="23" FromPin="8" To="10" ToPin="1"/>)");

} // namespace

TEST(MidiChainEngine, AModWheelThroughTheChainMovesTheControllerOutputWithoutAllocating)
{
    e2e::Processor processor(kChain);
    processor.initialize(48000, 256);
    std::vector<float> left(256), right(256);
    float* outs[] = {left.data(), right.data()};
    processor.process(256, nullptr, outs, 0, 2);  // start-up: values, first events

    // Half a second: the wheel goes to 127 at 10, back to 64 in the second block.
    const std::vector<e2e::Processor::MidiEvent> up = {{10, {0xB0, 1, 127}}};
    const std::vector<e2e::Processor::MidiEvent> half = {{0, {0xB0, 1, 64}}, {1, {0xE0, 0, 0x40}}, {2, {0x90, 60, 100}}};
    const std::vector<e2e::Processor::MidiEvent> none;
    std::vector<float> end;
    size_t allocations = 0;
    for (int block = 0; block < 100; ++block) {
        const auto& midi = block == 0 ? up : block == 50 ? half : none;
        const size_t before = alloc_counter::count();
        {
            alloc_counter::AudioThreadScope audio;
            processor.process(256, nullptr, outs, 0, 2, midi);
        }
        allocations += alloc_counter::count() - before;
        if (block == 49 || block == 99)
            end.push_back(left[255]);
    }
    EXPECT_EQ(allocations, 0u);
    // 7-bit values through 2.0, 1.0 and 2.0 again, read to 24 bits.
    EXPECT_NEAR(end[0], 1.0, 1e-6);
    EXPECT_NEAR(end[1], 64.0 / 127.0, 1e-6);
}
