#pragma once
// Counts calls of the global operator new made while the "audio thread" flag is set on the
// calling thread. The replacement operators live in AllocationCounter.cpp, linked into every
// test binary.
#include <cstddef>

namespace alloc_counter {

// Sets the flag for the calling thread for the guard's lifetime.
class AudioThreadScope {
public:
    AudioThreadScope();
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

// Allocations counted on this thread so far.
std::size_t count();

} // namespace alloc_counter
