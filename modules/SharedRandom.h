#pragma once
// The random source of the "random" module: one sequence for the whole process, never seeded,
// so it starts the same at every load and every instance draws the next value of it.
//
// A draw is one atomic add on a 64-bit counter and a bijective mix of the result (the
// SplitMix64 finaliser), so it takes no lock, two threads never get the same step, and the C
// library's rand() (locked, and shared with the host) is left alone.
#include <atomic>
#include <cstdint>

namespace kx::modules {

class SharedRandom {
public:
    static constexpr uint32_t kRange = 0x80000000u;  // draws lie in [0, 2^31)

    constexpr SharedRandom() = default;

    // Any thread; lock-free.
    uint32_t next() noexcept
    {
        uint64_t z = counter_.fetch_add(kStep, std::memory_order_relaxed) + kStep;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return static_cast<uint32_t>(z >> 33);
    }

private:
    static constexpr uint64_t kStep = 0x9e3779b97f4a7c15ull;
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    std::atomic<uint64_t> counter_{0};
};

// The process-wide sequence.
inline constinit SharedRandom processRandom{};

} // namespace kx::modules
