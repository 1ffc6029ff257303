// Cost of polyphonic voices through the real runtime: the test patch (a gated test sine per
// voice, summed into the host output) with 1, 16, 64 and 128 notes held, in host blocks of
// 64 at 44.1 kHz (the internal block is 64 too). Reports the cost per voice per output
// sample and the slowest block in thread CPU time (wall time would count pre-emption).
//
// - aligned: the host blocks line up with the internal grid;
// - shifted: one odd host block first, so every later host block runs as two pieces;
// - note burst: 128 note-ons in one block, and later 128 note-offs in one block, in host
//   blocks of 32 and 64 with the offsets listed in any order (shared/NoteBurst.h): the time
//   of each such block (median of 15, and the worst) against its real-time budget (the goals:
//   a quarter of it for the note-ons, 15% for the note-offs). Those blocks render the 128
//   test sines too, whose double-precision sine per sample is most of a plain block's cost:
//   the block before each burst, timed without events, gives that cost alone, and the
//   increment counters what the events add to it.
// The warm-up is a whole number of blocks, so it does not shift the grid itself.
// Allocation-free steady state is checked by a test, not here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/NoteBurst.h"
#include "support/e2e_engine.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 64;
constexpr int kWarmUpBlocks = 70;
constexpr double kBlockBudgetUs = 1.0e6 * kBlock / kRate;

// The test patch with its polyphony raised to `voices` (the first patch-list value).
std::string patchWithPolyphony(int voices)
{
    std::string text = e2e::readData("poly_sine.kx.xml");
    const std::string from = "<patch-list><s>4</s></patch-list>";
    if (const size_t at = text.find(from); at != std::string::npos)
        text.replace(at, from.size(), "<patch-list><s>" + std::to_string(voices) + "</s></patch-list>");
    return text;
}

std::vector<e2e::Processor::MidiEvent> notes(int count, unsigned char status)
{
    std::vector<e2e::Processor::MidiEvent> events;
    const auto velocity = static_cast<unsigned char>(status == 0x90 ? 100 : 0);
    for (int v = 0; v < count; ++v)
        events.push_back({v % kBlock, {status, static_cast<unsigned char>(127 - v), velocity}});
    return events;
}

void heldVoices(benchmark::State& state, bool shifted)
{
    const int voices = static_cast<int>(state.range(0));
    e2e::Processor p(patchWithPolyphony(voices));
    p.initialize(kRate, kBlock);
    auto master = p.runtime.audioMaster();
    if (!master || !master->hasGraph()) {
        state.SkipWithError("the test patch did not build");
        return;
    }
    if (shifted)
        p.render(kBlock / 2, kBlock);
    p.render(kWarmUpBlocks * kBlock, kBlock, notes(voices, 0x90));

    std::vector<float> left(kBlock), right(kBlock);
    float* outs[] = {left.data(), right.data()};
    double worstUs = 0.0;
    for (auto _ : state) {
        const double start = burst::threadMicroseconds();
        p.process(kBlock, nullptr, outs, 0, 2);
        worstUs = std::max(worstUs, burst::threadMicroseconds() - start);
        benchmark::DoNotOptimize(left.data());
    }
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    state.counters["per_voice_sample"] = benchmark::Counter(samples * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_block_us"] = worstUs;
    state.counters["block_budget_us"] = kBlockBudgetUs;
}

void BM_HeldVoices(benchmark::State& state) { heldVoices(state, false); }
void BM_HeldVoicesShifted(benchmark::State& state) { heldVoices(state, true); }
BENCHMARK(BM_HeldVoices)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeldVoicesShifted)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

// One block with 128 note-ons, then (once every voice plays) one with their 128 note-offs,
// in host blocks of 32 and 64, offsets listed rising (0), falling (1) and shuffled (2).
void BM_NoteBurst(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    burst::measure(state, patchWithPolyphony(burst::kNotes), kRate, block, static_cast<int>(state.range(1)), 1,
                   kWarmUpBlocks * kBlock);
}
BENCHMARK(BM_NoteBurst)
    ->ArgsProduct({{32, 64}, {burst::kRising, burst::kFalling, burst::kShuffled}})
    ->ArgNames({"block", "order"})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

} // namespace
