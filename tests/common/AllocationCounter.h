#pragma once
// Counts calls of the global operator new made while the "audio thread" flag is set on the
// calling thread. The replacement operators live in AllocationCounter.cpp, linked into every
// test binary.
#include <cstddef>
#include <new>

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

// One allocation the optimiser keeps, for a test to check the counter: the new/delete pair of
// a new-expression may be removed, a call through a volatile pointer cannot be seen through.
inline void allocateOnce()
{
    void* (*volatile allocate)(std::size_t) = &::operator new;
    ::operator delete(allocate(1));
}

} // namespace alloc_counter
