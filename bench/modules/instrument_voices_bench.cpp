// The voice benchmark's work in process, through the real runtime with the benchmark's
// instrument (bench/instrument): N voices on the benchmark's schedule (first gate-on of
// voice i at 64 x floor(1500 i / N), key 36 + floor(61 i / N), channel i mod 16, a gate of
// 1.7 s every 2 s), at 48 kHz, 10 s per run, in host blocks of 32, 64 and 1024. Reports the
// thread CPU time per second of audio per voice, net of the same render with no voices, and
// the worst block against its real-time budget (and when it came: the first block opens every
// module of every voice), and the worst once the first 100 ms have passed; the first block's
// own time and the minor page faults it took (memory the audio thread was first to touch).
// BM_SleepingVoices: what a voice costs while it sleeps (the instrument with 128 voices and
// with 1, neither playing), as a share of a sounding voice (16 playing); medians of 5.
// BM_InstrumentBurst: 128 note-ons in one host block, later their 128 note-offs, in blocks
// of 32 and 64 with the offsets listed rising (0), falling (1) and shuffled (2)
// (shared/NoteBurst.h).
// The benchmark's own figure is measured on the plug-in bundle (bench/voice-benchmark.sh);
// this one is for profiling without a host.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/NoteBurst.h"
#include "support/e2e_engine.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 10;

std::string instrumentPatch() { return e2e::readFile(std::string(KX_BENCH_INSTRUMENT_DIR) + "/dsp.kx.xml"); }

double threadSeconds() { return 1e-6 * burst::threadMicroseconds(); }

long threadMinorFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

struct Event {
    int64_t frame;
    std::vector<unsigned char> bytes;
};

std::vector<Event> schedule(int voices, int64_t frames)
{
    std::vector<Event> events;
    for (int i = 0; i < voices; ++i) {
        const auto key = static_cast<unsigned char>(36 + 61 * i / voices);
        const auto channel = static_cast<unsigned char>(i % 16);
        for (int64_t on = 64 * ((1500 * static_cast<int64_t>(i)) / voices); on < frames; on += 96000) {
            events.push_back({on, {static_cast<unsigned char>(0x90 | channel), key, 127}});
            if (on + 81600 < frames)
                events.push_back({on + 81600, {static_cast<unsigned char>(0x80 | channel), key, 0}});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    return events;
}

struct Result {
    double seconds = 0.0;
    double worstBlockUs = 0.0;
    double worstBlockAt = 0.0;       // seconds into the render
    double worstRunningBlockUs = 0.0;  // after the first 100 ms, when the voices first built have settled
    double firstBlockUs = 0.0;
    long firstBlockFaults = 0;
};

// The instrument with its polyphony (host control 21) set to `voices`.
std::string withPolyphony(int voices)
{
    std::string patch = instrumentPatch();
    const size_t control = patch.find("HostControl=\"21\"");
    const size_t value = patch.find("<s>128</s>", control);
    if (control != std::string::npos && value != std::string::npos)
        patch.replace(value, 10, "<s>" + std::to_string(voices) + "</s>");
    return patch;
}

Result render(int voices, int block, const std::string& patch = instrumentPatch())
{
    e2e::Processor p(patch);
    p.initialize(kRate, block);
    const int64_t frames = static_cast<int64_t>(kSeconds) * kRate;
    const std::vector<Event> events = schedule(voices, frames);
    std::vector<float> left(static_cast<size_t>(block)), right(left.size());
    float* outs[] = {left.data(), right.data()};
    std::vector<e2e::Processor::MidiEvent> midi;
    size_t next = 0;
    Result r;
    const double start = threadSeconds();
    for (int64_t at = 0; at < frames; at += block) {
        midi.clear();
        for (; next < events.size() && events[next].frame < at + block; ++next)
            midi.push_back({static_cast<int>(events[next].frame - at), events[next].bytes});
        const long faults = threadMinorFaults();
        const double before = threadSeconds();
        p.process(block, nullptr, outs, 0, 2, midi);
        const double us = (threadSeconds() - before) * 1e6;
        if (at == 0) {
            r.firstBlockUs = us;
            r.firstBlockFaults = threadMinorFaults() - faults;
        }
        if (us > r.worstBlockUs) {
            r.worstBlockUs = us;
            r.worstBlockAt = static_cast<double>(at) / kRate;
        }
        if (at >= kRate / 10)
            r.worstRunningBlockUs = std::max(r.worstRunningBlockUs, us);
        benchmark::DoNotOptimize(left.data());
    }
    r.seconds = threadSeconds() - start;
    return r;
}

void BM_InstrumentVoices(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    double net = 0.0;
    double worst = 0.0;
    double worstAt = 0.0;
    double worstRunning = 0.0;
    Result full;
    for (auto _ : state) {
        const Result empty = render(0, block);
        full = render(voices, block);
        net = full.seconds - empty.seconds;
        worst = full.worstBlockUs;
        worstAt = full.worstBlockAt;
        worstRunning = full.worstRunningBlockUs;
    }
    const double budget = 1.0e6 * block / kRate;
    state.counters["ms_per_s_per_voice"] = net / kSeconds / voices * 1000.0;
    state.counters["worst_block_us"] = worst;
    state.counters["block_budget_us"] = budget;
    state.counters["worst_block_share"] = worst / budget;
    state.counters["worst_block_at_s"] = worstAt;
    state.counters["worst_running_block_share"] = worstRunning / budget;
    state.counters["first_block_us"] = full.firstBlockUs;
    state.counters["first_block_faults"] = static_cast<double>(full.firstBlockFaults);
}
BENCHMARK(BM_InstrumentVoices)
    ->ArgsProduct({{16, 64, 128}, {32, 64, 1024}})
    ->ArgNames({"voices", "block"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_SleepingVoices(benchmark::State& state)
{
    constexpr int kBlock = 64;
    std::vector<double> sleeping;
    std::vector<double> sounding;
    for (auto _ : state) {
        const Result many = render(0, kBlock, withPolyphony(128));
        const Result one = render(0, kBlock, withPolyphony(1));
        const Result playing = render(16, kBlock, withPolyphony(128));
        sleeping.push_back((many.seconds - one.seconds) / kSeconds / 127);
        sounding.push_back((playing.seconds - many.seconds) / kSeconds / 16);
    }
    state.counters["sleeping_ms_per_s_per_voice"] = burst::median(sleeping) * 1000.0;
    state.counters["sounding_ms_per_s_per_voice"] = burst::median(sounding) * 1000.0;
    state.counters["share_of_sounding"] = burst::median(sleeping) / burst::median(sounding);
}
BENCHMARK(BM_SleepingVoices)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_InstrumentBurst(benchmark::State& state)
{
    burst::measure(state, instrumentPatch(), kRate, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                   16, 70 * 64);
}
BENCHMARK(BM_InstrumentBurst)
    ->ArgsProduct({{32, 64}, {burst::kRising, burst::kFalling, burst::kShuffled}})
    ->ArgNames({"block", "order"})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

} // namespace
