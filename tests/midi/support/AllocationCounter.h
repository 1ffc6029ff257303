#pragma once
// Counts global operator new calls made on this thread while a scope is open. The test
// binary replaces operator new and delete to do it (AllocationCounter.cpp).
#include <cstddef>

namespace kx_midi_test {

class CountAllocations
{
public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;

    std::size_t count() const;
};

} // namespace kx_midi_test
