// The MIDI modules chained in the real engine: the host's notes through "MIDI Filter" (notes
// from 60 up), "KX MPE to MIDI2" and "KX MIDI2 Converter" (to MIDI 1.0) into a voice of
// "Midi to CV", whose Pitch is the patch's output. A filtered key never reaches the voice.
// Once running, none of it allocates on the audio thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/AllocationCounter.h"
#include "support/EnginePatches.h"
#include "support/e2e_engine.h"

namespace {

std::string chainPatch()
{
    return kxtest::ioPatch(kxtest::midiToCvParameters(1), R"(
      <Module Type="MIDI Filter" Id="20"><Plugs><Plug Idx="4" Default="60"/></Plugs></Module>
      <Module Type="KX MPE to MIDI2" Id="21"><Plugs><Plug Idx="2" Default="1"/></Plugs></Module>
      <Module Type="KX MIDI2 Converter" Id="22"/>)" + kxtest::midiToCvContainer(),
                           R"(
      <Line From="10" FromPin="0" To="20" ToPin="0"/>
      <Line From="20" FromPin="1" To="21" ToPin="0"/>
      <Line From="21" FromPin="1" To="22" ToPin="0"/>
      <Line From="22" FromPin="1" To="50" ToPin="3"/>
      <Line From="50" FromPin="4" To="10" ToPin="1"/>)");
}

// The key a Pitch output stands for (1 V per octave, 5 V at key 69).
double keyOf(float pitch) { return 69.0 + (pitch * 10.0 - 5.0) * 12.0; }

} // namespace

TEST(MidiChainEngine, NotesPassTheFilterAndConvertersToAVoiceWithoutAllocating)
{
    e2e::Processor processor(chainPatch());
    processor.initialize(48000, 256);
    std::vector<float> left(256), right(256);
    float* outs[] = {left.data(), right.data()};
    processor.process(256, nullptr, outs, 0, 2);  // start-up: values, first events

    // Channel 3 keys, one every ten blocks: 64, then 59 (filtered out), then 67.
    struct Step {
        std::vector<e2e::Processor::MidiEvent> midi;
        double key;  // what sounds at the end of its ten blocks
    };
    const Step steps[] = {
        {{{10, {0x92, 64, 100}}}, 64.0},
        {{{10, {0x82, 64, 0}}, {20, {0x92, 59, 100}}}, 64.0},
        {{{10, {0x82, 59, 0}}, {20, {0x92, 67, 100}}}, 67.0},
    };
    size_t allocations = 0;
    for (const Step& step : steps) {
        for (int block = 0; block < 10; ++block) {
            const auto& midi = block == 0 ? step.midi : std::vector<e2e::Processor::MidiEvent>{};
            const size_t before = alloc_counter::count();
            {
                alloc_counter::AudioThreadScope audio;
                processor.process(256, nullptr, outs, 0, 2, midi);
            }
            allocations += alloc_counter::count() - before;
        }
        EXPECT_NEAR(keyOf(left[255]), step.key, 1e-3);
    }
    EXPECT_EQ(allocations, 0u);
}
