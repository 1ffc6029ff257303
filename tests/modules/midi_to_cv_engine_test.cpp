// "Midi to CV" in the real engine: host notes reach it through its redirect, the container's
// patch manager and the voice allocation, in mono mode with each note priority. The voice's
// Pitch output is the patch's output, so the key that sounds is read back from the audio
// (1 V per octave, 5 V at key 69).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/AllocationCounter.h"
#include "support/EnginePatches.h"
#include "support/e2e_engine.h"

namespace {

// One voice (the container sums its voices' outputs, and mono needs no more): mono mode,
// retrigger, Polyphony Mode soft steal (so the module's own mode word counts) and the given
// note priority, as patch defaults of the module's plugs.
std::string monoPatch(int priority)
{
    return kxtest::midiToCvPatch(1, R"(<Plug Idx="7" Default="1"/><Plug Idx="8" Default="1"/><Plug Idx="10" Default=")" +
                                        std::to_string(priority) + R"("/><Plug Idx="13" Default="0"/>)");
}

std::vector<unsigned char> noteOn(int key) { return {0x90, static_cast<unsigned char>(key), 100}; }
std::vector<unsigned char> noteOff(int key) { return {0x80, static_cast<unsigned char>(key), 0}; }

} // namespace

TEST(MidiToCvEngine, MonoNotePriorityFollowsTheScript)
{
    enum Priority { kLow = 1, kHigh = 2, kLast = 3 };
    // Each step happens at the start of a 2,048-sample stretch; the key that sounds is read at
    // its end.
    struct Step {
        const char* what;
        std::vector<unsigned char> message;
        int low, high, last;
    } const steps[] = {
        {"64 down", noteOn(64), 64, 64, 64},
        {"60 down", noteOn(60), 60, 64, 60},
        {"67 down", noteOn(67), 60, 67, 67},
        {"60 up", noteOff(60), 64, 67, 67},
        {"67 up", noteOff(67), 64, 64, 64},
        {"62 down", noteOn(62), 62, 64, 62},
        {"64 up", noteOff(64), 62, 62, 62},
    };
    for (int priority : {kLow, kHigh, kLast}) {
        SCOPED_TRACE(priority == kLow ? "low" : priority == kHigh ? "high" : "last");
        e2e::Processor processor(monoPatch(priority));
        processor.initialize(44100, 512);
        constexpr int kStretch = 2048;
        std::vector<e2e::Processor::MidiEvent> midi;
        for (size_t i = 0; i < std::size(steps); ++i)
            midi.push_back({static_cast<int>(i) * kStretch + 100, steps[i].message});
        const std::vector<float> out = processor.render(static_cast<int>(std::size(steps)) * kStretch, 256, midi);
        for (size_t i = 0; i < std::size(steps); ++i) {
            SCOPED_TRACE(steps[i].what);
            const int expected = priority == kLow ? steps[i].low : priority == kHigh ? steps[i].high : steps[i].last;
            const double volts = out[(i + 1) * kStretch - 1] * 10.0;
            EXPECT_NEAR(69.0 + (volts - 5.0) * 12.0, expected, 1e-3);
        }
    }
}

TEST(MidiToCvEngine, PlayingNotesDoesNotAllocate)
{
    e2e::Processor processor(monoPatch(3));
    processor.initialize(44100, 128);
    std::vector<float> left(128), right(128);
    float* outs[] = {left.data(), right.data()};
    processor.process(128, nullptr, outs, 0, 2);
    const std::vector<e2e::Processor::MidiEvent> down = {{5, noteOn(60)}, {70, noteOn(72)}};
    const std::vector<e2e::Processor::MidiEvent> up = {{3, noteOff(72)}, {90, noteOff(60)}};
    const std::vector<e2e::Processor::MidiEvent> none;
    size_t allocations = 0;
    for (int block = 0; block < 40; ++block) {
        const auto& midi = block % 10 == 0 ? down : block % 10 == 5 ? up : none;
        const size_t before = alloc_counter::count();
        {
            alloc_counter::AudioThreadScope audio;
            processor.process(128, nullptr, outs, 0, 2, midi);
        }
        allocations += alloc_counter::count() - before;
    }
    EXPECT_EQ(allocations, 0u);
}
