// Cost of polyphonic voices through the real runtime: the test patch (a gated test sine per
// voice, summed into the host output) with 1, 16, 64 and 128 notes held, in host blocks of
// 64 at 44.1 kHz. Reports the cost per voice per output sample and the slowest block seen.
// Allocation-free steady state is checked by a test, not here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/e2e_engine.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 64;

// The test patch with its polyphony raised to `voices` (the first patch-list value).
std::string patchWithPolyphony(int voices)
{
    std::string text = e2e::readData("poly_sine.kx.xml");
    const std::string from = "<patch-list><s>4</s></patch-list>";
    if (const size_t at = text.find(from); at != std::string::npos)
        text.replace(at, from.size(), "<patch-list><s>" + std::to_string(voices) + "</s></patch-list>");
    return text;
}

void BM_HeldVoices(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    e2e::Processor p(patchWithPolyphony(voices));
    p.initialize(kRate, kBlock);
    auto master = p.runtime.audioMaster();
    if (!master || !master->hasGraph()) {
        state.SkipWithError("the test patch did not build");
        return;
    }
    std::vector<e2e::Processor::MidiEvent> notes;
    for (int v = 0; v < voices; ++v)
        notes.push_back({v % kBlock, {0x90, static_cast<unsigned char>(127 - v), 100}});
    p.render(kRate / 10, kBlock, notes);

    std::vector<float> left(kBlock), right(kBlock);
    float* outs[] = {left.data(), right.data()};
    double worstNs = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        p.process(kBlock, nullptr, outs, 0, 2);
        const auto end = std::chrono::steady_clock::now();
        worstNs = std::max(worstNs, std::chrono::duration<double, std::nano>(end - start).count());
        benchmark::DoNotOptimize(left.data());
    }
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    state.counters["per_voice_sample"] = benchmark::Counter(samples * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_block_us"] = worstNs / 1000.0;
    state.counters["block_budget_us"] = 1.0e6 * kBlock / kRate;
}
BENCHMARK(BM_HeldVoices)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

} // namespace
