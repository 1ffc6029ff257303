// What keeping NaN and infinities out costs.
//   BM_OutputGuard/N: the processor's last pass over a stereo output of N frames, every
//                     sample finite (the common case: one read-only pass per channel).
//   BM_OutputGuardRepair/N: the same with one NaN per channel (a second pass that writes).
//   BM_StatefulModules/M: 32 instances of module M side by side on a streaming host input,
//                     summed to the output, through the real runtime at 48 kHz in blocks of
//                     64; per block of 64 for the 32 (each module checks its state, the
//                     delay what it wrote to its line, once a span).
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/FiniteSamples.h"
#include "support/EnginePatches.h"
#include "support/e2e_engine.h"

namespace {

std::vector<float> noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(seed)) / 4294967296.0f;
    }
    return v;
}

void BM_OutputGuard(benchmark::State& state)
{
    const auto frames = static_cast<int32_t>(state.range(0));
    std::vector<float> left = noise(static_cast<size_t>(frames), 1), right = noise(static_cast<size_t>(frames), 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kx::foundation::replaceNonFinite(left.data(), frames));
        benchmark::DoNotOptimize(kx::foundation::replaceNonFinite(right.data(), frames));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames * 2);
}
BENCHMARK(BM_OutputGuard)->Arg(32)->Arg(64)->Arg(256)->Arg(512)->Arg(1024)->Arg(4096);

void BM_OutputGuardRepair(benchmark::State& state)
{
    const auto frames = static_cast<int32_t>(state.range(0));
    std::vector<float> left = noise(static_cast<size_t>(frames), 1), right = noise(static_cast<size_t>(frames), 2);
    for (auto _ : state) {
        left[static_cast<size_t>(frames / 2)] = std::numeric_limits<float>::quiet_NaN();
        right[0] = std::numeric_limits<float>::infinity();
        benchmark::DoNotOptimize(kx::foundation::replaceNonFinite(left.data(), frames));
        benchmark::DoNotOptimize(kx::foundation::replaceNonFinite(right.data(), frames));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames * 2);
}
BENCHMARK(BM_OutputGuardRepair)->Arg(64)->Arg(512);

struct Stateful {
    const char* id;
    int output;  // the audio output's pin
};
constexpr Stateful kModules[] = {
    {"Delay", 2}, {"1 Pole LP", 2}, {"All Pass", 3}, {"Moog Filter", 3}, {"SV Filter", 3}, {"Peak Follower", 3},
};
constexpr int kCopies = 32;
constexpr int kRate = 48000;
constexpr int kBlock = 64;

// Host input 0 into the signal input of each copy, their outputs summed to host output 0.
std::string statefulPatch(const Stateful& m)
{
    std::string modules, lines;
    for (int i = 0; i < kCopies; ++i) {
        const std::string id = std::to_string(20 + i);
        modules += "<Module Type=\"" + std::string(m.id) + "\" Id=\"" + id + "\"/>";
        lines += "<Line From=\"10\" FromPin=\"0\" To=\"" + id + "\" ToPin=\"0\"/>";
        lines += "<Line From=\"" + id + "\" FromPin=\"" + std::to_string(m.output) + "\" To=\"10\" ToPin=\"1\"/>";
    }
    return kxtest::ioPatch("", modules, lines, true);
}

void BM_StatefulModules(benchmark::State& state)
{
    const Stateful& m = kModules[state.range(0)];
    state.SetLabel(m.id);
    e2e::Processor p(statefulPatch(m));
    p.initialize(kRate, kBlock);
    const std::vector<float> input = noise(kRate, 3);
    std::vector<float> out(kBlock);
    float* outs[] = {out.data()};
    size_t at = 0;
    for (auto _ : state) {
        const float* ins[] = {input.data() + at};
        p.process(kBlock, ins, outs, 1, 1);
        at = at + 2 * kBlock <= input.size() ? at + kBlock : 0;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock * kCopies);
}
BENCHMARK(BM_StatefulModules)->DenseRange(0, static_cast<int>(std::size(kModules)) - 1)->Unit(benchmark::kMicrosecond);

} // namespace
