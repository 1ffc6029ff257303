// kx-cache-hog: a controlled load on the shared caches and the memory bus, to run beside a
// pinned render (bench/load-experiment.sh).
//
//   kx-cache-hog [--threads T] [--mib M] [--seconds S]
//
// Each of T threads (default 1) walks a buffer of its own of M MiB (default 64: well past the
// shared last-level cache) line by line, reading and writing every 64-byte line, until S
// seconds have passed (default: until killed). Pin it with taskset to cores other than the
// render's. Prints the lines touched per second per thread when it stops on its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kLine = 64;

std::atomic<bool> stop{false};

uint64_t walk(size_t bytes)
{
    std::vector<uint64_t> buffer(bytes / sizeof(uint64_t), 1);
    const size_t step = kLine / sizeof(uint64_t);
    uint64_t lines = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        for (size_t i = 0; i < buffer.size(); i += step)
            buffer[i] = buffer[i] * 3 + 1;
        lines += buffer.size() / step;
    }
    // Keeps the walk from being optimised away.
    return lines + (buffer[0] & 1);
}

} // namespace

int main(int argc, char** argv)
{
    int threads = 1;
    double mib = 64.0;
    double seconds = 0.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--threads")
            threads = std::atoi(argv[i + 1]);
        else if (k == "--mib")
            mib = std::atof(argv[i + 1]);
        else if (k == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: kx-cache-hog [--threads T] [--mib M] [--seconds S]\n");
            return 2;
        }
    }
    if (threads < 1 || threads > 64 || !(mib > 0.0 && mib <= 4096.0) || !(seconds >= 0.0)) {
        std::fprintf(stderr, "kx-cache-hog: threads 1-64, MiB above 0 and up to 4096, seconds 0 or more\n");
        return 2;
    }
    const auto bytes = static_cast<size_t>(mib * 1024.0 * 1024.0);
    std::vector<uint64_t> lines(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&lines, t, bytes] { lines[static_cast<size_t>(t)] = walk(bytes); });
    if (seconds > 0.0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop.store(true);
    }
    for (auto& p : pool)
        p.join();
    for (int t = 0; t < threads; ++t)
        std::printf("thread %d: %.0f lines/s\n", t, static_cast<double>(lines[static_cast<size_t>(t)]) / seconds);
    return 0;
}
