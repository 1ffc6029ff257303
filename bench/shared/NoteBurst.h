#pragma once
// The note burst that bench_parameters and bench_modules time: 128 note-ons in one host
// block, then (once every voice plays) their 128 note-offs in one block, at offsets spread
// evenly over the block and listed rising, falling or shuffled. Each burst block is timed in
// thread CPU (wall time would count pre-emption) against the block's real-time budget; the
// counters give the median over the iterations, its share of the budget, and the worst block.
// The burst blocks render every playing voice too, so the block just before each burst, the
// same work without the events, is timed as well ("quiet"): the burst's own cost is the
// difference ("increment"). The quiet block is the last of the warm-up, so the burst still
// starts where the warm-up ends.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/e2e_engine.h"

namespace burst {

enum Order { kRising, kFalling, kShuffled };

inline constexpr int kNotes = 128;

inline double threadMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e6 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_nsec);
}

// Keys 127 down to 0, note v on channel v mod `channels`; note-ons at velocity 100.
inline std::vector<e2e::Processor::MidiEvent> notes(int block, int order, bool on, int channels)
{
    std::vector<int> offsets(kNotes);
    for (int v = 0; v < kNotes; ++v)
        offsets[static_cast<size_t>(v)] = v * block / kNotes;
    if (order == kFalling)
        std::reverse(offsets.begin(), offsets.end());
    if (order == kShuffled)
        std::shuffle(offsets.begin(), offsets.end(), std::mt19937(33));
    std::vector<e2e::Processor::MidiEvent> events;
    for (int v = 0; v < kNotes; ++v) {
        const auto status = static_cast<unsigned char>((on ? 0x90 : 0x80) | (v % std::max(channels, 1)));
        const auto velocity = static_cast<unsigned char>(on ? 100 : 0);
        events.push_back({offsets[static_cast<size_t>(v)], {status, static_cast<unsigned char>(127 - v), velocity}});
    }
    return events;
}

// The timed burst blocks, each in a function of its own so that a profiler can select them
// (valgrind --tool=callgrind --toggle-collect='burst::noteOnBlock*').
[[gnu::noinline]] inline double noteOnBlock(e2e::Processor& p, int block, float* const* outs,
                                           const std::vector<e2e::Processor::MidiEvent>& events)
{
    const double start = threadMicroseconds();
    p.process(block, nullptr, outs, 0, 2, events);
    return threadMicroseconds() - start;
}

[[gnu::noinline]] inline double noteOffBlock(e2e::Processor& p, int block, float* const* outs,
                                            const std::vector<e2e::Processor::MidiEvent>& events)
{
    const double start = threadMicroseconds();
    p.process(block, nullptr, outs, 0, 2, events);
    return threadMicroseconds() - start;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// A block without events, timed like the burst blocks.
[[gnu::noinline]] inline double quietBlock(e2e::Processor& p, int block, float* const* outs)
{
    const double start = threadMicroseconds();
    p.process(block, nullptr, outs, 0, 2);
    return threadMicroseconds() - start;
}

// A fresh processor per iteration (its voices asleep until the burst), warmed up for
// `warmUpFrames` (a whole number of blocks) before each burst.
inline void measure(benchmark::State& state, const std::string& patch, int rate, int block, int order, int channels,
                    int warmUpFrames)
{
    const auto on = notes(block, order, true, channels);
    const auto off = notes(block, order, false, channels);
    std::vector<double> onUs;
    std::vector<double> offUs;
    std::vector<double> quietOnUs;
    std::vector<double> quietOffUs;
    for (auto _ : state) {
        state.PauseTiming();
        e2e::Processor p(patch);
        p.initialize(rate, block);
        p.render(warmUpFrames - block, block);
        std::vector<float> left(static_cast<size_t>(block)), right(left.size());
        float* outs[] = {left.data(), right.data()};
        quietOnUs.push_back(quietBlock(p, block, outs));
        state.ResumeTiming();

        onUs.push_back(noteOnBlock(p, block, outs, on));

        state.PauseTiming();
        p.render(warmUpFrames - block, block);
        quietOffUs.push_back(quietBlock(p, block, outs));
        state.ResumeTiming();

        offUs.push_back(noteOffBlock(p, block, outs, off));
        benchmark::DoNotOptimize(left.data());
    }
    const double budget = 1.0e6 * block / rate;
    state.counters["note_on_us"] = median(onUs);
    state.counters["note_off_us"] = median(offUs);
    state.counters["note_on_share"] = median(onUs) / budget;
    state.counters["note_off_share"] = median(offUs) / budget;
    state.counters["quiet_on_us"] = median(quietOnUs);
    state.counters["quiet_off_us"] = median(quietOffUs);
    state.counters["note_on_increment_share"] = (median(onUs) - median(quietOnUs)) / budget;
    state.counters["note_off_increment_share"] = (median(offUs) - median(quietOffUs)) / budget;
    double worst = 0.0;
    for (const double us : onUs)
        worst = std::max(worst, us);
    for (const double us : offUs)
        worst = std::max(worst, us);
    state.counters["worst_block_us"] = worst;
    state.counters["block_budget_us"] = budget;
}

} // namespace burst
