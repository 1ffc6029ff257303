// "Midi to CV" through the real runtime: a polyphonic container of 128 voices, each a
// "Midi to CV" whose Pitch is summed into the host output, at 44.1 kHz in host blocks of 64.
//   BM_NoteBurst: the block that takes 128 note-ons at once (redirect, patch manager, voice
//                 allocation, 128 voices starting); the releases between bursts are not timed.
//   BM_HeldVoices: a block with 128 settled, held voices (their modules asleep).
// The budget of one block is 1,451 us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/EnginePatches.h"
#include "support/e2e_engine.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 64;
constexpr int kVoices = 128;
constexpr int kBurst = kVoices;

std::string patch() { return kxtest::midiToCvPatch(kVoices); }

std::vector<e2e::Processor::MidiEvent> allKeys(unsigned char status)
{
    std::vector<e2e::Processor::MidiEvent> events;
    for (int k = 0; k < kBurst; ++k)
        events.push_back({0, {status, static_cast<unsigned char>(k), 100}});
    return events;
}

void BM_NoteBurst(benchmark::State& state)
{
    e2e::Processor p(patch());
    p.initialize(kRate, kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[] = {left.data(), right.data()};
    const auto on = allKeys(0x90);
    const auto off = allKeys(0x80);
    for (int i = 0; i < 20; ++i)
        p.process(kBlock, nullptr, outs, 0, 2);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        p.process(kBlock, nullptr, outs, 0, 2, on);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        p.process(kBlock, nullptr, outs, 0, 2, off);
        for (int i = 0; i < 10; ++i)
            p.process(kBlock, nullptr, outs, 0, 2);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["block_budget_us"] = 1.0e6 * kBlock / kRate;
}
BENCHMARK(BM_NoteBurst)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HeldVoices(benchmark::State& state)
{
    e2e::Processor p(patch());
    p.initialize(kRate, kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[] = {left.data(), right.data()};
    p.process(kBlock, nullptr, outs, 0, 2, allKeys(0x90));
    for (int i = 0; i < 20; ++i)
        p.process(kBlock, nullptr, outs, 0, 2);
    for (auto _ : state) {
        p.process(kBlock, nullptr, outs, 0, 2);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["block_budget_us"] = 1.0e6 * kBlock / kRate;
}
BENCHMARK(BM_HeldVoices)->Unit(benchmark::kMicrosecond);

} // namespace
